// The third-generation interface: construction, connection states,
// simulation and the procedure-call checks.
#include "zyn/dfe/zynbIFC3.h"

#include <exception>
#include <new>

#include "zynbIfc2Shared.h"

// Tracks a connection through state_ instead of a socket, and reuses the simulator, reset and
// logging helpers of zynbIFC2. Open moves state_ from kFdClosed to the simulated, dummy or open
// state, and Close moves it back. Register accesses check the connection first, then go to the
// inner simulator or to the device calls, depending on the mode.
zynbIFC3::zynbIFC3() { Init(); }

zynbIFC3::zynbIFC3(const char* name) {
  Init();
  if (name != nullptr && name[0] != '\0') Name(name);
}

// The constructor of zynbIFC2 has already set the common defaults, so only the differences are set
// here. Protocol 4 satisfies the "protocol >= 3" tests in the register access code.
void zynbIFC3::Init() {
  Type("zyn2v3");
  protocol = 4;
}

// Close has to run here, because the base destructor runs after the members of this class are gone
// and reaches only its own version.
zynbIFC3::~zynbIFC3() {
  Verbose("zynbIFC3: terminating\n");
  Close();
}

int zynbIFC3::Open(const char* name) {
  ErrorState(0);
  if (state_ != kFdClosed) Close();
  try {
    if (SimMode() != 0) {
      if (!inner_) {
        Verbose("zynbIFC3: creating simulator device\n");
        inner_ = MakeInner_();
      }
      // state_ is set only after the simulator has opened, so a failure leaves the interface
      // closed.
      if (inner_->Open("sim") != 0) return SetErr(inner_->ErrText());
      state_ = kFdSim;
      return 0;
    }
    // A std::string must not be built from a null pointer, so a missing name becomes an empty one.
    const std::string given = name != nullptr ? name : "";
    if (given == zynbIfc2Shared::kDummyName) {
      state_ = kFdDummy;
      return 0;
    }
    Verbose("zynbIFC3: establishing connection to %s\n", given.c_str());
    handle_ = std::make_unique<int>(1);
    state_ = kStateOpen;
  } catch (const std::exception& e) {
    handle_.reset();
    state_ = kFdClosed;
    return SetErr(e.what());
  }
  return 0;
}

int zynbIFC3::Close() {
  if (state_ >= 0) {
    if (SimMode() == 0) {
      Verbose("zynbIFC3: closing connection\n");
      handle_.reset();
    } else if (inner_) {
      Verbose("zynbIFC3: deleting simulator\n");
      inner_->Close();
      inner_.reset();
    }
  }
  // Covers the states that the branch above passes over; resetting an empty pointer does nothing.
  handle_.reset();
  ErrorState(0);
  state_ = kFdClosed;
  ClrEvt_();
  return 0;
}

int zynbIFC3::Sim(int on) { return SimSwitch_(on, inner_, "zynbIFC3"); }

int zynbIFC3::Ping() { return 0; }

int zynbIFC3::Keeper(int period) {
  keepAlive = period > 0 ? period : 0;
  return 0;
}

int zynbIFC3::Reset() { return SimReset_(inner_.get(), "zynbIFC3"); }

int zynbIFC3::Timeout(int seconds) {
  int rc = 0;
  if (SimMode() != 0 && inner_) {
    // The failure is kept in rc, so the default timeout is updated even then, whereas
    // zynbIFC2::Timeout returns before that step.
    if (inner_->Timeout(seconds) != 0) rc = SetErr(inner_->ErrText());
  } else if (state_ >= 0) {
    Verbose("zynbIFC3: setting timeout (%d seconds)\n", seconds);
  }
  DefaultTimeout(seconds);
  return rc;
}

int zynbIFC3::SetTime(unsigned long seconds, unsigned long nanoseconds) {
  return LogTime_(seconds, nanoseconds, "zynbIFC3");
}

int zynbIFC3::RPC(int module, int target, int code, void* /*payload*/, unsigned int size, unsigned int* status) {
  // Cleared first, so that a call refused for its arguments leaves 0 rather than an old status.
  if (status != nullptr) *status = 0;
  if (Connected() == 0) return SetErr("not connected");
  if (module < 0) return SetErr("invalid module number");
  if (SimMode() != 0 || state_ == kFdDummy) {
    // 255 has the top bit clear, so RpcErrorString gives an empty text for it.
    if (status != nullptr) *status = 255;
    return static_cast<int>(size);
  }
  static const char* const kTargets[] = {"AMC", "RTM"};
  // This test must come before the use of target as an index into the two names.
  if (target != 0 && target != 1) return SetErr("invalid RPC target (AMC, RTM)");
  try {
    Verbose("zynbIFC3: RPC 0x%08x on module-%u %s (payload %u bytes)\n", static_cast<unsigned int>(code),
            static_cast<unsigned int>(module), kTargets[target], size);
  } catch (const std::exception& e) {
    if (status != nullptr) *status = 0x80000000u;
    return ErrFmt("RPC error - %s", e.what());
  }
  if (status != nullptr) *status = 255;
  return static_cast<int>(size);
}

int zynbIFC3::ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  if (result != nullptr) *result = 0;
  if (Connected() == 0) return NotConnected_(result);
  if (SimMode() == 0) return DevReadAddr(route, addr, data, count, result);
  if (!inner_) return SetErr("simulator not available");
  if (inner_->ReadAddr(route, addr, data, count, result) != 0) return SetErr(inner_->ErrText());
  return 0;
}

int zynbIFC3::WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  if (result != nullptr) *result = 0;
  if (Connected() == 0) return NotConnected_(result);
  if (SimMode() == 0) return DevWriteAddr(route, addr, data, count, result);
  if (!inner_) return SetErr("simulator not available");
  if (inner_->WriteAddr(route, addr, data, count, result) != 0) return SetErr(inner_->ErrText());
  return 0;
}

// The top bit marks an error. A status without a text of its own is shown in decimal with that bit
// removed, so 0x8000000A would end in "10".
std::string zynbIFC3::RpcErrorString(unsigned int status) {
  if ((status & 0x80000000u) == 0) return "";
  if (const char* text = zynbIfc2Shared::RpcStatusText(status)) return text;
  return "RPC error - " + std::to_string(status & 0x7FFFFFFFu);
}

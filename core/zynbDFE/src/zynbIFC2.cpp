// The second-generation interface: construction, connection life cycle,
// simulation and the keeper thread.
#include "zyn/dfe/zynbIFC2.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zynb/zynbTcp.h"
#include "zynb/zynbTime.h"
#include "zynbIfc2Shared.h"

// Opens, greets, supervises and closes one connection to a server, or replaces it with a simulator
// held in inner_. The value of fd_ carries the state: a positive socket, or one of kFdClosed,
// kFdSim and kFdDummy. A successful Open tries to start the keeper thread if keepAlive is at least
// 1. That thread pings under lock_ and only records a failure, which the next request then
// reports. Close joins the thread before it gives up the socket that the pings use.
zynbIFC2::zynbIFC2() { Init_(); }

zynbIFC2::zynbIFC2(const char* name) {
  Init_();
  if (name != nullptr && name[0] != '\0') Name(name);
}

void zynbIFC2::Init_() {
  Type("zyn2");
  const char* host = std::getenv("HOSTNAME");
  Name((host != nullptr && host[0] != '\0' ? std::string(host) : std::string("localhost")) + ":" +
       std::to_string(kDefaultPort));
  keepAlive = 5;
  InProcess(1);
  DefaultTimeout(10);
}

zynbIFC2::~zynbIFC2() {
  Verbose("zynbIFC2: terminating\n");
  Close();
}

std::unique_ptr<zynbIFC> zynbIFC2::MakeInner_() const {
  auto inner = std::make_unique<zynbIFC>("sim");
  inner->VerboseLevel(0);
  inner->LogLevel(0);
  inner->listener = listener;
  return inner;
}

int zynbIFC2::Open(const char* name) {
  if (name == nullptr) return SetErr("no interface name defined");
  // The copy keeps the text valid even if the pointer refers to storage that Close or Name changes
  // below.
  const std::string given = name;
  if (fd_ != kFdClosed) Close();
  ErrorState(0);

  if (SimMode() != 0) {
    if (!inner_) inner_ = MakeInner_();
    if (inner_->Open("sim") != 0) return SetErr(inner_->ErrText());
    fd_ = kFdSim;
    sequence_ = 0;
    if (keepAlive >= 1) StartKeeper_();
    return 0;
  }
  Name(given);
  if (given == zynbIfc2Shared::kDummyName) {
    fd_ = kFdDummy;
    sequence_ = 0;
    if (keepAlive >= 1) StartKeeper_();
    return 0;
  }

  Verbose("zynbIFC2: establishing connection to %s\n", given.c_str());
  std::string host;
  int port = 0;
  std::string error;
  int fd = -1;
  if (zynbTcpSplit(given, host, port, error) != 0 || zynbTcpConnectTmo(host, port, kConnectTimeout, fd, error) != 0) {
    return SetErr(error);
  }
  Verbose("zynbIFC2: negotiating\n");
  // The timeouts go on before the greeting, so that they already apply to the reads and writes of
  // Greet_.
  if (zynbTcpTimeouts(fd, Timeout(), error) != 0) {
    zynbTcpClose(fd);
    return SetErr(error);
  }
  // Greet_ talks through fd_, so the descriptor is stored first and taken back if the greeting
  // fails.
  fd_ = fd;
  if (Greet_() != 0) {
    zynbTcpClose(fd_);
    fd_ = kFdClosed;
    return -1;
  }
  // The counter is reset before the keeper starts, because its pings draw numbers from the same
  // counter.
  sequence_ = 0;
  if (keepAlive >= 1) StartKeeper_();
  return 0;
}

int zynbIFC2::Greet_() {
  std::string error;
  // One byte more than is read, all zero, so that an unexpected answer is still a terminated
  // string for the error text.
  char answer[9] = {};
  if (zynbTcpWrite(fd_, "HELLOZYN", 8, error) != 0 || zynbTcpRead(fd_, answer, 8, error) != 0) {
    return SetErr(error);
  }
  if (std::memcmp(answer, "WHOAREU?", 8) != 0) return ErrFmt("protocol error - got %s", answer);
  char go[5] = {};
  if (zynbTcpWrite(fd_, "DCS!", 4, error) != 0 || zynbTcpRead(fd_, go, 4, error) != 0) return SetErr(error);
  if (std::memcmp(go, "BUSY", 4) == 0) return SetErr("server is busy");
  if (std::memcmp(go, "OKGO", 4) != 0) return ErrFmt("protocol error - got %s", go);
  return 0;
}

// The keeper must be gone before the descriptor is closed, or a ping could use a closed socket.
// Clearing the error state lets a later connection accept requests again.
int zynbIFC2::Close() {
  StopKeeper_();
  if (fd_ > 0) {
    Verbose("zynbIFC2: closing connection\n");
    zynbTcpClose(fd_);
  } else if (fd_ == kFdSim && inner_) {
    Verbose("zynbIFC2: deleting simulator\n");
    inner_->Close();
    inner_.reset();
  }
  ErrorState(0);
  fd_ = kFdClosed;
  ClrEvt_();
  return 0;
}

int zynbIFC2::Connect() { return Connected() != 0 ? 0 : zynbIFC::Open(); }

int zynbIFC2::Disconnect() { return Connected() != 0 ? Close() : 0; }

int zynbIFC2::Sim(int on) { return SimSwitch_(on, inner_, "zynbIFC2"); }

int zynbIFC2::SimSwitch_(int on, std::unique_ptr<zynbIFC>& inner, const char* who) {
  if (on == SimMode()) return 0;
  if (inner) {
    Verbose("%s: deleting simulator!\n", who);
    // An open simulated connection goes with its keeper.
    if (Fd() == kFdSim) Close();
    // The reference usually names the caller's own simulator member, which the Close above may
    // already have reset, hence the second test.
    if (inner) inner->Close();
    inner.reset();
  }
  if (on != 0) {
    Close();
    Verbose("%s: creating simulator device\n", who);
    inner = MakeInner_();
  } else {
    Verbose("%s: operating in normal mode\n", who);
  }
  // The mode changes last, so that any Close above still sees the mode in which the connection was
  // made.
  SimMode(on);
  return 0;
}

int zynbIFC2::Timeout(int seconds) {
  if (SimMode() != 0 && inner_) {
    if (inner_->Timeout(seconds) != 0) return SetErr(inner_->ErrText());
  } else if (fd_ > 0) {
    Verbose("zynbIFC2: setting timeout (%d seconds)\n", seconds);
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    std::string error;
    // The lock keeps the change out of a running exchange. A failure is only logged, and a
    // negative value counts as 0 for the socket.
    if (zynbTcpTimeouts(fd_, std::max(seconds, 0), error) != 0) {
      Verbose("zynbIFC2: setup of %s failed\n", error.rfind("SO_RCVTIMEO", 0) == 0 ? "SO_RCVTIMEO" : "SO_SNDTIMEO");
    }
  }
  DefaultTimeout(seconds);
  return 0;
}

int zynbIFC2::Reset() { return SimReset_(inner_.get(), "zynbIFC2"); }

int zynbIFC2::SimReset_(zynbIFC* inner, const char* who) {
  if (SimMode() != 0 && inner != nullptr) {
    if (inner->Reset() != 0) return SetErr(inner->ErrText());
    return 0;
  }
  Verbose("%s: resetting\n", who);
  return 0;
}

int zynbIFC2::SetTime(unsigned long seconds, unsigned long nanoseconds) {
  return LogTime_(seconds, nanoseconds, "zynbIFC2");
}

int zynbIFC2::LogTime_(unsigned long seconds, unsigned long nanoseconds, const char* who) {
  Verbose("%s: time = %llu s %llu ns\n", who, static_cast<unsigned long long>(seconds),
          static_cast<unsigned long long>(nanoseconds));
  return 0;
}

int zynbIFC2::Status(int* word) {
  if (word != nullptr) *word = SimMode() != 0 ? kStatusSimulation : 0x1003;
  return 0;
}

// ---- the keeper ----

void zynbIFC2::Lock() { lock_.lock(); }

// CheckState_ and TransportFail_ call this on their failing paths, so a lock is not always
// released in the function that took it.
void zynbIFC2::Unlock() { lock_.unlock(); }

void zynbIFC2::StartKeeper_() {
  if (keeperState_ != 0) {
    Verbose("zynbIFC2: keeper not available (no resource)\n");
    return;
  }
  Verbose("zynbIFC2: starting keeper\n");
  {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    keeperText_.clear();
    keeperFailed_ = 0;
  }
  std::string error;
  // Without the socket pair or the thread the connection stays open and simply has no keeper.
  if (zynbSocketPair(wake_, error) != 0) {
    Verbose("zynbIFC2: keeper not running (no pipe)!\n");
    return;
  }
  keeperState_ = 1;
  try {
    keeper_ = std::thread([this] { KeeperLoop_(); });
  } catch (const std::system_error&) {
    Verbose("zynbIFC2: keeper not running (no thread)!\n");
    zynbTcpClose(wake_[0]);
    zynbTcpClose(wake_[1]);
    wake_[0] = wake_[1] = -1;
    keeperState_ = 0;
    return;
  }
  Verbose("zynbIFC2: keeper running\n");
}

// Closing wake_[0] ends the thread's wait on wake_[1], which is itself closed only after the join.
// The caller must not hold lock_, because the thread takes it on each turn and the join would
// never return.
void zynbIFC2::StopKeeper_() {
  if (wake_[0] >= 0) {
    Verbose("zynbIFC2: stopping keeper\n");
    zynbTcpClose(wake_[0]);
  }
  if (keeperState_ == 1) {
    if (keeper_.joinable()) keeper_.join();
    Verbose("zynbIFC2: keeper stopped\n");
    keeperState_ = 0;
  }
  zynbTcpClose(wake_[1]);
  wake_[0] = wake_[1] = -1;
  const std::lock_guard<std::recursive_mutex> guard(lock_);
  keeperText_.clear();
  keeperFailed_ = 0;
}

void zynbIFC2::KeeperLoop_() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  const int wake = wake_[1];
  for (;;) {
    int period = 1;
    {
      const std::lock_guard<std::recursive_mutex> guard(lock_);
      if (Connected() != 0 && ErrorState() == 0 && keeperFailed_ == 0) {
        // Only -1, a transport failure, is recorded. The thread then sends no more pings but keeps
        // waiting until it is stopped.
        if (_Ping(keeperText_) == -1) keeperFailed_ = 1;
      }
      // Read afresh on each turn, so a period changed by Keeper applies after the current wait.
      period = std::max(keepAlive, 1);
    }
    // The product is formed in 64 bits, since 3000 seconds already give 3000000000 microseconds,
    // too many for a 32-bit int.
    if (zynbMicroSleep(wake, static_cast<long long>(period) * 1000000) == -1) return;
  }
}

int zynbIFC2::Keeper(int period) {
  if (Connected() == 0) {
    keepAlive = std::max(period, 0);
    return 0;
  }
  if (keepAlive == 0 && period > 0) {
    keepAlive = period;
    StartKeeper_();
  } else if (keepAlive != 0 && period > 0) {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    keepAlive = period;
  } else if (keepAlive > 0 && period <= 0) {
    // The thread is joined first, so the period can then be cleared without the lock.
    StopKeeper_();
    keepAlive = 0;
  } else {
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    keepAlive = 0;
  }
  return 0;
}

// Life cycle of the interface: open and close the link (device or
// simulation), reset it, apply its time-out, and the server's state changes
// online, standby and off.
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zyn/drv/zynbCom.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kSimSuffix = " -sim";
constexpr long long kResetPauseUs = 10000;

bool IsSimName(const std::string& name) { return name == "sim" || name == "Sim" || name == "SIM"; }

// A chain simulator wired to its interface: its own root, the interface's
// listener, and the interface's levels less 2.
zynbSIM::Ptr NewSim(zynbSERVICE* listener, int verboseLevel, int logLevel) {
  zynbSIM::Ptr sim = zynbSIM::Make();
  sim->Root(sim.get());
  sim->Listener(listener);
  sim->VerboseLevel(verboseLevel - 2);
  sim->LogLevel(logLevel - 2);
  return sim;
}

}  // namespace

int zynbIFC::Open() {
  if (name_.empty()) return SetErr("no interface name defined");
  const std::string name = name_;  // Open(name) rewrites the member
  return Open(name.c_str());
}

int zynbIFC::Open(const char* name) {
  if (name == nullptr) return SetErr("no interface name defined");
  // Reopening must not lose the descriptor of a link that is still open.
  if (fd_ >= 0) Close();

  errState_ = 0;
  ClrEvt_();
  std::string local = zynbStrCut(name, kMaxName);
  Name(local);
  if (IsSimName(local)) {
    simMode_ = 1;
  } else if (const size_t cut = local.find(kSimSuffix); cut != std::string::npos) {
    simMode_ = 1;
    local.resize(cut);  // the name member keeps the whole text
  }

  int fd = -1;
  if (simMode_ != 0) {
    sim_.reset();
    sim_ = NewSim(listener, verboseLevel_, logLevel_);
    if (sim_->Valid() == 0) {
      sim_.reset();
      fd_ = -1;
      return SetErr("simulator initialization failed");
    }
    // The simulated link stands on descriptor 0, which is not a device of
    // ours.
    Verbose("zynbIFC: device %s is open in simulation mode\n", local.c_str());
    Verbose("zynbIFC: up-link configuration: skip = %d, chain = %d\n", upLinkSkip, upLinkChain);
    if (sideLink != 0) Verbose("zynbIFC: system is connected via side-link\n");
    fd = 0;
  } else {
    std::string msg;
    fd = zynbComOpen(name_.c_str(), msg);
    if (fd < 0) {
      fd_ = -1;
      return SetErr(msg);
    }
    zynbComGetRev(fd);
    Verbose("zynbIFC: configuring up-links (skip = %d, chain = %d)\n", upLinkSkip, upLinkChain);
    if (zynbComUpLink(fd, upLinkSkip, upLinkChain) < 0) {
      zynbComClose(fd);
      fd_ = -1;
      return SetErr("error configuring up-links");
    }
    Verbose("zynbIFC: device %s is open...\n", name_.c_str());
    if (sideLink != 0) Verbose("zynbIFC: system is connected via side-link\n");
  }

  maxPacket_ = kMaxPacket;
  fd_ = fd;
  linkSimulated_ = simMode_ != 0 ? 1 : 0;
  if (Timeout(timeout_) != 0) {
    Close();  // the time-out's text stays
    return -1;
  }
  return 0;
}

int zynbIFC::Close() {
  if (fd_ >= 0) {
    if (linkSimulated_ != 0) {
      sim_.reset();
    } else {
      zynbComClose(fd_);
    }
    Verbose("zynbIFC: %s closed\n", name_.c_str());
  }
  fd_ = -1;
  linkSimulated_ = 0;
  errState_ = 0;
  ClrEvt_();
  return 0;
}

int zynbIFC::Connect() { return fd_ < 0 ? Open() : 0; }

int zynbIFC::Disconnect() { return fd_ >= 0 ? Close() : 0; }

int zynbIFC::Sim(int on) {
  if (on == simMode_) return 0;
  sim_.reset();
  if (on != 0) {
    Close();
    Verbose("zynbIFC: switching to simulation mode\n");
    // The next Open replaces it with a fresh one.
    sim_ = NewSim(listener, verboseLevel_, logLevel_);
  } else {
    // A link open in simulation has no device behind descriptor 0; leaving it
    // marked open would make the next Close or status request act on
    // whatever descriptor 0 of the process is.
    if (linkSimulated_ != 0) Close();
    Verbose("zynbIFC: operating in normal mode\n");
  }
  simMode_ = on;
  return 0;
}

int zynbIFC::Reset() {
  if (fd_ < 0) return SetErr("device is not online");
  errState_ = 0;
  if (linkSimulated_ != 0) {
    Verbose(sideLink != 0 ? "zynbIFC: %s reset (simulator)\n" : "zynbIFC: %s reset\n", name_.c_str());
    if (sim_) sim_->Reset();
  } else {
    if (sideLink != 0) return 0;  // the hardware belongs to the side link's owner
    Verbose("zynbIFC: %s reset\n", name_.c_str());
    if (zynbComReset(fd_) < 0) {
      errState_ = 1;
      const std::string text = "device reset failed";
      SetErr(text);
      ErrState(text.c_str(), 0, nullptr);
      return -1;
    }
  }
  zynbMicroSleep(-1, kResetPauseUs);
  return 0;
}

int zynbIFC::Timeout(int seconds) {
  if (fd_ >= 0 && linkSimulated_ == 0 && zynbComTimeout(fd_, seconds) < 0) {
    errState_ = 1;
    const std::string text = "error setting timeout";
    SetErr(text);
    ErrState(text.c_str(), 0, nullptr);
    return -1;
  }
  if (fd_ >= 0 && linkSimulated_ != 0 && sim_) sim_->Timeout(seconds);
  timeout_ = seconds;
  return 0;
}

int zynbIFC::StartDriverProcess_() {
  const double started = zynbMonoTime();
  if (ExecServer() != 0) {
    std::string text = errText_;
    zynbStrPut(text, "unable to start driver interface process - ");
    return SetErr(text);
  }
  const double launched = zynbMonoTime();
  if (verboseLevel_ >= 3) Verbose("zynbIFC: process launch time = %.6f s\n", launched - started);
  if (Open() != 0) {
    std::string text = errText_;
    zynbStrPut(text, "driver interface process is not alive - ");
    return SetErr(text);
  }
  return 0;
}

int zynbIFC::Online() {
  if (inProcess_ == 0 && Running() == 0 && StartDriverProcess_() != 0) return -1;

  if (Connected() == 0) {
    if (Connect() != 0) return -1;
    // A link left open after a failed set-up would count as connected next
    // time, and the set-up would never be repeated: close it again.
    if (Configure() != 0 || Reset() != 0) {
      const std::string text = errText_;
      Close();
      return SetErr(text);
    }
  }

  if (inProcess_ == 0) {
    int version = 0;
    if (ReadIfcReg_(kHopIfcInfo, 1, &version) != 0) version = 0;
    SofwVersion(zynbFmt("%u", static_cast<unsigned>(version)));
  }

  int low = 0;
  int high = 0;
  int word = 0;
  if (ReadIfcReg_(kHopLocalReg, kRegSerialLow, &low) != 0) low = 0;
  if (ReadIfcReg_(kHopLocalReg, kRegSerialHigh, &high) != 0) high = 0;
  if (ReadIfcReg_(kHopLocalReg, kRegVersion, &word) != 0) word = 0;
  serialLow_ = low;
  serialHigh_ = high;

  Verbose("zynbIFC: configure RTMS network\n");
  if (protocol != 0) {
    if (PushDataChannels_() != 0) return -1;
  } else {
    const zynb_route_t firstBoard(1);
    for (const zynb_netreg_t& reg : netRegs) {
      if (reg.set == 0) continue;
      int value = reg.value;
      int result = 0;
      if (WriteAddr(firstBoard, reg.addr, &value, 1, &result) != 0) {
        Verbose("zynbIFC: failure on address 0x%04x - %s", reg.addr, errText_.c_str());
      }
    }
  }

  version_ = word;
  versionField_[0] = word & 0xF;
  versionField_[1] = (word >> 4) & 0xF;
  versionField_[2] = (word >> 8) & 0xF;
  versionField_[3] = (word >> 12) & 0xFF;
  return 0;
}

int zynbIFC::Standby() {
  if (inProcess_ == 0 && Running() == 0 && StartDriverProcess_() != 0) return -1;
  if (Connected() != 0 && Disconnect() != 0) Verbose("zynbIFC: %s\n", errText_.c_str());
  return 0;
}

int zynbIFC::Off() {
  if (inProcess_ == 0) {
    if (Running() != 0 && KillServer() != 0) {
      Verbose("zynbIFC: error aborting driver interface process - %s", errText_.c_str());
    }
    return 0;
  }
  if (Connected() != 0) Close();
  return 0;
}

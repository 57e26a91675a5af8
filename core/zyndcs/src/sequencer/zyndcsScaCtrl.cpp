// The detector ASIC module's life cycle: enabling (micro-code, voltages,
// outputs, window, program), disabling, the interfaces of the board module,
// and the reconfiguration of the ASIC.
#include <string>

#include "zyn/core/zyndcsSCA.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Brings the ASIC module from a connected board to a working readout and back, and changes its
// packet size, receive delay and configuration in between. Enable runs the chain: interfaces and
// micro-code first, then voltages, outputs and window, and last the sequencer program or a plain
// Setup. Interface settings live in packetSize_, delay_ and dataStarted_; their setters write the
// hardware when connected and otherwise only store, leaving Initialize_ to apply them later.
// Failing steps end their method at once through BailOut, so earlier steps stay applied.
constexpr const char* kScaCtrlUnit = "core/zyndcs/src/zyndcsScaCtrl";

constexpr int kCtrlResetAsic = 0x40000000;
// The value is bit 31, which does not fit a positive int; the cast keeps the bit pattern that
// WriteAddr needs.
constexpr int kCtrlInit = static_cast<int>(0x80000000u);
constexpr int kDataStart = 0x1000;
// Used for log texts only: a delay_ of 3 is reported as 15 ns, while the register receives the
// plain 3.
constexpr int kNsPerDelay = 5;
constexpr int kCmdReconfigure = 2;
constexpr int kSimTiming1 = 64;
constexpr int kSimTiming2 = 2048;

}  // namespace

// Operational_ is raised only after the last step, so a failure on the way never sets it. With
// check nonzero, the voltages are verified too, but only when a configuration file supplied them.
int zyndcsSCA::Enable(int check) {
  const int me = Instance() + 1;
  if (Initialize() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (!mcFile_.empty()) {
    // The stored name, judged again as it was judged when it was set.
    const std::string file = mcFile_;
    // Copies are passed, so the arguments stay fixed even if the upload rewrites the members they
    // came from.
    const zynbJudgedStored judged = mcJudged_;
    if (UploadMcFile_(file, judged) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  } else {
    // Without a code file the interfaces are reset and the frame times read here.
    if (Initialize_() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    if (GetFrameTime_() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  }
  if (!cfgFile_.empty()) {
    if (ReloadCfgFile_() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    if (VSetup(0) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    if (check != 0 && Check() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  } else {
    DefaultVoltages_();
  }
  if (CodeLevel_() == 2) {
    // The outputs stay off only when automatic enabling is off and they were not enabled before;
    // either one alone switches them on.
    const int rc = AutoEna() == 0 && outputEnabled_ == 0 ? OutputDisable() : OutputEnable();
    if (rc != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    if (Window(Win()) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  }
  // A stored program brings its own setup, because LoadPrg_ ends in Setup_ once a script has run.
  // The plain Setup is therefore needed only without a program.
  if (!PrgFileName().empty()) {
    // Reloaded as stored: judged again as the name was judged.
    if (LoadPrgFile(nullptr) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  } else if (CodeLevel_() == 2) {
    if (Setup() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  }
  Log(0, "zyndcsSCA%d: operational\n", me);
  operational_ = 1;
  return Success();
}

// The order matters: reset, command interface, data interface, receive delay, data start, and only
// then the ASIC registers, which are written with WrReg over the interfaces just set up. A packet
// size of 0 leaves the data interface out.
int zyndcsSCA::Initialize_() {
  const int me = Instance() + 1;
  Log(0, "zyndcsSCA%d: resetting sub-system\n", me);
  if (WriteAddr(kRegCmdCtrl, &kCtrlResetAsic, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  Log(0, "zyndcsSCA%d: initializing command interface\n", me);
  if (WriteAddr(kRegCmdCtrl, &kCtrlInit, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (packetSize_ >= 1) {
    Log(0, "zyndcsSCA%d: initializing data interface\n", me);
    if (WriteAddr(kRegDataCtrl, &kCtrlInit, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    dataStarted_ = 1;
  } else {
    Log(0, "zyndcsSCA%d: data interface disabled\n", me);
  }
  Log(0, "zyndcsSCA%d: RX-delay = %d ns\n", me, delay_ * kNsPerDelay);
  if (WriteAddr(kRegRxDelay, &delay_, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (packetSize_ > 0) {
    Log(0, "zyndcsSCA%d: starting data interface (packetSize = %d)\n", me, packetSize_);
    // The low 12 bits carry the packet size and bit 12 starts the interface: size 1024 (0x400)
    // gives 0x1400.
    const int word = (packetSize_ & 0xFFF) | kDataStart;
    if (WriteAddr(kRegDataCtrl, &word, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  }
  Log(0, "zyndcsSCA%d: initializing ASIC\n", me);
  if (WrReg(0x6814, 0xFF) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (WrReg(0x6812, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (WrReg(0x6811, 0x5050) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  return Success();
}

// The operational mark falls first, so the module counts as down even if a later write fails.
// Offline there is nothing to switch off and the call succeeds. The outputs are disabled before
// the reset of the interface.
int zyndcsSCA::Disable() {
  operational_ = 0;
  if (Connected() == 0) return Success();
  if (CodeLevel_() == 2 && OutputDisable() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (WriteAddr(kRegCmdCtrl, &kCtrlResetAsic, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (WriteAddr(kRegCmdCtrl, &kCtrlInit, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  // Only a data interface that was started before is initialized again.
  if (dataStarted_ != 0 && WriteAddr(kRegDataCtrl, &kCtrlInit, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  return Success();
}

// Changes the status to idle and writes no register itself.
int zyndcsSCA::Reset() {
  Log(0, "zyndcsSCA%d: soft-reset\n", Instance() + 1);
  NewStatus(kIdle);
  return Success();
}

int zyndcsSCA::Selftest() {
  Log(0, "zyndcsSCA%d: selftest\n", Instance() + 1);
  return Success();
}

int zyndcsSCA::PacketSize(int n) {
  const int me = Instance() + 1;
  // As unsigned, a negative size becomes huge (-1 turns into 4294967295), so one comparison
  // rejects both ends of the range.
  if (static_cast<unsigned>(n) > static_cast<unsigned>(kMaxPacketSize)) {
    SetErr(zynbFmt("packet size out of range [0, %d]", kMaxPacketSize));
    return BailOut(kScaCtrlUnit, __LINE__);
  }
  // An unchanged size returns early and so does not restart a running data interface.
  if (n == packetSize_) return Success();
  if (Connected() != 0) {
    if (n > 0) {
      Log(0, "zyndcsSCA%d: initializing data interface\n", me);
      // The interface is initialized before each new start, and the delay is written again in
      // between, as in Initialize_.
      if (WriteAddr(kRegDataCtrl, &kCtrlInit, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
      dataStarted_ = 1;
      Log(0, "zyndcsSCA%d: RX-delay = %d ns\n", me, delay_ * kNsPerDelay);
      if (WriteAddr(kRegRxDelay, &delay_, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
      Log(0, "zyndcsSCA%d: starting data interface (packetSize = %d)\n", me, n);
      const int word = n | kDataStart;
      if (WriteAddr(kRegDataCtrl, &word, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    } else if (dataStarted_ != 0) {
      Log(0, "zyndcsSCA%d: disabling data interface\n", me);
      if (WriteAddr(kRegDataCtrl, &kCtrlInit, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
      dataStarted_ = 0;
    }
  }
  // Reached only when the hardware took the new size or the module is offline, so after a failed
  // write the old size stays stored.
  packetSize_ = n;
  return Success();
}

int zyndcsSCA::Delay(int d) {
  if (Connected() != 0 && WriteAddr(kRegRxDelay, &d, 1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  Log(0, "zyndcsSCA%d: RX-delay = %d ns\n", Instance() + 1, d * kNsPerDelay);
  delay_ = d;
  return Success();
}

// Needs code level 2 or higher; below that it succeeds without doing anything. It starts the
// command, polls the busy bit, and then renews registers and times.
int zyndcsSCA::Reconfigure() {
  if (CodeLevel_() < 2) return Success();
  Log(0, "zyndcsSCA%d: reconfiguring\n", Instance() + 1);
  int reg = 0;
  if (RdReg(kRegControl, &reg, 0) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  // A second command is refused while the busy bit of an earlier one is still set.
  if ((reg & zyndcsSCA::kControlBusy) != 0) {
    SetErr("reconfiguration still in progress");
    return BailOut(kScaCtrlUnit, __LINE__);
  }
  if (WrReg(kRegControl, kCmdReconfigure) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  // A clear bit on any read, the last one included, is success.
  bool ready = false;
  for (int reads = 0; reads < kReconfigReads; ++reads) {
    // The pause comes before each read but the first, so a fast ASIC is not waited for, and no
    // time is lost after the last read.
    if (reads > 0) zynbMicroSleep(-1, kReconfigPollMs * 1000LL);
    if (RdReg(kRegControl, &reg, 0) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    if ((reg & zyndcsSCA::kControlBusy) == 0) {
      ready = true;
      break;
    }
  }
  if (!ready) {
    SetErr("reconfiguration timeout");
    return BailOut(kScaCtrlUnit, __LINE__);
  }
  NewStatus(kIdle);
  if (WrReg(0x6905, 0x1919) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (WrReg(0x6904, 0x1919) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  if (Sim() != 0) {
    if (WrReg(zyndcsSCA::kRegTiming1, kSimTiming1) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
    if (WrReg(zyndcsSCA::kRegTiming2, kSimTiming2) != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  }
  // Fresh frame times are in place before the exposure time is updated.
  if (GetFrameTime_() != Success()) return BailOut(kScaCtrlUnit, __LINE__);
  UpdateExpTime_();
  return Success();
}

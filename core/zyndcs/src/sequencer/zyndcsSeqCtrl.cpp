// The sequencer module's control word: run control, trigger mode, start,
// step, pause and software triggers.
//
// Every control word is a command plus some or all of the flag bits that
// reflect the current settings (FlagBits). A setting reaches the hardware
// only while the interface is connected; it is stored only after its write
// succeeded, so the stored value always matches what the board was told.
#include "zyn/core/zyndcsSEQ.h"

namespace {

constexpr int kModeShutter = 1;
constexpr int kModeShutterReg = 0x200;

}  // namespace

// ---- run control ----

int zyndcsSEQ::RunCtrl(int on) {
  if (Connected() != 0) {
    const int word = FlagBits_(on, CvtExtFlag(), SyncExtFlag(), TriggerFlag());
    if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  }
  zyndcsSEQ0::RunCtrl(on);
  return Success();
}

int zyndcsSEQ::CvtExt(int on) {
  if (Connected() != 0) {
    const int word = FlagBits_(RunCtrlFlag(), on, SyncExtFlag(), TriggerFlag());
    if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  }
  zyndcsSEQ0::CvtExt(on);
  return Success();
}

int zyndcsSEQ::SyncExt(int on) {
  if (Connected() != 0 && Protocol_() < kMaxTrigModeProtocol) {
    const int word = FlagBits_(RunCtrlFlag(), CvtExtFlag(), on, TriggerFlag());
    if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  }
  zyndcsSEQ0::SyncExt(on);
  return Success();
}

int zyndcsSEQ::TriggerOn(int on) {
  const int changed = on != TriggerFlag() ? 1 : 0;
  if (HasTrigModeBit() == 0) {
    // The board cannot wait for triggers by itself; the program does it.
    if (changed != 0) ReloadMark(1);
    zyndcsSEQ0::TriggerOn(on);
    return Success();
  }
  if (Connected() != 0) {
    const int word = FlagBits_(RunCtrlFlag(), CvtExtFlag(), SyncExtFlag(), on);
    if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  }
  if (changed != 0) ReloadMark(1);
  zyndcsSEQ0::TriggerOn(on);
  Log(0, on != 0 ? "zyndcsSEQ%d: trigger-mode on\n" : "zyndcsSEQ%d: trigger-mode off\n", Instance() + 1);
  return Success();
}

int zyndcsSEQ::TriggerMode(int mode) {
  if (Connected() != 0 && Protocol_() < kMaxTrigModeProtocol) {
    if (HasTrigModeReg() != 0) {
      int word = 0;
      if (mode == kModeShutter || mode == kModeShutterReg) {
        Log(0, "zyndcsSEQ%d: shutter mode\n", Instance() + 1);
        word = kModeShutterReg;
      } else if (mode != 0) {
        Log(0, "zyndcsSEQ%d: trigger mode 0x%08x\n", Instance() + 1, static_cast<unsigned>(mode));
        word = mode;
      } else {
        Log(0, "zyndcsSEQ%d: direct trigger mode\n", Instance() + 1);
      }
      if (WriteAddr(kRegTrigMode, &word, 1) != Success()) return Fail_(__LINE__);
    } else if (mode == kModeShutter) {
      Log(0, "zyndcsSEQ%d: shutter mode (not implemented)\n", Instance() + 1);
    } else if (mode != 0) {
      Log(0, "zyndcsSEQ%d: trigger mode %d (not implemented)\n", Instance() + 1, mode);
    } else {
      Log(0, "zyndcsSEQ%d: direct trigger mode (hard-coded)\n", Instance() + 1);
    }
  }
  zyndcsSEQ0::TriggerMode(mode);
  return Success();
}

int zyndcsSEQ::Align() {
  if (Connected() == 0) return Success();
  Log(0, "zyndcsSEQ%d: align control flags\n", Instance() + 1);
  const int word = FlagBits();
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsSEQ::Disarm() {
  if (TrigCtrl() == 0 || Gen2() != 0 || Connected() == 0) return Success();
  Log(0, "zyndcsSEQ%d: disable control flags\n", Instance() + 1);
  const int word = kCtlRunCtrlOff | (FlagBits() & (kCtlCvtExtOff | kCtlSyncExtOff));
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  return Success();
}

// ---- execution ----

int zyndcsSEQ::Start() { return Start_(0); }

int zyndcsSEQ::Step() { return Start_(1); }

int zyndcsSEQ::Start_(int step) {
  numTrigger_ = 0;
  blindTrigger_ = 0;
  lostTrigger_ = 0;
  Log(0, "zyndcsSEQ%d: starting\n", Instance() + 1);
  const int word = kCtlStart | (step != 0 ? kCtlBreak : 0) | FlagBits();
  // No connection check: a start that cannot reach the board is an error
  // the caller must see.
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  if (!PrgFileName().empty()) {
    NewStatus(kRunning);
    notStarted_ = 0;
    autoInitMark_ = 0;
  }
  return Success();
}

int zyndcsSEQ::Pause() {
  const int status = StatusCode();
  if ((status != kWaiting && status != kRunning) || Gen2() != 0) return Success();
  Log(0, "zyndcsSEQ%d: pause\n", Instance() + 1);
  const int word = kCtlPause | (FlagBits() & ~kCtlPause);
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  NewStatus(kPaused);
  return Success();
}

int zyndcsSEQ::Trigger(int keep) {
  if (StatusCode() != kWaiting) {
    switch (StatusCode()) {
      case kIdle:
        SetErr("sequencer is not running");
        return Fail_(__LINE__);
      case kFailure:
        SetErr("sequencer is in failure state");
        return Fail_(__LINE__);
      case kPaused:
        SetErr("sequencer is paused");
        return Fail_(__LINE__);
      default:
        // Running: the trigger may come too early for the program.
        ++blindTrigger_;
        if (Status(nullptr) != Success()) return Fail_(__LINE__);
        if (StatusCode() != kWaiting) ++lostTrigger_;
        break;
    }
  }
  ++numTrigger_;
  Log(0, "zyndcsSEQ%d: trigger %u\n", Instance() + 1, numTrigger_);
  const int flags = FlagBits();
  int word = kCtlTrigger | (flags & (kCtlCvtExtOff | kCtlPause | kCtlSyncExtOff));
  if (keep != 0) word |= flags & (kCtlRunCtrlOff | kCtlTrigMode);
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  NewStatus(kRunning);
  return Success();
}

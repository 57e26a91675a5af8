// The sequencer module's status: decoding the status word, the register
// conditions of events, waiting for events, breaking at breakpoints and
// stopping.
//
// Status word (register 0x6000 read): bit 1 the program runs, bit 2 the
// program waits for a trigger, neither: idle. Every wait sleeps through the
// platform clock, so tests run it in virtual time.
#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Turns the run and wait bits of the control register into the stored status code, and acts on
// that code to break, await or reset the sequencer. Break calls Status before it writes a break,
// and Wait calls it on each poll for both the code and the raw word. While the program is held up,
// Wait may call Trigger or Break again. Stop does not ask Status: it writes the reset and sets the
// code to idle itself.
constexpr long long kAlignDelayUs = 5000;  // between the reset and the flag word
constexpr long long kTriggerPulseUs = 1;   // after the trigger of a break
constexpr int kBreakWord1stGen = zyndcsSEQ::kCtlBreak | zyndcsSEQ::kCtlRunCtrlOff;

}  // namespace

// ---- status ----

void zyndcsSEQ::NewStatus(int code) {
  // Without a program the sequencer can only be idle.
  zyndcsSEQ0::NewStatus(code != kIdle && !PrgFileName().empty() ? code : kIdle);
}

const char* zyndcsSEQ::StatusString() { return zyndcsSEQ0::StatusString(); }

int zyndcsSEQ::RunningState() { return zyndcsSEQ0::RunningState(); }

int zyndcsSEQ::FailureState() { return zyndcsSEQ0::FailureState(); }

// Refreshes the stored code and passes the raw word out through reg, which may be null.
// Unconnected, it reports word 0 and success but leaves the code as it was.
int zyndcsSEQ::Status(int* reg) {
  if (Connected() == 0) {
    if (reg != nullptr) *reg = 0;
    return Success();
  }
  int word = 0;
  if (ReadAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  if (reg != nullptr) *reg = word;
  // A paused code outlives the poll: the caller still gets the word, but its bits do not replace
  // the code.
  if (StatusCode() == kPaused) return Success();

  if (StatusCode() == kIdle && (word & zyndcsSEQ::kStatActive) != 0) {
    // Someone else started the program; a second read rules out a glitch.
    if (ReadAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
    if (reg != nullptr) *reg = word;
    if ((word & zyndcsSEQ::kStatActive) != 0) {
      Log(0, "zyndcsSEQ%d: sequencer switched to active state (0x%08x)\n", Instance() + 1,
          static_cast<unsigned>(word));
      if (LogLevel() < 1) {
        ErrLog("# Sequencer %d switched to active state (0x%08x)", Instance() + 1, static_cast<unsigned>(word));
      }
    }
  }

  // The wait bit is tested first, so 0x6, with both bits set, gives waiting and 0x2 gives running.
  // NewStatus stores idle for either while no program file name is set.
  if ((word & kStatWaiting) != 0) {
    NewStatus(kWaiting);
  } else if ((word & kStatRunning) != 0) {
    NewStatus(kRunning);
  } else {
    // The end of a program is believed only after a second read. If that read shows an active bit,
    // the code stays waiting or running, so a momentary zero does not end a Wait early.
    if (StatusCode() == kWaiting || StatusCode() == kRunning) {
      Log(0, "zyndcsSEQ%d: sequencer switched to idle state (0x%08x)\n", Instance() + 1,
          static_cast<unsigned>(word));
      int again = 0;
      if (ReadAddr(kRegCtrl, &again, 1) != Success()) return Fail_(__LINE__);
      if (reg != nullptr) *reg = again;
      if ((again & zyndcsSEQ::kStatActive) != 0) {
        Log(0, "zyndcsSEQ%d: unexpected status (0x%08x)\n", Instance() + 1, static_cast<unsigned>(word));
        if (LogLevel() < 1) {
          ErrLog("# Sequencer %d unexpected status (0x%08x)", Instance() + 1, static_cast<unsigned>(word));
        }
        return Success();
      }
    }
    NewStatus(kIdle);
  }
  return Success();
}

// Only describes the state as a mask and value on the control register; nothing is read here. An
// invalid route gives 0 hops.
zynb_evt_cond_t zyndcsSEQ::Event(int state) {
  zynb_evt_cond_t cond;
  cond.hops = Route().Valid() ? Route().n : 0;
  cond.addr = kRegCtrl;
  cond.flags = 1;
  switch (state) {
    case kIdle:
      cond.mask = zyndcsSEQ::kStatActive;
      cond.value = static_cast<int>(0xfffffff9u);
      break;
    case kWaiting:
      cond.mask = kStatWaiting;
      cond.value = kStatWaiting;
      break;
    case kRunning:
      cond.mask = zyndcsSEQ::kStatActive;
      cond.value = kStatRunning;
      break;
    default:
      // Anything but "running": holds unless bit 1 is set with bit 2 clear.
      cond.mask = zyndcsSEQ::kStatActive;
      cond.value = kStatWaiting;
      cond.flags = 0;
      break;
  }
  return cond;
}

// ---- break, wait, stop ----

int zyndcsSEQ::Break(int trig) {
  if (Connected() == 0) {
    if (StatusCode() != kIdle) NewStatus(kIdle);
    return Success();
  }
  if (StatusCode() == kIdle) return Disarm();
  Log(0, "zyndcsSEQ%d: checking status\n", Instance() + 1);
  if (Status(nullptr) != Success()) return Fail_(__LINE__);
  if (StatusCode() == kIdle) return Disarm();

  Log(0, "zyndcsSEQ%d: %s\n", Instance() + 1, StatusString());
  const int flags = FlagBits();
  int word = flags & (kCtlCvtExtOff | kCtlPause | kCtlSyncExtOff);
  if (TrigCtrl() != 0 && TriggerFlag() != 0 && trig != 0 && Gen2() == 0) {
    // The word goes out first without and then with the trigger bit, so that the bit makes a
    // rising step. It is set in a separate copy, which keeps this step from changing the break
    // word built below.
    if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
    Log(0, "zyndcsSEQ%d: trigger\n", Instance() + 1);
    const int trigger = word | kCtlTrigger;
    if (WriteAddr(kRegCtrl, &trigger, 1) != Success()) return Fail_(__LINE__);
    zynbMicroSleep(-1, kTriggerPulseUs);
  }
  if (TrigCtrl() == 0) word |= flags & (kCtlRunCtrlOff | kCtlTrigMode);
  Log(0, "zyndcsSEQ%d: stopping sequencer at next breakpoint\n", Instance() + 1);
  // A first-generation sequencer that runs its own triggers gets run
  // control off with the break, so that it cannot start again by itself.
  const int breakWord = word | (Gen2() == 0 && TrigCtrl() != 0 ? kBreakWord1stGen : kCtlBreak);
  if (WriteAddr(kRegCtrl, &breakWord, 1) != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsSEQ::BreakWait(int timeout, int period) {
  if (Break(1) != Success()) return Fail_(__LINE__);
  return Wait(kEvtBreak, timeout, period);
}

// Polls until the status word shares a bit with event. timeout is in seconds: 0 checks once and a
// negative value sets no limit. period is the pause before each further poll in milliseconds; a
// negative one leaves it out. An idle program satisfies an end or break event but fails other
// events.
int zyndcsSEQ::Wait(int event, int timeout, int period) {
  const bool endLike = event == kEvtEnd || event == kEvtBreak;
  if (Connected() == 0) {
    if (endLike && StatusCode() == kIdle) return Success();
    SetErr("unable to retrieve sequencer status - system is not online");
    return Fail_(__LINE__);
  }
  auto idle = [&]() {
    if (endLike) return Success();
    SetErr("sequencer is not running");
    return Fail_(__LINE__);
  };
  auto received = [&]() {
    Log(0, "zyndcsSEQ%d: received event\n", Instance() + 1);
    return Success();
  };
  if (StatusCode() == kIdle) return idle();

  Log(0, "zyndcsSEQ%d: waiting for event...\n", Instance() + 1);
  // A simulated break is not waited for: it becomes a forced stop that also writes the flag bits
  // back.
  if (Sim() != 0 && event == kEvtBreak) {
    Log(0, "zyndcsSEQ%d: received event (sim)\n", Instance() + 1);
    return Stop(1, 1);
  }

  int word = 0;
  if (Status(&word) != Success()) return Fail_(__LINE__);
  // Failure is tested before idle, so that a failure state is not reported as a normal end.
  if (FailureState() != 0) {
    SetErr("sequencer is in failure state");
    return Fail_(__LINE__);
  }
  if (StatusCode() == kIdle) return idle();
  if ((word & event) != 0) return received();
  if (timeout == 0) {
    SetErr("wait condition not yet met");
    return Fail_(__LINE__);
  }

  const double begin = zynbMonoTime();
  double elapsed = 0.0;
  // Time is taken after the poll, so a positive timeout gets at least one poll and can be overrun.
  // With timeout 1 and period 3000 the only poll comes after about 3 s, and the message then gives
  // that time.
  while (timeout < 0 || elapsed <= timeout) {
    if (period >= 0) zynbMicroSleep(-1, static_cast<long long>(period) * 1000);
    if (Status(&word) != Success()) return Fail_(__LINE__);
    if (FailureState() != 0) {
      SetErr("sequencer is in failure state");
      return Fail_(__LINE__);
    }
    if (StatusCode() == kIdle) {
      if (endLike) return received();
      SetErr("sequencer code interpreter is not running");
      return Fail_(__LINE__);
    }
    if ((word & event) != 0) return received();
    // A program waiting for a trigger would hold up the wait for its end, so the trigger is sent
    // from here when TrigCtrl() is set.
    if (StatusCode() == kWaiting && event == kEvtEnd && TrigCtrl() != 0) {
      if (Trigger(0) != Success()) return Fail_(__LINE__);
    } else if (StatusCode() == kWaiting && event == kEvtBreak && TrigCtrl() != 0 && Gen2() == 0) {
      // Sends the trigger pulse and writes the break again. Break reads the status itself and may
      // find the program idle, hence the test after it.
      if (Break(1) != Success()) return Fail_(__LINE__);
      if (StatusCode() == kIdle) return received();
    } else if (StatusCode() == kRunning && event == kEvtBreak && Gen2() == 0) {
      if (Break(0) != Success()) return Fail_(__LINE__);
      if (StatusCode() == kIdle) return received();
    }
    elapsed = zynbMonoTime() - begin;
  }
  SetErr(zynbFmt("timeout after %.1f seconds", elapsed));
  return Fail_(__LINE__);
}

// Resets at once instead of at a breakpoint. align 1 writes the control flags back after the
// reset; a nonzero force resets even when the code is already idle.
int zyndcsSEQ::Stop(int align, int force) {
  if (Connected() == 0) {
    if (StatusCode() != kIdle) NewStatus(kIdle);
    return Success();
  }
  if (StatusCode() == kIdle) {
    if (AutoInit() != 0 && notStarted_ == 0) {
      // The mark is saved here and put back after AutoInit_, so a change made to it in between
      // does not last.
      const int reload = ReloadMark();
      // The initial pattern is a convenience of the idle board; a failure
      // must not keep the sequencer from being stopped.
      if (AutoInit_() != Success()) Log(0, "zyndcsSEQ%d: %s\n", Instance() + 1, ErrMsg());
      ReloadMark(reload);
    }
    if (force == 0) return Success();
  }

  Log(0, "zyndcsSEQ%d: resetting\n", Instance() + 1);
  const int reset = kCtlReset | (Gen2() != 0 && BreakFlag() != 0 ? kCtlPause : 0);
  if (WriteAddr(kRegCtrl, &reset, 1) != Success()) return Fail_(__LINE__);
  Sync(Sync() & ~1);
  NewStatus(kIdle);

  int word = 0;
  if (align == 1) {
    Log(0, "zyndcsSEQ%d: align control flags\n", Instance() + 1);
    word = FlagBits();
  } else if (Gen2() == 0 && TrigCtrl() != 0) {
    Log(0, "zyndcsSEQ%d: disable control flags\n", Instance() + 1);
    word = kCtlRunCtrlOff;
  }
  // The flags follow the reset only after a 5 ms pause. With a zero word there is nothing to
  // write, and the pause is skipped too.
  if (word != 0) {
    zynbMicroSleep(-1, kAlignDelayUs);
    if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(__LINE__);
  }
  if (PostStopWait() > 0) zynbMicroSleep(-1, static_cast<long long>(PostStopWait()) * 1000);
  return Success();
}

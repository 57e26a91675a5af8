// The detector ASIC module's run control: start and stop of the exposure
// program through control register 0x6900, and the status code.
#include "zyn/core/zyndcsSCA.h"

namespace {

// Keeps the module's status code and the ASIC's control register in step. Start and Stop return
// early when the code already shows the wanted state, touch the register only at code level 2, and
// set the new status once that access has succeeded. Status works the other way and derives the
// code from the busy bit. All three go through NewStatus, so the status text follows the code.
constexpr const char* kScaRunUnit = "core/zyndcs/src/zyndcsScaRun";

constexpr int kStartRequested = 0x1;  // 0x6900 bit 0
constexpr int kCmdStop = 0;
constexpr int kCmdStart = 1;

}  // namespace

int zyndcsSCA::Start() {
  if (StatusCode() == kRunning) return Success();
  Log(0, "zyndcsSCA%d: starting\n", Instance() + 1);
  if (CodeLevel_() == 2) {
    int reg = 0;
    if (RdReg(kRegControl, &reg, 0) != Success()) return BailOut(kScaRunUnit, __LINE__);
    // Checked before the write, so a module that is still busy gets no start command.
    if ((reg & zyndcsSCA::kControlBusy) != 0) {
      SetErr("reconfiguration still in progress");
      return BailOut(kScaRunUnit, __LINE__);
    }
    if (WrReg(kRegControl, kCmdStart) != Success()) return BailOut(kScaRunUnit, __LINE__);
  }
  NewStatus(kRunning);
  return Success();
}

int zyndcsSCA::Stop(int, int force) {
  // A nonzero force skips only this shortcut; the stop command below still depends on bit 0 of the
  // register.
  if (StatusCode() == kIdle && force == 0) return Success();
  Log(0, "zyndcsSCA%d: stopping\n", Instance() + 1);
  if (CodeLevel_() == 2) {
    int reg = 0;
    if (RdReg(kRegControl, &reg, 0) != Success()) return BailOut(kScaRunUnit, __LINE__);
    if ((reg & kStartRequested) != 0 && WrReg(kRegControl, kCmdStop) != Success()) return BailOut(kScaRunUnit, __LINE__);
  }
  NewStatus(kIdle);
  return Success();
}

int zyndcsSCA::Status(int* reg) {
  int value = 0;
  if (RdReg(kRegControl, &value, 0) != Success()) return BailOut(kScaRunUnit, __LINE__);
  if (reg != nullptr) *reg = value;
  // A paused module keeps its code, since the busy bit can only tell running from idle.
  if (StatusCode() != kPaused) NewStatus((value & zyndcsSCA::kControlBusy) != 0 ? kRunning : kIdle);
  return Success();
}

void zyndcsSCA::NewStatus(int code) {
  zyndcsSEQ0::NewStatus(code);
  statusText_ = StatusText(code);
}

const char* zyndcsSCA::StatusString() { return statusText_; }

int zyndcsSCA::RunningState() { return (StatusCode() & ~kFailure) != 0 ? 1 : 0; }

int zyndcsSCA::FailureState() { return StatusCode() == kFailure ? 1 : 0; }

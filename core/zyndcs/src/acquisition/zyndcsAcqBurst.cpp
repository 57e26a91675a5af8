// Burst mode: a fixed number of frames taken as fast as possible, by the
// burst program that replaces the normal process for the time of the burst
// (n > 0) or by the normal process itself (n < 0).
//
// A change within the same kind of mode is told to the running process
// (DET.BURST.NUM) when it has that parameter; a change of kind relaunches,
// and the launch picks the program and the frame definitions.
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"
#include "zyndcsAcqLink.h"
#include "zynpp/zynppInt.h"

namespace {

constexpr const char* kAcqBurstUnit = "zyndcsAcqBurst";

// The process's word for `n` by the parameter's type; false for a type
// that takes no number.
bool NumberWord(int type, int n, uint32_t& word) {
  if (type == ZYNPP_PARAM_FLOAT) {
    word = zynppFloatWord(static_cast<float>(n));
    return true;
  }
  if (type == ZYNPP_PARAM_INT) {
    word = zynppIntWord(n);
    return true;
  }
  return false;
}

}  // namespace

int zyndcsACQ::Burst(int n) {
  // 1. No process: only the settings (and which program the next launch runs).
  if (status == kIdle) {
    if (n > 0) {
      if (burstNum <= 0) {
        normalProc = procCmd;
        procCmd = burstProc;
      }
    } else if (n != burstNum && !normalProc.empty()) {
      procCmd = normalProc;
    }
    burstNum = n;
    return Success();
  }
  // 2. Same kind of mode: the running process is told.
  if ((n > 0 && burstNum > 0) || (n <= 0 && n == burstNum)) {
    const int k = ParamIdx_("DET.BURST.NUM");
    const int type = k >= 0 && k < static_cast<int>(paramType.size()) ? paramType[static_cast<size_t>(k)] : -1;
    uint32_t word = 0;
    if (nParam < 1 || k < 0 || !NumberWord(type, n, word)) {
      burstNum = n;
      return Success();
    }
    if (Stop() != Success()) return BailOut(kAcqBurstUnit, __LINE__);
    std::string text;
    const int result = zynppSetParam(fdCmd, "DET.BURST.NUM", word, text);
    if (result != 0) return zyndcsAcqLinkFail(*this, kAcqBurstUnit, __LINE__, result, text);
    burstNum = n;
    if (n > 0) {
      if (zyndcs_framedef_t* sample = Frame("SAMPLE")) {
        zynbSemGuard guard(sample->lock);
        sample->store = 1;
        sample->breakCount = n;
      }
    }
    return Success();
  }
  // 3. The kind changes: relaunch with the normal command; the launch runs
  // the burst program for n > 0.
  burstNum = n;
  const std::string normal = normalProc.empty() ? procCmd : normalProc;
  if (Exec(normal.c_str()) != Success()) {
    const std::string text = ErrText();
    ErrState(text.c_str(), 4);
    SetErr(text);
    return BailOut(kAcqBurstUnit, __LINE__);
  }
  return Success();
}

int zyndcsACQ::BurstSkip(int n) {
  if (status != kIdle) {
    const int k = ParamIdx_("DET.BURST.SKIP");
    const int type = k >= 0 && k < static_cast<int>(paramType.size()) ? paramType[static_cast<size_t>(k)] : -1;
    uint32_t word = 0;
    if (k >= 0 && NumberWord(type, n, word)) {
      std::string text;
      const int result = zynppSetParam(fdCmd, "DET.BURST.SKIP", word, text);
      if (result != 0) return zyndcsAcqLinkFail(*this, kAcqBurstUnit, __LINE__, result, text);
    }
  }
  burstSkip = n;
  return Success();
}

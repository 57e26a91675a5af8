// The tick-accurate run of an emulated program: which pattern states the
// sequencer executes in a window of ticks.
//
// States are logged and passed with their scaled dwell (dwell-time factor
// and addend applied), the same measure as the pattern time that whole
// repetitions and EXECs are passed with, so that the ticks logged add up
// to the program time the hardware runs.
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSEQ_EMU.h"
#include "zynb/zynbStr.h"

int zyndcsSEQ::SimPrg(zyndcsSEQ_EMU* emu, zyndcs_ticks_t start, int length) {
  if (emu == nullptr) {
    SetErr("no program emulator");
    return Fail_(__LINE__);
  }
  if (length < 0) return Success();
  const int factor = TimeFactorValue();
  const int add = TimeAddValue();
  const std::vector<const zyndcs_pat_t*> byAddress = PatByAddress_();
  long long skip = start.Total() + emu->position;
  long long logged = 0;
  int idle = 0;   // EXECs in a row that passed no tick
  int execs = 0;  // EXECs of this call

  while (true) {
    emu->Step();
    if (emu->errorFlag != 0) {
      SetErr(emu->error);
      return Fail_(__LINE__);
    }
    if (emu->finished != 0) return Success();
    if (++execs > kMaxSimExecs) {
      ErrMsg("emulation stopped after %d EXECs", kMaxSimExecs);
      return Fail_(__LINE__);
    }
    const zyndcs_pat_t* p = emu->patAddress >= 0 && emu->patAddress < static_cast<int>(byAddress.size())
                                ? byAddress[static_cast<size_t>(emu->patAddress)]
                                : nullptr;
    if (p == nullptr) {
      ErrMsg("no pattern defined at address 0x%04x (%d)", emu->patAddress, emu->patAddress);
      return Fail_(__LINE__);
    }
    emu->position = 0;
    const long long time = p->nstates >= 1 && p->states != nullptr ? static_cast<long long>(p->time) : 0;
    const long long duration = time * emu->repeat;
    if (duration == 0) {
      // An endless loop of patterns without time would never end the call.
      if (++idle > kMaxIdleExecs) {
        ErrMsg("no pattern time within %d EXECs (endless loop of patterns without time?)", kMaxIdleExecs);
        return Fail_(__LINE__);
      }
      emu->Next();
      continue;
    }
    idle = 0;
    if (skip > 0 && duration <= skip) {
      skip -= duration;
      emu->Next();
      continue;
    }

    const int index = static_cast<int>(p - pat_.data());
    for (int r = 0; r < emu->repeat; ++r) {
      if (skip > 0 && time <= skip) {
        skip -= time;
        emu->position += time;
        continue;
      }
      for (int s = 0; s < p->nstates; ++s) {
        long long ticks = p->states[s].Scaled(factor, add);
        if (skip > 0) {
          if (ticks <= skip) {
            skip -= ticks;
            emu->position += ticks;
            continue;
          }
          emu->position += skip;
          ticks -= skip;
          skip = 0;
        }
        if (ticks <= 0) continue;
        if (length == 0) return Success();
        if (logged + ticks > length) {
          const long long rest = length - logged;
          Log(0, "zyndcsSEQ%d: pattern %d state %d x %lld ticks\n", Instance() + 1, index, s + 1, rest);
          emu->position += rest;
          return Success();
        }
        Log(0, "zyndcsSEQ%d: pattern %d state %d x %lld ticks\n", Instance() + 1, index, s + 1, ticks);
        emu->position += ticks;
        logged += ticks;
        if (logged >= length) return Success();
      }
    }
    emu->Next();
    emu->position = 0;
  }
}

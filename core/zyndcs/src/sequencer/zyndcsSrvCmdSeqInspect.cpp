// Sequencer inspection commands: "getpat", "getseq", "checkseq",
// "checkpat", "minpulse", "pulsecnt". They read patterns and programs back
// and analyse them without changing the sequencer's timing.
#include <cstdio>
#include <string>

#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvCmdSeqKit.h"

namespace {

constexpr int kDefaultClock = 33;  // CONVERT_1
// Clock numbers count from 1 in the commands; MinPulse and PulseCnt are given the number less one,
// so 0 to 63.
constexpr int kMaxClock = 64;

}  // namespace

int zyndcsSRV::ExecGetPat_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 1;
  int pattern = 0;
  // One number is the pattern and not the index: "5" is pattern 5 of sequencer 1, "2 5" is pattern
  // 5 of sequencer 2. The index is passed on to GetPat without a range check here.
  const int given = zyndcs_seqcmd::IndexAndValue(handle, index, pattern, "the pattern number", reply);
  if (given < 0) return -1;
  if (given == 0) {
    reply.Set("missing parameter");
    return -1;
  }
  std::string out;
  if (GetPat(index, pattern, out) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(out);
  return 0;
}

// Unlike the pattern in getpat, the part may be left out. A lone number is still the part, so "2"
// asks for part 2 of sequencer 1; the whole program of sequencer 2 needs "-module 2".
int zyndcsSRV::ExecGetSeq_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 1;
  int part = -1;
  const int given = zyndcs_seqcmd::IndexAndValue(handle, index, part, "the program part", reply);
  if (given < 0) return -1;
  if (given == 0) part = -1;  // the whole program
  std::string out;
  if (GetPrg(index, part, out) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(out);
  return 0;
}

namespace {

// checkseq and checkpat: the sequencer of "-module" or of the whole text.
int CheckRam(zyndcsSRV& srv, zynb_cmd_handle_t& handle, zynbReply& reply, int (zyndcsSEQ::*check)()) {
  // Starts as kAbsent so that the command text is looked at only when "-module" was not given.
  // Blank text then means sequencer 1.
  int index = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, index, reply)) return -1;
  if (index == zyndcs_seqcmd::kAbsent) index = zyndcs_seqcmd::WholeIndex(handle.args, 1);
  // Has to come before Module, which uses the controller and the index without checking them.
  if (!zyndcs_seqcmd::OneValid(srv, index, reply)) return -1;
  zyndcsSEQ* seq = zyndcs_seqcmd::Module(srv, index, reply);
  if (seq == nullptr) return -1;
  // The member pointer picks the check, CheckSeqRam or CheckPatRam; all the parsing and error
  // handling around it is shared.
  if ((seq->*check)() != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

// minpulse and pulsecnt: the sequencer and the clock line (33 by default);
// null with the reply set when either is wrong.
zyndcsSEQ* ClockCommand(zyndcsSRV& srv, zynb_cmd_handle_t& handle, zynbReply& reply, int& clock) {
  // A lone number is the clock: "5" is clock 5 of sequencer 1, "2 5" is clock 5 of sequencer 2. To
  // get the default clock on another sequencer, "-module" is needed.
  int index = 1;
  clock = kDefaultClock;
  const int given = zyndcs_seqcmd::IndexAndValue(handle, index, clock, "the clock number", reply);
  if (given < 0) return nullptr;
  if (given == 0) clock = kDefaultClock;
  // Keeps the "clock - 1" of both callers within 0 to 63.
  if (clock < 1 || clock > kMaxClock) {
    reply.Set("clock number out of range");
    return nullptr;
  }
  if (!zyndcs_seqcmd::OneValid(srv, index, reply)) return nullptr;
  return zyndcs_seqcmd::Module(srv, index, reply);
}

}  // namespace

int zyndcsSRV::ExecCheckSeq_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return CheckRam(*this, handle, reply, &zyndcsSEQ::CheckSeqRam);
}

int zyndcsSRV::ExecCheckPat_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  return CheckRam(*this, handle, reply, &zyndcsSEQ::CheckPatRam);
}

int zyndcsSRV::ExecMinPulse_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int clock = 0;
  zyndcsSEQ* seq = ClockCommand(*this, handle, reply, clock);
  // ClockCommand has already set the reply, so there is nothing to add here.
  if (seq == nullptr) return -1;
  double distance = -1.0;
  if (seq->MinPulse(&distance, clock - 1) != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  // No toggling is a valid answer here and the command still succeeds, whereas CheckTriggerPeriod
  // treats a negative distance as an error.
  if (distance < 0.0) {
    reply.Set("signal is not toggling!");
  } else {
    reply.Printf("%.3f ns", distance);
  }
  return 0;
}

int zyndcsSRV::ExecPulseCnt_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int clock = 0;
  zyndcsSEQ* seq = ClockCommand(*this, handle, reply, clock);
  if (seq == nullptr) return -1;
  int rising = 0;
  int falling = 0;
  // Both counts come from one call, and the reply is two lines, each ended by a newline.
  if (seq->PulseCnt(&rising, &falling, clock - 1) != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  reply.Printf("rising edges:  %d\nfalling edges: %d\n", rising, falling);
  return 0;
}

// Program simulation commands: "prginit", "prgrun", "prgstep". The server
// holds one emulator, bound to one sequencer; runs continue one another
// until the emulator is reset or bound to another sequencer.
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSEQ_EMU.h"
#include "zyndcsSrvCmdSeqKit.h"
#include "zynb/zynbStr.h"

namespace {

struct RunArgs {
  int index = 1;
  zyndcs_ticks_t start;
  int length = 0;
};

// prgrun and prgstep: "[idx] [megaticks] [ticks] <length>" or "-module",
// numbers only. 1 when read, 0 when no length was given, -1 with the reply
// set when a word is no int or follows the last number.
int ParseRun(zynb_cmd_handle_t& handle, RunArgs& a, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return -1;
  a.index = option == zyndcs_seqcmd::kAbsent ? 1 : option;
  std::vector<zynbLeadNumber> numbers;
  if (!zyndcs_seqcmd::NumberWords(handle.args, option == zyndcs_seqcmd::kAbsent ? 4 : 3, numbers, reply)) return -1;
  size_t at = 0;
  if (numbers.size() == 4) {
    if (!zyndcs_seqcmd::IndexWordFits(numbers[0].text, reply)) return -1;
    a.index = numbers[at++].value;
  }
  a.start = {};
  switch (numbers.size() - at) {
    case 3:
      if (!zyndcs_seqcmd::ValuesFit(numbers, at, {"the megaticks", "the ticks", "the length"}, reply)) return -1;
      a.start.megaticks = numbers[at].value;
      a.start.ticks = numbers[at + 1].value;
      a.length = numbers[at + 2].value;
      return 1;
    case 2:
      if (!zyndcs_seqcmd::ValuesFit(numbers, at, {"the ticks", "the length"}, reply)) return -1;
      a.start.ticks = numbers[at].value;
      a.length = numbers[at + 1].value;
      return 1;
    case 1:
      if (!zyndcs_seqcmd::ValuesFit(numbers, at, {"the length"}, reply)) return -1;
      a.length = numbers[at].value;
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int zyndcsSRV::SeqEmuBind_(zyndcsSEQ* seq, int keep, zynbReply& reply) {
  if (seqEmu_ != nullptr && seqEmu_->owner != seq->Instance()) {
    if (keep != 0) {
      reply.Set("cannot switch sequencer instance - please re-initialize");
      return -1;
    }
    seqEmu_.reset();
  }
  if (seqEmu_ != nullptr) {
    if (keep == 0) seqEmu_->Reset();
    return 0;
  }
  auto emu = std::make_unique<zyndcsSEQ_EMU>();
  if (seq->GetPrg(&emu->program) != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  emu->Load(emu->program, seq->Instance());
  seqEmu_ = std::move(emu);
  return 0;
}

int zyndcsSRV::ExecPrgInit_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, index, reply)) return -1;
  if (index == zyndcs_seqcmd::kAbsent) index = zyndcs_seqcmd::WholeIndex(handle.args, 1);
  if (!zyndcs_seqcmd::OneValid(*this, index, reply)) return -1;
  zyndcsSEQ* seq = zyndcs_seqcmd::Module(*this, index, reply);
  if (seq == nullptr || SeqEmuBind_(seq, 0, reply) != 0) return -1;
  // The program is read again: it may have been loaded since.
  zyndcs_seqp_t prg;
  if (seq->GetPrg(&prg) != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  seqEmu_->Load(prg, seq->Instance());
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::SeqSimRun_(zynb_cmd_handle_t& handle, zynbReply& reply, int keep) {
  RunArgs a;
  const int read = ParseRun(handle, a, reply);
  if (read < 0) return -1;
  if (read == 0) {
    reply.Set("missing parameter");
    return -1;
  }
  if (!zyndcs_seqcmd::OneValid(*this, a.index, reply)) return -1;
  zyndcsSEQ* seq = zyndcs_seqcmd::Module(*this, a.index, reply);
  if (seq == nullptr || SeqEmuBind_(seq, keep, reply) != 0) return -1;
  if (seq->SimPrg(seqEmu_.get(), a.start, a.length) != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecPrgRun_(zynb_cmd_handle_t& handle, zynbReply& reply) { return SeqSimRun_(handle, reply, 0); }

int zyndcsSRV::ExecPrgStep_(zynb_cmd_handle_t& handle, zynbReply& reply) { return SeqSimRun_(handle, reply, 1); }

// Sequencer commands that change patterns, dwell times and files:
// "patclk", "dwelltime", "ldseq", "ldclk", "svclk". The sequencers they
// touch are stopped first and left stopped; a loaded program is loaded
// again after a timing change so that it sees the new timing.
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvCmdSeqKit.h"
#include "zyndcsSrvSeqKit.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kSeqFileMaxName = 255;

bool NoProgram(const std::string& name) { return name == "NONE" || name == "none" || name == "None"; }

// "-module <n> <name>", or a leading index (zynbLeadIndex) and the name, or
// index `fallback` and the name. The name is one word, taken whole (words
// after it are refused, zyndcsFileArg.h) and refused above kSeqFileMaxName
// characters rather than cut, which would name another file.
// False with the reply set ("missing file name" when none was given).
bool IndexAndFile(zynb_cmd_handle_t& handle, int fallback, int& index, std::string& file, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return false;
  const char* text = handle.args.c_str();
  index = option == zyndcs_seqcmd::kAbsent ? fallback : option;
  int given = 0;
  const size_t used = option == zyndcs_seqcmd::kAbsent ? zynbLeadIndex(text, given) : 0;
  if (used > 0 && !zynbFirstWord(text + used).empty()) {
    if (!zyndcs_seqcmd::IndexWordFits(zynbLeadWord(text), reply)) return false;
    index = given;
    text += used;
  }
  const std::string refusal = zyndcsFileArg(text, file, kSeqFileMaxName);
  if (file.empty()) {
    reply.Set("missing file name");
    return false;
  }
  if (!refusal.empty()) {
    reply.Set(refusal);
    return false;
  }
  return true;
}

// Reloads the program of sequencer `seq` when it has one, so that it sees a
// new timing. False with the reply set when the reload fails.
bool Reload(zyndcsSRV& srv, zyndcsSEQ0* seq, int& changed, zynbReply& reply) {
  if (seq == nullptr || seq->PrgFileName().empty()) return true;
  changed = 1;
  if (srv.SeqPrgFile_(seq, nullptr) == 0) return true;
  reply.Set(srv.ErrMsg());
  return false;
}

}  // namespace

// patclk and dwelltime: stop the addressed sequencers, change each one,
// reload the programs they have.
int zyndcsSRV::SeqTimingChange_(int index, zynbReply& reply, const std::function<int(zyndcsSEQ0&)>& change) {
  if (!zyndcs_seqcmd::AllValid(*this, index, reply)) return -1;
  if (SeqStopSync_(index, 0) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  for (int i : zyndcs_seq::Addressed(*this, index)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    if (change(*seq) != seq->Success()) {
      reply.Set(zynbErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq));
      return -1;
    }
    if (!Reload(*this, seq, paramsChanged_, reply)) return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecPatClk_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return -1;
  int index = option == zyndcs_seqcmd::kAbsent ? 0 : option;
  // "[idx] <pattern> <clock> <states>": every word up to the states word
  // is a number; the states word is the last one.
  std::vector<zynbLeadNumber> words;
  if (!zyndcs_seqcmd::NumberWords(handle.args, option == zyndcs_seqcmd::kAbsent ? 4 : 3, words, reply)) return -1;
  if (words.size() < 3) {
    reply.Set("missing parameter");
    return -1;
  }
  const size_t at = words.size() == 4 ? 1 : 0;
  if (at == 1 && !zyndcs_seqcmd::IndexWordFits(words[0].text, reply)) return -1;
  if (at == 1) index = words[0].value;
  if (!zyndcs_seqcmd::ValuesFit(words, at, {"the pattern number", "the clock number"}, reply)) return -1;
  const int pattern = words[at].value;
  const int clock = words[at + 1].value;
  const std::string bits = zynbStrCut(words[at + 2].text, kSeqFileMaxName);
  return SeqTimingChange_(index, reply, [&](zyndcsSEQ0& seq) {
    auto* module = dynamic_cast<zyndcsSEQ*>(&seq);
    if (module == nullptr) return seq.SetErr("no clock patterns on this module");
    return module->SetPatClk(pattern, clock, bits.c_str());
  });
}

int zyndcsSRV::ExecDwellTime_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int option = zyndcs_seqcmd::kAbsent;
  if (!zyndcs_seqcmd::ModuleOption(handle, option, reply)) return -1;
  int index = option == zyndcs_seqcmd::kAbsent ? 0 : option;
  // "[idx] <factor> <add>", numbers only.
  std::vector<zynbLeadNumber> numbers;
  if (!zyndcs_seqcmd::NumberWords(handle.args, option == zyndcs_seqcmd::kAbsent ? 3 : 2, numbers, reply)) return -1;
  if (numbers.size() < 2) {
    reply.Set("missing parameter");
    return -1;
  }
  const size_t at = numbers.size() == 3 ? 1 : 0;
  if (at == 1 && !zyndcs_seqcmd::IndexWordFits(numbers[0].text, reply)) return -1;
  if (at == 1) index = numbers[0].value;
  if (!zyndcs_seqcmd::ValuesFit(numbers, at, {"the dwell-time factor", "the dwell-time addend"}, reply)) return -1;
  const int factor = numbers[at].value;
  const int add = numbers[at + 1].value;
  return SeqTimingChange_(index, reply, [&](zyndcsSEQ0& seq) { return seq.DwellTime(factor, add); });
}

int zyndcsSRV::ExecLdSeq_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 0;
  std::string file;
  if (!IndexAndFile(handle, 0, index, file, reply)) return -1;
  // As DET.SEQi.PRGFILE answers: without a sequencer there is nothing to
  // load the program into, whatever the number.
  if (Controller() != nullptr && NumSeq() < 1) {
    reply.Set("no sequencer module configured");
    return -1;
  }
  if (!zyndcs_seqcmd::AllValid(*this, index, reply)) return -1;
  // Refused before a sequencer stops: a client without login names only a
  // program the configuration search path finds (and its script blocks
  // are refused, SeqNamed_).
  if (!NoProgram(file) && ClientMay(zyndcsRoad::kRead, "ldseq", file) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  if (SeqStopSync_(index, 0) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  const std::vector<int> addressed = zyndcs_seq::Addressed(*this, index);
  if (NoProgram(file)) {
    for (int i : addressed) {
      zyndcsSEQ0* seq = SeqFn(i);
      if (seq != nullptr && seq->ClearPrgFile() != seq->Success()) {
        reply.Set(zynbErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq));
        return -1;
      }
    }
    reply.Set("OK");
    return 0;
  }
  std::string path;
  if (CfgPath(path, file) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  paramsChanged_ = 1;
  for (int i : addressed) {
    if (SeqPrgFileNamed_(SeqFn(i), path.c_str(), "ldseq") != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecLdClk_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 0;
  std::string file;
  if (!IndexAndFile(handle, 0, index, file, reply)) return -1;
  if (!zyndcs_seqcmd::AllValid(*this, index, reply)) return -1;
  if (!NoProgram(file) && ClientMay(zyndcsRoad::kRead, "ldclk", file) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  if (SeqClkFile_(index, file.c_str()) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  for (int i : zyndcs_seq::Addressed(*this, index)) {
    if (!Reload(*this, SeqFn(i), paramsChanged_, reply)) return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecSaveClk_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 1;
  std::string file;
  if (!IndexAndFile(handle, 1, index, file, reply)) return -1;
  if (CommandTrust_("svclk", file) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  if (!zyndcs_seqcmd::OneValid(*this, index, reply)) return -1;
  zyndcsSEQ* seq = zyndcs_seqcmd::Module(*this, index, reply);
  if (seq == nullptr) return -1;
  std::string path;
  if (CfgPath(path, file) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  if (seq->SaveClkFile(path.c_str()) != seq->Success()) {
    reply.Set(seq->ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

// "sdebug": the capture file of the script programs' debugging output, and
// "prgparam": the parameters that the loaded programs use.
#include <memory>
#include <string>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSrvCmdSeqKit.h"
#include "zyndcsSrvSeqKit.h"
#include "zynb/zynbTmpFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxShown = 4095;
constexpr size_t kDebugMaxName = 255;

}  // namespace

int zyndcsSRV::ExecSDebug_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // This command's option is "-mod"; "-module" is no option here.
  const int given = handle.IdIndex("-mod");
  if (given != -2 && !zyndcs_seqcmd::IndexWordFits(handle.word, reply)) return -1;
  const int index = given == -2 ? 0 : given;
  if (!zyndcs_seqcmd::AllValid(*this, index, reply)) return -1;
  const std::string function(zynbStrTrimView(handle.args, zynbIsBlankOrEol));

  if (function == "on") {
    if (seqDebug_ == nullptr) {
      auto file = std::make_shared<zynbTMPFILE>();
      if (file->Create("zyndcsSeqDebug") != 0) {
        reply.Set(file->ErrMsg());
        return -1;
      }
      seqDebug_ = std::move(file);
    }
    for (int i : zyndcs_seq::Addressed(*this, index)) {
      if (zyndcsSEQ0* seq = SeqFn(i)) seq->ScriptDebug(seqDebug_->Stream());
    }
    reply.Set("OK");
    return 0;
  }
  if (function == "off") {
    for (int i : zyndcs_seq::Addressed(*this, index)) {
      if (zyndcsSEQ0* seq = SeqFn(i)) seq->ScriptDebug(nullptr);
    }
    // No sequencer may go on writing to the stream that is closed now,
    // whichever were named.
    if (seqDebug_ != nullptr) {
      for (int i = 0; i < NumSeq(); ++i) {
        zyndcsSEQ0* seq = SeqFn(i);
        if (seq != nullptr && seq->ScriptDebug() == seqDebug_->Stream()) seq->ScriptDebug(nullptr);
      }
      seqDebug_.reset();
    }
    reply.Set("OK");
    return 0;
  }
  if (function == "clr") {
    if (seqDebug_ != nullptr && seqDebug_->Clear() != 0) {
      reply.Set(seqDebug_->ErrMsg());
      return -1;
    }
    reply.Set("OK");
    return 0;
  }
  if (function == "cat" || function == "tail") {
    reply.Set(seqDebug_ == nullptr ? std::string()
                                   : (function == "cat" ? seqDebug_->Head(kMaxShown) : seqDebug_->Tail(kMaxShown)));
    return 0;
  }
  if (function.rfind("copy", 0) == 0) {
    // One word after "copy", taken whole: words after it are refused and a
    // long name is refused rather than cut (zyndcsFileArg.h).
    std::string after;
    zynbFirstWord(function, &after);
    std::string name;
    const std::string refusal = zyndcsFileArg(after, name, kDebugMaxName);
    if (name.empty()) {
      reply.Set("missing parameter");
      return -1;
    }
    if (!refusal.empty()) {
      reply.Set(refusal);
      return -1;
    }
    // A file the client names on the server's host: as "save" and "dump",
    // written as they write it (ReplaceNamedFile), beneath the data
    // directory without following a link.
    if (TrustedVoice() == 0) {
      reply.Set("permission denied - sdebug copy requires login");
      return -1;
    }
    if (CommandTrust_("sdebug copy", name) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    if (seqDebug_ == nullptr) {
      reply.Set("script debugging is disabled");
      return -1;
    }
    if (seqDebug_->Copy(name, DataRoot()) != 0) {
      reply.Set(seqDebug_->ErrMsg());
      return -1;
    }
    reply.Set("OK");
    return 0;
  }
  reply.Set("invalid function");
  return -1;
}

int zyndcsSRV::ExecPrgParam_(zynb_cmd_handle_t&, zynbReply& reply) {
  std::string list;
  const int count = ctrl_ != nullptr ? ctrl_->seq.Count() : 0;
  for (int i = 0; i < count; ++i) {
    auto* seq = dynamic_cast<zyndcsSEQ*>(ctrl_->seq[i]);
    if (seq == nullptr || seq->PrgFileName().empty()) continue;
    if (seq->Parameters(seq->PrgFileName().c_str(), &list) != seq->Success()) {
      reply.Set(zynbErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq));
      return -1;
    }
  }
  reply.Set(list);
  return 0;
}

// What the sequencers play: clock-pattern files, program files and the
// dwell times of the patterns.
//
// Sequencers with the stop-before-timing-change flag (the ASIC module)
// must not see their timing change while they run: such a change stops the
// addressed sequencers first (unless they are idle).
#include <optional>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyndcsSrvSeqKit.h"
#include "zynb/zynbStr.h"

namespace {

bool AnyStopsBeforeTiming(const zyndcsSRV& srv, int n) {
  for (int i : zyndcs_seq::Addressed(srv, n)) {
    const zyndcsSEQ0* seq = srv.SeqFn(i);
    if (seq != nullptr && seq->StopBeforeTiming()) return true;
  }
  return false;
}

bool MeansNoFile(std::string_view name) {
  return name.empty() || name == "NONE" || name == "None" || name == "none";
}

}  // namespace

int zyndcsSRV::SeqDwellTime_(int n, int factor, int add) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  if (AnyStopsBeforeTiming(*this, n) && SeqStopSync_(n, 0) != 0) return -1;
  for (int i : zyndcs_seq::Addressed(*this, n)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && seq->DwellTime(factor, add) != seq->Success())
      return ErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq);
  }
  return 0;
}

int zyndcsSRV::SeqClkFile_(int n, const char* name) {
  const std::string_view given = name != nullptr ? name : "";
  if (given.size() > zyndcsCLDC0::kMaxFileName) return SetErr("clock-filename is too long");
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;

  std::string path;
  if (!MeansNoFile(given) && ModuleFilePath(path, given) != 0) return -1;
  if (AnyStopsBeforeTiming(*this, n) && SeqStopSync_(n, 0) != 0) return -1;

  for (int i : zyndcs_seq::Addressed(*this, n)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    // An offline sequencer keeps the name and loads the file when it is
    // enabled.
    if (!seq->Connected()) {
      seq->ClkFileName(path);
      continue;
    }
    if (seq->LoadClkFile(path.c_str()) != seq->Success())
      return ErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq);
  }
  return 0;
}

// What a loaded program defines for the acquisition proxies: a window of
// its own (the proxy no longer follows the setup there) and the payload,
// given as DET.ACQi.PAYLOAD or else twice the feeding sequencer's payload
// value. The proxies have no data-link number here, so the payload value
// is that of the sequencer's first channel.
int zyndcsSRV::ProxiesFromProgram_(zyndcsSEQ0& seq) {
  zynbPARAM_LIST& defined = seq.DevParams();
  for (int k = 0; k < NumAcq(); ++k) {
    zyndcsACQ* acq = Acq(k);
    if (acq == nullptr) continue;
    const std::string prefix = zynbFmt("DET.ACQ%d.", k + 1);
    if (defined.Get(prefix + "WIN.STRX") != nullptr || defined.Get(prefix + "WIN.NX") != nullptr)
      acq->winFromSetupX = 0;
    if (defined.Get(prefix + "WIN.STRY") != nullptr || defined.Get(prefix + "WIN.NY") != nullptr)
      acq->winFromSetupY = 0;
    int payload = -1;
    if (const zynbPARAM* given = defined.Get(prefix + "PAYLOAD")) {
      if (given->ValInt(payload) != 0 || payload < 0)
        return Err("invalid payload <%s> for acquisition module %d", given->Get().c_str(), k + 1);
      defined.Remove(given);
    } else if (const zyndcsSEQ0* feeder = SeqFn(acq->seqIdx)) {
      payload = 2 * feeder->Payload(0);
    }
    if (payload >= 0 && payload != acq->payload) {
      acq->payload = payload;
      acq->restartNeeded = 1;
    }
  }
  return 0;
}

int zyndcsSRV::SeqPrgFile_(zyndcsSEQ0* seq, const char* name) {
  if (seq == nullptr) return SetErr("invalid sequencer module");
  // Until the program says otherwise, the proxies take their window from
  // the setup.
  for (int k = 0; k < NumAcq(); ++k) {
    if (zyndcsACQ* acq = Acq(k)) acq->winFromSetupX = acq->winFromSetupY = 1;
  }
  if (seq->LoadPrgFile(name) != seq->Success())
    return ErrFrom(zynbFmt("sequencer module %d - ", seq->Instance() + 1), *seq);
  if (ProxiesFromProgram_(*seq) != 0) return -1;
  // The program's scripts may set keywords of other devices; they take
  // effect with the program. The transaction consumes the list it gets, so
  // it works on a copy: going online applies the same keywords once more.
  // Scripts ran only when the program's name was trusted: their keywords
  // are then trusted too, whoever's command compiled the program.
  zynbPARAM_LIST keywords = seq->DevParams();
  std::optional<VoiceScope> voice;
  if (seq->ScriptBlock().empty()) voice.emplace(*this, zyndcsVoice::kServer);
  return SetupList(&keywords) != 0 ? -1 : 0;
}

int zyndcsSRV::SeqPrgFileKey_(int n, const char* name) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  const std::string_view given = name != nullptr ? name : "";
  const bool none = given == "NONE" || given == "none" || given == "None";
  std::string path;
  if (!none && ModuleFilePath(path, given) != 0) return -1;

  for (int i : zyndcs_seq::Addressed(*this, n)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    // A new program must not replace the one that is running.
    if (seq->AutoStop() && SeqStopSync_(i + 1, 0) != 0) return -1;
    paramsChanged_ = 1;
    const std::string what = zynbFmt("DET.SEQ%d.PRGFILE", i + 1);
    if (none) {
      if (seq->ClearPrgFile() != seq->Success()) return ErrFrom(zynbFmt("sequencer module %d - ", i + 1), *seq);
    } else if (seq->Connected()) {
      if (SeqPrgFileNamed_(seq, path.c_str(), what) != 0) return -1;
    } else {
      // Loaded when the system goes online (Online_ reloads every program),
      // its script blocks refused then when a client without login named it.
      SeqNamed_(*seq, what);
      seq->PrgFileName(path);
    }
  }
  return 0;
}

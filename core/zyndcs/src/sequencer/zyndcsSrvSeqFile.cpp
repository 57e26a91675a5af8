// What the sequencers play: clock-pattern files, program files and the
// dwell times of the patterns.
//
// Sequencers with the stop-before-timing-change flag (the ASIC module)
// must not see their timing change while they run: such a change stops the
// addressed sequencers first (unless they are idle).
#include <string>
#include <string_view>

#include "zyndcsSrvSeqKit.h"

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
      return Err("sequencer module %d - %s", i + 1, seq->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SeqClkFile_(int n, const char* name) {
  const std::string_view given = name != nullptr ? name : "";
  if (given.size() > zyndcsCLDC0::kMaxFileName) return SetErr("clock-filename is too long");
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;

  std::string path;
  if (!MeansNoFile(given) && CfgPath(path, given) != 0) return -1;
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
      return Err("sequencer module %d - %s", i + 1, seq->ErrMsg());
  }
  return 0;
}

int zyndcsSRV::SeqPrgFile_(zyndcsSEQ0* seq, const char* name) {
  if (seq == nullptr) return SetErr("invalid sequencer module");
  if (seq->LoadPrgFile(name) != seq->Success())
    return Err("sequencer module %d - %s", seq->Instance() + 1, seq->ErrMsg());
  // The program's scripts may set keywords of other devices; they take
  // effect with the program. The transaction consumes the list it gets, so
  // it works on a copy: going online applies the same keywords once more.
  zynbPARAM_LIST keywords = seq->DevParams();
  return SetupList(&keywords) != 0 ? -1 : 0;
}

int zyndcsSRV::SeqPrgFileKey_(int n, const char* name) {
  if (zyndcs_seq::CheckSeqNumber(*this, n) != 0) return -1;
  const std::string_view given = name != nullptr ? name : "";
  const bool none = given == "NONE" || given == "none" || given == "None";
  std::string path;
  if (!none && CfgPath(path, given) != 0) return -1;

  for (int i : zyndcs_seq::Addressed(*this, n)) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    // A new program must not replace the one that is running.
    if (seq->AutoStop() && SeqStopSync_(i + 1, 0) != 0) return -1;
    paramsChanged_ = 1;
    if (none) {
      if (seq->ClearPrgFile() != seq->Success()) return Err("sequencer module %d - %s", i + 1, seq->ErrMsg());
    } else if (seq->Connected()) {
      if (SeqPrgFile_(seq, path.c_str()) != 0) return -1;
    } else {
      // Loaded when the system goes online (Online_ reloads every program).
      seq->PrgFileName(path);
    }
  }
  return 0;
}

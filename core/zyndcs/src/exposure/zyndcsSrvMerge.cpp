// File merger control: the merge processes on the four merger slots and
// the queue of list files (the merge list). The server merges nothing
// itself: it starts outside merge processes, reads their progress from the
// slots and keeps the queue across restarts in the merge log. A merge
// starts only once the relay stands (zyndcsSrvMergeRelay.cpp), so that the
// relay announces each status it writes - where a relay can stand at all.
// Everything runs on the main-loop thread; slot fields are read and written
// only under the slot lock, which no operation here keeps past its return.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "zyn/core/zyndcsMRGSHM.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbStr.h"
#include "zyndcsMrgExec.h"
#include "zynb/zynbFile.h"

namespace {

constexpr size_t kMaxMergeLine = 511;
constexpr size_t kMaxAlignText = 249;
constexpr const char* kMergeProgram = "zyndcsMerge";
constexpr int kNotStartedStatus = 256;  // a merger on which a queued merge could not start reads "failed"

// The words of a text separated by blanks.
std::vector<std::string> BlankSeparated(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

// ---- merge processes ----

int zyndcsSRV::MergeWords(const std::string& name, int slot, int display, int cleanup,
                          std::vector<std::string>& words) {
  std::vector<std::string> options;
  if (cleanup) {
    options.push_back("-cleanup");
  } else {
    if (display == 0)
      options.push_back("-silent");
    else if (srvSetup_.mergeAuto)
      options.push_back("-close");
    if (srvSetup_.mergeInvalidate) options.push_back("-iv");
    if (syscfg_->largeFile) options.push_back("-lf");
    if (!srvSetup_.mergeVerify) options.push_back("-sv");
    if (srvSetup_.mergeChunk >= 0) {
      options.push_back("-cs");
      options.push_back(std::to_string(srvSetup_.mergeChunk));
    }
  }
  const std::string arg = cleanup ? std::string() : srvSetup_.mergeArg;
  std::string line = zynbFmt("%s -norql -ipc -id %d -name %s", kMergeProgram, slot, name.c_str());
  for (const std::string& option : options) line += " " + option;
  if (!arg.empty()) line += " " + arg;
  if (line.size() > kMaxMergeLine) return Err("merge command line is too long (%zu > %zu)", line.size(), kMaxMergeLine);
  // The name stays one word whatever it holds; the extra options are
  // split at blanks.
  words = {kMergeProgram, "-norql", "-ipc", "-id", std::to_string(slot), "-name", name};
  words.insert(words.end(), options.begin(), options.end());
  const std::vector<std::string> extra = BlankSeparated(arg);
  words.insert(words.end(), extra.begin(), extra.end());
  return 0;
}

int zyndcsSRV::MergeSlot_(int merger) {
  if (merger >= 1 && merger <= zyndcsMRGSHM::kSlots) {
    zyndcsMRGSHM slot(merger - 1);
    if (!slot.Valid()) {
      // A slot not made yet is made by the relay: the merge waits for it.
      if (!slot.Missing()) mergeStartFailed_ = merger;
      return SetErr(slot.ErrText());
    }
    if (slot.Lock_() == 0) {
      const int pid = slot.Pid();
      slot.Unlock();
      if (pid > 0) return Err("merger <%d> is still busy", merger);
    }
    if (MergeRunHolds_(merger)) return Err("merger <%d> is still busy", merger);
    return merger - 1;
  }
  if (merger > zyndcsMRGSHM::kSlots) return Err("merger id out of range [1,%d]", zyndcsMRGSHM::kSlots);
  if (zyndcsMRGSHM::Key(0) == -1) {
    mergeStartFailed_ = 1;
    return SetErr("unable to retrieve IPC-key");
  }
  // Concurrent merging takes any free merger: one that cannot be reached
  // is passed over like a busy one, and named only when no merger is free.
  // Otherwise merges run on merger 1, and one that cannot be reached there
  // fails the start at once.
  std::string unusable;
  int firstUnusable = 0;
  bool busy = false;
  for (int i = 0; i < zyndcsMRGSHM::kSlots; ++i) {
    zyndcsMRGSHM slot(i);
    // A slot not made yet, or made anew, is free (the relay makes it, or
    // the merge process where no relay runs) - unless the merge started on
    // it last still runs (on a slot it has not made yet, or one removed
    // under it); one that cannot be reached otherwise - another program's
    // object at its key - is not free, and says why.
    if (MergeRunHolds_(i + 1)) {
      busy = true;
      continue;
    }
    if (slot.Missing()) return i;
    if (!slot.Valid()) {
      if (!srvSetup_.mergeConcur) {
        mergeStartFailed_ = i + 1;
        return SetErr(slot.ErrText());
      }
      if (firstUnusable == 0) firstUnusable = i + 1;
      unusable += (unusable.empty() ? "" : "; ") + slot.ErrText();
      continue;
    }
    if (slot.Lock_() != 0) return i;
    const int pid = slot.Pid();
    slot.Unlock();
    if (pid <= 0) return i;
    busy = true;
  }
  if (unusable.empty()) return SetErr("no free merging process");
  // A busy merger frees up: a queued merge waits for it.
  if (busy) return SetErr("no free merging process - " + unusable);
  mergeStartFailed_ = firstUnusable;
  return SetErr(unusable);
}

int zyndcsSRV::MergeStart(const std::string& name, int display, int merger, int cleanup) {
  // A relay that died is started again before the merge, so that the
  // merge's files and statuses reach the event clients - unless the merge
  // is one that waited for a relay that was just lost.
  if (!mergeRelayLost_) {
    if (relayWanted_ && mergerPid_ <= 0) MergeRelayStart_(relayLine_);
    relayRestartSpent_ = false;
  }
  mergeStartFailed_ = 0;
  mergeAwaitsRelay_ = false;
  const int slotIndex = MergeSlot_(merger);
  if (slotIndex < 0) return -1;
  // The merger is free: whatever fails from here on fails this merge there
  // (a queued one does not wait for it).
  mergeStartFailed_ = slotIndex + 1;
  // The list is handed to the merger only when it is a regular file of one
  // name, reached as the exposure wrote it: beneath the data directory
  // without a link when it lies there. Whatever else stands at the name
  // (a FIFO, a link, a directory) is refused at once and left alone.
  {
    std::string why;
    const int list = zynbOpenReadFileIn(DataRoot(), name, why);
    if (list < 0) return Err("invalid list file <%s> - %s", name.c_str(), why.c_str());
    ::close(list);
  }
  // The relay learns each slot's state before it stands: a merge started
  // before that would write its first status unseen. Without a relay that
  // could stand (the core shell, "merge -delete") the merge starts as it is.
  if (MergeAwaitsStand_() && !relayStands_) {
    if (mergerPid_ > 0) {
      mergeStartFailed_ = 0;
      mergeAwaitsRelay_ = true;
      return Err("file-merger interface (pid = %d) not ready yet", mergerPid_);
    }
    return SetErr(relayDown_.empty() ? std::string("file-merger interface not running") : relayDown_);
  }
  const bool lateEnd = MergeSettle_(slotIndex + 1);
  Verbose("zyndcsSRV: merging %s \n", name.c_str());
  std::vector<std::string> words;
  if (MergeWords(name, slotIndex, display, cleanup, words) != 0) return -1;
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
  Verbose("zyndcsSRV: %s \n", line.c_str());
  words[0] = zyndcsMergeFindProgram(kMergeProgram);
  // The slot is taken from the start on, not only once the new process
  // has written its id: a second start right after this one must not pick
  // it. The lock is held across the start, so the new process (which
  // waits for it) cannot end before its id is in the slot.
  zyndcsMRGSHM slot(slotIndex);
  const bool locked = slot.Valid() && slot.Lock_() == 0;
  std::string err;
  const int pid = zyndcsMergeSpawn(words, DataRoot(), err);
  // The slot this merge takes, and the run number it will count there (a
  // merge that makes its slot counts run 1).
  MergeRun run;
  run.pid = pid;
  run.list = name;
  run.segment = slot.Valid() ? slot.ShmId() : -1;
  run.run = locked ? slot.Run() + 1 : (slot.Valid() ? 0 : 1);
  run.lateEnd = lateEnd && relayStands_;
  if (locked) {
    if (pid > 0) slot.SetPid(pid);
    slot.Unlock();
  }
  if (pid <= 0) return SetErr(err);
  mergeStartFailed_ = 0;
  mergeNotStarted_[static_cast<size_t>(slotIndex)].clear();
  mergeRuns_[static_cast<size_t>(slotIndex)] = run;
  NoteSlotMaker_(pid);
  WatchChild_(pid, ChildKind::kMerge);
  mergeStartedPid_ = pid;
  // No relay can stand to tell this merge's start (the core shell, "merge
  // -delete"): the server tells it.
  if (!MergeAwaitsStand_()) MergeTellStart_(slotIndex + 1, 0, "merging");
  return slotIndex + 1;
}

int zyndcsSRV::MergeStop(int merger) {
  if (merger < 1 || merger > zyndcsMRGSHM::kSlots) return Err("merger id out of range [1,%d]", zyndcsMRGSHM::kSlots);
  zyndcsMRGSHM slot(merger - 1);
  if (!slot.Valid()) return SetErr(slot.ErrText());
  if (slot.Lock_() == 0) {
    slot.SetStop(1);
    slot.Unlock();
  }
  return 0;
}

int zyndcsSRV::MergeStatus(int merger, std::string* text) {
  if (merger < 1 || merger > zyndcsMRGSHM::kSlots) return Err("merger id out of range [1,%d]", zyndcsMRGSHM::kSlots);
  // A queued merge that could not start here left nothing in the slot
  // (which may not even be reachable): the merger reads failed until the
  // next merge starts on it.
  if (!mergeNotStarted_[static_cast<size_t>(merger - 1)].empty()) {
    if (text != nullptr) *text = "failed";
    return kNotStartedStatus;
  }
  zyndcsMRGSHM slot(merger - 1);
  if (!slot.Valid()) return SetErr(slot.ErrText());
  if (slot.Lock_() != 0) {
    if (text != nullptr) *text = "idle";
    return 0;
  }
  const int status = slot.Status();
  if (text != nullptr) *text = slot.StatusText();
  slot.Unlock();
  return status;
}

int zyndcsSRV::MergeMsg(int merger, std::string& text) {
  if (merger < 1 || merger > zyndcsMRGSHM::kSlots) return Err("merger id out of range [1,%d]", zyndcsMRGSHM::kSlots);
  zyndcsMRGSHM slot(merger - 1);
  if (!slot.Valid()) return SetErr(slot.ErrText());
  text.clear();
  if (slot.Lock_() == 0) {
    text = slot.Message();
    slot.Unlock();
  }
  return 0;
}

int zyndcsSRV::MergeNext() {
  // Only a merger that is busy (or not made yet) holds the queue: an entry
  // that cannot start for any other reason would wait for ever and every
  // later one behind it, so it fails, and the next pending one is tried.
  while (zyndcs_mfile_t* entry = mergeList_.GetNext()) {
    const int merger = MergeStart(entry->name, srvSetup_.mergeDisplay, srvSetup_.mergeConcur ? 0 : 1, 0);
    if (merger > 0) {
      entry->merger = merger;
      entry->status = 2;
      entry->pid = mergeStartedPid_;
      Verbose("zyndcsSRV: merging <%s> (id = %d)\n", entry->name.c_str(), merger);
      return 0;
    }
    if (mergeStartFailed_ == 0) {
      Verbose("zyndcsSRV: merge of <%s> stays pending - %s\n", entry->name.c_str(), errText_.c_str());
      return 0;
    }
    MergeNotStarted_(entry, mergeStartFailed_);
  }
  return 0;
}

// ---- the queue ----

int zyndcsSRV::MergeQueue_(const std::string& listName) {
  zyndcs_mfile_t* entry = mergeList_.Get(listName);
  if (entry != nullptr && (entry->status < 128 || entry->status == 256)) {
    MergeNext();
    return SetErr("auto-merging exposure name conflict");
  }
  if (entry == nullptr) entry = mergeList_.Add(listName);
  entry->expId = zynbStrCut(exp_->expId, zyndcs_mfile_t::kMaxExpId);
  entry->message.clear();
  entry->status = 1;
  entry->merger = -1;
  entry->pid = 0;  // an earlier merge's process is not this one's
  MergeNext();
  return 0;
}

int zyndcsSRV::MergeAlign() {
  if (exp_->dataDir.empty()) return 0;
  std::string err;
  const std::string log = exp_->dataDir + "/zyndcs_mergelog.dat";
  if (mergeList_.Backup(log.c_str(), &err) != 0) {
    // Whatever stands there stays as it is, and no log is written over it:
    // the queue lives on, but not across a restart.
    const std::string line =
        zynbFmt("zyndcsSRV: merge log %s not used - %s; the merge queue is not kept across a restart\n",
                log.c_str(), err.rfind(log, 0) == 0 ? err.substr(log.size() + 1).c_str() : err.c_str());
    Logger(2, line.c_str());
    return SetErr(err);
  }
  std::string failure;
  for (int n = 1; n <= zyndcsMRGSHM::kSlots; ++n) {
    zyndcs_mfile_t* entry = mergeList_.Get(n);
    if (entry == nullptr || entry->status < 2 || entry->status > 127) continue;
    std::string text;
    const int status = MergeStatus(n, nullptr);
    if (status < 0) {
      entry->message = zynbStrCut("??? - " + errText_, zyndcs_mfile_t::kMaxMessage);
      failure = zynbStrCut(errText_, kMaxAlignText);
      continue;
    }
    entry->status = status;
    if (status == 128) {
      mergeList_.Delete(entry);
      continue;
    }
    if (MergeMsg(n, text) != 0) {
      entry->message = zynbStrCut("??? - " + errText_, zyndcs_mfile_t::kMaxMessage);
      failure = zynbStrCut(errText_, kMaxAlignText);
      continue;
    }
    entry->message = text;
  }
  if (!failure.empty()) return Err("unable to align merger-list - %s", failure.c_str());
  return 0;
}

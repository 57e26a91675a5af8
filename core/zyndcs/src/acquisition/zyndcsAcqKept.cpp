// Frames the acquisition process keeps on its own disk - frames kept local
// and the frames of a queue dump - reach the merger through a header-only
// file and the exposure's list, which name the frame where the process
// keeps it (zyndcsAcqStore.cpp). The process keeps a frame before the
// server has it, so the receiver looks before it names one (KeptThere_),
// and names none that is not there (zyndcsAcqRecvKept.cpp). A kept frame
// whose header could not be written is named nowhere: it goes
// (KeptRemove_), as a dump the process could not keep whole goes.
//
// The folder is the process's data path, which may lie beneath the data
// directory, where others may write: it is reached as the data files are
// (zynbDataFolder: beneath the root without following a link, kept for the
// exposure), and a frame counts only as a regular file of one name, looked
// at without following a link. A file there counts only when it was changed
// after the exposure began (zyndcsKeptMoment): the process names its frames
// by its pid, a setup id and counters that begin again with every process,
// so a process whose pid an earlier one had meets that one's frames at its
// own names - minutes or days old, perhaps named by an older list. Such a
// file is not this exposure's frame: it is neither named nor removed, and
// the frame counts as not kept. A queue dump's frames are the files the
// process wrote for it, and only those: the dump tells its first frame's
// counter and how many it holds, and its frames are the consecutive
// counters from there, each at the dump's key with its counter in the
// place of the "*" (zyndcs_kept_t.h). Other files whose names merely fit that
// key - another client's, a second name of a file elsewhere - are no frame
// of the dump: they neither fail it nor are listed or removed with it. One
// look per frame (a stat).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsTrust.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbStr.h"

namespace {

// Where the "*" of a dump's key stands in `name`: in its last component
// (a folder's name may hold one too).
size_t DumpStar(const std::string& name) {
  const size_t slash = name.rfind('/');
  return name.find('*', slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

bool zyndcsKeptDump(const std::string& name) { return DumpStar(name) != std::string::npos; }

std::string zyndcsKeptFileName(const std::string& name, int32_t first, uint32_t i) {
  const size_t star = DumpStar(name);
  if (star == std::string::npos) return name;
  const auto counter = static_cast<int32_t>(static_cast<uint32_t>(first) + i);
  std::string file = name;
  file.replace(star, 1, std::to_string(counter));
  return file;
}

zyndcs_kept_t zyndcs_kept_t::Of(const std::string& folder, const zyndcs_finfo_t& info, int64_t since) {
  zyndcs_kept_t kept;
  kept.path = folder + "/" + info.localName + ".frm";
  kept.since = since;
  if (zyndcsKeptDump(info.localName)) {
    // A dump's counter is one below the number of frames it holds,
    // wrapping as the process's counter does: a dump of none gives 0.
    kept.first = info.dumpFirst;
    kept.files = static_cast<uint32_t>(info.counter) + 1U;
  }
  return kept;
}

namespace {

constexpr int64_t kNanos = 1000000000;

int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNanos + t.tv_nsec; }

int64_t Now(clockid_t clock) {
  struct timespec t {};
  ::clock_gettime(clock, &t);
  return Nanos(t);
}

}  // namespace

int64_t zyndcsKeptMoment() { return Now(CLOCK_REALTIME); }

void zyndcsKeptSettle(int64_t mark) {
  if (Now(CLOCK_REALTIME_COARSE) > mark) return;
  struct timespec tick {};
  ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
  const int64_t giveUp = Now(CLOCK_MONOTONIC) + kNanos / 20;
  while (Now(CLOCK_REALTIME_COARSE) <= mark && Now(CLOCK_MONOTONIC) < giveUp) ::nanosleep(&tick, nullptr);
}

int64_t zyndcsKeptMark() {
  const int64_t mark = zyndcsKeptMoment();
  zyndcsKeptSettle(mark);
  return mark;
}

bool zyndcsKeptChangedAfter(const struct stat& st, int64_t since) { return Nanos(st.st_ctim) > since; }

namespace {

// Calls `found(dir, leaf)` for each file of `kept` that stands at its name
// as the process made it: a regular file of one name, changed after
// kept.since; anything else at the name is not its frame. The number of
// calls that returned true.
template <typename Found>
uint32_t EachStanding(zynbDataFolder& folder, const std::string& root, const zyndcs_kept_t& kept, Found found) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < kept.files; ++i) {
    const std::string named = kept.File(i);
    int dir = AT_FDCWD;
    std::string shown;
    std::string leaf;
    std::string error;
    struct stat st {};
    if (folder.Reach(root, named, dir, shown, leaf, error) != 0 ||
        ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !zynbOwnFileRefusal(named, st).empty() ||
        !zyndcsKeptChangedAfter(st, kept.since))
      continue;
    if (found(dir, leaf)) ++count;
  }
  return count;
}

}  // namespace

uint32_t zyndcsKeptRemove(zynbDataFolder& folder, const std::string& root, const zyndcs_kept_t& kept) {
  return EachStanding(folder, root, kept,
                      [](int dir, const std::string& leaf) { return ::unlinkat(dir, leaf.c_str(), 0) == 0; });
}

uint32_t zyndcsKeptStanding(zynbDataFolder& folder, const std::string& root, const zyndcs_kept_t& kept) {
  return EachStanding(folder, root, kept, [](int, const std::string&) { return true; });
}

std::string zyndcsACQ::KeptPath_(const zyndcs_finfo_t& info) { return Kept_(info).path; }

zyndcs_kept_t zyndcsACQ::Kept_(const zyndcs_finfo_t& info) {
  return zyndcs_kept_t::Of(expProcPath, info, keptSince_.load(std::memory_order_relaxed));
}

int zyndcsACQ::KeptThere_(const zyndcs_finfo_t& info, std::string& why) {
  if (const unsigned epoch = storeEpoch_.load(std::memory_order_relaxed); epoch != keptEpochSeen_) {
    keptFolder_.Forget();
    keptEpochSeen_ = epoch;
  }
  const zyndcs_kept_t kept = Kept_(info);
  if (kept.files == 0) {
    why = "kept frames " + kept.path + " not found - the queue dump holds no frame";
    return -1;
  }
  const std::string root = zyndcsTrustDataRoot(expSet.dataDir);
  for (uint32_t i = 0; i < kept.files; ++i) {
    const std::string named = kept.File(i);
    int dir = AT_FDCWD;
    std::string shown;
    std::string leaf;
    std::string error;
    if (keptFolder_.Reach(root, named, dir, shown, leaf, error) != 0) {
      why = "kept frame " + named + " not found - " + error;
      return -1;
    }
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      why = "kept frame " + named + " not found - " + std::strerror(errno);
      return -1;
    }
    if (const std::string refusal = zynbOwnFileRefusal(named, st); !refusal.empty()) {
      why = "kept frame " + refusal;
      return -1;
    }
    if (!zyndcsKeptChangedAfter(st, kept.since)) {
      why = "kept frame " + named + " not found - the file at its name was there before the exposure began";
      return -1;
    }
  }
  return 0;
}

void zyndcsACQ::KeptRemove_(const zyndcs_kept_t& kept) {
  const uint32_t removed = zyndcsKeptRemove(keptFolder_, zyndcsTrustDataRoot(expSet.dataDir), kept);
  KeptRemoved_(kept, removed);
}

void zyndcsACQ::KeptRemoved_(const zyndcs_kept_t& kept, uint32_t removed) {
  if (removed == 0) return;
  if (zyndcsKeptDump(kept.path))
    Verbose(0, "zyndcsACQ%d: kept frames %s removed (%u of %u)\n", Instance() + 1, kept.path.c_str(), removed,
            kept.files);
  else
    Verbose(0, "zyndcsACQ%d: kept frame %s removed\n", Instance() + 1, kept.path.c_str());
}

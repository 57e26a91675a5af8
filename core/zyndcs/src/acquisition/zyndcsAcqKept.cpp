// Frames the acquisition process keeps on its own disk - frames kept local
// and the frames of a queue dump - reach the merger through a header-only
// file and a line pair of the exposure's list, which name the frame where
// the process keeps it (zyndcsAcqStore.cpp). The process keeps a frame
// before it sends it, so by the time the receiver has the frame its file is
// there: the receiver looks before it names one (KeptThere_), and names
// none that is not there (zyndcsAcqRecvKept.cpp). A kept frame whose header
// could not be written is named nowhere: it goes (KeptRemove_), as a dump
// the process could not keep whole goes.
//
// The folder is the process's data path, which may lie beneath the data
// directory, where others may write: it is reached as the data files are
// (zynbDataFolder: beneath the root without following a link, kept for the
// exposure), and a frame counts only as a regular file of one name, looked
// at without following a link. A queue dump's frames are named by one
// pattern, "*" for the counter: the dump is there when as many regular
// files of the folder match it as frames were dumped. One look per frame
// (a stat; a folder read per dump).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbStr.h"

namespace {

// The name of the frame in its folder (the path's last component).
std::string LeafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The frames of a queue dump: the regular files of the folder of `named`
// that its pattern (its last component) matches. 0, or -1 with `error`.
int DumpFiles(zynbDataFolder& folder, const std::string& root, const std::string& named,
              std::vector<std::string>& matched, std::string& error) {
  std::vector<std::string> names;
  if (folder.RegularFiles(root, named, names, error) != 0) return -1;
  const std::string pattern = LeafOf(named);
  matched.clear();
  for (std::string& name : names) {
    long long number = 0;
    if (zynbPatternNumber(pattern, name, number)) matched.push_back(std::move(name));
  }
  return 0;
}

}  // namespace

std::string zyndcsACQ::KeptPath_(const zyndcs_finfo_t& info) {
  return expProcPath + "/" + info.localName + ".frm";
}

int zyndcsACQ::KeptThere_(const zyndcs_finfo_t& info, std::string& why) {
  if (const unsigned epoch = storeEpoch_.load(std::memory_order_relaxed); epoch != keptEpochSeen_) {
    keptFolder_.Forget();
    keptEpochSeen_ = epoch;
  }
  const std::string root = zyndcsTrustDataRoot(expSet.dataDir);
  const std::string named = KeptPath_(info);
  const std::string missing = "kept frame " + named + " not found - ";
  if (info.localName.find('*') != std::string::npos) {
    // A queue dump: the number of frames dumped is its counter + 1.
    std::vector<std::string> frames;
    std::string error;
    if (DumpFiles(keptFolder_, root, named, frames, error) != 0) {
      why = missing + error;
      return -1;
    }
    const unsigned long long found = frames.size();
    const unsigned long long dumped = static_cast<unsigned long long>(static_cast<uint32_t>(info.counter)) + 1;
    if (found == dumped) return 0;
    why = zynbFmt("kept frames %s do not match the dump - %llu files for %llu frames", named.c_str(), found, dumped);
    return -1;
  }
  int dir = AT_FDCWD;
  std::string shown;
  std::string leaf;
  std::string error;
  if (keptFolder_.Reach(root, named, dir, shown, leaf, error) != 0) {
    why = missing + error;
    return -1;
  }
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    why = missing + std::strerror(errno);
    return -1;
  }
  if (const std::string refusal = zynbOwnFileRefusal(named, st); !refusal.empty()) {
    why = "kept frame " + refusal;
    return -1;
  }
  return 0;
}

void zyndcsACQ::KeptRemove_(const zyndcs_finfo_t& info) {
  const std::string root = zyndcsTrustDataRoot(expSet.dataDir);
  const std::string named = KeptPath_(info);
  std::vector<std::string> leaves{LeafOf(named)};
  std::string error;
  if (info.localName.find('*') != std::string::npos && DumpFiles(keptFolder_, root, named, leaves, error) != 0) return;
  const std::string folder = named.substr(0, named.rfind('/') + 1);
  for (const std::string& name : leaves) {
    int dir = AT_FDCWD;
    std::string shown;
    std::string leaf;
    struct stat st {};
    if (keptFolder_.Reach(root, folder + name, dir, shown, leaf, error) != 0 ||
        ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(dir, leaf.c_str(), 0) == 0)
      Verbose(0, "zyndcsACQ%d: kept frame %s%s removed\n", Instance() + 1, folder.c_str(), name.c_str());
  }
}

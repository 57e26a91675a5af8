// The merge's files reached through the platform's data-file functions,
// which decide where a path lies and resolve it beneath the data directory;
// here only the wording of their refusals for the merge's texts.
#include "MergePlaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbDataRead.h"

namespace zyndcsmerge {
namespace {

std::string& TheDataDir() {
  static std::string dir;
  return dir;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The first symbolic link among the folders of `path` beneath the data
// directory (and `path` itself), as `path` writes it; "" when there is none
// (any more). Only the refusal's text asks: the resolution itself never
// looks by name.
std::string FirstLink(const std::string& path) {
  std::string rest;
  if (!zynbPathInRoot(DataDir(), path, rest)) return {};
  // The part of `path` before `rest`: the data directory as the path names
  // it (its real path, or with blanks of its own), else as it was set.
  std::string walked = path.size() > rest.size() && EndsWith(path, rest) && path[path.size() - rest.size() - 1] == '/'
                           ? path.substr(0, path.size() - rest.size() - 1)
                           : DataDir();
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t slash = rest.find('/', start);
    const std::size_t end = slash == std::string::npos ? rest.size() : slash;
    walked += "/" + rest.substr(start, end - start);
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return walked;
    start = end + 1;
  }
  return {};
}

}  // namespace

void SetDataDir(const std::string& dir) { TheDataDir() = dir; }

const std::string& DataDir() { return TheDataDir(); }

std::string Reason(const std::string& path, const std::string& why) {
  static const std::string kPasses = " passes a symbolic link";
  if (EndsWith(why, kPasses)) {
    const std::string link = FirstLink(path);
    if (link.empty()) return kPasses.substr(1);
    return link == path ? "is a symbolic link" : link + " is a symbolic link";
  }
  const std::string named = path + " ";
  return why.compare(0, named.size(), named) == 0 ? why.substr(named.size()) : why;
}

int OpenInput(const std::string& path, std::uint64_t& size, std::string& err) {
  std::string why;
  const int fd = zynbOpenReadFileIn(DataDir(), path, why);
  if (fd < 0) {
    err = "cannot read " + path + " - " + Reason(path, why);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = "cannot read " + path + " - " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

bool Exists(const std::string& path) {
  zynbDataFolder folder;
  int dir = AT_FDCWD;
  std::string shown;
  std::string leaf;
  std::string why;
  struct stat st {};
  return folder.Reach(DataDir(), path, dir, shown, leaf, why) == 0 &&
         ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderFiles(const std::string& folder, std::vector<std::string>& names, std::string& err) {
  // The folder of a file's path is reached: any name in it will do, it is
  // not looked at.
  zynbDataFolder kept;
  std::string why;
  if (kept.RegularFiles(DataDir(), (folder == "/" ? "" : folder) + "/_", names, why) == 0) return true;
  err = "cannot read " + folder + " - " + Reason(folder, why);
  return false;
}

bool RemoveFile(const std::string& path) { return zynbRemoveFileIn(DataDir(), path) == 0; }

}  // namespace zyndcsmerge

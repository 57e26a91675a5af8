// A kept folder of data files (zynbDataFolder.h).
//
// The resolution is the one of the "...In" functions (zynbDataPlaceOf);
// what is kept is its outcome for one root and one folder text: the
// descriptor of the folder reached beneath the root, or the decision that
// the folder lies outside it. Whether a path lies inside the root depends on
// its folder text alone once its last component is a name, so that outcome
// holds for every file of the folder.
#include "zynb/zynbDataFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "zynbDataAt.h"

namespace {

// The folder part of `path` with its '/', "" for a bare name.
std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

bool IsName(std::string_view leaf) { return !leaf.empty() && leaf != "." && leaf != ".."; }

// `folder` (with its '/') as a path whose last component a stat can take
// without following it: the trailing '/' would make it follow a link.
std::string Lookup(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder.empty() ? std::string(".") : std::string(folder);
}

// Whether the folder of `path` (a path inside `root`) is the root itself:
// the data directory is where the installation put it, and its own name may
// be a symbolic link (a data folder on a disk of its own), while every
// folder beneath it is judged without following one.
bool IsTheRoot(const std::string& root, const std::string& path) {
  std::string rest;
  return zynbPathInRoot(root, path, rest) && rest.find('/') == std::string::npos;
}

}  // namespace

void zynbDataFolder::Forget() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  kept_ = false;
  pinned_ = false;
  lookupFollows_ = false;
  root_.clear();
  folder_.clear();
  lookup_.clear();
}

int zynbDataFolder::Place_(const std::string& root, const std::string& path, int& dir, std::string& shown,
                           std::string& leaf, std::string& error) {
  const std::string_view folder = FolderOf(path);
  if (!IsName(std::string_view(path).substr(folder.size()))) return 1;
  if (!kept_ || root != root_ || folder != folder_) {
    Forget();
    zynbDataPlace place;
    if (zynbDataPlaceOf(root, path, place, error) != 0) return -1;
    fd_ = place.owned.Release();
    root_ = root;
    folder_ = folder;
    kept_ = true;
    struct stat node {};
    if (fd_ >= 0 && ::fstat(fd_, &node) == 0) {
      lookup_ = Lookup(folder_);
      lookupFollows_ = IsTheRoot(root, path);
      dev_ = node.st_dev;
      ino_ = node.st_ino;
      pinned_ = true;
    }
  }
  if (fd_ < 0) {
    dir = AT_FDCWD;
    shown.clear();
    leaf = path;
  } else {
    dir = fd_;
    shown = folder_;
    leaf = path.substr(folder_.size());
  }
  return 0;
}

int zynbDataFolder::CreateNewFile(const std::string& root, std::string& path, std::string& error) {
  for (int attempt = 0;; ++attempt) {
    const bool wasKept = kept_;
    int dir = AT_FDCWD;
    std::string shown;
    std::string leaf;
    const int placed = Place_(root, path, dir, shown, leaf, error);
    if (placed > 0) return zynbCreateNewFileIn(root, path, error);
    if (placed < 0) return -1;
    const int fd = zynbCreateNewFileAt(zynbDataAt{dir, shown}, leaf, error);
    if (fd >= 0) path = shown + leaf;
    if (fd >= 0 || !Gone_(wasKept, dir, attempt)) return fd;
  }
}

int zynbDataFolder::FreeVersion(const std::string& root, std::string& path, int from, std::string& error) {
  int dir = AT_FDCWD;
  std::string shown;
  std::string leaf;
  const int placed = Place_(root, path, dir, shown, leaf, error);
  if (placed > 0) error = path + " names no file";
  if (placed != 0) return -1;
  if (zynbFreeVersionAt(zynbDataAt{dir, shown}, leaf, from, error) != 0) return -1;
  path = shown + leaf;
  return 0;
}

int zynbDataFolder::OpenOwnFile(const std::string& root, const std::string& path, zynbOwnFile how,
                                std::string& error) {
  for (int attempt = 0;; ++attempt) {
    const bool wasKept = kept_;
    int dir = AT_FDCWD;
    std::string shown;
    std::string leaf;
    const int placed = Place_(root, path, dir, shown, leaf, error);
    if (placed > 0) return zynbOpenOwnFileIn(root, path, how, error);
    if (placed < 0) return -1;
    const int fd = zynbOpenOwnFileAt(zynbDataAt{dir, shown}, leaf, how, error);
    if (fd >= 0 || !Gone_(wasKept, dir, attempt)) return fd;
  }
}

bool zynbDataFolder::Gone_(bool wasKept, int dir, int attempt) {
  // A name without '/' is missing in a folder only when the folder itself
  // was removed: one made again at its name is reached afresh, once.
  if (errno != ENOENT || !wasKept || dir == AT_FDCWD || attempt > 0) return false;
  Forget();
  return true;
}

int zynbDataFolder::RenameToFree(const std::string& root, const std::string& from, std::string& to,
                                 std::string& error) {
  const std::string_view toLeaf = std::string_view(to).substr(FolderOf(to).size());
  if (FolderOf(to) != FolderOf(from) || !IsName(toLeaf)) return zynbRenameToFreeIn(root, from, to, error);
  int dir = AT_FDCWD;
  std::string shown;
  std::string leaf;
  const int placed = Place_(root, from, dir, shown, leaf, error);
  if (placed > 0) return zynbRenameToFreeIn(root, from, to, error);
  if (placed < 0) return -1;
  const zynbDataAt at{dir, shown};
  std::string target = dir == AT_FDCWD ? to : std::string(toLeaf);
  if (zynbRenameToFreeAt(at, leaf, at, target, error) != 0) return -1;
  to = shown + target;
  return 0;
}

int zynbDataFolder::Reach(const std::string& root, const std::string& path, int& dir, std::string& shown,
                          std::string& leaf, std::string& error) {
  const int placed = Place_(root, path, dir, shown, leaf, error);
  if (placed > 0) error = path + " names no file";
  return placed == 0 ? 0 : -1;
}

int zynbDataFolder::RemoveFile(const std::string& root, const std::string& path) {
  int dir = AT_FDCWD;
  std::string shown;
  std::string leaf;
  std::string error;
  const int placed = Place_(root, path, dir, shown, leaf, error);
  if (placed > 0) return zynbRemoveFileIn(root, path);
  if (placed < 0) return -1;
  return ::unlinkat(dir, leaf.c_str(), 0);
}

int zynbDataFolder::RegularFiles(const std::string& root, const std::string& path, std::vector<std::string>& names,
                                 std::string& error) {
  names.clear();
  int at = AT_FDCWD;
  std::string shown;
  std::string leaf;
  if (Reach(root, path, at, shown, leaf, error) != 0) return -1;
  const std::string_view folder = FolderOf(path);
  const int fd = at != AT_FDCWD ? ::fcntl(at, F_DUPFD_CLOEXEC, 0)
                                : ::open(Lookup(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // The copy shares the kept descriptor's position, which an earlier read
  // left at the end.
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return 0;
}

int zynbDataFolder::StillAt(const std::string& root, const std::string& path, int fd, std::string& error) {
  const std::string_view folder = FolderOf(path);
  const bool served =
      kept_ && root == root_ && folder == folder_ && IsName(std::string_view(path).substr(folder.size()));
  if (served && fd_ < 0) return zynbFileStillAtAt(AT_FDCWD, path, fd, error);
  if (!served || !pinned_) return zynbFileStillAtIn(root, path, fd, error);
  struct stat named {};
  const int follow = lookupFollows_ ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(AT_FDCWD, lookup_.c_str(), &named, follow) != 0) return zynbFolderGoneAway(errno, error);
  if (named.st_dev != dev_ || named.st_ino != ino_) return zynbFolderGoneAway(0, error);
  return 0;
}

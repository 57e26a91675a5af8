// Reaching the local data folder (SimLocalDir.h).
#include "SimLocalDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zynb/zynbDataFile.h"

namespace zynppsim {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The refusal for `error` (errno of the failed open) of the folder `path`.
std::string ReachRefusal(const std::string& path, const std::string& root, int error) {
  const std::string shown = "data path <" + path + ">";
  switch (error) {
    case ELOOP: return shown + " passes a symbolic link";
    case ENOTDIR: return shown + " is not a directory";
    case EXDEV: return shown + " leads out of " + (root.empty() ? std::string(".") : root);
    default: return shown + " cannot be opened - " + std::strerror(error);
  }
}

// The folder beneath the root: the folder that holds its last component
// reached without a link, then that component opened without following it.
int OpenBeneathRoot(const std::string& root, const std::string& rest, int& error) {
  std::string leaf;
  std::string why;
  const int parent = zynbOpenBeneath(root, rest, leaf, why);
  if (parent < 0) {
    error = errno;
    return -1;
  }
  const int fd = ::openat(parent, leaf.c_str(), kFolderFlags | O_NOFOLLOW);
  error = errno;
  // O_DIRECTORY on a link may answer "not a directory": say what it is.
  struct stat st {};
  if (fd < 0 && error == ENOTDIR && ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    error = ELOOP;
  ::close(parent);
  return fd;
}

}  // namespace

ReachedDir::~ReachedDir() { ::close(fd_); }

std::string ReachedDir::Moved() const {
  struct stat st {};
  const int rc = beneath_ ? ::lstat(path_.c_str(), &st) : ::stat(path_.c_str(), &st);
  if (rc == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) return std::string();
  return "data path <" + path_ + "> was moved or replaced during the exposure";
}

DirPtr ReachDir(const std::string& root, const std::string& path, std::string& err) {
  const std::string folder = WithoutTrailingSlash(path);
  const std::string base = root.empty() ? std::string(".") : root;
  std::string rest;
  const bool beneath = !folder.empty() && zynbPathInRoot(base, folder, rest);
  int error = 0;
  int fd = -1;
  if (beneath) {
    fd = OpenBeneathRoot(base, rest, error);
  } else {
    fd = ::open(folder.empty() ? "." : folder.c_str(), kFolderFlags);
    error = errno;
  }
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    err = ReachRefusal(path, root, error);
    return nullptr;
  }
  return std::make_shared<const ReachedDir>(fd, folder, beneath, st.st_dev, st.st_ino);
}

std::string DefaultDataPath(const std::string& root) {
  if (!root.empty()) return root;
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd != nullptr ? std::string(cwd.get()) : std::string(".");
}

}  // namespace zynppsim

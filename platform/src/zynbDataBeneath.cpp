// Data files inside a root directory, reached in one step that no link can
// redirect (zynbDataFile.h).
//
// A check of a path followed by an open by name leaves a window in which a
// process that can write in the root swaps a folder for a link, and the
// open then lands wherever the link points. Here nothing below the root is
// ever opened by name from the working directory: the folder that holds the
// file is opened from a descriptor of the root by the kernel's openat2,
// which refuses every symbolic link and every step out of the root while it
// resolves, or by a walk that opens one folder at a time with O_NOFOLLOW
// from the descriptor of the one before. Whatever is swapped afterwards,
// the descriptor stays on the folder that was reached, inside the root, and
// the file is made there relative to it.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbFile.h"
#include "zynbDataAt.h"

std::vector<std::string> zynbPathParts(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kKernelAttempts = 8;

int RefuseBeneath(std::string& error, const std::string& why, int err) {
  error = why;
  errno = err;
  return -1;
}

bool HasParentStep(std::string_view path) {
  for (const std::string& part : zynbPathParts(path))
    if (part == "..") return true;
  return false;
}

// `path` absolute (from the working directory) with "." components and
// repeated separators removed; ".." is kept as it is.
std::string Absolute(const std::string& path) {
  std::string whole = path;
  if (path.empty() || path.front() != '/') {
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (cwd == nullptr) return {};
    whole = std::string(cwd.get()) + "/" + path;
  }
  std::string out;
  for (const std::string& part : zynbPathParts(whole)) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Opens `folders` (no "..", not absolute; "" for the root itself) beneath
// the root descriptor by the kernel alone. -1 with errno; ENOSYS when the
// kernel or a sandbox does not offer the call.
int OpenByKernel(int rootFd, const std::string& folders) {
  if (folders.empty()) return ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = -1;
  // EAGAIN: a rename elsewhere in the tree during the resolution, which
  // the kernel asks to be retried.
  for (int attempt = 0; attempt < kKernelAttempts; ++attempt) {
    fd = ::syscall(SYS_openat2, rootFd, folders.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN) break;
  }
  // A kernel before 5.6 has no such call; a seccomp filter that does not
  // know it answers EPERM (or, mistaking the arguments, EINVAL).
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG) errno = ENOSYS;
  return -1;
}

// The same by opening one folder at a time, never through a link. -1 with
// errno (ELOOP for a link in the way).
int OpenByWalk(int rootFd, const std::string& folders) {
  int current = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return -1;
  zynbDataFdGuard dir(current);
  for (const std::string& part : zynbPathParts(folders)) {
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    const int next = ::openat(current, part.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0) {
      // O_DIRECTORY on a link may answer "not a directory": say what it is.
      struct stat st {};
      if (errno == ENOTDIR && ::fstatat(current, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
      return -1;
    }
    dir.Reset(next);
    current = next;
  }
  return dir.Release();
}

enum class Reach { kKernelFirst, kWalk };

// The folder of `name` beneath `root`, its leaf in `leaf`; refusals name
// `shown`.
int OpenBeneath(const std::string& root, const std::string& name, const std::string& shown, Reach how,
                std::string& leaf, std::string& error) {
  const std::string rootShown = root.empty() ? "." : root;
  const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return RefuseBeneath(error, shown + " names no file", EISDIR);
  if (name.front() == '/' || HasParentStep(name))
    return RefuseBeneath(error, shown + " leads out of " + rootShown, EXDEV);
  std::vector<std::string> parts = zynbPathParts(name);
  leaf = parts.back();
  parts.pop_back();
  std::string folders;
  for (const std::string& part : parts) folders += (folders.empty() ? "" : "/") + part;

  const int rootFd = ::open(rootShown.c_str(), kFolderFlags);
  if (rootFd < 0) {
    const int err = errno;
    return RefuseBeneath(error, std::strerror(err), err);
  }
  zynbDataFdGuard rootGuard(rootFd);
  int fd = how == Reach::kWalk ? -1 : OpenByKernel(rootFd, folders);
  if (how == Reach::kWalk || (fd < 0 && errno == ENOSYS)) fd = OpenByWalk(rootFd, folders);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == ELOOP) return RefuseBeneath(error, shown + " passes a symbolic link", err);
  if (err == EXDEV) return RefuseBeneath(error, shown + " leads out of " + rootShown, err);
  return RefuseBeneath(error, std::strerror(err), err);
}

}  // namespace

bool zynbPathInRoot(const std::string& root, const std::string& path, std::string& rest) {
  const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  if (root.empty() || last.empty() || last == "." || HasParentStep(path)) return false;
  const std::string whole = Absolute(path);
  for (const std::string& dir : {zynbPathNormal(Absolute(root)), zynbRealPath(root)}) {
    if (dir.empty()) continue;
    const std::string prefix = dir == "/" ? dir : dir + "/";
    if (whole.size() > prefix.size() && whole.compare(0, prefix.size(), prefix) == 0) {
      rest = whole.substr(prefix.size());
      return true;
    }
  }
  return false;
}

int zynbOpenBeneath(const std::string& root, const std::string& name, std::string& leaf, std::string& error) {
  return OpenBeneath(root, name, root + "/" + name, Reach::kKernelFirst, leaf, error);
}

int zynbOpenBeneathByWalk(const std::string& root, const std::string& name, std::string& leaf, std::string& error) {
  return OpenBeneath(root, name, root + "/" + name, Reach::kWalk, leaf, error);
}

int zynbDataPlaceOf(const std::string& root, const std::string& path, zynbDataPlace& place, std::string& error) {
  std::string rest;
  if (!zynbPathInRoot(root, path, rest)) {
    place.at = zynbDataAt{AT_FDCWD, {}};
    place.leaf = path;
    return 0;
  }
  const int dir = OpenBeneath(root, rest, path, Reach::kKernelFirst, place.leaf, error);
  if (dir < 0) return -1;
  place.owned.Reset(dir);
  // The caller's own text up to the leaf, so that names it gets back keep
  // the form it gave.
  place.at = zynbDataAt{dir, path.substr(0, path.size() - place.leaf.size())};
  return 0;
}

int zynbCreateNewFileIn(const std::string& root, std::string& path, std::string& error) {
  zynbDataPlace place;
  if (zynbDataPlaceOf(root, path, place, error) != 0) return -1;
  const int fd = zynbCreateNewFileAt(place.at, place.leaf, error);
  if (fd >= 0) path = place.at.shown + place.leaf;
  return fd;
}

int zynbOpenOwnFileIn(const std::string& root, const std::string& path, zynbOwnFile how, std::string& error) {
  zynbDataPlace place;
  if (zynbDataPlaceOf(root, path, place, error) != 0) return -1;
  return zynbOpenOwnFileAt(place.at, place.leaf, how, error);
}

int zynbRenameToFreeIn(const std::string& root, const std::string& from, std::string& to, std::string& error) {
  zynbDataPlace source;
  zynbDataPlace target;
  if (zynbDataPlaceOf(root, from, source, error) != 0 || zynbDataPlaceOf(root, to, target, error) != 0) return -1;
  if (zynbRenameToFreeAt(source.at, source.leaf, target.at, target.leaf, error) != 0) return -1;
  to = target.at.shown + target.leaf;
  return 0;
}

int zynbRemoveFileIn(const std::string& root, const std::string& path) {
  zynbDataPlace place;
  std::string error;
  if (zynbDataPlaceOf(root, path, place, error) != 0) return -1;
  return ::unlinkat(place.at.dir, place.leaf.c_str(), 0);
}

int zynbWriteNewFileIn(const std::string& root, std::string& path, std::string_view text, std::string& error) {
  zynbDataPlace place;
  // A refusal names the path already; a system error gets it put in front.
  const auto fail = [&] {
    const int err = errno;
    if (error.rfind(path, 0) != 0) error = "cannot create " + path + ": " + error;
    errno = err;
    return -1;
  };
  if (zynbDataPlaceOf(root, path, place, error) != 0) return fail();
  const int fd = zynbCreateNewFileAt(place.at, place.leaf, error);
  if (fd < 0) return fail();
  zynbDataFdGuard file(fd);
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    text.remove_prefix(static_cast<size_t>(put));
  }
  const int err = !text.empty() ? (errno != 0 ? errno : EIO) : (::close(file.Release()) != 0 ? errno : 0);
  if (err == 0) {
    path = place.at.shown + place.leaf;
    return 0;
  }
  const std::string taken = place.at.shown + place.leaf;
  ::unlinkat(place.at.dir, place.leaf.c_str(), 0);
  return RefuseBeneath(error, "cannot write " + taken + ": " + std::strerror(err), err);
}

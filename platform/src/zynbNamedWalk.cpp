// Resolution of a named path one component at a time (zynbNamedWalk.h).
//
// The kernel either follows every link of a path or none: every link, and
// a link that a client put in the data directory leads the server to any
// file it may read; none, and an installation that switches versions by
// links (each file of config/ a link into config/versions/) stops working.
// So each component is looked at here from the descriptor of the folder
// before it, with O_PATH | O_NOFOLLOW (which opens nothing: a FIFO or a
// device is not touched). A link is read (readlinkat on that descriptor)
// and followed only while the folder it stands in lies outside every
// writable directory; a folder is entered by its descriptor, so a name
// swapped behind the walk cannot move it elsewhere.
//
// Whether the current folder lies inside a writable directory is known by
// identity (device and inode) as the walk enters folders, with a depth
// count for "..": only leaving a writable directory upwards, or starting
// from the working directory, looks up the chain of parents.
//
// Cost: an openat and an fstat per component and per link, and, for a
// relative path while a directory is registered, one openat and fstat per
// level above the working directory. Only configuration loads and commands
// that name a file take this path, never the frame path.
#include "zynbNamedWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbWritableDir.h"

namespace {

constexpr int kMaxNamedLinks = 40;      // as many as the system follows in one path
constexpr int kMaxNamedLevels = 4096;   // a bound on the look up the parents
constexpr int kNodeFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFolderPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int NamedFail(std::string& error, int err) {
  error = std::strerror(err);
  errno = err;
  return -1;
}

int NamedRefuse(std::string& error, const std::string& why) {
  error = why;
  errno = ELOOP;
  return -1;
}

// The components of `path`, to be taken from the front.
std::deque<std::string> NamedParts(std::string_view path) {
  std::vector<std::string> parts = zynbPathParts(path);
  return {std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end())};
}

// Whether `path` can only name a folder: it ends with '/', "." or "..".
bool NamesFolder(std::string_view path) {
  if (path.empty() || path.back() == '/') return true;
  const std::string_view last = path.substr(path.rfind('/') + 1);
  return last == "." || last == "..";
}

bool IsWritable(const struct stat& st, const std::vector<zynbWritableDirId>& ids) {
  for (const zynbWritableDirId& id : ids)
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
  return false;
}

// How deep the folder `dir` lies below the innermost writable directory
// that holds it: 0 for such a directory itself, -1 outside all. A parent
// that cannot be looked at counts as inside: no link is followed then.
int DepthOf(int dir, const std::vector<zynbWritableDirId>& ids) {
  if (ids.empty()) return -1;
  int current = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return 0;
  zynbDataFdGuard guard(current);
  for (int depth = 0; depth < kMaxNamedLevels; ++depth) {
    struct stat here {};
    if (::fstat(current, &here) != 0) return 0;
    if (IsWritable(here, ids)) return depth;
    const int parent = ::openat(current, "..", kFolderPathFlags);
    if (parent < 0) return 0;
    guard.Reset(parent);
    current = parent;
    struct stat up {};
    if (::fstat(current, &up) != 0) return 0;
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return -1;  // the root
  }
  return 0;
}

// The folder the walk stands in, and its depth below a writable directory.
class NamedWalk {
 public:
  explicit NamedWalk(const std::vector<zynbWritableDirId>& ids) : ids_(ids) {}

  // Stands in "/" or the working directory. -1 with errno.
  int Start(bool fromRoot) {
    const int fd = ::open(fromRoot ? "/" : ".", kFolderPathFlags);
    if (fd < 0) return -1;
    Stand(fd, DepthOf(fd, ids_));
    return 0;
  }

  // Steps into the folder `fd` (owned from here) whose node is `st`.
  void Enter(int fd, const struct stat& st) {
    Stand(fd, depth_ >= 0 ? depth_ + 1 : (IsWritable(st, ids_) ? 0 : -1));
  }

  // Steps to the parent folder. -1 with errno.
  int Up() {
    const int fd = ::openat(dir_, "..", kFolderPathFlags);
    if (fd < 0) return -1;
    // Outside every writable directory the parent is outside too.
    Stand(fd, depth_ > 0 ? depth_ - 1 : (depth_ == 0 ? DepthOf(fd, ids_) : -1));
    return 0;
  }

  int Dir() const { return dir_; }
  bool Inside() const { return depth_ >= 0; }
  int Release() { return guard_.Release(); }

 private:
  void Stand(int fd, int depth) {
    guard_.Reset(fd);
    dir_ = fd;
    depth_ = depth;
  }

  const std::vector<zynbWritableDirId>& ids_;
  zynbDataFdGuard guard_{-1};
  int dir_ = -1;
  int depth_ = -1;
};

// The text of the link opened (O_PATH | O_NOFOLLOW) as `fd`. -1 with errno.
int LinkText(int fd, std::string& target) {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t got = ::readlinkat(fd, "", buffer.data(), buffer.size());
  if (got < 0) return -1;
  if (static_cast<size_t>(got) >= buffer.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target.assign(buffer.data(), static_cast<size_t>(got));
  return 0;
}

}  // namespace

int zynbNamedPlaceOf(const std::string& path, zynbDataPlace& place, std::string& error) {
  if (path.empty()) return NamedFail(error, ENOENT);
  const std::vector<zynbWritableDirId> ids = zynbWritableDirIds();
  NamedWalk walk(ids);
  if (walk.Start(path.front() == '/') != 0) return NamedFail(error, errno);
  std::deque<std::string> pending = NamedParts(path);
  bool folder = NamesFolder(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty() && !folder;
    if (name == "..") {
      if (walk.Up() != 0) return NamedFail(error, errno);
      continue;
    }
    const int fd = ::openat(walk.Dir(), name.c_str(), kNodeFlags);
    if (fd < 0) return NamedFail(error, errno);
    zynbDataFdGuard node(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return NamedFail(error, errno);
    if (S_ISLNK(st.st_mode)) {
      if (walk.Inside()) return NamedRefuse(error, path + (last ? " is a symbolic link" : " passes a symbolic link"));
      if (++links > kMaxNamedLinks) return NamedFail(error, ELOOP);
      std::string target;
      if (LinkText(fd, target) != 0) return NamedFail(error, errno);
      if (target.empty()) return NamedFail(error, ENOENT);
      // The link's text takes its place; a link at the end that names a
      // folder ("dir/") makes the whole path name one.
      if (pending.empty() && NamesFolder(target)) folder = true;
      const std::deque<std::string> parts = NamedParts(target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target.front() == '/' && walk.Start(true) != 0) return NamedFail(error, errno);
      continue;
    }
    if (last) {
      place.leaf = name;
      place.at = zynbDataAt{walk.Dir(), {}};
      place.owned.Reset(walk.Release());
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return NamedFail(error, ENOTDIR);
    walk.Enter(node.Release(), st);
  }
  // The path names a folder: its "." is judged as the file.
  place.leaf = ".";
  place.at = zynbDataAt{walk.Dir(), {}};
  place.owned.Reset(walk.Release());
  return 0;
}

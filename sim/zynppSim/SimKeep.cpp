// Kept frames: one file per frame, written under a temporary name and
// renamed, so the merger never reads half a frame.
//
// The local data folder may be one clients write in. The temporary name
// is this writer's own (pid and a number no other write of the process
// uses) and is made new, never opened through a link or over another file;
// the rename replaces only a regular file with a single name at the frame's
// name - the process's own frame kept there before (counters begin again
// at every exposure) - and leaves a link, a folder or a second name of
// another file alone. Every name is taken relative to the folder's
// descriptor, which the exposure's start reached: nothing is resolved per
// frame but the one stat that tells whether the folder still stands at its
// path.
#include "SimKeep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "SimFrames.h"
#include "SimPixels.h"
#include "zynb/zynbDataFile.h"

namespace zynppsim {

namespace {

// Writes every piece; false with errno set on a failed write.
bool WriteAll(int fd, const iovec* pieces, int count) {
  for (int i = 0; i < count; ++i) {
    const char* p = static_cast<const char*>(pieces[i].iov_base);
    for (size_t left = pieces[i].iov_len; left > 0;) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  return true;
}

}  // namespace

KeptFrames::KeptFrames(std::string root) : root_(std::move(root)) {
  // A data directory that cannot be reached now fails the first frame kept
  // (and the exposure start that needs it), not the process.
  std::string ignored;
  dir_ = ReachDir(root_, DefaultDataPath(root_), ignored);
}

bool KeptFrames::SetPath(const std::string& path, std::string& err) {
  DirPtr dir = ReachDir(root_, path.empty() ? DefaultDataPath(root_) : path, err);
  if (!dir) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  dir_ = std::move(dir);
  return true;
}

std::string KeptFrames::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_.empty() ? DefaultDataPath(root_) : path_;
}

bool KeptFrames::Reach(std::string& err) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = path_;
  }
  DirPtr dir = ReachDir(root_, path.empty() ? DefaultDataPath(root_) : path, err);
  std::lock_guard<std::mutex> lock(mutex_);
  // A path set meanwhile came with its own folder.
  if (path_ == path) dir_ = dir;
  report_ = true;
  return dir != nullptr;
}

bool KeptFrames::TakeReport() { return report_.exchange(false); }

bool KeptFrames::PathSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !path_.empty();
}

DirPtr KeptFrames::Folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dir_;
}

bool KeptFrames::Keep(const zynpp_header_t& h, const iovec* pieces, int count, std::string& err,
                      std::uint32_t tail, int injected) const {
  std::string name;
  return KeepIn(Folder(), h, pieces, count, tail, name, err, injected);
}

bool KeptFrames::KeepIn(const DirPtr& dir, const zynpp_header_t& h, const iovec* pieces, int count,
                        std::uint32_t tail, std::string& name, std::string& err, int injected) const {
  const std::string frame = "cannot keep frame " + std::to_string(h.counter);
  if (!dir) {
    err = frame + " - local data path <" + Path() + "> cannot be reached";
    return false;
  }
  name = std::to_string(::getpid()) + "_" + std::to_string(h.setupId) + "_" + std::to_string(h.frameType) + "_" +
         std::to_string(h.counter) + "_" + std::to_string(tail) + ".frm";
  const std::string shown = dir->Path() + "/" + name;
  const std::string temporary = name + "." + std::to_string(++writes_) + ".part";
  const int fd = injected == EACCES ? -1
                                    : ::openat(dir->Fd(), temporary.c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = frame + " in " + shown + " - " + std::strerror(injected == EACCES ? EACCES : errno);
    return false;
  }
  bool ok = injected == 0 && WriteAll(fd, pieces, count);
  int error = injected != 0 ? injected : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  struct stat st {};
  std::string refusal;
  if (ok && ::fstatat(dir->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    refusal = zynbOwnFileRefusal(shown, st);
  if (ok && refusal.empty()) {
    if (::renameat(dir->Fd(), temporary.c_str(), dir->Fd(), name.c_str()) == 0) {
      // Made in the folder reached; the server lists it by the folder's path.
      const std::string moved = dir->Moved();
      if (moved.empty()) return true;
      ::unlinkat(dir->Fd(), name.c_str(), 0);
      err = frame + " - " + moved;
      return false;
    }
    error = errno;
  }
  err = !refusal.empty() ? frame + " - " + refusal : frame + " in " + shown + " - " + std::strerror(error);
  ::unlinkat(dir->Fd(), temporary.c_str(), 0);
  return false;
}

bool KeptFrames::KeepDump(const QueueDump& dump, std::string& err, std::size_t failAt, int injected) const {
  // Each queued frame is the first one's window of its own counter.
  Frame f;
  f.header = dump.first;
  f.pattern = dump.pattern;
  f.source = dump.source;
  const zynpp::Window whole = zynpp::FrameWindow(f.header, f.header.startX, f.header.startY, 0, 0);
  const auto frames = static_cast<std::uint32_t>(dump.counters.size());
  // One folder for the whole dump, also should an exposure start reach
  // another meanwhile.
  const DirPtr dir = Folder();
  std::vector<std::string> kept;
  std::vector<iovec> pieces;
  for (const std::uint32_t counter : dump.counters) {
    f.header.counter = static_cast<std::int32_t>(counter);
    if (dump.calib) f.pattern = dump.calib->Frame(dump.pattern, counter);
    pieces.clear();
    AppendPixels(f, whole, pieces);
    std::string name;
    const int fault = kept.size() >= failAt ? injected : 0;
    if (!KeepIn(dir, f.header, pieces.data(), static_cast<int>(pieces.size()), frames, name, err, fault)) {
      // A dump with frames missing merges into nothing: none of it stays.
      for (const std::string& done : kept) ::unlinkat(dir->Fd(), done.c_str(), 0);
      return false;
    }
    kept.push_back(std::move(name));
  }
  return true;
}

}  // namespace zynppsim

// Kept frames: one file per frame, written under a temporary name and
// renamed, so the merger never reads half a frame.
//
// The local data path may be a folder clients write in. The temporary name
// is this writer's own (pid and a number no other write of the process
// uses) and is made new, never opened through a link or over another file;
// the rename replaces only a regular file with a single name at the frame's
// name - the process's own frame kept there before (counters begin again
// at every exposure) - and leaves a link, a folder or a second name of
// another file alone.
#include "SimKeep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SimFrames.h"
#include "SimPixels.h"
#include "zynb/zynbDataFile.h"

namespace zynppsim {

void KeptFrames::Dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  dir_ = dir;
}

std::string KeptFrames::Dir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dir_;
}

bool KeptFrames::Keep(const zynpp_header_t& h, const iovec* pieces, int count, std::string& err,
                      std::uint32_t tail) const {
  const std::string dir = Dir();
  if (dir.empty()) {
    err = "cannot keep frame " + std::to_string(h.counter) + " - local data path is not set";
    return false;
  }
  const std::string name = dir + "/" + std::to_string(::getpid()) + "_" + std::to_string(h.setupId) + "_" +
                           std::to_string(h.frameType) + "_" + std::to_string(h.counter) + "_" + std::to_string(tail) + ".frm";
  const std::string temporary = name + "." + std::to_string(++writes_) + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = "cannot keep frame in " + name + " - " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    const char* p = static_cast<const char*>(pieces[i].iov_base);
    for (size_t left = pieces[i].iov_len; ok && left > 0;) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) {
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
  }
  const int error = errno;
  if (::close(fd) != 0) ok = false;
  struct stat st{};
  std::string refusal;
  if (ok && ::lstat(name.c_str(), &st) == 0) refusal = zynbOwnFileRefusal(name, st);
  if (ok && refusal.empty() && std::rename(temporary.c_str(), name.c_str()) == 0) return true;
  err = !refusal.empty() ? "cannot keep frame " + std::to_string(h.counter) + " - " + refusal
                         : "cannot keep frame in " + name + " - " + std::strerror(ok ? errno : error);
  std::remove(temporary.c_str());
  return false;
}

bool KeptFrames::KeepDump(const QueueDump& dump, std::string& err) const {
  // Each queued frame is the first one's window of its own counter.
  Frame f;
  f.header = dump.first;
  f.pattern = dump.pattern;
  f.source = dump.source;
  const zynpp::Window whole = zynpp::FrameWindow(f.header, f.header.startX, f.header.startY, 0, 0);
  const auto frames = static_cast<std::uint32_t>(dump.counters.size());
  std::vector<iovec> pieces;
  for (const std::uint32_t counter : dump.counters) {
    f.header.counter = static_cast<std::int32_t>(counter);
    if (dump.calib) f.pattern = dump.calib->Frame(dump.pattern, counter);
    pieces.clear();
    AppendPixels(f, whole, pieces);
    if (!Keep(f.header, pieces.data(), static_cast<int>(pieces.size()), err, frames)) return false;
  }
  return true;
}

}  // namespace zynppsim

// Kept frames: one file per frame, written under a temporary name and
// renamed, so the merger never reads half a frame.
#include "SimKeep.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zynppsim {

void KeptFrames::Dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  dir_ = dir;
}

std::string KeptFrames::Dir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dir_;
}

bool KeptFrames::Keep(const zynpp_header_t& h, const iovec* pieces, int count, std::string& err) const {
  const std::string dir = Dir();
  if (dir.empty()) {
    err = "cannot keep frame " + std::to_string(h.counter) + " - local data path is not set";
    return false;
  }
  const std::string name = dir + "/" + std::to_string(::getpid()) + "_" + std::to_string(h.setupId) + "_" +
                           std::to_string(h.frameType) + "_" + std::to_string(h.counter) + "_0.frm";
  const std::string temporary = name + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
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
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), name.c_str()) == 0) return true;
  err = "cannot keep frame in " + name + " - " + std::strerror(ok ? errno : error);
  std::remove(temporary.c_str());
  return false;
}

}  // namespace zynppsim

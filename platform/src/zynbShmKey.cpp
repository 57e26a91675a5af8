// Key files of System V records (zynbShmKey.h).
#include "zynb/zynbShmKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbStr.h"

namespace {

// Opens, creations and removals by others may race with ours: a missing
// file that somebody else creates first is opened on the next round.
constexpr int kOpenRounds = 10;

constexpr int kKeyOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int Refuse(std::string& error, const std::string& why, int err) {
  error = why;
  errno = err;
  return -1;
}

}  // namespace

int zynbShmKeyOpen(const std::string& path, const zynbShmKeyRule& rule, bool& created, std::string& error) {
  created = false;
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = ::open(path.c_str(), kKeyOpenFlags);
    if (fd < 0 && errno == ENOENT && rule.create) {
      fd = ::open(path.c_str(), kKeyOpenFlags | O_CREAT | O_EXCL, rule.mode);
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP) return Refuse(error, path + " is a symbolic link", err);
      return Refuse(error, zynbFmt("%s: %s", path.c_str(), std::strerror(err)), err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return Refuse(error, zynbFmt("%s: %s", path.c_str(), std::strerror(err)), err);
    }
    std::string why = zynbOwnFileRefusal(path, st);
    if (why.empty() && rule.ownOnly && st.st_uid != ::geteuid()) why = path + " belongs to another user";
    if (!why.empty()) {
      ::close(fd);
      return Refuse(error, why, S_ISREG(st.st_mode) ? EPERM : EINVAL);
    }
    return fd;
  }
  return Refuse(error, zynbFmt("%s: %s", path.c_str(), std::strerror(EEXIST)), EEXIST);
}

key_t zynbShmKeyOf(int fd, int projectId) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return static_cast<key_t>(-1);
  // The same bits as ftok takes from the file's inode and device.
  const auto key = static_cast<unsigned>((st.st_ino & 0xffffu) | ((st.st_dev & 0xffu) << 16) |
                                         ((static_cast<unsigned>(projectId) & 0xffu) << 24));
  return static_cast<key_t>(key);
}

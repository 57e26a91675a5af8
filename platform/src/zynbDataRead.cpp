// Files read from a directory others can write in, and files the
// installation or a logged-in client names by path (zynbDataRead.h; the
// walk that resolves the latter is zynbNamedWalk.cpp).
//
// The look before the open keeps the server from opening anything but a
// regular file in the usual case; the look at the opened descriptor is the
// one that decides, since the name may have been swapped in between. With
// O_NONBLOCK a FIFO opens for reading at once even when no writer exists,
// so the swap can never hold the caller.
#include "zynb/zynbDataRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbStr.h"
#include "zynbDataAt.h"
#include "zynbNamedWalk.h"

namespace {

constexpr size_t kReadChunk = 65536;

int RefuseRead(std::string& error, const std::string& why, int err) {
  error = why;
  errno = err;
  return -1;
}

// The errno that goes with the refusal of the node `st`.
int RefusalErrno(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return EMLINK;
}

// Whether a file with a second name (hard link) is read.
enum class Names { kOne, kAny };

// The refusal of the node `st` at `shown`, or nothing.
std::string Refusal(const std::string& shown, const struct stat& st, Names names) {
  if (names == Names::kAny && S_ISREG(st.st_mode)) return {};
  return zynbOwnFileRefusal(shown, st);
}

// Opens `name` in `at`; refusals name the file `shown`.
int OpenReadAt(const zynbDataAt& at, const std::string& name, const std::string& shown, Names names,
               std::string& error) {
  struct stat before {};
  if (::fstatat(at.dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    return RefuseRead(error, std::strerror(err), err);
  }
  if (std::string why = Refusal(shown, before, names); !why.empty())
    return RefuseRead(error, why, RefusalErrno(before));
  const int fd = ::openat(at.dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return RefuseRead(error, shown + " is a symbolic link", err);
    return RefuseRead(error, std::strerror(err), err);
  }
  zynbDataFdGuard guard(fd);
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    const int err = errno;
    return RefuseRead(error, std::strerror(err), err);
  }
  if (std::string why = Refusal(shown, now, names); !why.empty()) return RefuseRead(error, why, RefusalErrno(now));
  // Reads wait for data as usual from here on (a regular file never makes
  // them wait long).
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    const int err = errno;
    return RefuseRead(error, std::strerror(err), err);
  }
  return guard.Release();
}

int CannotRead(const std::string& path, std::string& error) {
  const int err = errno;
  return RefuseRead(error, zynbFmt("cannot read %s: %s", path.c_str(), std::strerror(err)), err);
}

// Reads all of `fd` into `text`, more than `most` bytes refused (1).
int ReadAll(int fd, const std::string& path, size_t most, std::string& text, std::string& error) {
  std::string content;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CannotRead(path, error);
    if (got == 0) break;
    content.append(buffer.data(), static_cast<size_t>(got));
    if (content.size() > most) return 1;
  }
  text = std::move(content);
  return 0;
}

// Reads all of `fd` (owned here) into `text`.
int LoadAll(int fd, const std::string& path, std::string& text, std::string& error) {
  zynbDataFdGuard file(fd);
  return ReadAll(fd, path, std::numeric_limits<size_t>::max(), text, error);
}

}  // namespace

int zynbOpenReadFile(const std::string& path, std::string& error) {
  return OpenReadAt(zynbDataAt{AT_FDCWD, {}}, path, path, Names::kOne, error);
}

int zynbOpenReadFileAt(const zynbDataAt& at, const std::string& name, std::string& error) {
  return OpenReadAt(at, name, at.shown + name, Names::kOne, error);
}

int zynbOpenReadFileIn(const std::string& root, const std::string& path, std::string& error) {
  zynbDataPlace place;
  if (zynbDataPlaceOf(root, path, place, error) != 0) return -1;
  return OpenReadAt(place.at, place.leaf, place.at.shown + place.leaf, Names::kOne, error);
}

int zynbLoadReadFileIn(const std::string& root, const std::string& path, std::string& text, std::string& error) {
  const int fd = zynbOpenReadFileIn(root, path, error);
  if (fd < 0) return -1;
  return LoadAll(fd, path, text, error);
}

int zynbOpenRegularFile(const std::string& path, std::string& error) {
  // A path judged on this thread reads the file that was judged; a stored
  // name judged before is read only when the file opened passes again.
  int fd = -1;
  if (!zynbJudgedOpen(path, fd, error)) {
    zynbDataPlace place;
    if (zynbNamedPlaceOf(path, place, error) != 0) return -1;
    fd = OpenReadAt(place.at, place.leaf, path, Names::kAny, error);
  }
  if (fd < 0) return -1;
  return zynbJudgedVerify(path, fd, error) != 0 ? -1 : fd;
}

int zynbLoadRegularFile(const std::string& path, std::string& text, std::string& error) {
  const int fd = zynbOpenRegularFile(path, error);
  if (fd < 0) return -1;
  return LoadAll(fd, path, text, error);
}

int zynbReadOpenFile(int fd, const std::string& path, size_t most, std::string& text, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return CannotRead(path, error);
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > most) return 1;
  return ReadAll(fd, path, most, text, error);
}

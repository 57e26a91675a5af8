// Data files opened without replacing, following or writing through
// anything (zynbDataFile.h).
//
// A new file is made with O_CREAT | O_EXCL | O_NOFOLLOW: the kernel refuses
// any node already at the name, a dangling symbolic link included, so the
// check and the creation are one step and no other process can slip a link
// in between. Finding a free version costs one open per taken version; that
// is nothing while a name has a handful of versions, and a series of
// hundreds of exposures under one name is what the numbering schemes
// ("sequence", "auto") are for.
#include "zynb/zynbDataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zynb/zynbStr.h"
#include "zynbDataAt.h"

namespace {

constexpr mode_t kDataFileMode = 0666;  // the umask decides the rest

std::string Reason(int err) { return std::strerror(err); }

// Moves `from` to `to` unless `to` exists. The kernel does it in one step
// where the file system supports it; elsewhere a second name is made (which
// fails on an existing one just the same) and the first one removed.
int MoveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) return -1;
  if (::unlinkat(fromDir, from.c_str(), 0) != 0) {
    const int saved = errno;
    ::unlinkat(toDir, to.c_str(), 0);
    errno = saved;
    return -1;
  }
  return 0;
}

int RefuseData(std::string& error, const std::string& why, int err) {
  error = why;
  errno = err;
  return -1;
}

// The one walk over the versions of `name` in `at` from version `from` on,
// shared by every writer and by the look-up that foresees their choice, so
// that both arrive at the same name: `take(version)` returns 0 or more when
// it took that version (the result is returned and `name` becomes the
// version), -1 with errno EEXIST when the version is taken (the next one
// is tried), -1 with another errno to give up with that reason.
template <typename Take>
int FirstFreeVersion(const zynbDataAt& at, std::string& name, int from, std::string& error, Take take) {
  for (int n = std::max(from, 1); n <= kZynbMaxVersion; ++n) {
    const std::string version = zynbVersionName(name, n);
    const int result = take(version);
    if (result >= 0) {
      name = version;
      return result;
    }
    if (errno != EEXIST) {
      const int err = errno;
      return RefuseData(error, Reason(err), err);
    }
  }
  const std::string shown = at.shown + name;
  return RefuseData(error, zynbFmt("%d versions of %s exist", kZynbMaxVersion, shown.c_str()), EEXIST);
}

}  // namespace

std::string zynbVersionName(const std::string& path, int n) {
  if (n <= 1) return path;
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot in a directory, or a leading one (".profile"), is no extension.
  if (dot == std::string::npos || dot <= base) dot = path.size();
  return path.substr(0, dot) + zynbFmt(".v%d", n) + path.substr(dot);
}

std::string zynbOwnFileRefusal(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_nlink > 1) return path + " has another name (hard link)";
  return {};
}

int zynbCreateNewFileAt(const zynbDataAt& at, std::string& name, std::string& error) {
  return FirstFreeVersion(at, name, 1, error, [&](const std::string& version) {
    return ::openat(at.dir, version.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDataFileMode);
  });
}

int zynbFreeVersionAt(const zynbDataAt& at, std::string& name, int from, std::string& error) {
  return FirstFreeVersion(at, name, from, error, [&](const std::string& version) {
    struct stat st {};
    if (::fstatat(at.dir, version.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;  // whatever stands there, a link or a FIFO too, holds the name
      return -1;
    }
    return errno == ENOENT ? 0 : -1;
  });
}

int zynbOpenOwnFileAt(const zynbDataAt& at, const std::string& name, zynbOwnFile how, std::string& error) {
  const std::string shown = at.shown + name;
  struct stat before {};
  if (::fstatat(at.dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
    if (std::string why = zynbOwnFileRefusal(shown, before); !why.empty()) return RefuseData(error, why, EEXIST);
  } else if (errno != ENOENT) {
    const int err = errno;
    return RefuseData(error, Reason(err), err);
  }
  // Non-blocking, so that a FIFO put in place after the look above cannot
  // hold the writer; the fstat below refuses it.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (how == zynbOwnFile::kAppend) flags |= O_APPEND;
  const int fd = ::openat(at.dir, name.c_str(), flags, kDataFileMode);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return RefuseData(error, shown + " is a symbolic link", err);
    return RefuseData(error, Reason(err), err);
  }
  zynbDataFdGuard guard(fd);
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    const int err = errno;
    return RefuseData(error, Reason(err), err);
  }
  if (std::string why = zynbOwnFileRefusal(shown, now); !why.empty()) return RefuseData(error, why, EEXIST);
  if (how == zynbOwnFile::kReplace && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    return RefuseData(error, Reason(err), err);
  }
  if (::fcntl(fd, F_SETFL, how == zynbOwnFile::kAppend ? O_APPEND : 0) != 0) {  // blocking again
    const int err = errno;
    return RefuseData(error, Reason(err), err);
  }
  return guard.Release();
}

int zynbRenameToFreeAt(const zynbDataAt& fromAt, const std::string& from, const zynbDataAt& toAt, std::string& to,
                       std::string& error) {
  return FirstFreeVersion(toAt, to, 1, error, [&](const std::string& version) {
    return MoveNoReplace(fromAt.dir, from, toAt.dir, version);
  });
}

int zynbCreateNewFile(std::string& path, std::string& error) {
  return zynbCreateNewFileAt(zynbDataAt{AT_FDCWD, {}}, path, error);
}

int zynbOpenOwnFile(const std::string& path, zynbOwnFile how, std::string& error) {
  return zynbOpenOwnFileAt(zynbDataAt{AT_FDCWD, {}}, path, how, error);
}

int zynbRenameToFree(const std::string& from, std::string& to, std::string& error) {
  const zynbDataAt here{AT_FDCWD, {}};
  return zynbRenameToFreeAt(here, from, here, to, error);
}

// The data-file operations on a folder descriptor and a name in it
// (zynbDataFile.h), shared by the path-based functions (AT_FDCWD and the
// whole path), the ones beneath a root and the whole-file replacement of
// zynbFile.h. `shown` is put before a name in every refusal, so that texts
// name the file as the caller knows it ("" for a whole path).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbDataFile.h"

// Closes a descriptor unless it is handed out, keeping errno for the
// caller's report.
class zynbDataFdGuard {
 public:
  explicit zynbDataFdGuard(int fd) : fd_(fd) {}
  ~zynbDataFdGuard() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  zynbDataFdGuard(const zynbDataFdGuard&) = delete;
  zynbDataFdGuard& operator=(const zynbDataFdGuard&) = delete;
  void Reset(int fd) {
    zynbDataFdGuard old(fd_);
    fd_ = fd;
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The components of `path` without empty and "." ones ("a//./b/" gives
// "a", "b"); ".." is kept.
std::vector<std::string> zynbPathParts(std::string_view path);

struct zynbDataAt {
  int dir;            // the folder's descriptor, or AT_FDCWD
  std::string shown;  // the folder as the caller knows it, with its '/'
};

// zynbCreateNewFile in `at`: `name` receives the version taken.
int zynbCreateNewFileAt(const zynbDataAt& at, std::string& name, std::string& error);

// The version of `name` in `at` that zynbCreateNewFileAt would take now,
// from version `from` on (2 when the name itself is to count as taken),
// found by looking (fstatat without following) instead of creating: the
// same walk over the versions as the writers', nothing made or opened.
// `name` receives it. 0, or -1 as zynbCreateNewFileAt fails.
int zynbFreeVersionAt(const zynbDataAt& at, std::string& name, int from, std::string& error);

// zynbOpenOwnFile of `name` in `at`.
int zynbOpenOwnFileAt(const zynbDataAt& at, const std::string& name, zynbOwnFile how, std::string& error);

// zynbRenameToFree from `from` in `fromAt` to `to` in `toAt`.
int zynbRenameToFreeAt(const zynbDataAt& fromAt, const std::string& from, const zynbDataAt& toAt, std::string& to,
                       std::string& error);

// zynbOpenReadFile of `name` in `at` (zynbDataRead.h): a regular file of
// one name, never through a link, never waiting on a FIFO.
int zynbOpenReadFileAt(const zynbDataAt& at, const std::string& name, std::string& error);

// A random number for a temporary file's name, made with O_EXCL. It keeps
// no state per thread: a generator in thread-local storage would take its
// room from the stack of every thread of the process, and a thread asked
// for a small stack could no longer start.
unsigned zynbTempRandom();

// zynbReplaceFile of `leaf` in `at`: the temporary copy is made, renamed
// and, on every failure, removed relative to `at.dir`. `opened` as there.
int zynbReplaceFileAt(const zynbDataAt& at, const std::string& leaf, std::string_view text, std::string& error,
                      bool* opened = nullptr);

// Where a path given to a "...In" function is written: inside the root
// the descriptor of its folder (owned) and its leaf, elsewhere the working
// directory and the whole path.
struct zynbDataPlace {
  zynbDataAt at{AT_FDCWD, {}};
  std::string leaf;
  zynbDataFdGuard owned{-1};
};

// Whether `name` in `dir` (not followed when it is a link) is the file open
// as `fd`: the comparison of zynbFileStillAtIn once the folder is reached.
// 0, or -1 with its reasons.
int zynbFileStillAtAt(int dir, const std::string& name, int fd, std::string& error);

// zynbFileStillAtIn's reason for a file whose folder no longer stands at
// its path: `err` is the error of looking the path up, 0 when another node
// stands there. A missing folder or another node is "removed or moved away
// while it was written", any other error its system text. Returns -1.
int zynbFolderGoneAway(int err, std::string& error);

// Fills `place` for `path` (zynbPathInRoot decides). 0, or -1 with the
// reason when the path lies inside the root and cannot be reached there.
int zynbDataPlaceOf(const std::string& root, const std::string& path, zynbDataPlace& place, std::string& error);

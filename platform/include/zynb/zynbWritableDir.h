// Directories that others may write in: a server's data directory, where
// a client without login creates files and any local user with access may
// put a link, a FIFO or a second name of somebody else's file.
//
// The registry is process-wide because the reader that consults it
// (zynbOpenRegularFile, zynbDataRead.h) is called from libraries that know
// no server: module instruction files, voltage files, program files, the
// password file. A registration lasts as long as its object; several
// servers in one process (tests) each hold their own. Registering and
// withdrawing are thread-safe.
//
// A directory is recorded by its path and judged by the directory that
// path leads to at each look (device and inode): a data directory that is
// made after the server chose it is covered from the moment it exists.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One directory registered while the object lives.
class zynbWritableDir {
 public:
  // Registers `path` (a relative path is taken from the working directory
  // now). An empty path registers nothing.
  explicit zynbWritableDir(const std::string& path);
  ~zynbWritableDir();
  zynbWritableDir(const zynbWritableDir&) = delete;
  zynbWritableDir& operator=(const zynbWritableDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A registered directory as it stands now.
struct zynbWritableDirId {
  dev_t dev;
  ino_t ino;
};

// The registered directories that exist now (their paths resolved as the
// system resolves them: the path to a data directory is the
// administrator's). Empty when none is registered: readers then have
// nothing to look for.
std::vector<zynbWritableDirId> zynbWritableDirIds();

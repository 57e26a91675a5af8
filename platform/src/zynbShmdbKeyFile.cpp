// The key file of a shared-memory record (zynbSHMDB.h): made or emptied and
// kept open by the owner, replaced by a new file when its key is taken, and
// deleted - by the owner or by the reaper's clean-up - only while its name
// still leads to the file this object made.
//
// The key files lie in a folder every local user may write in, and two
// owners of one name may meet there (a server started twice under one
// instance name): the name is judged, the file is identified by device and
// inode, and a name that leads to another file by now is left alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zynb/zynbSHMDB.h"
#include "zynb/zynbStr.h"
#include "zynbShmOps.h"

namespace {

// `text` as one word for /bin/sh.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

// Creates the key file, or empties an existing one, and keeps it open. A
// link planted at its name is never followed, and only a regular file of a
// single name that this user owns is emptied (through its descriptor, once
// it is known to be ours), so nobody else's file is cut short in our place.
// A missing file is made anew (O_EXCL). Non-blocking, so that a FIFO planted
// there cannot hold the open.
int zynbSHMDB::OpenKeyFile_(const std::string& path, int mode, bool& made) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  keyFd_ = open(path.c_str(), kFlags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  made = keyFd_ >= 0;
  if (keyFd_ < 0 && errno == EEXIST) keyFd_ = open(path.c_str(), kFlags);
  if (keyFd_ < 0) {
    Fail_(errno == ELOOP ? "invalid key - " + path + " is a symbolic link" : zynb_shm::ErrnoText("invalid key"));
    return -1;
  }
  struct stat st {};
  const bool ours = fstat(keyFd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
  if (!ours || ftruncate(keyFd_, 0) != 0) {
    Fail_(ours ? zynb_shm::ErrnoText("invalid key")
               : "invalid key - " + path + " is not a regular file of this user with a single name");
    close(keyFd_);
    keyFd_ = -1;
    return -1;
  }
  keyPath_ = path;
  keyFileOwned_ = true;
  keyDev_ = st.st_dev;
  keyIno_ = st.st_ino;
  return 0;
}

// The old file is unlinked while still held open: the file system cannot
// hand its inode (and with it the taken key) to the new file.
int zynbSHMDB::ReplaceKeyFile_(int mode, std::vector<int>& givenUp) {
  if (KeyFileStillOurs_()) unlink(keyPath_.c_str());
  givenUp.push_back(keyFd_);
  keyFd_ = -1;
  keyFileOwned_ = false;
  const std::string path = keyPath_;
  bool made = false;
  return OpenKeyFile_(path, mode, made);
}

bool zynbSHMDB::KeyFileStillOurs_() const {
  struct stat st {};
  return keyFileOwned_ && lstat(keyPath_.c_str(), &st) == 0 && st.st_dev == keyDev_ && st.st_ino == keyIno_;
}

void zynbSHMDB::DropKeyFile_() {
  if (KeyFileStillOurs_()) unlink(keyPath_.c_str());
  if (keyFd_ >= 0) close(keyFd_);
  keyFd_ = -1;
  keyFileOwned_ = false;
}

void zynbSHMDB::Note_(const std::string& text) { keyNote_ += (keyNote_.empty() ? "" : "; ") + text; }

std::vector<std::string> zynbSHMDB::CleanupCommands() const {
  std::vector<std::string> commands;
  if (!owner_) return commands;
  if (shmId_ >= 0) commands.push_back(zynbFmt("ipcrm -m %d", shmId_));
  if (semId_ >= 0) commands.push_back(zynbFmt("ipcrm -s %d", semId_));
  if (keyFileOwned_) {
    const std::string path = ShellWord(keyPath_);
    commands.push_back(zynbFmt("[ \"$(stat -c %%d:%%i -- %s 2>/dev/null)\" = %llu:%llu ] && rm -f -- %s",
                               path.c_str(), static_cast<unsigned long long>(keyDev_),
                               static_cast<unsigned long long>(keyIno_), path.c_str()));
  }
  return commands;
}

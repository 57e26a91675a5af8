// The key file of a shared-memory record (zynbSHMDB.h): its names, made or
// emptied and kept open by the owner, replaced by a new file when its key
// is taken, checked again for a name taken from it, and deleted - by the
// owner or by the reaper's clean-up - only while its name still leads to
// the file this object made.
//
// The key files lie in a folder every local user may write in, and two
// owners of one name may meet there (a server started twice under one
// instance name): the name is judged, the file is identified by device and
// inode, and a name that leads to another file by now is left alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbSHMDB.h"
#include "zynb/zynbShmAtKey.h"
#include "zynb/zynbStr.h"
#include "zynbShmOps.h"
#include "zynbShmdbNames.h"

std::string zynb_shmdb::PublicKeyFile(const std::string& prefix, const std::string& name) {
  return zynbFmt("/tmp/%s_%s", prefix.c_str(), name.c_str());
}

std::vector<std::string> zynb_shmdb::PrivateKeyFiles(const std::string& prefix, const std::string& name, uid_t uid,
                                                     int alternatives) {
  const auto user = static_cast<unsigned>(uid);
  std::vector<std::string> names{zynbFmt("/tmp/%s_%u_%s", prefix.c_str(), user, name.c_str())};
  for (int n = 1; n <= alternatives; ++n)
    names.push_back(zynbFmt("/tmp/%s_%u.%d_%s", prefix.c_str(), user, n, name.c_str()));
  return names;
}

// A name that cannot be looked at is counted as taken: whatever hides
// there must not let a user fall back to a record somebody else chose.
zynbSHMDB::NameAt zynbSHMDB::JudgeName(const std::string& path, uid_t uid, const struct stat* seen) {
  struct stat st {};
  if (seen != nullptr) {
    st = *seen;
  } else if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {NameState::kAbsent, ""};
    return {NameState::kSquat, zynbFmt("%s: %s", path.c_str(), std::strerror(errno))};
  }
  std::string why = zynbOwnFileRefusal(path, st);
  if (why.empty() && st.st_uid != uid)
    why = path + " belongs to another user (" + zynbIpcOwnerText(st.st_uid, st.st_mode) + ")";
  return {why.empty() ? NameState::kOurs : NameState::kSquat, why};
}

std::vector<std::string> zynbSHMDB::OwnKeyFiles(const std::string& prefix, const std::string& name, uid_t uid) {
  if (zynb_shmdb::IsPublicName(name)) return {zynb_shmdb::PublicKeyFile(prefix, name)};
  return zynb_shmdb::PrivateKeyFiles(prefix, name, uid, kAlternativeNames);
}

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
int zynbSHMDB::OpenKeyFile_(const std::string& path, int mode, bool& made, std::string& why) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  keyFd_ = open(path.c_str(), kFlags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  made = keyFd_ >= 0;
  if (keyFd_ < 0 && errno == EEXIST) keyFd_ = open(path.c_str(), kFlags);
  struct stat st {};
  if (keyFd_ < 0) {
    // Another user's file that this user may not open (the usual case:
    // their key file is private to them) is described from its name.
    const int err = errno;
    const NameAt at = JudgeName(path, geteuid());
    if (at.state == NameState::kSquat) {
      why = at.why;
      return 1;
    }
    why = at.state == NameState::kAbsent ? std::strerror(err) : zynbFmt("%s: %s", path.c_str(), std::strerror(err));
    return at.state == NameState::kAbsent ? -1 : 1;
  }
  if (fstat(keyFd_, &st) != 0) {
    why = std::strerror(errno);
    close(keyFd_);
    keyFd_ = -1;
    return -1;
  }
  why = JudgeName(path, geteuid(), &st).why;
  if (!why.empty() || ftruncate(keyFd_, 0) != 0) {
    const bool taken = !why.empty();
    if (!taken) why = std::strerror(errno);
    close(keyFd_);
    keyFd_ = -1;
    return taken ? 1 : -1;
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
  std::string why;
  if (OpenKeyFile_(path, mode, made, why) == 0) return 0;
  Fail_("invalid key - " + why);
  return -1;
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

// A key file name taken from the record is seen only here: no user finds
// the record any more (they refuse what stands at the name), so it is made
// anew - with a new key file, hence at a new key - and the old objects,
// which only this owner made, go. A name that leads to a file of this user
// belongs to a newer owner of the record (a server started again under the
// same name), which users are meant to find: it is left as it is.
int zynbSHMDB::Recheck() {
  if (!ok_ || !owner_ || KeyFileStillOurs_()) return 0;
  std::string lost;
  switch (JudgeName(keyPath_, geteuid()).state) {
    case NameState::kAbsent:
      lost = "key file " + keyPath_ + " removed";
      break;
    case NameState::kSquat:
      lost = "key file " + keyPath_ + " replaced";
      break;
    case NameState::kOurs:
      return 0;
  }
  std::vector<unsigned char> content(size_);
  if (Lock() != 0) {
    keyNote_ = lost;
    return -1;
  }
  std::memcpy(content.data(), data_, size_);
  Unlock();
  // The old key file stays open until the new one is made, so that the new
  // one cannot get its inode, and with it the old key, back.
  zynbSHMDB again(prefix_.c_str(), name_.c_str(), content.data(), size_);
  if (!again.Valid()) {
    keyNote_ = lost + (again.KeyNote().empty() ? "" : "; " + again.KeyNote());
    errText_ = again.ErrText();
    return -1;
  }
  Swap_(again);  // `again` now holds the old record: it removes its objects, and no file
  // The new record's note names what stands at the names it passed over
  // and where it stands.
  keyNote_ = lost + "; " +
             (keyNote_.empty() ? zynbFmt("the record stands at key %#x of a new key file", static_cast<unsigned>(key_))
                               : keyNote_);
  return 1;
}

void zynbSHMDB::Swap_(zynbSHMDB& other) noexcept {
  std::swap(prefix_, other.prefix_);
  std::swap(name_, other.name_);
  std::swap(data_, other.data_);
  std::swap(errText_, other.errText_);
  std::swap(ok_, other.ok_);
  std::swap(keyPath_, other.keyPath_);
  std::swap(key_, other.key_);
  std::swap(keyFileOwned_, other.keyFileOwned_);
  std::swap(keyDev_, other.keyDev_);
  std::swap(keyIno_, other.keyIno_);
  std::swap(keyFd_, other.keyFd_);
  std::swap(keyNote_, other.keyNote_);
  std::swap(shmId_, other.shmId_);
  std::swap(size_, other.size_);
  std::swap(semId_, other.semId_);
  std::swap(owner_, other.owner_);
  std::swap(locked_, other.locked_);
}

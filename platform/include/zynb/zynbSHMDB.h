// A small fixed-size record in System V shared memory, published under a
// prefix and a name with one semaphore as its lock, so that other processes
// of the same user find it.
//
// Key files: "/tmp/<prefix>_<uid>_<name>" (private, mode 0600); names that
// begin with "pub_" use "/tmp/<prefix>_<name>" (mode 0666). The key is the
// ftok key of the key file (project id 31): it keeps only 16 bits of the
// file's inode, so on a shared machine something else may stand at it by
// chance.
//
// The uid in a private name is the authority: only a regular file of one
// name owned by that user is a key file there, and only a segment and a set
// made and owned by that user are a record at its key. /tmp is sticky, so
// whatever another user put at the name - their file, a link, a FIFO - can
// be neither removed nor used. The owner then passes the name over and
// takes the next of its alternatives "/tmp/<prefix>_<uid>.<n>_<name>"
// (n = 1..kAlternativeNames; the "." after the uid keeps them apart from
// every other record's name), and KeyNote() names what stood there and
// where the record stands instead (OwnKeyFiles()).
//
// Attaching tries this user's names in that order and takes the first
// whose key file and record are both this user's; a name that leads to
// anything else is passed over, never used. Only when nothing at all
// stands at any of them, "/tmp/<prefix>_<name>" (for "pub_" names) and
// "/tmp/<prefix>_pub_<name>" are tried, whose record is their key file
// owner's: a key file of this user there means that the record is this
// user's own (not published yet, or gone), and anything else there is a
// squat (JudgeName()) - another user who takes this user's names can as
// well publish a public record of their choosing, so the attach fails with
// the squat's reason instead. For a "pub_" name, whose record stands at
// the public name, a squat at a private name is only passed over.
//
// The owner creates the record from data and removes segment, semaphore and
// key file when destroyed; other users attach and only detach.
//
// What the owner finds at its key (zynbShmAtKey.h):
// - nothing: the record is made there;
// - a record left behind by a previous owner of this user (owned and made
//   by this user, one semaphore that nobody holds, a segment of this
//   record's size with no process attached whose creator is gone - a
//   server killed before its clean-up ran): it is removed and replaced;
// - anything else - another user's object, another shape, a live record of
//   another object or another owner of this name: it is never touched. The
//   key moves instead: the key file (this object's own) is replaced by a new
//   file, which has another inode and so another key, and the record is made
//   there; KeyNote() says why. After kKeyFileTries keys that were all taken
//   the creation fails: "key <key> of <path> taken - <what stands there>",
//   naming owner, uid, mode and size.
// Users find the record through the key file as before, whatever key it
// gave. The owner deletes the key file when destroyed only while its name
// still leads to the file this object made, so a newer owner's file stays;
// Recheck() publishes the record again when the name has been taken from it.
//
// An attaching user takes only a record of the key file's owner (segment
// and set made by that user, one semaphore); anything else at the key is
// refused ("cannot access shared memory - key <key> of <path> holds <what>"),
// never locked or read. A key file the user had to make itself names no
// published record: nothing at its key is looked at.
#pragma once

#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class zynbSHMDB {
 public:
  // Keys an owner tries before it gives up (its first key file and the
  // files that replace it).
  static constexpr int kKeyFileTries = 8;
  // Names after the first one where a private record may stand.
  static constexpr int kAlternativeNames = 4;

  // The key file names of user `uid` for the record `name` under `prefix`,
  // in the order the owner takes them and users look for them: for a
  // private name "/tmp/<prefix>_<uid>_<name>", then its alternatives
  // "/tmp/<prefix>_<uid>.<n>_<name>"; for a "pub_" name only
  // "/tmp/<prefix>_<name>".
  static std::vector<std::string> OwnKeyFiles(const std::string& prefix, const std::string& name, uid_t uid);

  // What stands at `path`, a key file name of user `uid`: nothing; a key
  // file of that user (a regular file of one name that it owns); or anything
  // else, a squat - another user's file, a link, a FIFO, a folder - which
  // can be neither used nor removed. `why` names a squat: "<path> is a
  // symbolic link", "<path> is not a regular file", "<path> has another
  // name (hard link)", "<path> belongs to another user (owner <name>, uid
  // <uid>, mode <mode>)", or "<path>: <reason>" when the name cannot be
  // looked at. With `seen` (fstat of what an open at the name gave) that
  // node is judged, else the name (lstat). Owners and users ask this alone.
  enum class NameState { kAbsent, kOurs, kSquat };
  struct NameAt {
    NameState state = NameState::kAbsent;
    std::string why;
  };
  static NameAt JudgeName(const std::string& path, uid_t uid, const struct stat* seen = nullptr);

  // With `data` creates the record and copies `size` bytes into it; without
  // it attaches to an existing record of that size. Valid() tells the result,
  // ErrText() the reason.
  zynbSHMDB(const char* prefix, const char* name, const void* data, size_t size);
  virtual ~zynbSHMDB();
  zynbSHMDB(const zynbSHMDB&) = delete;
  zynbSHMDB& operator=(const zynbSHMDB&) = delete;

  bool Valid() const { return ok_; }
  const std::string& ErrText() const { return errText_; }
  int ShmId() const { return shmId_; }
  int SemId() const { return semId_; }
  int Key() const { return key_; }
  bool Owner() const { return owner_; }
  size_t Size() const { return size_; }
  void* Data() const { return data_; }
  // The key file this object created (empty when it created none).
  const std::string& KeyFile() const { return keyFileOwned_ ? keyPath_ : empty_; }
  const std::string& KeyPath() const { return keyPath_; }
  // What the owner found at its keys, for the log: each key given up with
  // what stood there, and a record left behind that it removed; empty when
  // its first key was free.
  const std::string& KeyNote() const { return keyNote_; }

  // Shell commands that remove what this owner made, for a reaper that runs
  // them after this process died: segment and set by their ids, and the key
  // file only while its name still leads to the file this object made.
  std::vector<std::string> CleanupCommands() const;

  // For an owner: looks whether the name of its key file still leads to the
  // file it made. When the name leads to nothing, or to anything that is
  // not a key file of this user (another user's file renamed over it), the
  // record is made again with its present content under the first name it
  // may take (as at its creation) and the old segment and set are removed;
  // a file of this user that took the name (a newer owner of the record) is
  // left alone. 0: nothing changed; 1: published again, KeyNote() says what
  // stood at the name and where the record stands now, CleanupCommands()
  // name the new objects; -1: it could not be made again (ErrText(); the
  // record stays where it was, which no user finds by its name).
  int Recheck();

  // Takes / releases the record's lock (semaphore with undo, so a holder's
  // death frees it). 0, or -1 with the reason. A semaphore set that has been
  // removed makes the lock invalid for good ("invalid semaphore", SemId() -1).
  int Lock();
  int Unlock();

 protected:
  // Sets the error text: a subclass writes its reasons where ErrText()
  // reads them, the record's own among them.
  void SetErrText(std::string_view text) { errText_ = text; }

 private:
  void Create_(const void* data, size_t size);
  // Makes segment and set at key_ and fills the record: 0, 1 when another
  // process made an object at the key meanwhile (nothing made), -1 failed.
  int MakeRecord_(const void* data, size_t size);
  void Attach_(size_t size);
  // What attaching found at one key file name.
  enum class Found { kRecord, kNothing, kRefused, kSquat, kNoRecord };
  // Looks for the record at the key file `path`: kRecord (attached), or
  // why not, with the reason in `why`. With `owner` the key file must be
  // that user's (kSquat when anything else stands there); the record must
  // be its key file owner's.
  Found AttachAt_(const std::string& path, const uid_t* owner, size_t size, std::string& why);
  // Creates the key file, or opens and empties an existing one of this
  // user, and keeps it open: 0 (`made` tells which); 1 when something else
  // stands at the name (`why` names it: another user's file, a link, ...);
  // -1 on any other failure (`why`).
  int OpenKeyFile_(const std::string& path, int mode, bool& made, std::string& why);
  // Gives up the key file for a new one at the same name (a new inode):
  // the old descriptor goes to `givenUp`, held open until the key is
  // chosen so that no file made meanwhile gets its inode back. 0 or -1.
  int ReplaceKeyFile_(int mode, std::vector<int>& givenUp);
  // True while keyPath_ names the key file this object made.
  bool KeyFileStillOurs_() const;
  // A failed creation takes its key file with it.
  void DropKeyFile_();
  void Note_(const std::string& text);
  void Fail_(const std::string& text);
  // Exchanges every field with `other`: the record and its key file move
  // between the two objects.
  void Swap_(zynbSHMDB& other) noexcept;

  std::string prefix_;
  std::string name_;

  void* data_ = nullptr;
  std::string errText_;
  bool ok_ = false;
  std::string keyPath_;
  int key_ = -1;
  bool keyFileOwned_ = false;
  dev_t keyDev_ = 0;  // the key file this object made
  ino_t keyIno_ = 0;
  int keyFd_ = -1;
  std::string keyNote_;
  int shmId_ = -1;
  size_t size_ = 0;
  int semId_ = -1;
  bool owner_ = false;
  bool locked_ = false;
  static inline const std::string empty_;
};

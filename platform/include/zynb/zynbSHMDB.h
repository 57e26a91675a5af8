// A small fixed-size record in System V shared memory, published under a
// prefix and a name with one semaphore as its lock, so that other processes
// of the same user find it.
//
// Key files: "/tmp/<prefix>_<uid>_<name>" (private, mode 0600); names that
// begin with "pub_" use "/tmp/<prefix>_<name>" (mode 0666). Attaching tries
// those two and then "/tmp/<prefix>_pub_<name>".
//
// The owner creates the record from data (replacing a stale record under the
// same key) and removes segment, semaphore and key file when destroyed; other
// users attach and only detach.
#pragma once

#include <sys/sem.h>

#include <cstddef>
#include <string>
#include <string_view>

class zynbSHMDB {
 public:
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
  void Create_(const char* prefix, const char* name, const void* data, size_t size);
  void Attach_(const char* prefix, const char* name, size_t size);
  int OpenKeyFile_(const std::string& path, int mode);
  void Fail_(const std::string& text);

  void* data_ = nullptr;
  std::string errText_;
  bool ok_ = false;
  std::string keyPath_;
  int key_ = -1;
  bool keyFileOwned_ = false;
  int keyFd_ = -1;
  int shmId_ = -1;
  size_t size_ = 0;
  int semId_ = -1;
  bool owner_ = false;
  bool locked_ = false;
  static inline const std::string empty_;
};

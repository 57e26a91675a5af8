// The merge list: the queue of exposure list files that wait to be merged
// or are being merged, with the state of each, and its persistent form, the
// merge log.
//
// The list is a chain of entries that always ends with one end marker (an
// entry with an empty name, status 0 and merger -1); after construction or
// Clear() the marker is the only node. Add() turns the marker into a normal
// entry and appends a fresh marker, so pointers to existing entries stay
// valid until those entries are deleted.
//
// Merge status codes: 1 pending, 2 active (started by the server), other
// values up to 127 running, 128 completed, 256 failed, 512 aborted.
//
// Merge log: four lines per named entry, in list order: name, message,
// exposure id, "<status> <merger>". A list without named entries leaves no
// file.
//
// The list is used on the server's main-loop thread only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// One entry. An entry owns the entries after it: destroying an entry
// destroys the rest of the chain (iteratively, so that a long chain cannot
// exhaust the stack).
struct zyndcs_mfile_t {
  static constexpr size_t kMaxName = 255;
  static constexpr size_t kMaxMessage = 255;
  static constexpr size_t kMaxExpId = 63;

  std::string name;     // path of the exposure list file; empty only in the end marker
  std::string message;  // last message of the merge (failure reason, "aborted", ...)
  int status = 0;       // merge status; 0 in the end marker
  int merger = -1;      // merger 1..4 working on it; -1 = none
  std::string expId;    // exposure id of the exposure that produced the list
  // The merge process this server started for the entry; 0 = none known
  // (not kept in the merge log, not copied).
  int pid = 0;
  std::unique_ptr<zyndcs_mfile_t> next;  // null only at the end marker
  zyndcs_mfile_t* prev = nullptr;        // null at the head

  zyndcs_mfile_t() = default;
  ~zyndcs_mfile_t();
  zyndcs_mfile_t(const zyndcs_mfile_t&) = delete;
  zyndcs_mfile_t& operator=(const zyndcs_mfile_t&) = delete;
};

class zyndcsMRGLIST {
 public:
  zyndcsMRGLIST();
  zyndcsMRGLIST(const zyndcsMRGLIST& other);
  zyndcsMRGLIST& operator=(const zyndcsMRGLIST& other);
  virtual ~zyndcsMRGLIST();

  // Number of entries without the end marker.
  int Count() const { return count_; }
  const std::string& BackupFile() const { return backupFile_; }

  // The end marker takes `name` (cut to 255 characters) and status 1 and
  // becomes a normal entry; a new end marker is appended. Returns that entry.
  zyndcs_mfile_t* Add(const std::string& name);
  // Unlinks and destroys only `entry` (not the end marker, not null).
  void Delete(zyndcs_mfile_t* entry);
  // Destroys every entry; the list starts again with a fresh end marker.
  void Clear();
  // The head (the end marker when the list is empty).
  zyndcs_mfile_t* First() const { return head_.get(); }
  // First entry with a name and status 1; null when none.
  zyndcs_mfile_t* GetNext() const;
  // First entry with a name worked on by merger `merger`; null when none.
  zyndcs_mfile_t* Get(int merger) const;
  // First entry named `name`; null when none.
  zyndcs_mfile_t* Get(const std::string& name) const;

  // Appends the records of the merge log `file` and remembers its path;
  // reading stops at a record that is incomplete or damaged (a fourth line
  // without two numbers, a NUL byte).
  // The log is read only when it is a regular file with a single name: it
  // is opened without following a link and without waiting, so that a
  // FIFO, a link, a directory or a second name of another file at its name
  // (anyone who can write in the data directory can put one there) fails
  // at once, names the path ("<file> is a symbolic link", "<file> is not a
  // regular file", "<file> has another name (hard link)"), is left
  // untouched and is not remembered: no log is kept then.
  // A log that does not exist is fine when one could be created there (the
  // probe is created exclusively and removed again); a log that exists but
  // cannot be read fails with the system's text and is left untouched.
  // Texts: "missing filename (NULL)", "missing filename", the refusals
  // above, system text. 0, or -1 with `err` (when given).
  int Backup(const char* file, std::string* err);
  // Writes the merge log to `file`, or to the remembered path when `file`
  // is null; without named entries the file is removed. 0, or -1 with
  // `err` ("missing filename" or the system's text); the list is unchanged.
  int Export(const char* file, std::string* err);
  int Export() { return Export(nullptr, nullptr); }

  // Counts the named entries by status (1 pending; 2, 4, 8, 16 active; 256
  // failed; 512 aborted; others in no counter) and, with `out`, prints the
  // failed and aborted entries and then the four counts.
  void Statistics(int* pending, int* active, int* aborted, int* failed, std::FILE* out) const;
  void Statistics(std::FILE* out) const;

 private:
  void CopyFrom_(const zyndcsMRGLIST& other);

  int count_ = 0;
  zyndcs_mfile_t* tail_ = nullptr;          // the end marker
  std::unique_ptr<zyndcs_mfile_t> head_;  // owns the chain
  std::string backupFile_;
};

// Fails a test whose server leaves a System V object or a key file behind.
//
// The guard lists, when it is made, the shared-memory segments and
// semaphore sets of this host and the files under /tmp and /dev/shm; when it
// ends it lists them again and fails the test for every object that came
// since and is still there, when it is this process's: a segment this
// process created (its creator pid), a semaphore set this process last
// operated on or set (the pid of some semaphore of the set), or a file whose
// name holds one of the given name parts (the instance names of the test's
// servers, whose key files carry them). Objects of other processes (tests
// that run beside this one) are not looked at. What it finds is removed, so
// one leaking test does not fill the host's tables for the next.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class zynbIpcLeakCheck {
 public:
  // `nameParts`: texts whose presence in a new file's name makes it this
  // test's (empty: no file is checked).
  explicit zynbIpcLeakCheck(std::vector<std::string> nameParts = {}) : parts_(std::move(nameParts)) {
    shmBefore_ = Ids("/proc/sysvipc/shm");
    semBefore_ = Ids("/proc/sysvipc/sem");
    filesBefore_ = Files();
  }
  ~zynbIpcLeakCheck() {
    const std::vector<std::string> left = Left(true);
    EXPECT_TRUE(left.empty()) << "left behind by this test's servers:\n" << Join(left);
  }
  zynbIpcLeakCheck(const zynbIpcLeakCheck&) = delete;
  zynbIpcLeakCheck& operator=(const zynbIpcLeakCheck&) = delete;

  void AddNamePart(const std::string& part) { parts_.push_back(part); }

  // What this process made since the guard was made and did not remove,
  // one description per object; with `remove` each is removed as well.
  std::vector<std::string> Left(bool remove = false) const {
    std::vector<std::string> left;
    const int self = static_cast<int>(::getpid());
    for (const Row& row : Rows("/proc/sysvipc/shm")) {
      // key shmid perms size cpid ...
      if (row.size() < 5 || shmBefore_.count(row[1]) != 0 || std::stoi(row[4]) != self) continue;
      left.push_back("shared memory " + row[1] + " (key " + row[0] + ", " + row[3] + " bytes)");
      if (remove) ::shmctl(std::stoi(row[1]), IPC_RMID, nullptr);
    }
    for (const Row& row : Rows("/proc/sysvipc/sem")) {
      // key semid perms nsems ...
      if (row.size() < 4 || semBefore_.count(row[1]) != 0) continue;
      const int id = std::stoi(row[1]);
      bool ours = false;
      for (int n = 0; n < std::stoi(row[3]) && !ours; ++n) ours = ::semctl(id, n, GETPID) == self;
      if (!ours) continue;
      left.push_back("semaphore set " + row[1] + " (key " + row[0] + ", " + row[3] + " semaphores)");
      if (remove) ::semctl(id, 0, IPC_RMID);
    }
    for (const std::string& file : Files()) {
      if (filesBefore_.count(file) != 0 || !Named(file)) continue;
      left.push_back("file " + file);
      if (remove) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      }
    }
    return left;
  }

 private:
  using Row = std::vector<std::string>;

  static std::vector<Row> Rows(const char* table) {
    std::vector<Row> rows;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Row row;
      for (std::string w; words >> w;) row.push_back(w);
      if (!row.empty()) rows.push_back(row);
    }
    return rows;
  }

  static std::set<std::string> Ids(const char* table) {
    std::set<std::string> ids;
    for (const Row& row : Rows(table))
      if (row.size() > 1) ids.insert(row[1]);
    return ids;
  }

  static std::set<std::string> Files() {
    std::set<std::string> files;
    for (const char* dir : {"/tmp", "/dev/shm"}) {
      std::error_code error;
      for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        files.insert(it->path().string());
    }
    return files;
  }

  bool Named(const std::string& file) const {
    const std::string name = std::filesystem::path(file).filename().string();
    for (const std::string& part : parts_)
      if (!part.empty() && name.find(part) != std::string::npos) return true;
    return false;
  }

  static std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
  }

  std::vector<std::string> parts_;
  std::set<std::string> shmBefore_;
  std::set<std::string> semBefore_;
  std::set<std::string> filesBefore_;
};

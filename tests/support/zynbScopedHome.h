// HOME pointed at a private temporary directory for the lifetime of the guard,
// for tests that start a server: its merger-event relay makes four merger
// slots whose IPC keys derive from HOME (ftok(HOME, 110..113)), so each guard
// gets keys no other test uses. The directory is one at whose keys nothing of
// any user stands when it is made (zynbKeyFreeDir.h). At the end the guard
// waits for the relay and merge processes of this user that run with this HOME
// to end (the server stops its relay when it is destroyed; merge processes end
// by themselves; one that stays is killed and the test fails), removes the
// slots that stand at the four keys, restores HOME and removes the directory.
// A shell that is still to become the relay counts as the relay. Another
// program's object at a slot's key (keys keep 16 bits of an inode, so another
// user's may stand there by chance) is no slot: it stays, and another user's
// process is never looked at.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zynbIpcAtKey.h"
#include "zynbKeyFreeDir.h"

class zynbScopedHome {
 public:
  static constexpr int kFirstProject = 110;
  static constexpr int kSlots = 4;
  static constexpr size_t kSlotBytes = 664;  // a slot's segment

  zynbScopedHome() {
    std::string error;
    dir_ = zynbMakeKeyFreeDir((std::filesystem::temp_directory_path() / "zynbHome.XXXXXX").string(), error);
    EXPECT_FALSE(dir_.empty()) << "cannot create a temporary HOME: " << error;
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (!dir_.empty()) ::setenv("HOME", dir_.c_str(), 1);
  }
  ~zynbScopedHome() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
    if (dir_.empty()) return;
    const std::vector<int> left = EndMergerProcesses();
    EXPECT_TRUE(left.empty()) << left.size() << " merger process(es) left running with HOME=" << dir_;
    RemoveSlots();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  zynbScopedHome(const zynbScopedHome&) = delete;
  zynbScopedHome& operator=(const zynbScopedHome&) = delete;

  const std::string& Dir() const { return dir_; }

  // The IPC key of slot `index` (0..3) under this HOME.
  key_t SlotKey(int index) const { return ::ftok(dir_.c_str(), (index + kFirstProject) & 255); }

  // Removes the segment and the semaphore set of every slot standing at
  // the keys (a slot's size, this user's, the segment naming the set).
  void RemoveSlots() const {
    for (int i = 0; i < kSlots; ++i) {
      const key_t key = SlotKey(i);
      if (key != -1) zynbIpcRemove(zynbIpcPairAt(key, kSlotBytes, 1));
    }
  }

  // The relay and merge processes of this user whose environment holds this HOME.
  std::vector<int> MergerProcesses() const {
    std::vector<int> found;
    const std::string wanted = "HOME=" + dir_;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
      struct stat owner {};
      if (::fstatat(::dirfd(proc), entry->d_name, &owner, 0) != 0 || owner.st_uid != ::getuid()) continue;
      const std::vector<std::string> cmd = NulWords("/proc/" + std::string(entry->d_name) + "/cmdline");
      if (cmd.empty()) continue;
      if (!IsMergerCommand(cmd)) continue;
      for (const std::string& word : NulWords("/proc/" + std::string(entry->d_name) + "/environ"))
        if (word == wanted) found.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return found;
  }

 private:
  static std::vector<std::string> NulWords(const std::string& path) {
    // Plain reads: a process that ends while it is read makes read(2) fail
    // with ESRCH, which a stream buffer would throw from.
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<char> buffer(4096);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), static_cast<size_t>(n));
    ::close(fd);
    std::vector<std::string> words;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\0', start);
      if (end == std::string::npos) end = text.size();
      words.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return words;
  }

  static bool IsMergerProgram(const std::string& path) {
    const std::string program = std::filesystem::path(path).filename().string();
    return program == "zyndcsMergeEvt" || program == "zyndcsMerge";
  }

  // A merger program, or a shell that runs one: "sh -c '... zyndcsMergeEvt
  // ...'" before its exec, or a script of that name.
  static bool IsMergerCommand(const std::vector<std::string>& cmd) {
    if (IsMergerProgram(cmd[0])) return true;
    const std::string shell = std::filesystem::path(cmd[0]).filename().string();
    if ((shell != "sh" && shell != "dash" && shell != "bash") || cmd.size() < 2) return false;
    if (cmd[1] == "-c") return cmd.size() > 2 && cmd[2].find("zyndcsMerge") != std::string::npos;
    return IsMergerProgram(cmd[1]);
  }

  // Waits for processes that end by themselves (a merge process, a relay
  // in its sanitizer's exit check): on a loaded host that takes seconds.
  // Then kills and returns the ones that stay.
  std::vector<int> EndMergerProcesses() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<int> left = MergerProcesses();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = MergerProcesses();
    }
    for (const int pid : left) ::kill(pid, SIGKILL);
    return left;
  }

  std::string dir_;
  std::optional<std::string> old_;
};

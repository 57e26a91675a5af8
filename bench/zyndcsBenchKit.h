// What the storage benchmarks share: a scratch directory on tmpfs, the
// frame numbers of stored files (read from their headers) and the gaps
// between them, and the server program on the demo system driven over its
// command port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zyndcs_bench {

namespace fs = std::filesystem;

// Removes the files of a directory.
inline void ClearDir(const std::string& path) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored)) fs::remove(entry.path(), ignored);
}

// A directory on tmpfs (else $TMPDIR or /tmp), removed at the end.
class TmpfsDir {
 public:
  TmpfsDir() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(tmp != nullptr ? tmp : "/tmp");
    std::string pattern = (root / "zynbenchXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TmpfsDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  TmpfsDir(const TmpfsDir&) = delete;
  TmpfsDir& operator=(const TmpfsDir&) = delete;
  void Clear() const { ClearDir(path); }
  std::string path;
};

// The value text of header card `key` (HIERARCH keys with blanks, as
// "HIERARCH DET FRAM NO") of a FITS file, read from its header blocks only;
// empty when the file has no such card.
inline std::string CardValue(const std::string& file, const std::string& key) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 80> card{};
  const std::string prefix = key + " ";
  while (in.read(card.data(), card.size())) {
    const std::string text(card.data(), card.size());
    if (text.compare(0, 8, "END     ") == 0) break;
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t eq = text.find('=', prefix.size() - 1);
    if (eq == std::string::npos) continue;
    const size_t end = text.find('/', eq);
    return text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  }
  return {};
}

// Frame numbers missing from `files`, counted per frame type (DET.FRAM.TYPE)
// between the first and the last number of the type.
inline long Gaps(const std::vector<std::string>& files) {
  std::map<std::string, std::vector<long>> numbers;
  for (const std::string& file : files) {
    const std::string number = CardValue(file, "HIERARCH DET FRAM NO");
    if (number.empty()) continue;
    numbers[CardValue(file, "HIERARCH DET FRAM TYPE")].push_back(std::atol(number.c_str()));
  }
  long gaps = 0;
  for (auto& [type, list] : numbers) {
    std::sort(list.begin(), list.end());
    gaps += list.back() - list.front() + 1 - static_cast<long>(list.size());
  }
  return gaps;
}

// Reads one reply frame ("+" or "-", a decimal byte count, a line end, the
// text) from `fd` within `ms`; false on a time-out, a closed link or a bad frame.
inline bool ReadFrame(int fd, bool& ok, std::string& text, int ms) {
  std::string head;
  auto readByte = [&](char& c) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    return ::read(fd, &c, 1) == 1;
  };
  char c = 0;
  if (!readByte(c) || (c != '+' && c != '-')) return false;
  ok = c == '+';
  while (readByte(c) && c != '\n') head += c;
  if (c != '\n' || head.empty()) return false;
  const size_t n = std::strtoul(head.c_str(), nullptr, 10);
  text.clear();
  while (text.size() < n && readByte(c)) text += c;
  return text.size() == n;
}

// The server program (`bin`/zyndcs) on the demo system of the directory
// `config`, ended (SIGTERM, then SIGKILL) with the object; its data root is
// `dataRoot`.
class ServerProcess {
 public:
  ServerProcess(const std::string& bin, const std::string& config, const std::string& dataRoot) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string program = bin + "/zyndcs";
    const std::string fdText = std::to_string(fds[1]);
    const std::string inst = "bench" + std::to_string(::getpid());
    const std::string cfg = config + "/zyndcsDemo.cfg";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::setenv("ZYN_LISTEN", "127.0.0.1", 1);
      ::setenv("DATAROOT", dataRoot.c_str(), 1);
      ::unsetenv("ZYN_PORT");
      ::unsetenv("INS_ROOT");
      if (::chdir(config.c_str()) != 0) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), "-pm", "0", "-fd", fdText.c_str(), "-inst", inst.c_str(), "-sim",
              "-cfg", cfg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    bool ok = false;
    std::string ports;
    if (pid_ > 0 && ReadFrame(fds[0], ok, ports, 30000) && ok) {
      port_ = std::atoi(ports.c_str());
      cmd_ = Connect(port_);
    }
    ::close(fds[0]);
  }
  ~ServerProcess() {
    if (cmd_ >= 0) ::close(cmd_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Ok() const { return cmd_ >= 0; }
  pid_t Pid() const { return pid_; }
  // The command port; a connection to it, or -1.
  int Port() const { return port_; }
  static int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  // One command; "" when it answered OK, else what went wrong.
  std::string Command(const std::string& text, std::string* reply = nullptr, int ms = 60000) {
    const std::string line = text + "\n";
    if (::send(cmd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return text + ": send failed";
    bool ok = false;
    std::string answer;
    if (!ReadFrame(cmd_, ok, answer, ms)) return text + ": no reply";
    if (reply != nullptr) *reply = answer;
    return ok ? std::string() : text + ": " + answer;
  }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
  int cmd_ = -1;
};

// A copy of the demo configuration in `root`/config whose chip is n x n pixels.
inline std::string ChipConfig(const std::string& source, const std::string& root, int n) {
  const fs::path copy = fs::path(root) / "config";
  fs::copy(fs::path(source) / "config", copy, fs::copy_options::recursive);
  const fs::path det = copy / "zyndcsDemo.det";
  std::ifstream in(det);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("DET.CHIP.NX", 0) == 0) line = "DET.CHIP.NX " + std::to_string(n);
    if (line.rfind("DET.CHIP.NY", 0) == 0) line = "DET.CHIP.NY " + std::to_string(n);
    text += line + "\n";
  }
  in.close();
  std::ofstream(det) << text;
  return copy.string();
}

}  // namespace zyndcs_bench

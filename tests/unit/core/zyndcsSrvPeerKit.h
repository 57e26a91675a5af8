// A TCP connection to a server under test on 127.0.0.1: sends command
// lines and reads ascii replies ("+" or "-", the count, LF, the text) and
// event lines. Every wait is bounded so a broken server fails the test
// instead of hanging it; no assertion depends on how long the server takes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyndcs_test {

class Peer {
 public:
  explicit Peer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Ok() const { return fd_ >= 0; }
  bool Send(const std::string& text) {
    return fd_ >= 0 && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next ascii reply: success flag and text. Nullopt when none came.
  std::optional<std::pair<bool, std::string>> Reply() {
    size_t lf;
    while ((lf = buffer_.find('\n')) == std::string::npos)
      if (!Fill_(kGuardMs)) return std::nullopt;
    const bool ok = buffer_[0] == '+';
    const size_t count = std::stoul(buffer_.substr(1, lf - 1));
    while (buffer_.size() < lf + 1 + count)
      if (!Fill_(kGuardMs)) return std::nullopt;
    std::string text = buffer_.substr(lf + 1, count);
    buffer_.erase(0, lf + 1 + count);
    return std::make_pair(ok, text);
  }

  // True when something is already waiting (or arrives at once).
  bool HasReply() { return !buffer_.empty() || Fill_(0); }

  // Event lines up to and including the first line equal to `last`.
  std::vector<std::string> LinesThrough(const std::string& last) {
    std::vector<std::string> lines;
    for (;;) {
      size_t lf;
      while ((lf = buffer_.find('\n')) == std::string::npos)
        if (!Fill_(kGuardMs)) return lines;
      lines.push_back(buffer_.substr(0, lf));
      buffer_.erase(0, lf + 1);
      if (lines.back() == last) return lines;
    }
  }

 private:
  static constexpr int kGuardMs = 60000;
  bool Fill_(int timeoutMs) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    std::array<char, 4096> chunk{};
    const ssize_t got = read(fd_, chunk.data(), chunk.size());
    if (got <= 0) return false;
    buffer_.append(chunk.data(), static_cast<size_t>(got));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace zyndcs_test

// A loopback TCP peer for the frame-source tests: it listens on 127.0.0.1
// at a system-assigned port, accepts one connection and runs a script of
// steps in its own thread (numbered frames, parts of frames, a gate that
// holds the stream until the test opens it, a close).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zynbtest {

// Word `index` of frame `frame`: every frame and position differs.
inline uint32_t Word(uint32_t frame, size_t index) { return frame * 0x10001U + static_cast<uint32_t>(index) * 7U; }

inline std::vector<uint32_t> Frame(uint32_t frame, size_t words) {
  std::vector<uint32_t> data(words);
  for (size_t i = 0; i < words; ++i) data[i] = Word(frame, i);
  return data;
}

// A peer that accepts one connection and then runs a script of steps in its
// own thread: each step gets the connected socket. Gate() makes a step that
// waits until the test calls Open().
class LoopbackPeer {
 public:
  using Step = std::function<void(int socket)>;

  LoopbackPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }

  ~LoopbackPeer() {
    OpenGate();
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
    ::close(listener_);
  }

  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

  void Run(std::vector<Step> steps) {
    thread_ = std::thread([this, steps = std::move(steps)] {
      socket_ = ::accept(listener_, nullptr, nullptr);
      ++accepted_;
      for (const Step& step : steps) step(socket_);
    });
  }

  static Step Send(uint32_t frame, size_t words, size_t fromByte = 0, size_t toByte = SIZE_MAX) {
    return [=](int socket) {
      const std::vector<uint32_t> data = Frame(frame, words);
      const char* bytes = reinterpret_cast<const char*>(data.data());
      const size_t end = std::min(toByte, words * 4);
      for (size_t sent = fromByte; sent < end;) {
        const ssize_t n = ::send(socket, bytes + sent, end - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    };
  }

  Step Gate() {
    return [this](int) {
      std::unique_lock lock(mutex_);
      gateCv_.wait(lock, [this] { return gateOpen_; });
      gateOpen_ = false;
    };
  }

  static Step Close() {
    return [](int socket) { ::shutdown(socket, SHUT_RDWR); };
  }

  void OpenGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = true;
    gateCv_.notify_all();
  }

 private:
  int listener_ = -1;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable gateCv_;
  bool gateOpen_ = false;
};

}  // namespace zynbtest

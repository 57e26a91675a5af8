// Test kit of the socket server tests: a server that records its callbacks
// and answers like a small command server, the main loop on a thread, and a
// blocking loopback client.
//
// The recording server's ascii protocol: every request is echoed as a
// success reply, except
//   "fail <text>"  answered with <text> as a failure reply,
//   "wait"         parked (ReplyLater), not answered now; the descriptor is
//                  kept in `waiting` (standard input's too), the request's
//                  id (CurrentRequest) in `waitingRequests`,
//   "answer <text>" answers every parked client with <text>, in the order
//                  they parked, then is answered "answered",
//   "answer-newest <text>" answers every parked request by its id, the one
//                  parked last first, with "<text>-<k>" (k: 1 for the one
//                  parked first), then is answered "answered",
//   "early"        answered "early" while it is being parked (an event that
//                  came at once), then parked all the same,
//   "quit"         answered "bye", then the result -6 closes the client,
//   "big"          answered with kBigReply bytes.
// Standard input's lines are answered likewise (printed), but for "wait"
// and "early". A failed read is recorded as "<gone>" (sockets) or "<eof>"
// (standard input).
// Binary requests are answered with little-endian words: a write (token 0,
// 1 <= count <= kMaxBinWords) with {0, count, sum of the data words}; a
// write with a larger count with {2}; token kBinPark is parked like "wait";
// anything else with {0, token, count}.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbSIO.h"
#include "zynb/zynbTime.h"

namespace siotest {

constexpr size_t kBigReply = 64 * 1024;
constexpr uint32_t kBinPark = 7;
constexpr const char* kGone = "<gone>";
constexpr const char* kEof = "<eof>";

// Waits until `done` holds, checking every millisecond, for conditions that
// another thread brings about. The limit only keeps a broken test from
// hanging; no test depends on how long the wait takes.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

inline void PutWord(std::string& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((word >> shift) & 0xFF);
}

inline uint32_t GetWord(std::string_view bytes, size_t index) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(bytes[index * 4 + static_cast<size_t>(i)]);
  return word;
}

// An 80-byte binary request with its data words.
inline std::string BinRequest(uint32_t token, uint32_t count, const std::vector<uint32_t>& data = {}) {
  std::string bytes;
  PutWord(bytes, 0x1000);  // address
  PutWord(bytes, token);
  PutWord(bytes, count);
  while (bytes.size() < zynbSIO::kBinRequestSize) PutWord(bytes, 0);
  for (const uint32_t word : data) PutWord(bytes, word);
  return bytes;
}

// The ascii reply frame, for texts too long to write out in a test.
inline std::string AsciiFrame(bool ok, std::string_view text) {
  std::string frame(1, ok ? '+' : '-');
  frame += std::to_string(text.size());
  frame += '\n';
  frame += text;
  return frame;
}

class RecordingServer : public zynbSIO {
 public:
  // Read and changed under Lock() while the loop runs.
  std::vector<std::string> requests;
  std::vector<std::string> verbose;
  std::vector<int> waiting;
  std::vector<uint64_t> waitingRequests;  // beside `waiting`
  std::vector<int> eventClients;
  std::vector<int> fdCallbacks;
  std::vector<size_t> requestsAtFdCallback;  // how many requests had run at each
  int mainLoopInits = 0;
  int newEventResult = 0;
  std::string eventGreeting;
  std::string stdinStopWord;  // a standard-input line answered with -1
  bool stopAtStdinEnd = false;
  std::function<int()> onTimer;

  using zynbSIO::Verbose;
  [[gnu::format(printf, 3, 4)]] void Verbose(int level, const char* format, ...) override {
    va_list args;
    va_start(args, format);
    verbose.push_back(std::to_string(level) + ":" + VFormat(format, args));
    va_end(args);
  }

  int MainLoopInit() override {
    ++mainLoopInits;
    return 0;
  }

  int ProtocolAscii(int fd) override {
    std::string request;
    if (fd == StdIn()) {
      if (StdInReadLine(request) != 0) {
        requests.push_back(kEof);
        if (stopAtStdinEnd) StopServer();
        return -1;
      }
      requests.push_back(request);
      if (request == "early") TcpWriteReply(fd, "early", 1);
      if (request == "wait") Park(fd);
      if (request == "wait" || request == "early") {
        ReplyLater(fd);
      } else {
        TcpWriteReply(fd, request, 1);
      }
      return !stdinStopWord.empty() && request == stdinStopWord ? -1 : 0;
    }
    if (TcpReadRequest(fd, request) != 0) {
      Forget(fd);
      return -6;
    }
    requests.push_back(request);
    if (request == "wait") {
      Park(fd);
      ReplyLater(fd);
      return 0;
    }
    if (request == "early") {
      TcpWriteReply(fd, "early", 1);
      ReplyLater(fd);
      return 0;
    }
    if (request.rfind("answer ", 0) == 0) {
      std::vector<int> parked;
      parked.swap(waiting);
      waitingRequests.clear();
      for (const int client : parked) TcpWriteReply(client, request.substr(7), 1);
      return TcpWriteReply(fd, "answered", 1) == 0 ? 0 : -6;
    }
    if (request.rfind("answer-newest ", 0) == 0) {
      std::vector<int> parked;
      std::vector<uint64_t> ids;
      parked.swap(waiting);
      ids.swap(waitingRequests);
      for (size_t k = parked.size(); k-- > 0;)
        TcpWriteAnswer(parked[k], ids[k], request.substr(14) + "-" + std::to_string(k + 1), 1);
      return TcpWriteReply(fd, "answered", 1) == 0 ? 0 : -6;
    }
    if (request == "quit") {
      TcpWriteReply(fd, "bye", 1);
      return -6;
    }
    int written = 0;
    if (request == "big") {
      written = TcpWriteReply(fd, std::string(kBigReply, 'b'), 1);
    } else if (request.rfind("fail ", 0) == 0) {
      written = TcpWriteReply(fd, request.substr(5), 0);
    } else {
      written = TcpWriteReply(fd, request, 1);
    }
    return written == 0 ? 0 : -6;
  }

  int ProtocolBin(int fd) override {
    std::string header(kBinRequestSize, '\0');
    if (TcpRead(fd, header.data(), header.size()) != 0) {
      Forget(fd);
      return -6;
    }
    const uint32_t token = GetWord(header, 1) & 0xFFFF;
    const uint32_t count = GetWord(header, 2);
    std::string reply;
    if (token == kBinPark && count == 0) {
      requests.push_back("bin park");
      Park(fd);
      ReplyLater(fd);
      return 0;
    }
    if (token == 0 && count > kMaxBinWords) {
      PutWord(reply, 2);
    } else if (token == 0 && count >= 1) {
      std::string data(size_t{count} * 4, '\0');
      if (TcpRead(fd, data.data(), data.size()) != 0) {
        Forget(fd);
        return -6;
      }
      uint32_t sum = 0;
      for (uint32_t i = 0; i < count; ++i) sum += GetWord(data, i);
      PutWord(reply, 0);
      PutWord(reply, count);
      PutWord(reply, sum);
    } else {
      PutWord(reply, 0);
      PutWord(reply, token);
      PutWord(reply, count);
    }
    requests.push_back("bin " + std::to_string(token) + " " + std::to_string(count));
    return TcpWrite(fd, reply.data(), reply.size()) == 0 ? 0 : -6;
  }

  int NewEventConnection(int fd) override {
    eventClients.push_back(fd);
    if (!eventGreeting.empty()) TcpWrite(fd, eventGreeting.data(), eventGreeting.size());
    return newEventResult;
  }

  int FdCB(int fd) override {
    fdCallbacks.push_back(fd);
    requestsAtFdCallback.push_back(requests.size());
    std::string bytes(256, '\0');
    if (read(fd, bytes.data(), bytes.size()) <= 0) FdDetach(fd);  // the writer is gone
    return 0;
  }

  int TimerCB() override { return onTimer ? onTimer() : 0; }

  // A copy of a record taken under the server's lock.
  template <typename T>
  T Snapshot(const T& record) {
    std::lock_guard<RecordingServer> lock(*this);
    return record;
  }
  // Runs `read` under the server's lock, as another thread must.
  template <typename F>
  auto Locked(F&& read) {
    std::lock_guard<RecordingServer> lock(*this);
    return read();
  }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  void Park(int fd) {
    waiting.push_back(fd);
    waitingRequests.push_back(CurrentRequest(fd));
  }
  // A client gone: recorded, and no longer parked (its descriptor may come
  // back as another client's).
  void Forget(int fd) {
    requests.push_back(kGone);
    for (size_t k = waiting.size(); k-- > 0;) {
      if (waiting[k] != fd) continue;
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(k));
      waitingRequests.erase(waitingRequests.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
};

// MainLoop on a thread of its own; the destructor stops and joins it.
class LoopThread {
 public:
  explicit LoopThread(zynbSIO& server) : server_(server), thread_([this] {
    result_ = server_.MainLoop();
    done_ = true;
  }) {}
  ~LoopThread() { Stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Stops the loop and returns MainLoop's result.
  int Stop() {
    if (thread_.joinable()) {
      server_.StopServer();
      thread_.join();
    }
    return result_;
  }
  // Joins a loop that something else stops; false when it does not end.
  bool Join() {
    if (!Eventually([this] { return done_.load(); })) return false;
    thread_.join();
    return true;
  }
  bool Done() const { return done_; }
  int Result() const { return result_; }
  std::thread::native_handle_type Handle() { return thread_.native_handle(); }

 private:
  zynbSIO& server_;
  std::atomic<int> result_{-99};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A blocking loopback client. Reads give up after a generous receive
// time-out, so that a broken server fails the test instead of hanging it.
class TestClient {
 public:
  explicit TestClient(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const timeval limit{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  bool Send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }

  // Exactly n bytes; fewer at the end of the stream or on the time-out.
  std::string Read(size_t n) {
    std::string bytes(n, '\0');
    size_t done = 0;
    while (done < n) {
      const ssize_t got = recv(fd_, bytes.data() + done, n - done, 0);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  }

  // The bytes up to and including `end`.
  std::string ReadUntil(char end) {
    std::string bytes;
    char c = 0;
    while (recv(fd_, &c, 1, 0) == 1) {
      bytes += c;
      if (c == end) break;
    }
    return bytes;
  }

  // One whole reply of the ascii protocol, header included.
  std::string ReadAsciiReply() {
    const std::string header = ReadUntil('\n');
    if (header.size() < 2) return header;
    return header + Read(std::stoul(header.substr(1)));
  }

  // True when the server closed the connection (after the bytes it sent).
  bool AtEnd() {
    char c = 0;
    return recv(fd_, &c, 1, 0) == 0;
  }

  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Every test binds to the loopback address only.
class SioTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ZYN_LISTEN", "127.0.0.1", 1); }
};

}  // namespace siotest

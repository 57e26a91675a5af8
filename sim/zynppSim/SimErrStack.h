// The error-stack port of the simulated process. A client that connects
// gets a greeting (int32: 1 = records follow, 0 = no error stack, and the
// connection is closed); then every record (388 bytes in host order: int32
// code, 128-byte source, 256-byte message, both NUL-terminated) waits for
// the client's int32 acknowledgement before the next one goes out. Records
// emitted while no client is connected wait for one.
//
// Threads: the sockets are the main thread's alone (Accept, Readable,
// Woken, Emit). Another thread hands a record over with Post, which wakes
// the main thread through WakeFd(), and learns from Settled when the
// client acknowledged it: a data client that cannot keep a frame reports
// it before it hands the frame over, so the server learns of it before it
// learns that the exposure ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zynppsim {

class ErrStack {
 public:
  ErrStack(bool serve, std::string source);
  ~ErrStack();
  ErrStack(const ErrStack&) = delete;
  ErrStack& operator=(const ErrStack&) = delete;

  bool Listen(int port, std::string& err);
  int Port() const { return port_; }
  int ListenFd() const { return listenFd_; }
  int ClientFd() const { return clientFd_; }
  // Readable when another thread reported a record (main loop: call Woken).
  int WakeFd() const { return wakeFd_; }
  // The listening socket is readable: take the new client (it replaces an older one).
  void Accept();
  // The client's socket is readable: an acknowledgement, or the client left.
  void Readable();
  // WakeFd() is readable: sends what other threads reported.
  void Woken();
  void Emit(std::int32_t code, const std::string& message);
  // From any thread but the main one: queues a record for the main thread
  // to send. Its number, or 0 when no client is connected (nobody reads
  // the error stack: the record is not kept for a later one).
  std::uint64_t Post(std::int32_t code, const std::string& message);
  // Whether record `seq` was acknowledged, or lost with its client.
  bool Settled(std::uint64_t seq);

 private:
  struct Record {
    std::uint64_t seq = 0;
    bool posted = false;  // by Post: lost with the client it was posted for
    std::vector<std::uint8_t> bytes;
  };
  // The record's number; 0 for a posted one when no client is connected.
  std::uint64_t Queue(std::int32_t code, const std::string& message, bool posted);
  void DropClient();
  void Flush();
  // Record `seq` was acknowledged, or lost with its client.
  void Settle(std::uint64_t seq);

  bool serve_;
  std::string source_;
  int listenFd_ = -1;
  int clientFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  bool awaitingAck_ = false;
  std::uint64_t inFlight_ = 0;  // the record sent and not yet acknowledged
  std::atomic<bool> connected_{false};  // clientFd_ is open (read by other threads)
  std::mutex mutex_;            // guards the fields below
  std::deque<Record> queue_;
  std::uint64_t queued_ = 0;    // records queued so far
  std::uint64_t settled_ = 0;   // the last record acknowledged or lost
};

}  // namespace zynppsim

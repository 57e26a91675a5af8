// Socket helpers of the acquisition links, shared by the interface library
// and the simulated acquisition process. Everything runs on the loopback
// interface: processes are served on the local host only.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zynpp/zynppWire.h"

namespace zynpp::net {

// Longest silence, in milliseconds, that a reader allows a peer in the middle
// of a reply (and for a command reply as a whole): $ZYNPP_REPLY_TIMEOUT_MS
// when set to a positive number, else 20000.
int ReplyTimeoutMs();

// Writes all bytes (no SIGPIPE); false with the reason on failure.
bool SendAll(int fd, const void* data, std::size_t size, std::string& err);
// Writes all bytes of the vectors (the array is consumed).
bool SendVec(int fd, struct iovec* iov, int count, std::string& err);
bool SendMessage(int fd, wire::Writer& message, std::string& err);

// Result of the readers.
enum class Rx { kOk, kClosed, kFailed };

// Reads exactly `size` bytes. `timeoutMs` is the longest silence allowed
// (-1 = none). kClosed: the peer closed before the first byte; kFailed:
// it closed part-way, the read failed or timed out (reason in `err`).
Rx RecvAll(int fd, void* data, std::size_t size, int timeoutMs, std::string& err);
// Reads one message payload (operation code first). `firstTimeoutMs` bounds
// the wait for its first byte, `timeoutMs` every later silence.
Rx RecvMessage(int fd, std::vector<std::uint8_t>& payload, int firstTimeoutMs, int timeoutMs,
               std::string& err);

// Sets the longest silence that one blocking read on `fd` waits (SO_RCVTIMEO).
bool SetRecvTimeout(int fd, int ms, std::string& err);

// Reads exactly `size` bytes with as few reads as the bytes allow: what has
// arrived is taken at once; when nothing has, the first byte is waited for
// at most `firstTimeoutMs` (-1 = without limit); the rest comes with a
// blocking read of the whole remaining count. `fd` must carry a receive
// time-out (SetRecvTimeout) of `timeoutMs`, which then bounds every silence.
// With `discard` the bytes are dropped on arrival instead of copied: `data`
// is only scratch room then, of at least min(size, `room`) bytes, reused
// for every piece.
Rx RecvExact(int fd, void* data, std::size_t size, int firstTimeoutMs, int timeoutMs, std::string& err);
Rx DiscardExact(int fd, void* scratch, std::size_t room, std::uint64_t size, int timeoutMs, std::string& err);

// Reads length-prefixed messages through a buffer, so that messages that
// arrive together cost one read between them.
class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd) {}
  // A whole message is already buffered: a poll on the socket would not
  // report it, so ask this before waiting for the socket.
  bool HasMessage() const;
  // The next message's payload (operation code first) into `payload`, whose
  // room is reused. Waits at most `firstTimeoutMs` (-1 = without limit) for
  // a message to begin and `timeoutMs` for every later silence.
  Rx Next(std::vector<std::uint8_t>& payload, int firstTimeoutMs, int timeoutMs, std::string& err);

 private:
  // Length of the buffered message, 0 when not even its length is buffered.
  std::uint32_t BufferedLength() const;
  Rx Fill(int timeoutMs, bool first, std::string& err);

  int fd_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(4096);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Splits "host,port" (a ':' is accepted in place of the comma).
bool ParseAddress(const char* address, std::string& host, int& port, std::string& err);
// True for the names of this machine: "localhost", "127.0.0.1", an empty
// name, gethostname() and $HOSTNAME.
bool IsLocalHost(const std::string& host);

// A TCP connection to 127.0.0.1:port (TCP_NODELAY set), or -1 with the reason.
int ConnectLocal(int port, std::string& err);
// A listening socket on 127.0.0.1:port (0 = any free port); the port in use
// goes to `actualPort`. -1 with the reason on failure.
int ListenLocal(int port, int* actualPort, std::string& err);

// The text of errno for messages.
std::string ErrnoText(int error);

}  // namespace zynpp::net

// Loopback sockets, complete reads and writes with silence limits, and the
// length-prefixed message framing of the acquisition links.
#include "zynpp/zynppNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zynpp::net {

// The environment is read on each call. The whole value must be a positive number below INT_MAX,
// otherwise the default applies: "1500" gives 1500, while "1500ms" and "0" both give 20000.
int ReplyTimeoutMs() {
  if (const char* v = std::getenv("ZYNPP_REPLY_TIMEOUT_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms < INT_MAX) return static_cast<int>(ms);
  }
  return 20000;
}

std::string ErrnoText(int error) {
  std::array<char, 256> buf{};
  // The GNU strerror_r returns a pointer that need not point into `buf`, so the returned pointer
  // is used and not the buffer.
  return strerror_r(error, buf.data(), buf.size());
}

namespace {

// Waits until `fd` is ready for `events`; false on time-out or failure.
bool WaitReady(int fd, short events, int timeoutMs, std::string& err) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, timeoutMs);
    // An error or hang-up also makes poll() return above 0. It counts as ready here, and the
    // caller's next recv() reports what happened.
    if (rc > 0) return true;
    if (rc == 0) {
      err = "no answer within " + std::to_string(timeoutMs) + " ms";
      return false;
    }
    if (errno != EINTR) {
      err = "poll failed - " + ErrnoText(errno);
      return false;
    }
  }
}

// The peer closed after `got` of `size` bytes: before the first one it has
// simply gone (kClosed), after it the link broke part-way (kFailed).
Rx ClosedAfter(std::uint64_t got, std::uint64_t size, std::string& err) {
  if (got == 0) {
    err = "connection closed by peer";
    return Rx::kClosed;
  }
  err = "connection closed by peer after " + std::to_string(got) + " of " + std::to_string(size) + " bytes";
  return Rx::kFailed;
}

}  // namespace

bool SendAll(int fd, const void* data, std::size_t size, std::string& err) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and could end the
    // process; with it the call fails with EPIPE. send() may take only part of the data, hence the
    // loop.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = "write failed - " + ErrnoText(errno);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Uses the caller's `iov` array as its progress record: bases and lengths are changed, so the
// array must be filled again before another send.
bool SendVec(int fd, struct iovec* iov, int count, std::string& err) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    // One sendmsg() takes at most IOV_MAX vectors; a longer array goes out over several rounds.
    msg.msg_iovlen = static_cast<std::size_t>(count < IOV_MAX ? count : IOV_MAX);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = "write failed - " + ErrnoText(errno);
      return false;
    }
    // Step over what went out; a partly written vector keeps its rest.
    while (count > 0 && n >= static_cast<ssize_t>(iov->iov_len)) {
      // With vectors of 4 and 10 bytes and 9 bytes sent, the first is used up, `n` drops to 5 and
      // the second keeps its last 5 bytes. Empty vectors pass the test even at `n` 0, so they
      // cannot keep the outer loop running.
      n -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --count;
    }
    if (count > 0 && n > 0) {
      iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

bool SendMessage(int fd, wire::Writer& message, std::string& err) {
  const auto& bytes = message.Bytes();
  return SendAll(fd, bytes.data(), bytes.size(), err);
}

// `timeoutMs` limits each silence, not the whole transfer: the wait starts anew whenever bytes
// arrive. A negative value reads blocking, and then EAGAIN from a socket time-out ends as a read
// failure.
Rx RecvAll(int fd, void* data, std::size_t size, int timeoutMs, std::string& err) {
  auto* p = static_cast<std::uint8_t*>(data);
  std::size_t got = 0;
  while (got < size) {
    // Take what is there first; wait (bounded) only when nothing is.
    ssize_t n = timeoutMs >= 0 ? ::recv(fd, p + got, size - got, MSG_DONTWAIT) : ::recv(fd, p + got, size - got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timeoutMs >= 0) {
      if (!WaitReady(fd, POLLIN, timeoutMs, err)) return Rx::kFailed;
      continue;
    }
    if (n == 0) return ClosedAfter(got, size, err);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = "read failed - " + ErrnoText(errno);
      return Rx::kFailed;
    }
    got += static_cast<std::size_t>(n);
  }
  return Rx::kOk;
}

// Reads the first byte on its own to tell a close between messages (kClosed) from one inside a
// message (kFailed). A negative `firstTimeoutMs` waits for that byte without a limit of its own.
Rx RecvMessage(int fd, std::vector<std::uint8_t>& payload, int firstTimeoutMs, int timeoutMs,
               std::string& err) {
  std::array<std::uint8_t, 4> head{};
  if (firstTimeoutMs >= 0 && !WaitReady(fd, POLLIN, firstTimeoutMs, err)) return Rx::kFailed;
  Rx rx = RecvAll(fd, head.data(), 1, -1, err);
  if (rx != Rx::kOk) return rx;
  rx = RecvAll(fd, head.data() + 1, 3, timeoutMs, err);
  if (rx != Rx::kOk) {
    // RecvAll counts from zero for these three bytes and so can report kClosed, although the first
    // length byte is already in; it is turned into kFailed here.
    if (rx == Rx::kClosed) err = "connection closed by peer inside a message";
    return Rx::kFailed;
  }
  // The length is little-endian and excludes its own four bytes: 10 01 00 00 (hex) means 272. The
  // top byte is widened before the shift because 0x80 and above would not fit a signed int.
  const std::uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  // Checked before the resize, so a corrupt length cannot cause a huge allocation.
  if (length < 4 || length > wire::kMaxPayload) {
    err = "invalid message length " + std::to_string(length);
    return Rx::kFailed;
  }
  payload.resize(length);
  rx = RecvAll(fd, payload.data(), length, timeoutMs, err);
  if (rx == Rx::kClosed) {
    err = "connection closed by peer inside a message";
    return Rx::kFailed;
  }
  return rx;
}

// 1500 ms becomes 1 s and 500000 us. A value of 0 removes the limit, so blocking reads then wait
// forever.
bool SetRecvTimeout(int fd, int ms, std::string& err) {
  const timeval limit{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0) return true;
  err = "cannot set the receive time-out - " + ErrnoText(errno);
  return false;
}

namespace {

// RecvExact and DiscardExact: the first read takes what is there without
// waiting; later ones block for all that is missing (bounded by the
// socket's receive time-out).
Rx ReadExact(int fd, std::uint8_t* data, std::size_t room, std::uint64_t size, bool discard, int firstTimeoutMs,
             int timeoutMs, std::string& err) {
  std::uint64_t got = 0;
  bool waited = false;
  while (got < size) {
    // When discarding, `data` is a scratch area of `room` bytes used again on each round, so one
    // read may not ask for more than that.
    const std::size_t want = static_cast<std::size_t>(discard ? std::min<std::uint64_t>(size - got, room) : size - got);
    // If 30 of 100 bytes are there, the first read returns 30 at once and the second blocks for
    // the other 70, which saves a wake-up per arriving segment.
    int flags = got == 0 && !waited ? MSG_DONTWAIT : MSG_WAITALL;
    if (discard) flags |= MSG_TRUNC;  // TCP drops the bytes instead of copying them
    const ssize_t n = ::recv(fd, discard ? data : data + got, want, flags);
    if (n > 0) {
      got += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return ClosedAfter(got, size, err);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Only the start is waited for with poll(). Once `waited` is set or bytes have come, EAGAIN
      // means that the socket's receive time-out ran out.
      if (got == 0 && !waited) {
        if (!WaitReady(fd, POLLIN, firstTimeoutMs, err)) return Rx::kFailed;
        waited = true;
        continue;
      }
      // `timeoutMs` is just the number for this text; the limit in force is the one set on the
      // socket, so callers must keep both equal.
      err = "no answer within " + std::to_string(timeoutMs) + " ms";
      return Rx::kFailed;
    }
    err = "read failed - " + ErrnoText(errno);
    return Rx::kFailed;
  }
  return Rx::kOk;
}

}  // namespace

// Needs SetRecvTimeout on the socket beforehand; otherwise a peer that stalls after its first
// bytes blocks the call without end.
Rx RecvExact(int fd, void* data, std::size_t size, int firstTimeoutMs, int timeoutMs, std::string& err) {
  return ReadExact(fd, static_cast<std::uint8_t*>(data), size, size, false, firstTimeoutMs, timeoutMs, err);
}

Rx DiscardExact(int fd, void* scratch, std::size_t room, std::uint64_t size, int timeoutMs, std::string& err) {
  // With no room each recv() would ask for 0 bytes and return 0, which ReadExact would take for a
  // close by the peer.
  if (size > 0 && (scratch == nullptr || room == 0)) {
    err = "no room to read into";
    return Rx::kFailed;
  }
  return ReadExact(fd, static_cast<std::uint8_t*>(scratch), room, size, true, timeoutMs, timeoutMs, err);
}

// Looks at buffered bytes alone and does not touch the socket. A length of 0 stands for fewer than
// four header bytes as well as for a zero header; neither counts as a message.
bool MessageReader::HasMessage() const {
  const std::uint32_t length = BufferedLength();
  return length != 0 && end_ - begin_ >= 4 + static_cast<std::size_t>(length);
}

std::uint32_t MessageReader::BufferedLength() const {
  if (end_ - begin_ < 4) return 0;
  const std::uint8_t* p = buf_.data() + begin_;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Returns after one successful recv(), which may bring part of a message or several. There must be
// room behind `end_`, since a read of 0 bytes would look like a close.
Rx MessageReader::Fill(int timeoutMs, bool first, std::string& err) {
  for (;;) {
    const ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return Rx::kOk;
    }
    if (n == 0) {
      err = first ? "connection closed by peer" : "connection closed by peer inside a message";
      return first ? Rx::kClosed : Rx::kFailed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      err = "read failed - " + ErrnoText(errno);
      return Rx::kFailed;
    }
    if (!WaitReady(fd_, POLLIN, timeoutMs, err)) return Rx::kFailed;
  }
}

// Unread bytes lie in [begin_, end_). Each round either hands out one complete buffered message or
// makes room and calls Fill() once. With 10 bytes buffered and a length of 20, `need` is 24 and
// another round follows.
Rx MessageReader::Next(std::vector<std::uint8_t>& payload, int firstTimeoutMs, int timeoutMs, std::string& err) {
  for (;;) {
    const bool none = begin_ == end_;
    std::size_t need = 4;
    if (!none && end_ - begin_ >= 4) {
      const std::uint32_t length = BufferedLength();
      // `begin_` stays on the bad header, so later calls fail the same way: the start of the next
      // message cannot be found any more.
      if (length < 4 || length > wire::kMaxPayload) {
        err = "invalid message length " + std::to_string(length);
        return Rx::kFailed;
      }
      need = 4 + static_cast<std::size_t>(length);
      if (end_ - begin_ >= need) {
        payload.assign(buf_.begin() + static_cast<std::ptrdiff_t>(begin_ + 4),
                       buf_.begin() + static_cast<std::ptrdiff_t>(begin_ + need));
        begin_ += need;
        if (begin_ == end_) begin_ = end_ = 0;
        return Rx::kOk;
      }
    }
    // Room for the whole message behind what is buffered.
    if (begin_ > 0) {
      // Moves the unread rest to the front. The ranges may overlap, which std::copy allows because
      // the target starts before the source.
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
                buf_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    // Fewer than `need` bytes are buffered at this point, so a buffer of at least `need` leaves
    // Fill() room for one byte or more.
    if (buf_.size() < need) buf_.resize(need);
    const Rx rx = Fill(none ? firstTimeoutMs : timeoutMs, none, err);
    if (rx != Rx::kOk) return rx;
  }
}

bool ParseAddress(const char* address, std::string& host, int& port, std::string& err) {
  if (address == nullptr) {
    err = "invalid address (NULL)";
    return false;
  }
  const std::string text(address);
  // Splits at the last comma or colon: "localhost:5000" gives "localhost" and 5000. An empty host
  // passes and later counts as local; port 0 passes too, but ConnectLocal refuses it.
  const auto sep = text.find_last_of(",:");
  if (sep == std::string::npos) {
    err = "invalid address <" + text + "> - expected host,port";
    return false;
  }
  host = text.substr(0, sep);
  const std::string portText = text.substr(sep + 1);
  char* end = nullptr;
  const long value = std::strtol(portText.c_str(), &end, 10);
  // The empty test is needed because strtol() on "" also stops at the terminator and yields 0.
  if (portText.empty() || *end != '\0' || value < 0 || value > 65535) {
    err = "invalid port <" + portText + "> in address <" + text + ">";
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

bool IsLocalHost(const std::string& host) {
  if (host.empty() || host == "localhost" || host == "127.0.0.1" || host == "localhost.localdomain") return true;
  // One byte less is offered than the array holds, so a name cut off without a terminator still
  // ends in a zero.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) == 0 && host == name.data()) return true;
  if (const char* env = std::getenv("HOSTNAME"); env != nullptr && host == env) return true;
  return false;
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

// The caller owns the returned descriptor and must close it; on -1 nothing stays open and `err`
// tells why.
int ConnectLocal(int port, std::string& err) {
  if (port < 1 || port > 65535) {
    err = "invalid port " + std::to_string(port);
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = "cannot create socket - " + ErrnoText(errno);
    return -1;
  }
  const sockaddr_in a = Loopback(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // The text is built before the close, which may change errno.
    err = "cannot connect to port " + std::to_string(port) + " - " + ErrnoText(errno);
    ::close(fd);
    return -1;
  }
  // Requests are short and wait for an answer, so they should go out at once and not be held back
  // to be merged with later data.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int ListenLocal(int port, int* actualPort, std::string& err) {
  if (port < 0 || port > 65535) {
    err = "invalid port " + std::to_string(port);
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = "cannot create socket - " + ErrnoText(errno);
    return -1;
  }
  // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 16) < 0) {
    err = "cannot listen on port " + std::to_string(port) + " - " + ErrnoText(errno);
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // For port 0 the system picks a free port, and getsockname() is how the caller learns which.
  if (actualPort != nullptr) *actualPort = ntohs(a.sin_port);
  return fd;
}

}  // namespace zynpp::net

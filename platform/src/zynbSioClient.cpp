// Client connections of the socket server: their input and output queues,
// reading and writing, replies, and writing to and reading from descriptors
// that are no clients (blocking, with a time limit). Broadcasts to event
// clients are in zynbSioEvent.cpp.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zynb/zynbOutput.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbSIO.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Bytes read from one client per wake-up, so that a fast sender cannot
// starve the others.
constexpr size_t kReadBurst = 256 * 1024;
// How long a read of a binary request or a blocking write may wait.
constexpr long long kIoTimeoutNs = 5LL * 1000000000LL;
// The input queue is moved to the front of its storage only when this much
// has been consumed, so that consuming stays cheap.
constexpr size_t kCompactAt = 64 * 1024;

int CeilMilliseconds(long long nanoseconds) {
  const long long ms = (nanoseconds + 999999) / 1000000;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Waits until fd takes more output or the deadline passes: 0 writable,
// -1 time-out or error.
int WaitWritable(int fd, long long deadlineNs, long long nowNs) {
  if (nowNs >= deadlineNs) return -1;
  pollfd entry{};
  entry.fd = fd;
  entry.events = POLLOUT;
  const int ready = zynbClock().Poll(&entry, 1, CeilMilliseconds(deadlineNs - nowNs));
  if (ready < 0 && errno == EINTR) return 0;
  return ready > 0 ? 0 : -1;
}

}  // namespace

// ---- IoBuffer ----

void zynbSIO::IoBuffer::Append(const void* data, size_t n) {
  const char* bytes = static_cast<const char*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + n);
}

void zynbSIO::IoBuffer::Consume(size_t n) {
  start_ += std::min(n, Size());
  if (start_ == bytes_.size()) {
    Clear();
  } else if (start_ >= kCompactAt && start_ * 2 >= bytes_.size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

void zynbSIO::IoBuffer::Clear() {
  bytes_.clear();
  start_ = 0;
}

ssize_t zynbSIO::IoBuffer::ReadFrom(int fd, char* scratch, size_t size) {
  const ssize_t got = read(fd, scratch, size);
  if (got > 0) Append(scratch, static_cast<size_t>(got));
  return got;
}

// ---- clients ----

zynbSIO::Client* zynbSIO::FindClient_(int fd) const {
  const auto it = clients_.find(fd);
  return it != clients_.end() ? it->second.get() : nullptr;
}

zynbSIO::Client* zynbSIO::FindClient_(int fd, uint64_t serial) const {
  Client* client = FindClient_(fd);
  return client != nullptr && client->serial == serial ? client : nullptr;
}

bool zynbSIO::ReadInput_(Client& client) {
  Touch_(client);
  if (!readScratch_) readScratch_ = std::make_unique<char[]>(kReadChunk);
  size_t total = 0;
  while (total < kReadBurst && !client.eof) {
    const ssize_t got = client.in.ReadFrom(client.fd, readScratch_.get(), kReadChunk);
    if (got > 0) {
      total += static_cast<size_t>(got);
      client.stalled = false;
      // Event clients have nothing to say; what they send is dropped.
      if (client.event) client.in.Clear();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    client.eof = true;  // end of stream, or a broken connection
  }
  return total > 0;
}

bool zynbSIO::Flush_(Client& client) {
  Touch_(client);
  while (!client.out.Empty() && !client.broken) {
    const size_t queued = client.out.Size();
    const ssize_t sent = send(client.fd, client.out.Data(), queued, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      client.out.Consume(static_cast<size_t>(sent));
      // A short write means the socket is full: the rest waits for POLLOUT.
      if (static_cast<size_t>(sent) < queued) return true;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The peer is gone: nothing queued can reach it any more.
    client.broken = true;
    client.out.Clear();
  }
  return !client.broken;
}

void zynbSIO::CloseClient_(int fd) {
  const auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  Client& client = *it->second;
  Flush_(client);  // one last non-blocking attempt
  Verbose(2, "zynbSIO: %s client (fd = %d) closed\n", client.event ? "event" : "command", fd);
  // The loop's poll may still hold the socket; shutting it down lets the
  // peer see the end at once, not only when that poll returns.
  shutdown(fd, SHUT_RDWR);
  // Out of the client set before the descriptor can be reused; the lists
  // of the loop still naming it find no client of its serial.
  epoll_ctl(clientSet_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  if (client.event) eventClients_.erase(fd);
  clients_.erase(it);
  Wake_();
}

// ---- client i/o ----

int zynbSIO::TcpRead(int fd, void* buffer, size_t n) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  Client* client = FindClient_(fd);
  if (client == nullptr) return ReadBlocking_(fd, buffer, n);
  const long long deadline = NowNs_() + kIoTimeoutNs;
  while (client->in.Size() < n) {
    if (client->eof || client->broken) {
      return SioError("cannot read %zu bytes from client %d - connection closed", n, fd);
    }
    const int waited = WaitReadable_(fd, deadline);
    if (waited == -1) return SioError("cannot read %zu bytes from client %d - timeout", n, fd);
    if (waited < 0) return SioError("cannot read %zu bytes from client %d - %s", n, fd, ErrnoText_(errno).c_str());
    ReadInput_(*client);
  }
  if (n > 0) std::memcpy(buffer, client->in.Data(), n);
  client->in.Consume(n);
  client->consumed += n;
  return 0;
}

int zynbSIO::TcpWrite(int fd, const void* buffer, size_t n) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  Client* client = FindClient_(fd);
  if (client == nullptr) return WriteBlocking_(fd, buffer, n);
  if (client->broken) return SioError("cannot write to client %d - connection closed", fd);
  if (client->event) {
    // The lines a new event client gets first (the database, the
    // parameters) leave as strict UTF-8, as a broadcast does.
    const std::string_view lines(static_cast<const char*>(buffer), n);
    if (zynbIsUtf8(lines)) {
      client->out.Append(buffer, n);
    } else {
      const std::string shown = zynbUtf8Shown(lines);
      client->out.Append(shown.data(), shown.size());
    }
    EventQueued_(*client);
    Wake_();  // another thread wrote: the loop sends before it waits again
    return 0;
  }
  return QueueReply_(*client, 0, buffer, n);
}

int zynbSIO::QueueReply_(Client& client, uint64_t request, const void* buffer, size_t n) {
  const int fd = client.fd;
  if (client.broken) return SioError("cannot write to client %d - connection closed", fd);
  // Held replies count against its backlog: whether it may run its next
  // request is looked at again.
  Touch_(client);
  std::string ready;
  if (!client.order.Reply(request, std::string_view(static_cast<const char*>(buffer), n), ready)) {
    return SioError("cannot answer request %llu of client %d - it awaits no reply",
                    static_cast<unsigned long long>(request), fd);
  }
  // An answer from another thread may let held replies out and the
  // client's next requests run: the loop looks again.
  Wake_();
  if (ready.empty()) return 0;  // held behind an earlier request
  client.out.Append(ready.data(), ready.size());
  if (!Flush_(client)) {
    const int error = errno;
    Wake_();  // the loop closes the client
    return SioError("cannot write to client %d - %s", fd, ErrnoText_(error).c_str());
  }
  if (!client.out.Empty()) Wake_();  // the rest goes out when the socket takes it
  return 0;
}

std::string zynbSIO::Frame_(int protocol, std::string_view text, int ok) {
  // Every text reply leaves as strict UTF-8, a refusal within its bound
  // (zynbReplyShown); the bytes of a binary reply are the client's data.
  std::string fitted;
  if (protocol == ZYNB_PROTO_ASCII || protocol == ZYNB_PROTO_ASCII0) text = zynbReplyShown(text, ok != 0, fitted);
  std::string frame;
  frame.reserve(text.size() + 16);
  switch (protocol) {
    case ZYNB_PROTO_ASCII:
      frame += ok ? '+' : '-';
      frame += std::to_string(text.size());
      frame += '\n';
      frame += text;
      break;
    case ZYNB_PROTO_ASCII0:
      frame += ok ? '+' : '-';
      frame += text;
      frame += '\0';
      break;
    default:  // bin: the text is the raw reply
      frame = text;
      break;
  }
  return frame;
}

int zynbSIO::TcpWriteReply(int fd, std::string_view text, int ok) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  Client* client = FindClient_(fd);
  if (client == nullptr && fd == StdIn() && stdinEnabled_ &&
      (stdinOrder_.Serving() != 0 || stdinOrder_.Parked() != 0))
    return StdInReply_(0, text, ok);
  if (client == nullptr || client->event) {
    return SioError("cannot reply to descriptor %d - not a command client", fd);
  }
  const std::string frame = Frame_(client->protocol, text, ok);
  return QueueReply_(*client, 0, frame.data(), frame.size());
}

int zynbSIO::TcpWriteAnswer(int fd, uint64_t request, std::string_view text, int ok) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  Client* client = FindClient_(fd);
  if (client == nullptr && fd == StdIn() && stdinEnabled_) return StdInReply_(request, text, ok);
  if (client == nullptr || client->event) {
    return SioError("cannot answer request %llu of descriptor %d - not a command client",
                    static_cast<unsigned long long>(request), fd);
  }
  const std::string frame = Frame_(client->protocol, text, ok);
  return QueueReply_(*client, request, frame.data(), frame.size());
}

// ---- descriptors that are no clients ----

int zynbSIO::WaitReadable_(int fd, long long deadlineNs) {
  for (;;) {
    const long long left = deadlineNs - NowNs_();
    if (left <= 0) return -1;
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN;
    const int ready = zynbClock().Poll(&entry, 1, CeilMilliseconds(left));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return -2;
  }
}

int zynbSIO::ReadBlocking_(int fd, void* buffer, size_t n) {
  char* bytes = static_cast<char*>(buffer);
  const long long deadline = NowNs_() + kIoTimeoutNs;
  size_t done = 0;
  while (done < n) {
    const int waited = WaitReadable_(fd, deadline);
    if (waited == -1) return SioError("cannot read %zu bytes from descriptor %d - timeout", n, fd);
    if (waited < 0) return SioError("cannot read from descriptor %d - %s", fd, ErrnoText_(errno).c_str());
    const ssize_t got = read(fd, bytes + done, n - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0) {
      return SioError("cannot read from descriptor %d - connection closed", fd);
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return SioError("cannot read from descriptor %d - %s", fd, ErrnoText_(errno).c_str());
    }
  }
  return 0;
}

int zynbSIO::WriteBlocking_(int fd, const void* buffer, size_t n) {
  const char* bytes = static_cast<const char*>(buffer);
  const long long deadline = NowNs_() + kIoTimeoutNs;
  bool socket = true;
  size_t done = 0;
  while (done < n) {
    ssize_t written = -1;
    if (socket) {
      written = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
      if (written < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      written = zynbWriteNoSigpipe(fd, bytes + done, n - done);
    }
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitWritable(fd, deadline, NowNs_()) != 0) {
        return SioError("cannot write to descriptor %d - timeout", fd);
      }
    } else if (written < 0 && errno != EINTR) {
      return SioError("cannot write to descriptor %d - %s", fd, ErrnoText_(errno).c_str());
    }
  }
  return 0;
}

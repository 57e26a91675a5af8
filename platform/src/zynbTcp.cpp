// Plain TCP helpers: connect with a time-out, exact-length transfers.
#include "zynb/zynbTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Connects, listens and transfers over IPv4 TCP, reporting failure as -1 with a readable reason in
// `error`. zynbTcpSplit turns "host:port" into the arguments of zynbTcpConnectTmo, and the limits
// set by zynbTcpTimeouts are what zynbTcpWrite and zynbTcpRead later report as time-outs. A
// descriptor handed out belongs to the caller, who closes it with zynbTcpClose.
int SetError(std::string& error, const std::string& what) {
  error = what;
  return -1;
}

// Call it straight after the failing system call, before anything else can change errno.
int FailErrno(std::string& error, const std::string& what) {
  return SetError(error, what + " - " + std::strerror(errno));
}

}  // namespace

int zynbTcpSplit(const std::string& text, std::string& host, int& port, std::string& error) {
  const size_t colon = text.rfind(':');
  // The colon and at most five digits may remain: ":65535" is 6 characters and passes, ":100000"
  // is 7 and fails. This also keeps `value` at 99999 or less, so the sum below cannot overflow.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon > 6) {
    return SetError(error, "invalid server address " + text);
  }
  int value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return SetError(error, "invalid server address " + text);
    value = value * 10 + (text[i] - '0');
  }
  if (value > 65535) return SetError(error, "invalid server address " + text);
  // The outputs are written only after every check, so a rejected address leaves the caller's host
  // and port as they were.
  host = text.substr(0, colon);
  port = value;
  return 0;
}

int zynbTcpConnectTmo(const std::string& host, int port, int timeout_s, int& fd, std::string& error) {
  fd = -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    return SetError(error, "cannot resolve host " + host + " - " + gai_strerror(rc));
  }
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    freeaddrinfo(found);
    return FailErrno(error, "cannot create socket");
  }
  // Non-blocking for the connect alone, so that the wait is bounded by poll and not by the
  // kernel's own, much longer limit.
  const int flags = fcntl(s, F_GETFL, 0);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(s, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    // Anything below one second counts as one: 0 or -5 gives 1000 ms, 3 gives 3000 ms.
    const int ms = (timeout_s < 1 ? 1 : timeout_s) * 1000;
    do {
      rc = poll(&p, 1, ms);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      close(s);
      return SetError(error, "cannot connect to " + host + ":" + service + " - timeout");
    }
    // Writable only means that the attempt is over. SO_ERROR holds its outcome, which goes into
    // errno so that the failure branch below serves both an immediate and a delayed refusal.
    int soError = 0;
    socklen_t len = sizeof(soError);
    getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len);
    errno = soError;
    rc = soError == 0 ? 0 : -1;
  }
  if (rc != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    close(s);
    return SetError(error, "cannot connect to " + host + ":" + service + " - " + reason);
  }
  // Back to blocking mode: the transfer functions treat EAGAIN as an expired time-out, which on a
  // non-blocking socket would come at once.
  fcntl(s, F_SETFL, flags);
  const int one = 1;
  // Small messages go out at once instead of waiting to be merged with later ones.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  fd = s;
  return 0;
}

int zynbTcpWrite(int fd, const void* data, size_t n, std::string& error) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = send(fd, p, n, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    // Part of the data may already be sent by now, so the caller cannot simply repeat the whole
    // write.
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SetError(error, "send timeout");
    if (done <= 0) return FailErrno(error, "send failed");
    p += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

int zynbTcpRead(int fd, void* data, size_t n, std::string& error) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t done = recv(fd, p, n, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SetError(error, "timeout");
    if (done < 0) return FailErrno(error, "receive failed");
    // A close counts as an error even after some bytes have arrived, since the caller asked for
    // exactly n. With n = 0 the loop is skipped and the socket is never touched.
    if (done == 0) return SetError(error, "connection closed by peer");
    p += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

int zynbTcpTimeouts(int fd, int seconds, std::string& error) {
  timeval tv{};
  // A zero timeval switches the limit off, so 0 or a negative number of seconds means waiting
  // without end.
  tv.tv_sec = seconds > 0 ? seconds : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return FailErrno(error, "SO_RCVTIMEO");
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) return FailErrno(error, "SO_SNDTIMEO");
  return 0;
}

int zynbTcpListenLoopback(int& port, int& fd, std::string& error) {
  fd = -1;
  if (port < 0 || port > 65535) return SetError(error, "invalid port " + std::to_string(port));
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return FailErrno(error, "cannot create socket");
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0) {
    const std::string reason = std::strerror(errno);
    close(s);
    return SetError(error, "cannot listen on 127.0.0.1:" + std::to_string(port) + " - " + reason);
  }
  socklen_t len = sizeof(addr);
  // With port 0 the kernel picks a free port; reading the address back gives the caller the real
  // number through `port`.
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  fd = s;
  return 0;
}

void zynbTcpClose(int fd) {
  if (fd >= 0) close(fd);
}

int zynbSocketPair(int fds[2], std::string& error) {
  // Both stay -1 on failure, so zynbTcpClose can be called on either without effect.
  fds[0] = fds[1] = -1;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return FailErrno(error, "socketpair");
  return 0;
}

// Listening service, its port, the wait on it next to a stop descriptor and
// the accept. The stop descriptor is waited on together with the data, so a
// thread blocked here can always be told to end.
#include "zynb/zynbTcpService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zynb/zynbStr.h"
#include "zynb/zynbTcp.h"

int zynbTcpService(const std::string& port, bool loopback, int& fd, std::string& error) {
  fd = -1;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || errno != 0 || *end != '\0' || value < 0 || value > 65535) {
    error = zynbFmt("invalid service port <%s>", port.c_str());
    return -1;
  }
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    error = zynbFmt("cannot create socket - %s", std::strerror(errno));
    return -1;
  }
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(value));
  addr.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
    error = zynbFmt("cannot listen on port %ld - %s", value, std::strerror(errno));
    ::close(s);
    return -1;
  }
  fd = s;
  return 0;
}

int zynbSocketPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
    return -1;
  return ntohs(addr.sin_port);
}

int zynbSocketWaitIntr(int fd, int stopFd, int timeoutMs, std::string& error) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  const nfds_t n = stopFd >= 0 ? 2 : 1;
  for (;;) {
    const int rc = ::poll(fds, n, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) {
      error = zynbFmt("wait failed - %s", std::strerror(errno));
      return -1;
    }
    if (rc == 0) return 0;
    // A stop request wins over data that arrived at the same time.
    if (n == 2 && fds[1].revents != 0) return 2;
    if ((fds[0].revents & POLLNVAL) != 0) {
      error = "wait failed - invalid descriptor";
      return -1;
    }
    return 1;
  }
}

int zynbTcpAccept(int fd, std::string& error) {
  for (;;) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    if (errno == EINTR) continue;
    error = zynbFmt("cannot accept connection - %s", std::strerror(errno));
    return -1;
  }
}

// The socket server's listening sockets: the main command port, the event
// port, extra command ports, and accepting their clients (or taking over a
// connected descriptor as one) up to the bound that keeps descriptors for
// the server's own work.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zynb/zynbFdLimit.h"
#include "zynb/zynbSIO.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kMaxPortNumber = 65535;
// Connections taken from one listener per wake-up, so that a flood of
// connects cannot starve the clients already connected.
constexpr int kAcceptBurst = 64;
// During a long spell of refused connections the count so far is told this
// often.
constexpr long long kRefusalNoteNs = 60LL * 1000000000LL;

// The accept failed for want of a descriptor or of memory: the connection
// stays in the queue until one is free.
bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

bool ValidProtocol(int protocol) { return protocol >= ZYNB_PROTO_BIN && protocol <= ZYNB_PROTO_ASCII0; }

}  // namespace

int zynbSIO::Listen_(int port, int& boundPort, std::string& error) {
  // A socket must never become descriptor 0, 1 or 2.
  EnsureStdFds_();
  in_addr address{};
  address.s_addr = htonl(INADDR_ANY);
  const char* listenAt = std::getenv("ZYN_LISTEN");
  if (listenAt != nullptr && *listenAt != '\0' && inet_pton(AF_INET, listenAt, &address) != 1) {
    error = zynbFmt("invalid listen address ZYN_LISTEN=%s", listenAt);
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ErrnoText_(errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr = address;
  socklen_t length = sizeof local;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    error = ErrnoText_(errno);
    close(fd);
    return -1;
  }
  boundPort = ntohs(local.sin_port);
  return fd;
}

void zynbSIO::AddListener_(int fd, int port, int protocol, bool event, bool extra) {
  Listener listener;
  listener.fd = fd;
  listener.port = port;
  listener.protocol = protocol;
  listener.event = event;
  listener.extra = extra;
  listeners_.push_back(listener);
  // The limit in force when the ports open: a server raises it before.
  fdLimit_ = zynbFdLimitNow();
  clientBound_ = zynbFdClientBound(fdLimit_);
  Wake_();
}

void zynbSIO::CloseListener_(int fd) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->fd != fd) continue;
    // The loop's poll may still hold the socket; shutting it down stops
    // the listening at once, not only when that poll returns.
    shutdown(fd, SHUT_RDWR);
    close(fd);
    listeners_.erase(it);
    Wake_();
    return;
  }
}

int zynbSIO::OpenServer(int port, int) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  if (cmdListenFd_ >= 0) {
    return SioError("cannot open command port %d - the server is already open on port %d", port, cmdPort_);
  }
  if (port < 0 || port > kMaxPortNumber) return SioError("cannot open command port %d - no port number", port);
  if (!ValidProtocol(protocol_)) return SioError("cannot open command port %d - unknown protocol %d", port, protocol_);

  std::string error;
  int commandPort = 0;
  const int commandFd = Listen_(port, commandPort, error);
  if (commandFd < 0) return SioError("cannot open command port %d - %s", port, error.c_str());

  // The event port follows a fixed command port when it can, so that
  // clients find it without asking; any free port serves otherwise.
  int eventPort = 0;
  int eventFd = -1;
  if (port != 0 && port < kMaxPortNumber) eventFd = Listen_(port + 1, eventPort, error);
  if (eventFd < 0) eventFd = Listen_(0, eventPort, error);
  if (eventFd < 0) {
    close(commandFd);
    return SioError("cannot open event port - %s", error.c_str());
  }

  cmdListenFd_ = commandFd;
  cmdPort_ = commandPort;
  evtListenFd_ = eventFd;
  evtPort_ = eventPort;
  AddListener_(commandFd, commandPort, protocol_, false, false);
  AddListener_(eventFd, eventPort, 0, true, false);
  return 0;
}

void zynbSIO::CloseServer() {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  while (!listeners_.empty()) CloseListener_(listeners_.front().fd);
  cmdListenFd_ = evtListenFd_ = -1;
  cmdPort_ = evtPort_ = 0;
  while (!clients_.empty()) CloseClient_(clients_.begin()->first);
  Wake_();
}

int zynbSIO::OpenPort(int port, int protocol) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  if (protocol == ZYNB_PROTO_DEFAULT) protocol = protocol_;
  if (!ValidProtocol(protocol)) return SioError("cannot open port %d - unknown protocol %d", port, protocol);
  if (port < 0 || port > kMaxPortNumber) return SioError("cannot open port %d - no port number", port);
  int extras = 0;
  for (const Listener& listener : listeners_) extras += listener.extra ? 1 : 0;
  if (extras >= kMaxPorts - 1) {
    return SioError("cannot open port %d - at most %d command ports are served", port, kMaxPorts);
  }
  std::string error;
  int boundPort = 0;
  const int fd = Listen_(port, boundPort, error);
  if (fd < 0) return SioError("cannot open port %d - %s", port, error.c_str());
  AddListener_(fd, boundPort, protocol, false, true);
  return fd;
}

int zynbSIO::Fd2Port(int fd) const {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  for (const Listener& listener : listeners_) {
    if (listener.fd == fd) return listener.port;
  }
  return -1;
}

int zynbSIO::ClosePort(int port) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  for (const Listener& listener : listeners_) {
    if (listener.extra && listener.port == port) {
      CloseListener_(listener.fd);
      return 0;
    }
  }
  return SioError("port %d is not open", port);
}

int zynbSIO::ClientProtocol(int fd) const {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  const Client* client = FindClient_(fd);
  return client != nullptr ? client->protocol : 0;
}

int zynbSIO::NumClients() const {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  return static_cast<int>(clients_.size());
}

long zynbSIO::ClientBound() const {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  return clientBound_;
}

int zynbSIO::HaveEvtClient() const {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  return eventClients_.empty() ? 0 : 1;
}

int zynbSIO::AdoptClient(int fd, int protocol) {
  if (fd < 0) return SioError("cannot serve descriptor %d - not open", fd);
  if (!ValidProtocol(protocol)) return SioError("cannot serve descriptor %d - unknown protocol %d", fd, protocol);
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  if (FindClient_(fd) != nullptr) return SioError("cannot serve descriptor %d - already a client", fd);
  // The loop reads and writes clients without blocking, as accepted ones.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return SioError("cannot serve descriptor %d - %s", fd, ErrnoText_(errno).c_str());
  }
  if (AddClient_(fd, protocol, false) == nullptr) return -1;
  Verbose(2, "zynbSIO: new command client (fd = %d) handed over\n", fd);
  Wake_();
  return 0;
}

void zynbSIO::Accept_(int listenFd) {
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    Listener* listener = nullptr;
    for (Listener& candidate : listeners_) {
      if (candidate.fd == listenFd) listener = &candidate;
    }
    // The port may have been closed by a callback meanwhile.
    if (listener == nullptr || listener->restUntilNs != 0) return;
    const bool event = listener->event;
    const int protocol = listener->protocol;
    const int port = listener->port;

    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (OutOfResources(error)) {
        listener->restUntilNs = NowNs_() + kAcceptRestMs * 1000000LL;
        if (!acceptStarved_) {
          acceptStarved_ = true;
          LogMsg(zynbFmt("zynbSIO: cannot accept clients on port %d - %s (%zu clients connected); trying again every "
                         "%d ms", port, ErrnoText_(error).c_str(), clients_.size(), kAcceptRestMs).c_str());
        }
        return;
      }
      if (error != EAGAIN && error != EWOULDBLOCK) {
        Verbose(1, "zynbSIO: cannot accept a client on port %d - %s\n", port, ErrnoText_(error).c_str());
      }
      return;
    }
    if (static_cast<long>(clients_.size()) >= clientBound_ && (event || !AcceptBeyondBound(fd))) {
      Refuse_(fd, port);
      continue;
    }
    AcceptedAgain_();
    if (!event) {
      // Replies are small and answer a waiting client: send them at once.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    const Client* client = AddClient_(fd, protocol, event);
    if (client == nullptr) {
      // No room in the client set (the kernel's watches or memory ran out):
      // the connection is dropped as one beyond the bound would be.
      Verbose(1, "zynbSIO: connection on port %d closed - %s\n", port, errText_.c_str());
      close(fd);
      continue;
    }
    const uint64_t serial = client->serial;
    Verbose(2, "zynbSIO: new %s client (fd = %d) on port %d\n", event ? "event" : "command", fd, port);
    if (event && NewEventConnection(fd) == -1 && FindClient_(fd, serial) != nullptr) CloseClient_(fd);
  }
}

void zynbSIO::Refuse_(int fd, int port) {
  close(fd);
  const long long now = NowNs_();
  if (!refusing_) {
    refusing_ = true;
    refusedUntold_ = 0;
    refusalToldNs_ = now;
    LogMsg(zynbFmt("zynbSIO: connection on port %d refused - %zu clients connected, at most %ld (descriptor limit "
                   "%ld, %ld kept for the server's own work)", port, clients_.size(), clientBound_, fdLimit_,
                   fdLimit_ - clientBound_).c_str());
    return;
  }
  ++refusedUntold_;
  if (now - refusalToldNs_ < kRefusalNoteNs) return;
  LogMsg(zynbFmt("zynbSIO: %llu more connections refused - %zu clients connected, at most %ld", refusedUntold_,
                 clients_.size(), clientBound_).c_str());
  refusedUntold_ = 0;
  refusalToldNs_ = now;
}

void zynbSIO::AcceptedAgain_() {
  if (refusing_ && refusedUntold_ > 0) {
    LogMsg(zynbFmt("zynbSIO: %llu more connections refused - clients are taken again, at most %ld", refusedUntold_,
                   clientBound_).c_str());
  }
  refusing_ = false;
  refusedUntold_ = 0;
  acceptStarved_ = false;
}

int zynbSIO::AcceptRestMs_() const {
  int rest = -1;
  for (const Listener& listener : listeners_) {
    if (listener.restUntilNs == 0) continue;
    const long long left = listener.restUntilNs - NowNs_();
    const int ms = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
    if (rest < 0 || ms < rest) rest = ms;
  }
  return rest;
}

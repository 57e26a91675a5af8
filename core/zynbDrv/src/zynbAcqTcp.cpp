// The TCP frame source: frames that arrive back to back as a plain byte
// stream over one connection, each exactly the frame size given to Init,
// written slot after slot into the null back end's ring.
//
// The connection is made lazily by the first Init and kept across
// acquisitions. A Wait remembers how much of the current slot has arrived:
// when it fails in the middle of a frame (time-out, Stop) the next Wait goes
// on where the stream is, so later frames stay aligned with their slots. A
// Stop during a Wait fails that Wait ("acquisition stopped"): the partial
// frame is neither counted nor delivered.
//
// `count` and `active` are read by other threads (GetCnt, Stop) while the
// waiting thread writes them, hence the atomic accesses.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "zyn/drv/zynbAcqTcp.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbTime.h"
#include "zynbDmaCommon.h"
#include "zynbDmaHost.h"

using zynbdma::Msg;

namespace {

struct TcpState {
  sockaddr_in peer{};
  int64_t frames = 0;
  uint64_t frameSize = 0;
  uint64_t slot = 0;
  uint64_t filled = 0;  // bytes of the current slot already received
  int term[2] = {-1, -1};
};

TcpState* TcpOf(zynb_dma_dev_t* dev) { return static_cast<TcpState*>(dev->priv); }

void CloseSocket(zynb_dma_dev_t* dev) {
  if (dev->fd >= 0) ::close(dev->fd);
  dev->fd = -1;
}

// Host and port of "tcp:<host><run of ':' and ','><port>" or "tcp:<port>"
// (host "localhost"). Ports outside 0..65535 are refused.
bool ParseTcpName(const char* name, std::string& host, int& port) {
  if (std::strncmp(name, "tcp:", 4) != 0) return false;
  const char* p = name + 4;
  auto digits = [](const char* s, int& value) {
    if (*s < '0' || *s > '9') return false;
    long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
      v = v * 10 + (*s - '0');
      if (v > 65535) return false;
    }
    value = static_cast<int>(v);
    return *s == '\0';
  };
  const size_t hostLen = std::strcspn(p, ":,");
  if (p[hostLen] == '\0') {
    host = "localhost";
    return digits(p, port);
  }
  if (hostLen == 0 || hostLen > 63) return false;
  host.assign(p, hostLen);
  p += hostLen;
  p += std::strspn(p, ":,");
  return digits(p, port);
}

int Connect(zynb_dma_dev_t* dev, TcpState* st, char* msg) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Msg(msg, "cannot create socket - %s", std::strerror(errno));
    return -1;
  }
  dev->fd = fd;
  const int one = 1;
  const char* failure = nullptr;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
    failure = "socket option error (SO_REUSEADDR) - %s";
  } else if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0) {
    failure = "socket option error (TCP_NODELAY) - %s";
  } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&st->peer), sizeof(st->peer)) < 0) {
    failure = "cannot connect to tcp/ip service - %s";
  }
  if (failure != nullptr) {
    Msg(msg, failure, std::strerror(errno));
    CloseSocket(dev);
    zynbCloseFd(st->term[0]);
    zynbCloseFd(st->term[1]);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return 0;
}

}  // namespace

extern "C" {

int zynbAcqTcpOpen(const char* name, zynb_dma_dev_t* dev, char* msg) {
  if (name == nullptr) {
    Msg(msg, "invalid service name (NULL)");
    return -1;
  }
  return zynbdma::NoThrowAlloc(msg, "unable to allocate tcp-service structure", [&] {
    std::string host;
    int port = 0;
    if (!ParseTcpName(name, host, port)) {
      Msg(msg, "invalid service name");
      return -1;
    }
    in_addr address{};
    if (zynbdma::ResolveHost(host.c_str(), address, msg) < 0) return -1;
    auto st = std::make_unique<TcpState>();
    st->peer.sin_family = AF_INET;
    st->peer.sin_port = htons(static_cast<uint16_t>(port));
    st->peer.sin_addr = address;
    dev->priv = st.release();
    dev->fd = -1;
    return 0;
  });
}

int zynbAcqTcpInit(zynb_dma_dev_t* dev, void* /*unused*/, int nframes, uint64_t frame_size, uint32_t* start_count,
                   char* msg) {
  TcpState* st = TcpOf(dev);
  if (st == nullptr) {
    Msg(msg, "tcp/ip service not initialized");
    return -1;
  }
  zynbCloseFd(st->term[0]);
  zynbCloseFd(st->term[1]);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, st->term) < 0) {
    st->term[0] = st->term[1] = -1;
    Msg(msg, "cannot create termination-pipe - %s", std::strerror(errno));
    return -1;
  }
  if (dev->fd < 0 && Connect(dev, st, msg) < 0) return -1;
  __atomic_store_n(&dev->count, 0U, __ATOMIC_RELAXED);
  if (start_count != nullptr) *start_count = 0;
  st->frames = nframes;
  st->frameSize = frame_size;
  st->slot = 0;
  st->filled = 0;
  __atomic_store_n(&dev->active, 1, __ATOMIC_RELEASE);
  return 0;
}

int zynbAcqTcpWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg) {
  TcpState* st = TcpOf(dev);
  if (dev->fd < 0 || __atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0 || st == nullptr) {
    *stamp = zynbTimeStamp64();
    return 0;
  }
  if (st->frames <= 0 || st->frameSize == 0 || dev->buffer == nullptr ||
      static_cast<uint64_t>(st->frames) * st->frameSize > dev->buffer_size) {
    Msg(msg, "no frame buffer for %lld frames of %llu bytes", static_cast<long long>(st->frames),
        static_cast<unsigned long long>(st->frameSize));
    return -1;
  }
  char* slot = static_cast<char*>(dev->buffer) + st->slot * st->frameSize;
  while (st->filled < st->frameSize) {
    // Data already queued is taken without a poll first: at full rate the
    // socket almost always holds bytes, and a poll per recv costs a quarter
    // of the throughput. The poll below only runs when the socket is empty.
    if (__atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0) {
      zynbCloseFd(st->term[0]);
      Msg(msg, "acquisition stopped");
      return -1;
    }
    const ssize_t queued = ::recv(dev->fd, slot + st->filled, st->frameSize - st->filled, MSG_DONTWAIT);
    if (queued > 0) {
      st->filled += static_cast<uint64_t>(queued);
      continue;
    }
    if (queued == 0) {
      Msg(msg, "connection closed");
      return -1;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Msg(msg, "read error - %s", std::strerror(errno));
      return -1;
    }
    const int64_t deadline = zynbdma::WaitDeadline(dev->timeout > 0 ? dev->timeout : -1, zynbdma::MonoNs());
    pollfd fds[2] = {{dev->fd, POLLIN, 0}, {st->term[0], POLLIN, 0}};
    const int ready = zynbClock().Poll(fds, st->term[0] >= 0 ? 2 : 1, zynbdma::PollMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Msg(msg, "select error");
      return -1;
    }
    if (ready == 0) {
      if (deadline == 0) continue;  // a clock may return early from an unlimited poll
      Msg(msg, "timeout");
      return -1;
    }
    if (st->term[0] >= 0 && fds[1].revents != 0) {
      zynbCloseFd(st->term[0]);
      Msg(msg, "acquisition stopped");
      return -1;
    }
    // Readable (data, end of stream or an error): the recv at the top of
    // the loop takes it.
  }
  st->filled = 0;
  st->slot = (st->slot + 1) % static_cast<uint64_t>(st->frames);
  __atomic_add_fetch(&dev->count, 1U, __ATOMIC_RELAXED);
  *stamp = zynbTimeStamp64();
  return 0;
}

int zynbAcqTcpStop(zynb_dma_dev_t* dev, char* msg) {
  TcpState* st = TcpOf(dev);
  if (st == nullptr) {
    Msg(msg, "tcp/ip service not initialized");
    return -1;
  }
  // The waiting thread polls term[0]; closing term[1] wakes it.
  const int end = __atomic_exchange_n(&st->term[1], -1, __ATOMIC_ACQ_REL);
  if (end >= 0) ::close(end);
  __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);
  return 0;
}

int zynbAcqTcpGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg) {
  if (dev->fd < 0) {
    Msg(msg, "device not open");
    return -1;
  }
  *count = __atomic_load_n(&dev->count, __ATOMIC_RELAXED);
  return 0;
}

int zynbAcqTcpClose(zynb_dma_dev_t* dev, char* msg) {
  if (dev->active != 0 && dev->priv != nullptr) zynbAcqTcpStop(dev, msg);
  dev->active = 0;
  CloseSocket(dev);
  std::unique_ptr<TcpState> st(TcpOf(dev));
  dev->priv = nullptr;
  if (st) {
    zynbCloseFd(st->term[0]);
    zynbCloseFd(st->term[1]);
  }
  zynbDma0Free(dev, nullptr, 0);  // the ring; term_fd is not ours to close
  return 0;
}

const zynb_dma_ops_t zynbAcqTcp = {zynbDma0Alloc, zynbDma0Free,  zynbAcqTcpOpen,   zynbAcqTcpClose,
                                   zynbAcqTcpInit, zynbAcqTcpStop, zynbDma0Clr,      zynbAcqTcpGetCnt,
                                   zynbAcqTcpWait, zynbDma0Stat,   zynbDma0Overflow, zynbDma0IppCfg,
                                   zynbDma0DevRd,  zynbDma0DevWr,  {nullptr, nullptr}};

}  // extern "C"

// The UDP multicast frame source: socket and group membership, the ring of
// frame areas with their recvmmsg headers, start and stop of the receiver,
// and the waits that pack a frame's payloads into a contiguous image.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zynb/zynbTime.h"
#include "zynbAcqUdpState.h"
#include "zynbDmaCommon.h"

using zynbdma::Msg;
using zynbdma::UdpState;

namespace zynbdma {

// Start of a frame's area. The frame index is widened to 64 bits before the multiplication, so a
// large ring does not overflow int.
unsigned char* Area(const zynb_dma_dev_t* dev, const UdpState* st, int frame) {
  return static_cast<unsigned char*>(dev->buffer) + static_cast<uint64_t>(frame) * st->stride;
}

// `slot` counts receiving slots, the same index the headers use, not physical ones. With a
// slotSize of 8752, receiving slot 0 starts at byte 8752 of the area in packet mode and at byte 0
// otherwise.
unsigned char* Slot(const zynb_dma_dev_t* dev, const UdpState* st, int frame, int slot) {
  const int first = st->name.packet ? 1 : 0;  // packet mode keeps slot 0 of each area free
  return Area(dev, st, frame) + static_cast<uint64_t>(slot + first) * st->slotSize;
}

}  // namespace zynbdma

namespace {

constexpr int kRcvBuf = 4194304;
constexpr uint32_t kMaxPayload = 8922;
// Upper limit of a slot in bytes; it still holds kHeader plus kMaxPayload (48 + 8922 = 8970).
constexpr uint64_t kMaxSlot = 8972;
constexpr int kHeader = 48;

UdpState* UdpOf(zynb_dma_dev_t* dev) { return static_cast<UdpState*>(dev->priv); }

// The state of an open source, or null with "device not open" or
// "udp-service not initialized".
UdpState* OpenState(zynb_dma_dev_t* dev, char* msg) {
  if (dev->fd < 0) {
    Msg(msg, "device not open");
    return nullptr;
  }
  if (dev->priv == nullptr) Msg(msg, "udp-service not initialized");
  return UdpOf(dev);
}

// Needs a non-blocking descriptor: a read resets the counter, and the next one fails with EAGAIN
// and ends the loop. On a blocking eventfd the second read would hang.
void DrainEventFd(int fd) {
  uint64_t value = 0;
  while (::read(fd, &value, sizeof(value)) > 0) {
  }
}

// Joins or leaves the group, limited to one sender when the name gives a source. When the leave
// itself is refused no text is written; errno is left for the caller.
int Membership(zynb_dma_dev_t* dev, UdpState* st, bool join, char* msg) {
  int result = 0;
  if (!st->name.source.empty()) {
    ip_mreq_source request{};
    request.imr_multiaddr = st->group;
    request.imr_sourceaddr = st->source;
    if (!st->name.interface.empty()) {
      char address[INET_ADDRSTRLEN] = "";
      // The source-specific request names its interface by address, so the name has to be resolved
      // first; the plain request below takes an index. Without an interface name the field stays
      // zero and the kernel chooses.
      if (_getIfAddr(st->name.interface.c_str(), address, msg) < 0) return -1;
      inet_pton(AF_INET, address, &request.imr_interface);
    }
    result = setsockopt(dev->fd, IPPROTO_IP, join ? IP_ADD_SOURCE_MEMBERSHIP : IP_DROP_SOURCE_MEMBERSHIP, &request,
                        sizeof(request));
  } else {
    ip_mreqn request{};
    request.imr_multiaddr = st->group;
    if (!st->name.interface.empty()) request.imr_ifindex = static_cast<int>(if_nametoindex(st->name.interface.c_str()));
    result = setsockopt(dev->fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof(request));
  }
  if (result < 0) {
    if (join) Msg(msg, "cannot join multicast group - %s", std::strerror(errno));
    return -1;
  }
  // Changed only after the kernel accepted the request, so Init, Stop and Close can tell whether
  // there is a membership to drop.
  st->joined = join;
  // Only a leave pauses here; after a join Init waits settle_us itself.
  if (!join) zynbMicroSleep(-1, 2000);
  return 0;
}

// Headers point to vectors and vectors point into the buffer, so all three go together. The
// receiver must have ended before this runs. Afterwards frames is 0 and Init refuses to start
// until the next Alloc. Calling it on an empty ring does nothing harmful.
void ReleaseRing(zynb_dma_dev_t* dev, UdpState* st) {
  st->headers.clear();
  st->headers.shrink_to_fit();
  st->vectors.clear();
  st->vectors.shrink_to_fit();
  st->slotsPerFrame = st->dataSlots = st->frames = 0;
  st->stride = st->frameSize = 0;
  std::free(dev->buffer);
  dev->buffer = nullptr;
  dev->buffer_size = 0;
}

// Ends the receiver thread and releases a Wait; may be called again when no thread runs. `active`
// is cleared first, so that a waiter woken at the end finds it 0 and returns.
void EndReceiver(zynb_dma_dev_t* dev, UdpState* st) {
  __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);
  if (st->receiver.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(st->stop, &one, sizeof(one));
    st->receiver.join();
  }
  // Drained only after the join; a stop event left over would still be pending for the next
  // receiver.
  DrainEventFd(st->stop);
  {
    std::lock_guard guard(st->lock);
    st->state = 0;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(st->wake, &one, sizeof(one));  // releases a waiter
}

// Packs the data payloads of receiving slots [first, first + count) of area
// `frame` to the area's start. Each copy is bounded by what the datagram
// brought: a datagram cut by the slot (MSG_TRUNC) or shorter than its header
// and announced units fails the frame.
int Pack(zynb_dma_dev_t* dev, UdpState* st, int frame, int first, int count, char* msg) {
  unsigned char* out = zynbdma::Area(dev, st, frame);
  // One header per receiving slot, so a frame's headers start at frame * slotsPerFrame, and
  // headers[k] belongs to Slot(..., k).
  const mmsghdr* headers = st->headers.data() + static_cast<size_t>(frame) * st->slotsPerFrame;
  const uint64_t unit = static_cast<uint64_t>(dev->unit_size);
  uint64_t packed = 0;
  for (int k = first; k < first + count; ++k) {
    const unsigned char* slot = zynbdma::Slot(dev, st, frame, k);
    const uint64_t length = headers[k].msg_len;
    const uint64_t extension = slot[42];
    // The two bytes at offset 40 count units, not bytes: 360 units of 4 bytes are 1440 bytes, and
    // with no extension the datagram must then be at least 48 + 1440 = 1488 bytes long.
    const uint64_t bytes = zynbdma::Be(slot + 40, 2) * unit;
    if ((headers[k].msg_hdr.msg_flags & MSG_TRUNC) != 0 || length < kHeader + extension + bytes) {
      Msg(msg, "packet sequence error - data packet %d of %llu bytes is short or truncated", k,
          static_cast<unsigned long long>(length));
      return -1;
    }
    // The image never reaches the slot being read: each slot gives at most
    // its size less the header, and the leader slot gives nothing.
    std::memmove(out + packed, slot + kHeader + extension, bytes);
    // The next offset follows from the bytes copied, not from the slot number, so the image has no
    // gaps after a short payload.
    packed += bytes;
  }
  return 0;
}

}  // namespace

extern "C" {

// The state stays with the local unique_ptr until everything has succeeded; only then does
// dev->priv own it, and Close takes it back. Each failure after the socket exists closes the
// descriptors opened so far.
int zynbAcqUdpOpen(const char* name, zynb_dma_dev_t* dev, char* msg) {
  dev->fd = -1;
  // Everything that allocates comes before the socket: a failure leaves no
  // descriptor behind.
  std::unique_ptr<UdpState> st;
  const int parsed = zynbdma::NoThrowAlloc(msg, "unable to allocate udp-service structure", [&] {
    st = std::make_unique<UdpState>();
    return zynbdma::ParseUdpName(name, st->name, msg);
  });
  if (parsed < 0) return -1;
  inet_pton(AF_INET, st->name.group.c_str(), &st->group);
  if (!st->name.source.empty()) inet_pton(AF_INET, st->name.source.c_str(), &st->source);
  dev->cpu2 = st->name.cpu2;

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Msg(msg, "cannot open socket - %s", std::strerror(errno));
    return -1;
  }
  const int one = 1;
  // For IP_MULTICAST_ALL: bound to INADDR_ANY, the socket would otherwise also receive groups that
  // other sockets on this host have joined on the same port.
  const int zero = 0;
  const char* failure = nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(st->name.port));
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
    failure = "socket option error (SO_REUSEADDR) - %s";
  } else if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRcvBuf, sizeof(kRcvBuf)) < 0) {
    failure = "socket option error (SO_RCVBUF) - %s";  // a system cap only lowers it
  } else if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof(zero)) < 0) {
    failure = "socket option error (IP_MULTICAST_ALL) - %s";
  } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    failure = "cannot bind socket - %s";
  }
  if (failure != nullptr) {
    // The text is made before the close, which could change errno.
    Msg(msg, failure, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  st->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  st->stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (st->wake < 0 || st->stop < 0) {
    Msg(msg, "synchronization semaphore creation failed");
    if (st->wake >= 0) ::close(st->wake);
    if (st->stop >= 0) ::close(st->stop);
    ::close(fd);
    return -1;
  }
  // Membership works on dev->fd, so it is set before the join and taken back if the join fails.
  dev->fd = fd;
  if (Membership(dev, st.get(), true, msg) < 0) {
    ::close(st->wake);
    ::close(st->stop);
    ::close(fd);
    dev->fd = -1;
    return -1;
  }
  dev->priv = st.release();
  return 0;
}

// Replaces the ring. Fewer than one frame only frees the old one; a frame size of 0 yields null
// frame pointers. Example: 1000000 bytes at payload 8192 need 123 data slots of 8752 bytes. With
// leader and trailer that is 125 slots, a stride of 1094000; in packet mode 123 receiving slots
// plus the free one, a stride of 1085248.
int zynbAcqUdpAlloc(zynb_dma_dev_t* dev, void** frames, int nframes, uint64_t frame_size, char* msg) {
  UdpState* st = UdpOf(dev);
  if (st == nullptr) {
    Msg(msg, "udp-service not initialized");
    return -1;
  }
  if (__atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) != 0) zynbAcqUdpStop(dev, nullptr);
  ReleaseRing(dev, st);
  if (nframes < 1) return 0;
  if (frame_size == 0) {
    for (int i = 0; i < nframes; ++i) frames[i] = nullptr;
    return 0;
  }
  uint32_t p = dev->payload == 0 ? 8192 : dev->payload;
  if (p > kMaxPayload) p = kMaxPayload;
  // Room beyond the payload, rounded up to a multiple of 8 and then capped: 8192 gives 8752, while
  // 8922 gives 9488 and is cut to 8972.
  uint64_t slot = (static_cast<uint64_t>(p) + 560 + 7) / 8 * 8;
  if (slot > kMaxSlot) slot = kMaxSlot;
  // Rounded up: a last partial payload still takes a whole slot.
  const uint64_t d = (frame_size + p - 1) / p;
  const uint64_t receiving = st->name.packet ? d : d + 2;
  const uint64_t perArea = st->name.packet ? d + 1 : d + 2;
  // Bounds d so that the slot counts fit in int, and keeps perArea * slot from wrapping.
  if (d > 0x7fffffff / 4 || perArea > UINT64_MAX / slot) {
    Msg(msg, "memory allocation failed");
    return -1;
  }
  const uint64_t stride = perArea * slot;
  const uint64_t total = stride * static_cast<uint64_t>(nframes);
  // Dividing back shows whether the 64-bit product wrapped.
  if (total / static_cast<uint64_t>(nframes) != stride || total > SIZE_MAX) {
    Msg(msg, "memory allocation failed");
    return -1;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
  if (block == nullptr) {
    Msg(msg, "memory allocation failed");
    return -1;
  }
  zynbdma::TouchPages(block, total);
  dev->buffer = block;
  dev->buffer_size = total;
  st->payload = p;
  st->slotSize = slot;
  st->dataSlots = static_cast<int>(d);
  st->slotsPerFrame = static_cast<int>(receiving);
  st->stride = stride;
  st->frames = nframes;
  st->frameSize = frame_size;
  const size_t count = static_cast<size_t>(nframes) * receiving;
  const auto release = [dev, st] { ReleaseRing(dev, st); };
  const auto headers = [&] {
    st->headers.assign(count, mmsghdr{});
    return 0;
  };
  const auto vectors = [&] {
    st->vectors.assign(count, iovec{});
    return 0;
  };
  if (zynbdma::NoThrowAlloc(msg, "UDP messages allocation failed", headers, release) < 0) return -1;
  if (zynbdma::NoThrowAlloc(msg, "UDP iovec allocation failed", vectors, release) < 0) return -1;
  // Both arrays already have their final size here. The headers keep pointers to elements of
  // `vectors`, so resizing it later would leave them dangling. frames[i] is the start of the area,
  // where Pack builds the image.
  for (int i = 0; i < nframes; ++i) {
    frames[i] = zynbdma::Area(dev, st, i);
    for (uint64_t j = 0; j < receiving; ++j) {
      const size_t k = static_cast<size_t>(i) * receiving + j;
      st->vectors[k].iov_base = zynbdma::Slot(dev, st, i, static_cast<int>(j));
      st->vectors[k].iov_len = slot;
      st->headers[k].msg_hdr.msg_iov = &st->vectors[k];
      st->headers[k].msg_hdr.msg_iovlen = 1;
    }
  }
  return 0;
}

// Stops a running receiver before its memory goes. A null `frames` is accepted; otherwise the
// caller's pointers are cleared, since they would point into the freed ring.
void zynbAcqUdpFree(zynb_dma_dev_t* dev, void** frames, int nframes) {
  if (UdpState* st = UdpOf(dev)) {
    if (__atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) != 0) zynbAcqUdpStop(dev, nullptr);
    ReleaseRing(dev, st);
  } else {
    zynbDma0Free(dev, nullptr, 0);
  }
  if (frames == nullptr) return;
  for (int i = 0; i < nframes; ++i) frames[i] = nullptr;
}

// Ring size and frame size come from the last Alloc; the arguments for them are ignored. Returns
// only once the receiver has signalled its start or recorded an error.
int zynbAcqUdpInit(zynb_dma_dev_t* dev, void* /*unused*/, int /*nframes*/, uint64_t /*frame_size*/,
                   uint32_t* start_count, char* msg) {
  UdpState* st = UdpOf(dev);
  if (st == nullptr) {
    Msg(msg, "udp-service not initialized");
    return -1;
  }
  // `active` may be 0 while the thread is still unjoined; assigning a new std::thread over a
  // joinable one would terminate the process.
  if (__atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) != 0 || st->receiver.joinable()) EndReceiver(dev, st);
  if (st->frames < 1 || dev->buffer == nullptr) {
    Msg(msg, "no UDP frame areas allocated");
    return -1;
  }
  if (dev->unit_size < 1 || static_cast<uint32_t>(dev->unit_size) > st->payload) {
    Msg(msg, "invalid unit size %d - must lie in 1..%u", dev->unit_size, st->payload);
    return -1;
  }
  {
    std::lock_guard guard(st->lock);
    dev->count = 0;
    st->error = 0;
    st->state = 0;
    st->delivered = 0;
    st->taken = 0;
    st->readIndex = 0;
    st->firstFrame = true;
    st->started = false;
  }
  dev->resync = 0;
  if (start_count != nullptr) *start_count = 0;
  // Must follow EndReceiver, which leaves an event in `wake`.
  DrainEventFd(st->wake);
  DrainEventFd(st->stop);

  // With keep_group 0 each start leaves and joins again. Otherwise the membership is kept, and the
  // settling pause is made only after a new join or on the first start, which follows the join in
  // Open.
  if (dev->keep_group == 0) {
    if (st->joined && Membership(dev, st, false, msg) < 0) {
      Msg(msg, "cannot leave multicast group - %s", std::strerror(errno));
      return -1;
    }
    if (Membership(dev, st, true, msg) < 0) return -1;
    zynbMicroSleep(-1, dev->settle_us);
  } else if (!st->joined) {
    if (Membership(dev, st, true, msg) < 0) return -1;
    zynbMicroSleep(-1, dev->settle_us);
  } else if (st->firstStart) {
    zynbMicroSleep(-1, dev->settle_us);
  }
  st->firstStart = false;

  __atomic_store_n(&dev->active, 1, __ATOMIC_RELEASE);
  try {
    st->receiver = std::thread(zynbdma::RunReceiver, dev, st);
  } catch (const std::system_error&) {
    __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);
    Msg(msg, "unable to start receiver thread");
    return -1;
  }
  // The start signal, or an error the receiver recorded before it.
  for (;;) {
    int error = 0;
    {
      std::lock_guard guard(st->lock);
      // -1 means no news yet, 0 started, above 0 an errno value; a recorded error wins over
      // `started`.
      error = st->started || st->error != 0 ? st->error : -1;
    }
    if (error == 0) return 0;
    if (error > 0) {
      EndReceiver(dev, st);
      Msg(msg, "%s", std::strerror(error));
      return -1;
    }
    // An event that comes between the check above and this poll is not lost: the eventfd keeps it
    // and the poll returns at once.
    pollfd p{st->wake, POLLIN, 0};
    ::poll(&p, 1, -1);
    DrainEventFd(st->wake);
  }
}

// Takes the oldest delivered area, checks it and packs it in place. A source that is not running
// returns 0 with the current time, without a frame and without counting.
int zynbAcqUdpWait(zynb_dma_dev_t* dev, uint64_t* stamp, char* msg) {
  UdpState* st = UdpOf(dev);
  if (dev->fd < 0 || __atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0 || st == nullptr) {
    *stamp = zynbTimeStamp64();
    return 0;
  }
  const int64_t deadline = zynbdma::WaitDeadline(dev->timeout, zynbdma::MonoNs());
  // Packet mode with decimation: after the first frame each wait passes over
  // decimation - 1 areas and keeps the last.
  int needed = 1;
  // With decimation 3 the first wait delivers area 0, and the second takes areas 1, 2 and 3 and
  // delivers 3 (in a ring of at least four).
  if (st->name.packet && dev->decimation > 1 && !st->firstFrame) needed = dev->decimation;
  int frame = -1;
  uint64_t pending = 0;
  while (needed > 0) {
    {
      std::lock_guard guard(st->lock);
      // Both are running totals since Init; their difference is the number of areas waiting.
      if (st->delivered > st->taken) {
        ++st->taken;
        frame = st->readIndex;
        st->readIndex = (st->readIndex + 1) % st->frames;
        pending = st->delivered - st->taken;
        // `continue` leaves the guard's scope, so the lock is released between the areas passed
        // over.
        if (--needed > 0) continue;
        ++dev->count;
        st->firstFrame = false;
        break;
      }
      // Reached only when no delivered area is left, so frames completed before the error are
      // handed out first. The failed wait is counted as well.
      if (st->error != 0) {
        ++dev->count;
        Msg(msg, "UDP error - %s", std::strerror(st->error));
        return -1;
      }
    }
    if (__atomic_load_n(&dev->active, __ATOMIC_ACQUIRE) == 0) {
      *stamp = zynbTimeStamp64();
      return 0;
    }
    const int ms = zynbdma::PollMs(deadline);
    // 0 means the deadline has passed. Pending frames were tried before, so even an expired
    // deadline does not hide a frame that is already there.
    if (ms == 0) {
      Msg(msg, "timeout");
      return -1;
    }
    pollfd p{st->wake, POLLIN, 0};
    // Drained before the state is looked at again: a delivery before the drain is seen under the
    // lock, and one after it leaves a new event.
    if (zynbClock().Poll(&p, 1, ms) > 0) DrainEventFd(st->wake);
  }

  uint64_t time = 0;
  if (st->name.packet) {
    // Read before Pack, whose image can grow over this slot.
    time = zynbdma::Be(zynbdma::Slot(dev, st, frame, 0) + 16, 8);
    // A frame that fails here is already taken and counted; the next Wait goes on with the
    // following area.
    if (Pack(dev, st, frame, 0, st->dataSlots, msg) < 0) return -1;
  } else {
    const unsigned char* leader = zynbdma::Slot(dev, st, frame, 0);
    if (!zynbdma::IsLeader(leader)) {
      Msg(msg, "packet sequence error - missing leader packet");
      return -1;
    }
    if (!zynbdma::IsTrailer(zynbdma::Slot(dev, st, frame, st->slotsPerFrame - 1))) {
      Msg(msg, "packet sequence error - missing trailer packet");
      return -1;
    }
    // The image starts at the leader's slot, so the time must be read before Pack overwrites it.
    time = zynbdma::Be(leader + 16, 8);
    if (Pack(dev, st, frame, 1, st->dataSlots, msg) < 0) return -1;
  }
  *stamp = time != 0 ? time : zynbTimeStamp64();
  // `pending` was noted when the frame was taken. In a ring of 4 areas, 2 further waiting frames
  // pass and 3 fail: no area was left free for the receiver. The image has been packed by then,
  // but the call reports failure.
  if (pending + 1 >= static_cast<uint64_t>(st->frames)) {
    Msg(msg, "UPD receiver overflow");
    return -1;
  }
  return 0;
}

// Leaves the group unless keep_group is set; in that case a later Init can start without joining
// again.
int zynbAcqUdpStop(zynb_dma_dev_t* dev, char* msg) {
  UdpState* st = UdpOf(dev);
  if (st == nullptr) {
    __atomic_store_n(&dev->active, 0, __ATOMIC_RELEASE);
    return 0;
  }
  EndReceiver(dev, st);
  if (dev->keep_group == 0 && st->joined && Membership(dev, st, false, msg) < 0) return -1;
  return 0;
}

int zynbAcqUdpGetCnt(zynb_dma_dev_t* dev, uint32_t* count, char* msg) {
  UdpState* st = OpenState(dev, msg);
  if (st == nullptr) return -1;
  // Wait changes the count under the same lock.
  std::lock_guard guard(st->lock);
  *count = dev->count;
  return 0;
}

// The error is an errno value and stays readable after a Stop, until the next Init clears it; the
// state goes back to 0 when the receiver ends.
int zynbAcqUdpStat(zynb_dma_dev_t* dev, uint32_t* error, uint32_t* state, char* msg) {
  UdpState* st = OpenState(dev, msg);
  if (st == nullptr) return -1;
  std::lock_guard guard(st->lock);
  *error = static_cast<uint32_t>(st->error);
  *state = st->state;
  return 0;
}

// The receiver is joined before its ring, eventfds and state go. The state is deleted on return,
// so no other thread may still be inside a Wait.
int zynbAcqUdpClose(zynb_dma_dev_t* dev, char* msg) {
  std::unique_ptr<UdpState> st(UdpOf(dev));
  if (st) {
    EndReceiver(dev, st.get());
    if (st->joined) Membership(dev, st.get(), false, msg);  // failure ignored: the socket goes anyway
    ReleaseRing(dev, st.get());
    ::close(st->wake);
    ::close(st->stop);
  }
  dev->priv = nullptr;
  if (dev->fd >= 0) ::close(dev->fd);
  dev->fd = -1;
  dev->active = 0;
  zynbDma0Free(dev, nullptr, 0);
  return 0;
}

// The entries are positional and must keep the member order of zynb_dma_ops_t; the zynbDma0
// functions fill the operations this source does not implement itself.
const zynb_dma_ops_t zynbAcqUdp = {zynbAcqUdpAlloc, zynbAcqUdpFree,  zynbAcqUdpOpen,   zynbAcqUdpClose,
                                   zynbAcqUdpInit,  zynbAcqUdpStop,  zynbDma0Clr,      zynbAcqUdpGetCnt,
                                   zynbAcqUdpWait,  zynbAcqUdpStat,  zynbDma0Overflow, zynbDma0IppCfg,
                                   zynbDma0DevRd,   zynbDma0DevWr,   {nullptr, nullptr}};

}  // extern "C"

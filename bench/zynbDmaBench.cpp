// Frame sources of libzynbDrv next to the plain system calls they wrap:
//
//   tests/support/zynbNetNs.sh <build>/bin/zynbDma_bench
//
// - TCP source: frames of 64 KiB, 1 MiB and 16 MiB from a loopback peer that
//   streams without pause, through zynbDmaWait into a ring of four frames,
//   next to a plain blocking recv loop filling one buffer of the same size.
// - Burst recording over TCP: 64 MiB in 1 MiB chunks copied by the burst
//   thread into one buffer, next to a plain recv of 64 MiB into one buffer.
// - UDP frame mode: images of 64 KiB and 1 MiB in 8 KiB packets (leader,
//   data packets, trailer) through the receiver thread and zynbDmaWait, next
//   to a plain recvmmsg receiver that packs the same payloads into one
//   image. The sender stays at most 2 MiB ahead of what was taken, so
//   nothing is dropped and both sides measure lossless throughput. Multicast
//   needs the network namespace of the wrapper above; without it these cases
//   are skipped with a message.
// - The PCI back end on the fake DMA device (tests/support): 4 KiB frames
//   completed one by one and taken by zynbDmaWait, which prices the
//   dispatch and device-call path rather than a transfer.
//
// Bytes/s is "bytes_per_second"; frames/s "items_per_second".
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zyn/drv/zynbDma.h"
#include "zyn/drv/zynbDmaBurst.h"
#include "zynbFakeLinkDevice.h"
#include "zynbUdpSender.h"

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

// --- TCP ------------------------------------------------------------------

// A loopback peer that accepts one connection and streams a pattern without
// pause until the connection ends.
class StreamPeer {
 public:
  StreamPeer() : block_(static_cast<size_t>(kMiB)) {
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>(i * 7);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 1) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    if (ok_) thread_ = std::thread([this] { Stream(); });
  }
  ~StreamPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends an accept that nobody answered
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  StreamPeer(const StreamPeer&) = delete;
  StreamPeer& operator=(const StreamPeer&) = delete;

  bool Ok() const { return ok_; }
  int Port() const { return port_; }

  // A plain client socket connected to the peer.
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

 private:
  void Stream() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    while (::send(fd, block_.data(), block_.size(), MSG_NOSIGNAL) > 0) {
    }
    ::close(fd);
  }

  std::vector<char> block_;
  int listener_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::thread thread_;
};

// Reads exactly `bytes` into `buffer`; false when the stream ended.
bool RecvAll(int fd, char* buffer, size_t bytes) {
  for (size_t got = 0; got < bytes;) {
    const ssize_t n = ::recv(fd, buffer + got, bytes - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A frame source opened, allocated and started; closed at the end.
class Source {
 public:
  Source(const std::string& name, int frames, uint64_t frameSize) : frames_(static_cast<size_t>(frames), nullptr) {
    ok_ = zynbDmaOpen(name.c_str(), &h_, msg_) == 0;
    h_.dev.timeout = 10;  // a stalled source ends the benchmark instead of hanging it
    h_.dev.settle_us = 0;
    uint32_t start = 0;
    ok_ = ok_ && zynbDmaAlloc(h_, frames_.data(), frames, frameSize, msg_) == 0 &&
          zynbDmaInit(&h_, nullptr, frames, frameSize, &start, msg_) == 0;
  }
  ~Source() {
    zynbDmaStop(h_, msg_);
    zynbDmaFree(h_, frames_.data(), static_cast<int>(frames_.size()));
    zynbDmaClose(&h_, msg_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool Ok() const { return ok_; }
  const char* Msg() const { return msg_; }
  zynb_dma_t& Handle() { return h_; }
  void* Frame(size_t slot) const { return frames_[slot]; }
  // The message buffer for calls on the handle.
  char* MsgBuffer() { return msg_; }

 private:
  zynb_dma_t h_{};
  std::vector<void*> frames_;
  char msg_[ZYNB_DMA_MSG_SIZE] = "";
  bool ok_ = false;
};

// Bytes taken before the timing starts, so that the connection's window
// has grown and the timed part measures the steady stream.
constexpr int64_t kWarmUpBytes = 32 * kMiB;

void SetRates(benchmark::State& state, int64_t frameBytes) {
  state.SetBytesProcessed(state.iterations() * frameBytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_TcpSource(benchmark::State& state) {
  const int64_t frameBytes = state.range(0);
  StreamPeer peer;
  Source source("tcp:" + std::to_string(peer.Port()), 4, static_cast<uint64_t>(frameBytes));
  if (!peer.Ok() || !source.Ok()) {
    state.SkipWithError(source.Msg());
    return;
  }
  for (int64_t warm = 0; warm < kWarmUpBytes; warm += frameBytes) {
    if (zynbDmaWait(source.Handle(), source.MsgBuffer()) != 0) break;
  }
  for (auto _ : state) {
    if (zynbDmaWait(source.Handle(), source.MsgBuffer()) != 0) {
      state.SkipWithError(source.Msg());
      break;
    }
  }
  SetRates(state, frameBytes);
}

void BM_PlainTcpRecv(benchmark::State& state) {
  const int64_t frameBytes = state.range(0);
  StreamPeer peer;
  const int fd = peer.Ok() ? peer.Connect() : -1;
  if (fd < 0) {
    state.SkipWithError("cannot connect to the loopback peer");
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(frameBytes));
  for (int64_t warm = 0; warm < kWarmUpBytes; warm += frameBytes) {
    if (!RecvAll(fd, buffer.data(), buffer.size())) break;
  }
  for (auto _ : state) {
    if (!RecvAll(fd, buffer.data(), buffer.size())) {
      state.SkipWithError("the loopback peer closed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  SetRates(state, frameBytes);
}

BENCHMARK(BM_TcpSource)->Arg(64 * kKiB)->Arg(kMiB)->Arg(16 * kMiB)->UseRealTime();
BENCHMARK(BM_PlainTcpRecv)->Arg(64 * kKiB)->Arg(kMiB)->Arg(16 * kMiB)->UseRealTime();

// --- Burst recording --------------------------------------------------------

constexpr int64_t kBurstBytes = 64 * kMiB;
constexpr int64_t kChunkBytes = kMiB;

void BM_TcpBurst(benchmark::State& state) {
  StreamPeer peer;
  zynb_dma_burst_t b;
  char msg[ZYNB_DMA_MSG_SIZE] = "";
  zynbDmaBurstInit(&b, msg);
  const std::string name = "tcp:" + std::to_string(peer.Port());
  if (!peer.Ok() || zynbDmaBurstOpen(name.c_str(), &b, msg) != 0 ||
      zynbDmaBurstAlloc(&b, kBurstBytes, kChunkBytes, 4, msg) != 0) {
    state.SkipWithError(msg);
    zynbDmaBurstClose(&b, msg);
    zynbDmaBurstRelease(&b);
    return;
  }
  b.dma.dev.timeout = 10;
  // One burst records kBurstBytes; the first one warms the connection up.
  const auto burst = [&b, &msg] {
    bool ok = zynbDmaBurstStart(&b, msg) == 0;
    for (int i = 0; ok && i < static_cast<int>(kBurstBytes / kChunkBytes); ++i) ok = zynbDmaBurstWait(&b, msg) == 0;
    char stopMsg[ZYNB_DMA_MSG_SIZE] = "";
    zynbDmaBurstStop(&b, stopMsg);
    return ok;
  };
  burst();
  for (auto _ : state) {
    if (!burst()) {
      state.SkipWithError(msg);
      break;
    }
    benchmark::DoNotOptimize(b.buffer);
  }
  zynbDmaBurstClose(&b, msg);
  zynbDmaBurstRelease(&b);
  SetRates(state, kBurstBytes);
}

BENCHMARK(BM_TcpBurst)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTcpRecv)->Arg(kBurstBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- UDP frame mode -----------------------------------------------------------

constexpr uint32_t kPayload = 8192;
// Image bytes the sender may be ahead (at most 4 frames, under the ring of
// 8): the socket buffer of 4 MiB holds them with the kernel's overhead per
// datagram, so nothing is dropped.
constexpr int64_t kWindowBytes = 2 * kMiB;
constexpr const char* kGroup = "239.77.250.1";

// Skips the benchmark (true) outside the wrapper's namespace, with the reason.
bool SkipOutsideNamespace(benchmark::State& state) {
  const char* netns = std::getenv("ZYN_NETNS");
  if (netns != nullptr && std::strcmp(netns, "1") == 0) return false;
  const std::string why = netns == nullptr
                              ? "multicast needs a network namespace: run through tests/support/zynbNetNs.sh"
                              : std::string("no network namespace: ") + netns;
  state.SkipWithError(why.c_str());
  return true;
}

// Sends whole frames (leader, data packets, trailer) to the group, never
// more than kWindowBytes of images ahead of `taken`.
class FrameSender {
 public:
  FrameSender(int port, int64_t frameBytes)
      : sender_(kGroup, port),
        image_(static_cast<size_t>(frameBytes)),
        window_(static_cast<uint64_t>(std::clamp<int64_t>(kWindowBytes / frameBytes, 1, 4))) {
    for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<unsigned char>(i * 13);
    for (size_t at = 0; at < image_.size(); at += kPayload) {
      const size_t n = std::min<size_t>(kPayload, image_.size() - at);
      packets_.push_back(zynbtest::UdpSender::Data(static_cast<uint16_t>(n / 2), image_.data() + at, n));
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~FrameSender() {
    stop_ = true;
    thread_.join();
  }
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  int PacketsPerFrame() const { return static_cast<int>(packets_.size()) + 2; }
  void Took() { taken_.fetch_add(1, std::memory_order_release); }

 private:
  void Run() {
    const std::vector<unsigned char> trailer = zynbtest::UdpSender::Trailer();
    for (uint64_t frame = 0; !stop_; ++frame) {
      while (!stop_ && frame >= taken_.load(std::memory_order_acquire) + window_) std::this_thread::yield();
      if (stop_) break;
      sender_.Send(zynbtest::UdpSender::Leader(frame + 1));
      for (const auto& packet : packets_) sender_.Send(packet);
      sender_.Send(trailer);
    }
  }

  zynbtest::UdpSender sender_;
  std::vector<unsigned char> image_;
  std::vector<std::vector<unsigned char>> packets_;
  uint64_t window_;
  std::atomic<uint64_t> taken_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_UdpFrameMode(benchmark::State& state) {
  if (SkipOutsideNamespace(state)) return;
  const int64_t frameBytes = state.range(0);
  const int port = zynbtest::FreeUdpPort();
  // The settings are read by Alloc, so the source is opened by hand here.
  zynb_dma_t h{};
  char msg[ZYNB_DMA_MSG_SIZE] = "";
  const std::string name = std::string("udp:") + kGroup + ":lo:" + std::to_string(port);
  std::vector<void*> frames(8, nullptr);
  uint32_t start = 0;
  bool ok = zynbDmaOpen(name.c_str(), &h, msg) == 0;
  h.dev.payload = kPayload;
  h.dev.unit_size = 2;
  h.dev.settle_us = 0;
  h.dev.timeout = 10;
  ok = ok && zynbDmaAlloc(h, frames.data(), 8, static_cast<uint64_t>(frameBytes), msg) == 0 &&
       zynbDmaInit(&h, nullptr, 8, static_cast<uint64_t>(frameBytes), &start, msg) == 0;
  if (ok) {
    FrameSender sender(port, frameBytes);
    for (auto _ : state) {
      uint64_t stamp = 0;
      if (zynbDmaWait2(h, &stamp, msg) != 0) {
        state.SkipWithError(msg);
        break;
      }
      sender.Took();
    }
  } else {
    state.SkipWithError(msg);
  }
  zynbDmaStop(h, msg);
  zynbDmaFree(h, frames.data(), 8);
  zynbDmaClose(&h, msg);
  SetRates(state, frameBytes);
}

void BM_PlainRecvmmsg(benchmark::State& state) {
  if (SkipOutsideNamespace(state)) return;
  const int64_t frameBytes = state.range(0);
  const int port = zynbtest::FreeUdpPort();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int size = 4 * static_cast<int>(kMiB);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, kGroup, &address.sin_addr);
  ip_mreqn join{};
  inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
  join.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0) {
    state.SkipWithError(std::strerror(errno));
    ::close(fd);
    return;
  }
  constexpr size_t kSlot = kPayload + 560;
  constexpr unsigned kBatch = 64;
  std::vector<unsigned char> slots(kSlot * kBatch);
  std::vector<iovec> vectors(kBatch);
  std::vector<mmsghdr> messages(kBatch);
  for (unsigned i = 0; i < kBatch; ++i) {
    vectors[i] = {slots.data() + i * kSlot, kSlot};
    messages[i].msg_hdr = {};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::vector<unsigned char> image(static_cast<size_t>(frameBytes));
  {
    FrameSender sender(port, frameBytes);
    const int perFrame = sender.PacketsPerFrame();
    int inFrame = 0;
    size_t packed = 0;
    for (auto _ : state) {
      bool done = false;
      while (!done) {
        const unsigned want = static_cast<unsigned>(std::min<int>(kBatch, perFrame - inFrame));
        const int n = recvmmsg(fd, messages.data(), want, MSG_WAITFORONE, nullptr);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i, ++inFrame) {
          const unsigned char* d = slots.data() + static_cast<size_t>(i) * kSlot;
          const size_t length = messages[static_cast<size_t>(i)].msg_len;
          if ((d[32] & 0xe0) == 0x80 || (d[32] & 0xe0) == 0x20 || length <= 48) continue;  // leader, trailer
          const size_t bytes = std::min(length - 48, image.size() - packed);
          std::memcpy(image.data() + packed, d + 48, bytes);
          packed += bytes;
        }
        if (inFrame == perFrame) {
          inFrame = 0;
          packed = 0;
          done = true;
        }
      }
      if (!done) {
        state.SkipWithError(std::strerror(errno));
        break;
      }
      sender.Took();
      benchmark::DoNotOptimize(image.data());
    }
  }
  ::close(fd);
  SetRates(state, frameBytes);
}

BENCHMARK(BM_UdpFrameMode)->Arg(64 * kKiB)->Arg(kMiB)->UseRealTime();
BENCHMARK(BM_PlainRecvmmsg)->Arg(64 * kKiB)->Arg(kMiB)->UseRealTime();

// --- PCI back end on the fake DMA device ------------------------------------

void BM_FakeDmaFrames(benchmark::State& state) {
  constexpr uint64_t kFrameBytes = 4 * kKiB;
  zynbFakeLinkDevice device("/dev/zyn0_dma");
  Source source("/dev/zyn0_dma", 16, kFrameBytes);
  if (!source.Ok()) {
    state.SkipWithError(source.Msg());
    return;
  }
  for (auto _ : state) {
    device.ProduceFrames(1);
    if (zynbDmaWait(source.Handle(), source.MsgBuffer()) != 0) {
      state.SkipWithError(source.Msg());
      break;
    }
  }
  SetRates(state, static_cast<int64_t>(kFrameBytes));
}

BENCHMARK(BM_FakeDmaFrames)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

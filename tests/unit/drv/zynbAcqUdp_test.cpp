// UDP multicast frame source with a loopback sender (127.0.0.1, multicast
// loop, a group and port of this test only): device names, slot sizes,
// bit-exact images for several payloads, unit sizes and extension bytes,
// resynchronisation after a lost trailer, decimation, short datagrams,
// receiver overflow, the state word, source-specific membership, packet
// mode, restarts with and without keeping the group, and a ring whose
// message headers or their vectors cannot be allocated.
//
// The multicast cases run only in the network namespace that
// tests/support/zynbNetNs.sh prepares (ctest entry DmaUdp_netns), so their
// groups never reach the host's networks; elsewhere, or where the machine
// gives no namespace, they skip and say why.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/drv/zynbAcqUdp.h"
#include "zyn/drv/zynbDma.h"
#include "zynbAllocFault.h"
#include "zynbUdpSender.h"
#include "zynbVirtualClock.h"

namespace {

using zynbtest::FreeUdpPort;
using zynbtest::UdpSender;

std::string Group() {
  static std::atomic<int> next{1};
  return "239.77." + std::to_string(getpid() % 250) + "." + std::to_string(next++ % 250);
}

std::vector<unsigned char> Image(uint32_t frame, size_t bytes) {
  std::vector<unsigned char> image(bytes);
  for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<unsigned char>(frame * 13 + i * 7 + i / 251);
  return image;
}

TEST(DmaUdpName, Forms) {
  struct Case {
    const char* name;
    int result;
    const char* text;
    int cpu = -1;
    int cpu2 = -1;
    bool sync = false;
    bool packet = false;
    const char* group = "";
    const char* interface = "";
    const char* source = "";
    int port = 0;
  };
  const Case cases[] = {
      {"udp:239.1.2.3:5000", 0, "", -1, -1, false, false, "239.1.2.3", "", "", 5000},
      {"udp:239.1.2.3,lo::5001", 0, "", -1, -1, false, false, "239.1.2.3", "lo", "", 5001},
      {"udp:239.1.2.3:lo:127.0.0.1:5002", 0, "", -1, -1, false, false, "239.1.2.3", "lo", "127.0.0.1", 5002},
      {"udp:cpu=3:S.239.1.2.3:5000", 0, "", 3, 4, true, false, "239.1.2.3", "", "", 5000},
      {"udp:cpu 2,7:P.239.1.2.3:5000", 0, "", 2, 7, false, true, "239.1.2.3", "", "", 5000},
      {"udp:cpu=0:SP.239.1.2.3:5000", 0, "", 0, -1, true, true, "239.1.2.3", "", "", 5000},
      {"udp:239.1.2.3:70000", 0, "", -1, -1, false, false, "239.1.2.3", "", "", 65535},
      {"udp:239.1.2.3:-5", 0, "", -1, -1, false, false, "239.1.2.3", "", "", 0},
      {"239.1.2.3:5000", -1, "invalid service name (missing udp:)", -1, -1, false, false, "", "", "", 0},
      {"udp:cpu=3 239.1.2.3:5000", -1, "invalid service name", -1, -1, false, false, "", "", "", 0},
      {"udp:239.1.2.3", -1, "invalid service name", -1, -1, false, false, "", "", "", 0},
      {"udp:239.1.2.3:port", -1, "invalid service name", -1, -1, false, false, "", "", "", 0},
      {"udp:10.1.2.3:5000", -1, "invalid multicast group <10.1.2.3>", -1, -1, false, false, "", "", "", 0},
      {"udp:group:5000", -1, "invalid multicast group <group>", -1, -1, false, false, "", "", "", 0},
      {"udp:239.1.2.3:lo:no-such-host.invalid:5000", -1, "can't resolve host <no-such-host.invalid>", -1, -1, false, false, "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zynbdma::UdpName out;
    char msg[ZYNB_DMA_MSG_SIZE] = "";
    ASSERT_EQ(zynbdma::ParseUdpName(c.name, out, msg), c.result);
    EXPECT_STREQ(msg, c.text);
    if (c.result != 0) continue;
    EXPECT_EQ(out.cpu, c.cpu);
    EXPECT_EQ(out.cpu2, c.cpu2);
    EXPECT_EQ(out.sync, c.sync);
    EXPECT_EQ(out.packet, c.packet);
    EXPECT_EQ(out.group, c.group);
    EXPECT_EQ(out.interface, c.interface);
    EXPECT_EQ(out.source, c.source);
    EXPECT_EQ(out.port, c.port);
  }
  char msg[ZYNB_DMA_MSG_SIZE] = "";
  zynbdma::UdpName out;
  EXPECT_EQ(zynbdma::ParseUdpName(nullptr, out, msg), -1);
  EXPECT_STREQ(msg, "invalid service name (NULL)");
}

TEST(DmaUdpName, InterfaceAddress) {
  char address[INET_ADDRSTRLEN] = "";
  char err[ZYNB_DMA_MSG_SIZE] = "";
  ASSERT_EQ(_getIfAddr("lo", address, err), 0) << err;
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(_getIfAddr("nosuchif0", address, err), -1);
  EXPECT_STREQ(err, "No such device");
}

class DmaUdp : public testing::Test {
 protected:
  // Outside the prepared namespace the body does not run at all.
  void SetUp() override {
    const char* netns = std::getenv("ZYN_NETNS");
    if (netns == nullptr) {
      GTEST_SKIP() << "multicast cases run in a network namespace of their own: "
                      "tests/support/zynbNetNs.sh (ctest entry DmaUdp_netns)";
    }
    if (std::strcmp(netns, "1") != 0) GTEST_SKIP() << "no network namespace for the multicast cases: " << netns;
    group_ = Group();
    port_ = FreeUdpPort();
  }
  void TearDown() override {
    zynbDmaFree(h_, frames_.data(), static_cast<int>(frames_.size()));
    EXPECT_EQ(zynbDmaClose(&h_, msg_), 0) << msg_;
  }

  // Opens "udp:<prefix><group>:lo:<middle><port>"; skips without multicast.
  void Open(const std::string& prefix = "", const std::string& middle = "") {
    const std::string name = "udp:" + prefix + group_ + ":lo:" + middle + std::to_string(port_);
    if (zynbDmaOpen(name.c_str(), &h_, msg_) < 0) {
      if (std::strncmp(msg_, "cannot join multicast group", 27) == 0) {
        GTEST_SKIP() << "no multicast on the loopback interface here: " << msg_;
      }
      FAIL() << name << ": " << msg_;
    }
    h_.dev.settle_us = 0;
    h_.dev.timeout = 5;  // a lost datagram fails the test instead of hanging it
  }

  void AllocStart(int frames, uint64_t frameSize) {
    frames_.assign(static_cast<size_t>(frames), nullptr);
    ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), frames, frameSize, msg_), 0) << msg_;
    uint32_t start = 99;
    ASSERT_EQ(zynbDmaInit(&h_, nullptr, frames, frameSize, &start, msg_), 0) << msg_;
    EXPECT_EQ(start, 0u);
  }

  // Sends frame `frame` of `bytes` image bytes cut into packets of `payload`.
  void SendFrame(UdpSender& s, uint32_t frame, size_t bytes, uint32_t payload, int unit, int extension = 0,
                 bool trailer = true) {
    const std::vector<unsigned char> image = Image(frame, bytes);
    ASSERT_TRUE(s.Send(UdpSender::Leader(1000 + frame)));
    for (size_t at = 0; at < bytes; at += payload) {
      const size_t n = std::min<size_t>(payload, bytes - at);
      ASSERT_TRUE(s.Send(UdpSender::Data(static_cast<uint16_t>(n / static_cast<size_t>(unit)), image.data() + at, n,
                                         extension)));
    }
    if (trailer) {
      ASSERT_TRUE(s.Send(UdpSender::Trailer()));
    }
  }

  void ExpectImage(int slot, uint32_t frame, size_t bytes) {
    EXPECT_EQ(std::memcmp(frames_[static_cast<size_t>(slot)], Image(frame, bytes).data(), bytes), 0)
        << "slot " << slot << " frame " << frame;
  }

  uint64_t Wait() {
    uint64_t stamp = 0;
    EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), 0) << msg_;
    return stamp;
  }

  std::string group_;
  int port_ = 0;
  zynb_dma_t h_{};
  std::vector<void*> frames_;
  char msg_[ZYNB_DMA_MSG_SIZE] = "";
};

TEST_F(DmaUdp, SlotsOfTheDefaultPayload) {
  Open();
  h_.dev.payload = 0;
  frames_.assign(2, nullptr);
  ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), 2, 16384, msg_), 0) << msg_;
  EXPECT_EQ(static_cast<char*>(frames_[1]) - static_cast<char*>(frames_[0]), 4 * 8752);
  EXPECT_EQ(h_.dev.buffer_size, 2u * 4 * 8752);
}

// The ring's two tables of the receive calls are allocated one after the
// other: each failure is -1 with its own text, frees the ring, and the next
// allocation builds it whole.
TEST_F(DmaUdp, RingTablesThatCannotBeAllocatedAreNamed) {
  if (!zynbAllocFault::Available())
    GTEST_SKIP() << "this test program cannot replace operator new (sanitizer runtime linked in)";
  Open();
  frames_.assign(2, nullptr);
  const struct {
    long index;
    const char* text;
  } rows[] = {{0, "UDP messages allocation failed"}, {1, "UDP iovec allocation failed"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    int result = 0;
    bool fired = false;
    {
      zynbAllocFault fault(zynbAllocFault::AtIndex(row.index));
      result = zynbDmaAlloc(h_, frames_.data(), 2, 16384, msg_);
      fired = fault.Fired();
    }
    ASSERT_TRUE(fired);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(msg_, row.text);
    EXPECT_EQ(h_.dev.buffer, nullptr);
    EXPECT_EQ(h_.dev.buffer_size, 0u);
  }
  ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), 2, 16384, msg_), 0) << msg_;
  EXPECT_EQ(h_.dev.buffer_size, 2u * 4 * 8752);
}

TEST_F(DmaUdp, FrameModeImagesAreBitExact) {
  struct Case {
    uint32_t payload;
    int unit;
    int extension;
    size_t bytes;
  };
  const Case cases[] = {{1024, 2, 0, 3000}, {1000, 1, 3, 2500}, {0, 4, 8, 20000}, {512, 4, 16, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Open();
    if (IsSkipped()) return;
    h_.dev.payload = c.payload;
    h_.dev.unit_size = c.unit;
    AllocStart(3, c.bytes);
    UdpSender s(group_, port_);
    ASSERT_TRUE(s.Ok());
    const uint32_t p = c.payload == 0 ? 8192 : c.payload;
    for (uint32_t f = 0; f < 2; ++f) SendFrame(s, f, c.bytes, p, c.unit, c.extension);
    EXPECT_EQ(Wait(), 1000u);
    EXPECT_EQ(Wait(), 1001u);
    ExpectImage(0, 0, c.bytes);
    ExpectImage(1, 1, c.bytes);
    zynbDmaFree(h_, frames_.data(), 3);
    ASSERT_EQ(zynbDmaClose(&h_, msg_), 0);
    port_ = FreeUdpPort();
  }
  Open();
}

TEST_F(DmaUdp, StateWordAndStat) {
  Open();
  {
    UdpSender s(group_, port_);
    s.Send(UdpSender::Trailer());  // stale, drained at the start
    usleep(20000);
  }
  AllocStart(3, 1024);
  uint32_t error = 9;
  uint32_t state = 0;
  ASSERT_EQ(zynbDmaStat(h_, &error, &state, msg_), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(state, 6u);  // started (1), drained (4), in step (1)
  ASSERT_EQ(zynbDmaStop(h_, msg_), 0);
  ASSERT_EQ(zynbDmaStat(h_, &error, &state, msg_), 0);
  EXPECT_EQ(state, 0u);
  uint32_t start = 0;
  ASSERT_EQ(zynbDmaInit(&h_, nullptr, 3, 1024, &start, msg_), 0);
  ASSERT_EQ(zynbDmaStat(h_, &error, &state, msg_), 0);
  EXPECT_EQ(state, 2u);
}

TEST_F(DmaUdp, LostTrailerResynchronises) {
  Open();
  h_.dev.check = 1;
  h_.dev.payload = 1024;
  AllocStart(3, 2048);
  UdpSender s(group_, port_);
  SendFrame(s, 0, 2048, 1024, 2, 0, false);  // no trailer: the next leader takes its place
  SendFrame(s, 1, 2048, 1024, 2);
  SendFrame(s, 2, 2048, 1024, 2);
  // Frame 1's leader was taken as frame 0's trailer slot; the receiver finds
  // frame 2's leader and delivers it whole.
  EXPECT_EQ(Wait(), 1002u);
  EXPECT_EQ(h_.dev.resync, 1u);
  ExpectImage(0, 2, 2048);
}

TEST_F(DmaUdp, DecimationDeliversEveryThirdFrame) {
  Open();
  h_.dev.decimation = 3;
  AllocStart(4, 1024);
  UdpSender s(group_, port_);
  for (uint32_t f = 0; f < 6; ++f) SendFrame(s, f, 1024, 1024, 2);
  EXPECT_EQ(Wait(), 1002u);
  EXPECT_EQ(Wait(), 1005u);
  ExpectImage(1, 5, 1024);
  uint32_t count = 0;
  ASSERT_EQ(zynbDmaGetCnt(h_, &count, msg_), 0);
  EXPECT_EQ(count, 2u);
}

TEST_F(DmaUdp, ShortDatagramFailsInsteadOfStaleBytes) {
  Open();
  AllocStart(3, 1024);
  UdpSender s(group_, port_);
  const std::vector<unsigned char> image = Image(0, 1024);
  s.Send(UdpSender::Leader(1000));
  s.Send(UdpSender::Data(512, image.data(), 600));  // announces 1024 bytes, brings 600
  s.Send(UdpSender::Trailer());
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), -1);
  EXPECT_STREQ(msg_, "packet sequence error - data packet 1 of 648 bytes is short or truncated");
  SendFrame(s, 1, 1024, 1024, 2);  // the ring index moved on: the next frame is intact
  EXPECT_EQ(Wait(), 1001u);
  ExpectImage(1, 1, 1024);
}

TEST_F(DmaUdp, MissingLeaderWithoutCheck) {
  Open();
  AllocStart(3, 1024);
  UdpSender s(group_, port_);
  const std::vector<unsigned char> image = Image(0, 1024);
  s.Send(UdpSender::Data(512, image.data(), 1024));
  s.Send(UdpSender::Data(512, image.data(), 1024));
  s.Send(UdpSender::Trailer());
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), -1);
  EXPECT_STREQ(msg_, "packet sequence error - missing leader packet");
}

TEST_F(DmaUdp, OverflowIsReportedAndCounted) {
  Open();
  AllocStart(3, 1024);
  UdpSender s(group_, port_);
  for (uint32_t f = 0; f < 3; ++f) SendFrame(s, f, 1024, 1024, 2);
  usleep(50000);  // all three delivered before the first wait
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), -1);
  EXPECT_STREQ(msg_, "UPD receiver overflow");
  uint32_t count = 0;
  ASSERT_EQ(zynbDmaGetCnt(h_, &count, msg_), 0);
  EXPECT_EQ(count, 1u);
}

TEST_F(DmaUdp, SourceSpecificMembershipTakesOnlyItsSource) {
  Open("", "127.0.0.2:");
  AllocStart(3, 1024);
  UdpSender other(group_, port_, "127.0.0.1");
  UdpSender source(group_, port_, "127.0.0.2");
  ASSERT_TRUE(source.Ok());
  SendFrame(other, 6, 1024, 8192, 2);   // filtered out by the membership
  SendFrame(source, 7, 1024, 8192, 2);
  EXPECT_EQ(Wait(), 1007u);
  ExpectImage(0, 7, 1024);
}

TEST_F(DmaUdp, RestartKeepingOrLeavingTheGroup) {
  Open();
  for (int keep : {1, 0, 1}) {
    SCOPED_TRACE(keep);
    h_.dev.keep_group = keep;
    if (frames_.empty()) {
      AllocStart(3, 1024);
    } else {
      uint32_t start = 0;
      ASSERT_EQ(zynbDmaInit(&h_, nullptr, 3, 1024, &start, msg_), 0) << msg_;
    }
    UdpSender s(group_, port_);
    SendFrame(s, static_cast<uint32_t>(keep), 1024, 1024, 2);
    EXPECT_EQ(Wait(), 1000u + static_cast<uint32_t>(keep));
    ASSERT_EQ(zynbDmaStop(h_, msg_), 0) << msg_;
  }
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), 0);  // stopped: at once, with a time stamp
  EXPECT_NE(stamp, 0u);
}

TEST_F(DmaUdp, UnitSizeIsCheckedAtStart) {
  Open("P.");
  h_.dev.payload = 1024;
  frames_.assign(2, nullptr);
  ASSERT_EQ(zynbDmaAlloc(h_, frames_.data(), 2, 1024, msg_), 0);
  for (int unit : {0, -1, 1025}) {
    h_.dev.unit_size = unit;
    uint32_t start = 0;
    EXPECT_EQ(zynbDmaInit(&h_, nullptr, 2, 1024, &start, msg_), -1);
    EXPECT_EQ(std::string(msg_), "invalid unit size " + std::to_string(unit) + " - must lie in 1..1024");
  }
}

TEST_F(DmaUdp, PacketModeFillsAreasAcrossImages) {
  Open("P.");
  h_.dev.payload = 512;
  // Areas of 2 data packets; images of 3 packets each span areas.
  AllocStart(4, 1024);
  UdpSender s(group_, port_);
  const std::vector<unsigned char> a = Image(1, 1536);
  const std::vector<unsigned char> b = Image(2, 1536);
  s.Send(UdpSender::Leader(5000, 768));
  for (int i = 0; i < 3; ++i) s.Send(UdpSender::Data(256, a.data() + 512 * i, 512));
  s.Send(UdpSender::Trailer());
  s.Send(UdpSender::Leader(6000, 768));
  for (int i = 0; i < 3; ++i) s.Send(UdpSender::Data(256, b.data() + 512 * i, 512));
  s.Send(UdpSender::Trailer());
  s.Send(UdpSender::Leader(7000, 768));
  EXPECT_EQ(Wait(), 5000u);
  EXPECT_EQ(std::memcmp(frames_[0], a.data(), 1024), 0);
  EXPECT_EQ(Wait(), 5000u);  // the rest of image a, then the start of image b
  EXPECT_EQ(std::memcmp(frames_[1], a.data() + 1024, 512), 0);
  EXPECT_EQ(std::memcmp(static_cast<char*>(frames_[1]) + 512, b.data(), 512), 0);
  EXPECT_EQ(Wait(), 6000u);
  EXPECT_EQ(std::memcmp(frames_[2], b.data() + 512, 1024), 0);
}

TEST_F(DmaUdp, ReceiverErrorReachesTheCaller) {
  Open("P.");  // without S, anything but a frame-starting leader first is a protocol error
  h_.dev.payload = 512;
  AllocStart(2, 1024);
  UdpSender s(group_, port_);
  s.Send(UdpSender::Trailer());
  uint64_t stamp = 0;
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), -1);
  EXPECT_STREQ(msg_, "UDP error - Protocol error");
  uint32_t error = 0;
  uint32_t state = 9;
  ASSERT_EQ(zynbDmaStat(h_, &error, &state, msg_), 0);
  EXPECT_EQ(error, static_cast<uint32_t>(EPROTO));
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(zynbDmaWait2(h_, &stamp, msg_), -1);  // stays reported
  EXPECT_STREQ(msg_, "UDP error - Protocol error");
}

TEST_F(DmaUdp, PacingHoldsThePeriod) {
  Open();
  zynbScopedVirtualClock clock;  // the receiver's pauses move virtual time
  h_.dev.timeout = -1;
  h_.dev.rate = 10.0;
  AllocStart(4, 1024);
  UdpSender s(group_, port_);
  const long long before = clock->ElapsedMicroseconds();
  for (uint32_t f = 0; f < 3; ++f) SendFrame(s, f, 1024, 8192, 2);
  // Each delivery is followed by the rest of a 100 ms period, so frame f
  // arrives no earlier than f periods after the first. (The pause after the
  // last delivery may still be running when its Wait returns.)
  for (uint32_t f = 0; f < 3; ++f) {
    EXPECT_EQ(Wait(), 1000u + f);
    EXPECT_GE(clock->ElapsedMicroseconds() - before, static_cast<long long>(f) * 98000) << "frame " << f;
  }
  ASSERT_EQ(zynbDmaStop(h_, msg_), 0);
}

}  // namespace

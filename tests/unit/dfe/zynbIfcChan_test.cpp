// Data-channel and real-time network settings against the stand-in
// front-end server: procedure codes and payload bytes on the wire, the copy
// that changes only after success, source flags merged into the stored
// ones, signed reply bytes, range checks that send nothing, answers from
// the copy while offline or simulating, and the push of the whole copy
// when a procedure-call interface goes online.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "zynbIfc2TestKit.h"

namespace {

// The payload bytes of one procedure request as the stand-in received them.
std::vector<unsigned char> PayloadBytes(const zynbFE2SRV::Request& r) {
  std::vector<unsigned char> bytes;
  const size_t size = r.words.size() > 5 ? r.words[5] : 0;
  for (size_t i = 0; i < size && 6 + i / 4 < r.words.size(); ++i) {
    bytes.push_back(static_cast<unsigned char>(r.words[6 + i / 4] >> (8 * (i % 4))));
  }
  return bytes;
}

using ChanTest = Ifc2Fixture;

TEST_F(ChanTest, SetsTravelAsTheirProcedureAndLandInTheCopy) {
  Connect();
  zynb_chan_ip_t ip;
  ip.addr = htonl(0xC0A80102u);
  ip.port = 0x12345;  // 16 bits travel
  zynb_chan_zidiv_t zidiv{0x01020304, 0xABCD, 0x0102};
  zynb_chan_rtms_t rtms{0x11, 0x2, 0};
  zynb_rtms_net net;
  net.localAddr = htonl(0x0A000001u);
  net.subnet = htonl(0xFFFFFF00u);
  net.gateway = htonl(0x0A0000FEu);
  net.srcPort = 4000;
  net.ttl = 200;
  net.ds = 0x2E;

  struct Case {
    const char* what;
    std::function<int()> call;
    uint32_t code;
    std::vector<unsigned char> payload;
  };
  const std::vector<Case> cases{
      {"enable", [&] { return ifc_.SetChanEnable(2, 5); }, 0x000E0003, {2, 0, 0, 0, 1, 0, 0, 0}},
      {"destination", [&] { return ifc_.SetChanIp(1, ip); }, 0x000E0005,
       {1, 0, 0, 0, 192, 168, 1, 2, 0x45, 0x23, 0, 0}},
      {"zidiv", [&] { return ifc_.SetChanZidiv(3, zidiv); }, 0x000E0007,
       {3, 0, 0, 0, 4, 3, 2, 1, 0xCD, 0xAB, 2, 1}},
      {"rtms", [&] { return ifc_.SetChanRtms(0, rtms); }, 0x000E0009, {0, 0, 0, 0, 0x11, 2, 0, 0}},
      {"network", [&] { return ifc_.SetRtmsNet(net); }, 0x000E0001,
       {10, 0, 0, 1, 255, 255, 255, 0, 10, 0, 0, 254, 0xA0, 0x0F, 200, 0x2E, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bits", [&] { return ifc_.SetChanBits(2, 12); }, 0x20F00001, {2, 0, 0, 0, 12, 0, 0, 0}},
      {"shift", [&] { return ifc_.SetChanShift(1, -2); }, 0x20F00003, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"clear drops", [&] { return ifc_.ClearChanDrop(3); }, 0x20100003, {3, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    srv_.ClearLog();
    ASSERT_EQ(c.call(), 0) << c.what << ": " << ifc_.ErrText();
    const auto requests = srv_.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].words[4], c.code) << c.what;
    EXPECT_EQ(PayloadBytes(requests[0]), c.payload) << c.what;
  }
  EXPECT_EQ(ifc_.Channels()[2].enable, 5);  // stored as given
  EXPECT_EQ(ifc_.Channels()[1].ip.addr, ip.addr);
  EXPECT_EQ(ifc_.Channels()[3].zidiv.component, 0xABCD);
  EXPECT_EQ(ifc_.Channels()[2].bits, 12);
  EXPECT_EQ(ifc_.RtmsNet().srcPort, 4000);

  // Read back from the front end: what it was given, bytes signed.
  zynb_rtms_net back;
  ASSERT_EQ(ifc_.GetRtmsNet(&back), 0) << ifc_.ErrText();
  EXPECT_EQ(back.localAddr, net.localAddr);
  EXPECT_EQ(back.srcPort, 4000);
  EXPECT_EQ(back.ttl, -56);
  zynb_chan_ip_t ipBack;
  ASSERT_EQ(ifc_.GetChanIp(1, &ipBack), 0);
  EXPECT_EQ(ipBack.addr, ip.addr);
  EXPECT_EQ(ipBack.port, 0x2345);
  int n = 0;
  ASSERT_EQ(ifc_.GetChanShift(1, &n), 0);
  EXPECT_EQ(n, -2);
  ASSERT_EQ(ifc_.GetChanEnable(2, &n), 0);
  EXPECT_EQ(n, 1);
}

TEST_F(ChanTest, SourceFlagsMergeIntoTheStoredOnes) {
  // Sources 0 and 3 of channel 1 set while offline.
  ASSERT_EQ(ifc_.SetChanSrc(1, 0, 1), 0);
  ASSERT_EQ(ifc_.SetChanSrc(1, 3, 1), 0);
  Connect();
  ASSERT_EQ(ifc_.SetChanSrc(1, 2, 1), 0) << ifc_.ErrText();
  auto requests = srv_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].words[4], 0x20100001u);
  EXPECT_EQ(PayloadBytes(requests[0]), (std::vector<unsigned char>{1, 0, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(ifc_.Channels()[1].src, (std::array<int, 4>{1, 0, 1, 1}));

  // -1 sends the stored flags and stores nothing.
  srv_.ClearLog();
  ASSERT_EQ(ifc_.SetChanSrc(1, 0, -1), 0);
  requests = srv_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(PayloadBytes(requests[0]), (std::vector<unsigned char>{1, 0, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(ifc_.Channels()[1].src, (std::array<int, 4>{1, 0, 1, 1}));

  int on = 0;
  ASSERT_EQ(ifc_.GetChanSrc(1, 2, &on), 0);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(ifc_.GetChanSrc(1, 1, &on), 0);
  EXPECT_EQ(on, 0);
}

TEST_F(ChanTest, RangeChecksAndFailuresLeaveCopyAndWire) {
  Connect();
  const zynb_chan_ip_t ip{1, 2};
  int n = 0;
  struct Case {
    const char* what;
    std::function<int()> call;
    const char* text;
  };
  const std::vector<Case> cases{
      {"channel 4", [&] { return ifc_.SetChanIp(4, ip); }, "channel index out of range"},
      {"channel -1", [&] { return ifc_.GetChanBits(-1, &n); }, "channel index out of range"},
      {"source 4", [&] { return ifc_.SetChanSrc(0, 4, 1); }, "source ID out of range"},
      {"drop of source -1", [&] { return ifc_.GetChanDrop(0, -1, &n); }, "source ID out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(ifc_.ErrText(), c.text) << c.what;
  }
  EXPECT_TRUE(srv_.Requests().empty());

  // A refused procedure keeps the copy.
  srv_.SetFaults(WithFaults([](zynbFE2SRV::Faults& f) {
    f.failProcedure = 0x20F00001;
    f.failStatus = 0x80000008u;
  }));
  EXPECT_EQ(ifc_.SetChanBits(0, 24), -1);
  EXPECT_EQ(ifc_.ErrText(), "RPC error - transfer failed");
  EXPECT_EQ(ifc_.Channels()[0].bits, 16);
}

TEST_F(ChanTest, DropCountersAreSignedBytesAndZeroOffline) {
  srv_.SetDrop(2, 1, 200);
  srv_.SetDrop(2, 3, 5);
  int n = 7;
  EXPECT_EQ(ifc_.GetChanDrop(2, 1, &n), 0);
  EXPECT_EQ(n, 0);  // offline: nothing asked
  Connect();
  ASSERT_EQ(ifc_.GetChanDrop(2, 1, &n), 0) << ifc_.ErrText();
  EXPECT_EQ(n, -56);
  ASSERT_EQ(ifc_.GetChanDrop(2, 3, &n), 0);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(ifc_.ClearChanDrop(2), 0);
  ASSERT_EQ(ifc_.GetChanDrop(2, 1, &n), 0);
  EXPECT_EQ(n, 0);
}

// Counts the procedure requests the stand-in had answered when the
// channel line was logged: the requests are answered one at a time, so the
// count says which pushes came before it.
struct ChannelLineWatch : RecordingListener {
  explicit ChannelLineWatch(const zynbFE2SRV& srv) : srv_(srv) {}
  void Logger(int level, const char* text) override {
    if (std::string(text) == "zynbIFC: configure RTMS channels\n") {
      requestsBefore = 0;
      for (const auto& r : srv_.Requests())
        if (r.words.size() >= 6 && r.words[2] == 2) ++requestsBefore;
    }
    RecordingListener::Logger(level, text);
  }
  const zynbFE2SRV& srv_;
  int requestsBefore = -1;
};

TEST_F(ChanTest, OfflineSettingsArePushedWhenGoingOnline) {
  ChannelLineWatch watch(srv_);
  // The interface logs until the fixture ends: it gets its recorder back
  // before the watch goes.
  struct Back {
    zynbIFC2& ifc;
    zynbSERVICE* listener;
    ~Back() { ifc.listener = listener; }
  } back{ifc_, ifc_.listener};
  ifc_.listener = &watch;
  ifc_.VerboseLevel(1);
  ifc_.protocol = 1;
  ASSERT_EQ(ifc_.SetChanBits(2, 16 + 8), 0);
  int bits = 0;
  ASSERT_EQ(ifc_.GetChanBits(2, &bits), 0);
  EXPECT_EQ(bits, 24);
  EXPECT_TRUE(srv_.Requests().empty());

  Connect();
  ASSERT_EQ(ifc_.Online(), 0) << ifc_.ErrText();
  bool sent = false;
  std::vector<uint32_t> codes;
  for (const auto& r : srv_.Requests()) {
    if (r.words.size() < 6 || r.words[2] != 2) continue;
    codes.push_back(r.words[4]);
    if (r.words[4] == 0x20F00001u && PayloadBytes(r) == std::vector<unsigned char>{2, 0, 0, 0, 24, 0, 0, 0}) {
      sent = true;
    }
  }
  EXPECT_TRUE(sent);
  // The network, then per channel: enable, sources, bits, shift,
  // destination, ZIDIV, RTMS.
  std::vector<uint32_t> order{0x000E0001};
  for (int c = 0; c < 4; ++c) {
    order.insert(order.end(), {0x000E0003, 0x20100001, 0x20F00001, 0x20F00003, 0x000E0005, 0x000E0007, 0x000E0009});
  }
  EXPECT_EQ(codes, order);
  // Each push is announced: the network first, the channels once the
  // network is set and before the first channel setting.
  const std::vector<std::string> said = watch.Texts(1);
  const auto at = [&said](const char* text) { return std::find(said.begin(), said.end(), text) - said.begin(); };
  EXPECT_LT(at("zynbIFC: configure RTMS network\n"), at("zynbIFC: configure RTMS channels\n"));
  EXPECT_LT(at("zynbIFC: configure RTMS channels\n"), static_cast<long>(said.size()));
  EXPECT_EQ(watch.requestsBefore, 1);
  ASSERT_EQ(ifc_.GetChanBits(2, &bits), 0);
  EXPECT_EQ(bits, 24);  // read back from the front end
}

TEST(ChanSim, SimulationAnswersFromTheCopy) {
  zynbIFC ifc;
  ifc.Sim(2);
  ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrText();
  ASSERT_EQ(ifc.SetChanShift(3, 4), 0);
  int n = 0;
  ASSERT_EQ(ifc.GetChanShift(3, &n), 0);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(ifc.GetChanDrop(3, 0, &n), 0);
  EXPECT_EQ(n, 0);
}

}  // namespace

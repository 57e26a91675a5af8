// Link packets of the register transfers against the fake link device: the
// words of read requests and write packets along module routes, chunking,
// link commands, the big-endian byte swap, the address classes of the
// dispatch, interface notices, refused input and WriteBuffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

using IfcPacketWords = std::vector<uint32_t>;

// The flag shares a word with the count, so a request for 2 words carries 0x80000002 there.
constexpr uint32_t kRead = 0x80000000u;  // bit 31 of a read request's count word

// Header words of a route: its hops.
IfcPacketWords Header(const zynb_route_t& route) {
  // Holds the hop codes and nothing else: the leading 2 in a label such as {2,5,2} is the hop
  // count, which does not go out on the link.
  IfcPacketWords out;
  for (int i = 0; i < route.Hops(); ++i) out.push_back(static_cast<uint32_t>(route.hop[i]));
  return out;
}

// Takes `a` by value, so the words are appended to a copy and the packets passed in stay usable
// for further cases.
IfcPacketWords IfcPacketConcat(IfcPacketWords a, const IfcPacketWords& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `count` data words from `first` on.
IfcPacketWords Data(uint32_t first, int count) {
  // Data(0x100, 3) gives 0x100, 0x101, 0x102. As neighbouring words differ, a lost, repeated or
  // reordered word shows up in the comparison.
  IfcPacketWords out;
  for (int i = 0; i < count; ++i) out.push_back(first + static_cast<uint32_t>(i));
  return out;
}

// A write packet: header, address, 0, data.
IfcPacketWords WritePacket(const zynb_route_t& route, uint32_t addr, const IfcPacketWords& data) {
  // For hops {5,2}, address 0x6000 and three words from 0x100 this gives 5, 2, 0x6000, 0, 0x100,
  // 0x101, 0x102. The overhead is therefore the hop count plus 2, which is what limits the data
  // words of a chunk.
  return IfcPacketConcat(IfcPacketConcat(Header(route), {addr, 0}), data);
}

// A read request: header, address, count | bit 31.
IfcPacketWords ReadRequest(const zynb_route_t& route, uint32_t addr, uint32_t count) {
  // The count is in words, while the reads recorded by the device are in bytes: a request for 2
  // words on {2} at 0x6000 ends in 0x80000002 and is answered by a read of 8 bytes.
  return IfcPacketConcat(Header(route), {addr, count | kRead});
}

// One transfer and the traffic it must cause. The packets are written in the byte order of the
// plain interface; Run swaps them for the big-endian one, so a single table serves both tests. A
// read lists its requests in `packets` and its reply sizes in `reads`; a write leaves `reads`
// empty.
struct PacketCase {
  const char* what;
  zynb_route_t route;
  bool write;
  int addr;
  int count;
  std::vector<IfcPacketWords> packets;  // every packet the device must receive, in order
  std::vector<size_t> reads;   // bytes of every read of the reply
};

std::vector<PacketCase> PacketCases() {
  const zynb_route_t r1 = Hops({2});
  const zynb_route_t r2 = Hops({5, 2});
  const zynb_route_t r3 = Hops({5, 5, 2});
  const zynb_route_t cmd = Hops({5, 8});
  // Must equal the start value with which Run fills the write buffer; changing one without the
  // other fails the write cases that carry data.
  const uint32_t d = 0x100;  // first data word of a write
  // Chunk sizes differ by direction. A write fits header, address, zero and data into 128 words,
  // so three hops leave 123 data words and 250 words go out as 123 + 123 + 4. A read asks for up
  // to 128 words whatever the route: 300 become 128 + 128 + 44, or 512, 512 and 176 bytes.
  // Addresses advance in words. A link command repeats its header in each chunk and keeps the
  // limit of 124 on two hops, although it sends no address. Bit 31 of the address is removed
  // before sending.
  return {
      {"read {1,2}", r1, false, 0x1002, 1, {ReadRequest(r1, 0x1002, 1)}, {4}},
      {"write {1,2}", r1, true, 0x8000, 1, {WritePacket(r1, 0x8000, Data(d, 1))}, {}},
      {"read {2,5,2}", r2, false, 0x6000, 2, {ReadRequest(r2, 0x6000, 2)}, {8}},
      {"write {2,5,2}", r2, true, 0x6000, 3, {WritePacket(r2, 0x6000, Data(d, 3))}, {}},
      {"read {3,5,5,2}", r3, false, 0x100C, 1, {ReadRequest(r3, 0x100C, 1)}, {4}},
      {"write {3,5,5,2}", r3, true, 0x1000, 2, {WritePacket(r3, 0x1000, Data(d, 2))}, {}},
      // A link command ends the header at its code 8: no address or count.
      {"link command {2,5,8}", cmd, true, 0, 1, {IfcPacketConcat(Header(cmd), Data(d, 1))}, {}},
      {"link command, hops after 8 ignored", Hops({8, 9, 0}), true, 0x1234, 2, {IfcPacketConcat({8}, Data(d, 2))}, {}},
      // 128 - (2 + 2) = 124 data words per packet on a two-hop route.
      {"chunked write {2,5,2}",
       r2,
       true,
       0x4000,
       300,
       {WritePacket(r2, 0x4000, Data(d, 124)), WritePacket(r2, 0x4000 + 124, Data(d + 124, 124)),
        WritePacket(r2, 0x4000 + 248, Data(d + 248, 52))},
       {}},
      {"chunked write {3,5,5,2}",
       r3,
       true,
       0x4000,
       250,
       {WritePacket(r3, 0x4000, Data(d, 123)), WritePacket(r3, 0x4000 + 123, Data(d + 123, 123)),
        WritePacket(r3, 0x4000 + 246, Data(d + 246, 4))},
       {}},
      {"chunked read {2,5,2}",
       r2,
       false,
       0x4000,
       300,
       {ReadRequest(r2, 0x4000, 128), ReadRequest(r2, 0x4080, 128), ReadRequest(r2, 0x4100, 44)},
       {512, 512, 176}},
      // Bit 31 of the address asks for chunks of 8 words.
      {"small chunks, write",
       r1,
       true,
       static_cast<int>(0x80004000u),
       20,
       {WritePacket(r1, 0x4000, Data(d, 8)), WritePacket(r1, 0x4008, Data(d + 8, 8)),
        WritePacket(r1, 0x4010, Data(d + 16, 4))},
       {}},
      {"small chunks, read",
       r1,
       false,
       static_cast<int>(0x80004000u),
       10,
       {ReadRequest(r1, 0x4000, 8), ReadRequest(r1, 0x4008, 2)},
       {32, 8}},
      {"link command with chunks",
       cmd,
       true,
       0,
       130,
       {IfcPacketConcat(Header(cmd), Data(d, 124)), IfcPacketConcat(Header(cmd), Data(d + 124, 6))},
       {}},
      // Address classes that go out as plain link accesses.
      {"raw I2C register", r1, false, static_cast<int>(0x8000C000u), 1, {ReadRequest(r1, 0xC000, 1)}, {4}},
      {"analog-front-end address read", r1, false, 0xF010, 1, {ReadRequest(r1, 0xF010, 1)}, {4}},
      {"zero words", r2, true, 0x1000, 0, {}, {}},
  };
}

// The interface is not a member because the tests need different types of it. Being local to a
// test body, it is also destroyed before the device and the clock.
class IfcPacketTest : public testing::Test {
 protected:
  // Runs one case on `ifc` (opened here), big-endian or not, and checks the
  // packets, the reads and the data that came back.
  void Run(zynbIFC& ifc, const PacketCase& c, bool big) {
    // All cases run in a loop inside one test, so the trace is what names the failing case and
    // byte order.
    SCOPED_TRACE(std::string(c.what) + (big ? " (big-endian)" : ""));
    // A failed ASSERT returns from Run alone; the caller's loop goes on with the next case.
    ASSERT_EQ(ifc.Open(), 0) << ifc.ErrMsg();
    // Drops whatever opening the link recorded, so that the comparisons below see this transfer
    // alone.
    device_.ClearRecords();

    // For the case of zero words the vector is empty and data() may be null; the transfer must
    // still succeed and send nothing.
    std::vector<int> data(static_cast<size_t>(c.count));
    IfcPacketWords expectData;
    if (c.write) {
      for (int i = 0; i < c.count; ++i) data[i] = static_cast<int>(0x100u + static_cast<uint32_t>(i));
    } else {
      // The device answers in link order; a big-endian host reads it swapped.
      expectData = Data(0xA5000000u, c.count);
      // The whole reply is queued at once even for a chunked read, whose requests then use it up
      // piece by piece. For the big-endian run 0xA5000001 is queued as 0x010000A5, and the
      // interface has to turn it back.
      device_.QueueReply(big ? Swapped(expectData) : expectData);
    }

    // Starts at a value that is not success, so the check for 0 proves that the transfer stored
    // its result.
    int result = -1;
    const int rc = c.write ? ifc.WriteAddr(c.route, c.addr, data.data(), c.count, &result)
                           : ifc.ReadAddr(c.route, c.addr, data.data(), c.count, &result);
    EXPECT_EQ(rc, 0) << ifc.ErrMsg();
    EXPECT_EQ(result, 0);

    std::vector<IfcPacketWords> expected = c.packets;
    if (big) {
      // The swap covers header, address and count as well as data: address 0x1000 is expected as
      // 0x00100000.
      for (IfcPacketWords& packet : expected) packet = Swapped(packet);
    }
    // Whole lists are compared, so a surplus packet or read fails the case just like a missing
    // one.
    EXPECT_EQ(device_.Packets(), expected);
    EXPECT_EQ(device_.ReadSizes(), c.reads);
    if (!c.write) {
      // The words come back as int; 0xA5000000 is negative there, and building a vector of
      // uint32_t restores the unsigned value for the comparison.
      EXPECT_EQ(IfcPacketWords(data.begin(), data.end()), expectData);
    }
    ifc.Close();
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
};

TEST_F(IfcPacketTest, PacketWordsOfReadsAndWrites) {
  for (const PacketCase& c : PacketCases()) {
    // A fresh interface per case keeps state left by one transfer from reaching the next.
    zynbIFC ifc;
    Run(ifc, c, false);
  }
}

TEST_F(IfcPacketTest, BigEndianHostSwapsEveryWordSentAndReceived) {
  for (const PacketCase& c : PacketCases()) {
    // Run takes a zynbIFC reference, so the same steps and the same table drive this variant.
    BigEndianIfc ifc;
    Run(ifc, c, true);
  }
}

// The caller's words are sent as they are and never modified.
TEST_F(IfcPacketTest, BigEndianWriteLeavesTheCallersWordsAlone) {
  BigEndianIfc ifc;
  ASSERT_EQ(ifc.Open(), 0);
  // Each word has four different bytes, so a swap done in the caller's buffer would show:
  // 0x11223344 would turn into 0x44332211.
  const int data[2] = {0x11223344, 0x55667788};
  ASSERT_EQ(ifc.WriteAddr(Hops({2}), 0x1000, data, 2, nullptr), 0) << ifc.ErrMsg();
  EXPECT_EQ(data[0], 0x11223344);
  EXPECT_EQ(data[1], 0x55667788);
}

// Calls without a route must produce the same packets as route {2}. The 64-bit forms send the low
// half first, so 0x1122334455667788 goes out as 0x55667788, then 0x11223344.
TEST_F(IfcPacketTest, ConvenienceFormsUseTheDefaultRouteAndMemoryOrder) {
  zynbIFC ifc;
  ASSERT_EQ(ifc.Open(), 0);
  device_.ClearRecords();
  const zynb_route_t r1 = Hops({2});

  EXPECT_EQ(ifc.WriteAddr(0x1000, 7), 0);
  const int pair[2] = {1, 2};
  EXPECT_EQ(ifc.WriteAddr(0x1001, pair, 2), 0);
  const unsigned long wide = 0x1122334455667788UL;
  EXPECT_EQ(ifc.WriteAddr64(0x1002, wide), 0);
  // The count of the 64-bit forms is in 64-bit values: the 1 here stands for two data words in the
  // packet.
  EXPECT_EQ(ifc.WriteAddr64(Hops({5, 2}), 0x1003, &wide, 1), 0);
  EXPECT_EQ(device_.Packets(), (std::vector<IfcPacketWords>{
                                   WritePacket(r1, 0x1000, {7}),
                                   WritePacket(r1, 0x1001, {1, 2}),
                                   WritePacket(r1, 0x1002, {0x55667788, 0x11223344}),
                                   WritePacket(Hops({5, 2}), 0x1003, {0x55667788, 0x11223344}),
                               }));

  device_.ClearRecords();
  // One queued reply serves both reads below: the first takes 0x9, the second takes the other two
  // words as low and high half.
  device_.QueueReply({0x9, 0xAABBCCDD, 0x01020304});
  int one = 0;
  EXPECT_EQ(ifc.ReadAddr(0x2000, &one, 1), 0);
  EXPECT_EQ(one, 9);
  unsigned long read64 = 0;
  EXPECT_EQ(ifc.ReadAddr64(0x2002, &read64, 1), 0);
  EXPECT_EQ(read64, 0x01020304AABBCCDDUL);
  EXPECT_EQ(device_.Packets(), (std::vector<IfcPacketWords>{ReadRequest(r1, 0x2000, 1), ReadRequest(r1, 0x2002, 2)}));
}

// ---- refused input: a result code and a text, no traffic ----

struct RefusedCase {
  const char* what;
  zynb_route_t route;
  bool write;
  int addr;
  int count;
  int result;
  std::string text;  // the whole text, or its beginning when it ends in "*"
};

// Input errors are reported through the return value, the result code and the text, but unlike
// link failures they leave the error state at 0.
TEST_F(IfcPacketTest, RefusedTransfersSendNothing) {
  zynb_route_t seventeen = Hops({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2});
  zynb_route_t negative;
  negative.n = -3;
  // The offending hop appears in the text as a 32-bit hex value, so -1 reads 0xffffffff. Hop 8 is
  // refused in a read though a write accepts it as a link command. Hop 11 is accepted neither for
  // 2 words (size error, 6) nor with a further hop behind it (route error, 3).
  const RefusedCase cases[] = {
      {"read on 17 hops", seventeen, false, 0x1000, 1, 3, "invalid routing header"},
      {"write on 17 hops", seventeen, true, 0x1000, 1, 3, "invalid routing header"},
      {"read on no hops", zynb_route_t(), false, 0x1000, 1, 3, "invalid routing header"},
      {"write on a negative hop count", negative, true, 0x1000, 1, 3, "invalid routing header"},
      {"read with a link command hop", Hops({5, 8, 2}), false, 0x1000, 1, 3, "invalid header (0x00000008)"},
      {"read with hop 0", Hops({5, 0, 2}), false, 0x1000, 1, 3, "invalid header (0x00000000)"},
      {"write with hop 9", Hops({5, 9, 2}), true, 0x1000, 1, 3, "invalid header (0x00000009)"},
      {"write with a negative hop", Hops({-1, 2}), true, 0x1000, 1, 3, "invalid header (0xffffffff)"},
      {"read of a negative count", Hops({2}), false, 0x1000, -1, 6, "wrong transfer size"},
      {"write of a negative count", Hops({2}), true, 0x1000, -5, 6, "wrong transfer size"},
      {"local register read of 2 words", Hops({11}), false, 0xB8, 2, 6, "wrong transfer size"},
      {"local register behind a board", Hops({11, 2}), false, 0xB8, 1, 3, "invalid route"},
      // ASIC addresses go to the ASIC block access, whose checks refuse
      // before any traffic.
      {"16-bit ASIC block read above 0x7000", Hops({2}), false, static_cast<int>(0xA0017100u), 300, 6,
       "wrong transfer size"},
  };
  // One interface serves all cases, so the error state checked after each also shows that no
  // earlier refusal has set it.
  zynbIFC ifc;
  ASSERT_EQ(ifc.Open(), 0);
  device_.ClearRecords();
  for (const RefusedCase& c : cases) {
    // A single word is enough although some counts are larger, because the refusal comes before
    // the buffer is used. A case added to the table must keep to that.
    int data = 0x77;
    int result = 0;
    const int rc = c.write ? ifc.WriteAddr(c.route, c.addr, &data, c.count, &result)
                           : ifc.ReadAddr(c.route, c.addr, &data, c.count, &result);
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(ifc.ErrText(), c.text) << c.what;
    EXPECT_EQ(ifc.ErrorState(), 0) << c.what;
  }
  EXPECT_TRUE(device_.Packets().empty());
  EXPECT_TRUE(device_.ReadSizes().empty());
}

TEST_F(IfcPacketTest, ClosedLinkAndMissingBuffers) {
  zynbIFC ifc;
  int data = 0;
  int result = 0;
  // The link has not been opened yet, so a valid route, address and buffer still give code 7.
  EXPECT_EQ(ifc.ReadAddr(Hops({2}), 0x1000, &data, 1, &result), -1);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(ifc.ErrText(), "device is not online");
  EXPECT_EQ(ifc.WriteAddr(Hops({5, 2}), 0x1000, &data, 1, &result), -1);
  EXPECT_EQ(result, 7);

  // The records are not cleared after this Open, so the last check also requires that opening
  // sends no packet.
  ASSERT_EQ(ifc.Open(), 0);
  EXPECT_EQ(ifc.ReadAddr(Hops({2}), 0x1000, nullptr, 1, &result), -1);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(ifc.ErrText(), "invalid i/o data buffer");
  EXPECT_EQ(ifc.WriteAddr(Hops({2}), 0x1000, nullptr, 3, &result), -1);
  EXPECT_EQ(result, 5);
  // 64-bit forms refuse counts whose word count does not fit.
  unsigned long wide = 0;
  // 0x40000000 values would be 0x80000000 words, one more than an int can hold.
  EXPECT_EQ(ifc.ReadAddr64(0x1000, &wide, 0x40000000), -1);
  EXPECT_EQ(ifc.ErrText(), "wrong transfer size");
  EXPECT_EQ(ifc.WriteAddr64(0x1000, &wide, -1), -1);
  EXPECT_EQ(ifc.ErrText(), "wrong transfer size");
  EXPECT_TRUE(device_.Packets().empty());
}

// ---- notices of the interface: event notices and module i/o errors ----

TEST_F(IfcPacketTest, EventNoticesGoToTheListenerWithoutTraffic) {
  // Declared before the interface and so destroyed after it, which keeps the listener pointer
  // valid for the interface's whole life.
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ASSERT_EQ(ifc.Open(), 0);
  device_.ClearRecords();

  const int id = 0x42;
  // The first data word becomes the id of the event.
  EXPECT_EQ(ifc.WriteAddr(Hops({2}), 0x300, &id, 1, nullptr), 0);
  // With no data the transfer still succeeds, and the event carries the fixed id 0x1234567
  // instead.
  EXPECT_EQ(ifc.WriteAddr(Hops({5, 5, 2}), 0x300, nullptr, 0, nullptr), 0);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].ifc, &ifc);
  EXPECT_EQ(rec.events[0].status.id, 0x42u);
  EXPECT_EQ(rec.events[0].status.code, ZYNB_EVT_RECEIVED);
  EXPECT_EQ(rec.events[1].status.id, 0x1234567u);
  EXPECT_TRUE(device_.Packets().empty());

  // Not addressed to a board (last hop 5), or with bit 31 set: a plain write.
  EXPECT_EQ(ifc.WriteAddr(Hops({2, 5}), 0x300, &id, 1, nullptr), 0);
  // Bit 31 turns the notice off and is itself dropped: the packet carries 0x300.
  EXPECT_EQ(ifc.WriteAddr(Hops({2}), static_cast<int>(0x80000300u), &id, 1, nullptr), 0);
  EXPECT_EQ(device_.Packets(), (std::vector<IfcPacketWords>{{2, 5, 0x300, 0, 0x42}, {2, 0x300, 0, 0x42}}));
  EXPECT_EQ(rec.events.size(), 2u);

  // Without a listener a notice is dropped.
  ifc.listener = nullptr;
  device_.ClearRecords();
  EXPECT_EQ(ifc.WriteAddr(Hops({2}), 0x300, &id, 1, nullptr), 0);
  EXPECT_TRUE(device_.Packets().empty());
}

// Addresses 0x101 to 0x103 report a module error instead of reaching the link, for reads and
// writes alike, when the route ends in hop 2 or 5 as in the error cases here. A route ending in 6,
// or address 0x104, gives normal traffic.
TEST_F(IfcPacketTest, ModuleErrorAddressesSetTheErrorState) {
  struct Case {
    const char* what;
    zynb_route_t route;
    bool write;
    int addr;
    bool error;  // false: an ordinary write packet
  };
  const Case cases[] = {
      {"read 0x101 on {2}", Hops({2}), false, 0x101, true},
      {"read 0x102 on {5,5}", Hops({5, 5}), false, 0x102, true},
      {"write 0x103 on {5,2}", Hops({5, 2}), true, 0x103, true},
      {"write 0x102 on {2,6}", Hops({2, 6}), true, 0x102, false},
      {"read 0x104", Hops({2}), false, 0x104, false},
  };
  for (const Case& c : cases) {
    RecordingListener rec;
    // The error state outlasts the transfer that set it, so a shared interface would carry it into
    // the next case.
    zynbIFC ifc;
    ifc.listener = &rec;
    ASSERT_EQ(ifc.Open(), 0);
    device_.ClearRecords();
    // Needed by the ordinary read at 0x104, which would otherwise time out. The value read is not
    // compared.
    device_.QueueReply({1});
    int data = 1;
    int result = -1;
    const int rc = c.write ? ifc.WriteAddr(c.route, c.addr, &data, 1, &result)
                           : ifc.ReadAddr(c.route, c.addr, &data, 1, &result);
    if (c.error) {
      EXPECT_EQ(rc, -1) << c.what;
      EXPECT_EQ(result, 0x100) << c.what;
      EXPECT_EQ(ifc.ErrText(), "module i/o-error") << c.what;
      EXPECT_EQ(ifc.ErrorState(), 1) << c.what;
      // Stops the test here when nothing was reported, since the next lines index the first entry.
      ASSERT_EQ(rec.errors.size(), 1u) << c.what;
      EXPECT_EQ(rec.errors[0].text, "module i/o-error");
      EXPECT_EQ(rec.errors[0].ifc, &ifc);
      EXPECT_EQ(rec.errors[0].module, nullptr);
      EXPECT_TRUE(device_.Packets().empty()) << c.what;
    } else {
      EXPECT_EQ(rc, 0) << c.what << ": " << ifc.ErrMsg();
      EXPECT_EQ(device_.Packets().size(), 1u) << c.what;
      EXPECT_TRUE(rec.errors.empty()) << c.what;
    }
    ifc.Close();
  }
}

// ---- dumps ----

TEST_F(IfcPacketTest, DumpsShowPacketsAtLevelTwoAndRepliesAtLevelThree) {
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ASSERT_EQ(ifc.Open(), 0);
  // Joins the pieces of one level, so the expected text does not depend on how a dump is split
  // over listener calls. It refers to `rec`, whose lines add up until they are cleared.
  auto joined = [&rec](int level) {
    std::string all;
    for (const std::string& text : rec.Texts(level)) all += text;
    return all;
  };

  ifc.VerboseLevel(2);
  const int data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(ifc.WriteAddr(Hops({5, 2}), 0x1000, data, 6, nullptr), 0);
  // The dump puts five words on a line: the 10-word packet fills two, the first ending with data
  // word 1. Output enabled through VerboseLevel reaches the listener as level 1.
  EXPECT_EQ(joined(1),
            "zynbIFC: writing...\nzynbIFC: 0x00000005 0x00000002 0x00001000 0x00000000 0x00000001"
            "\nzynbIFC: 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006\n");
  EXPECT_EQ(ifc.VerboseLevel(), 2);  // restored after the dump

  // Writes to 0x400 are never dumped; received words need level 3.
  rec.lines.clear();
  ASSERT_EQ(ifc.WriteAddr(Hops({2}), 0x400, data, 1, nullptr), 0);
  device_.QueueReply({0xAB});
  int word = 0;
  ASSERT_EQ(ifc.ReadAddr(Hops({2}), 0x1002, &word, 1, nullptr), 0);
  EXPECT_EQ(joined(1), "zynbIFC: writing...\nzynbIFC: 0x00000002 0x00001002 0x80000001\n");

  rec.lines.clear();
  ifc.VerboseLevel(0);
  // With output enabled through LogLevel instead, the same texts arrive as level 2 and nothing
  // arrives as level 1. Level 3 adds the received words to the request.
  ifc.LogLevel(3);
  device_.QueueReply({0xAB});
  ASSERT_EQ(ifc.ReadAddr(Hops({2}), 0x1002, &word, 1, nullptr), 0);
  EXPECT_EQ(joined(2),
            "zynbIFC: writing...\nzynbIFC: 0x00000002 0x00001002 0x80000001\n"
            "zynbIFC: received 1 word(s) from device\nzynbIFC: 0x000000ab\n");
  EXPECT_EQ(joined(1), "");
}

// ---- WriteBuffer ----

TEST_F(IfcPacketTest, WriteBufferSplitsHeaderAddressAndData) {
  struct Case {
    const char* what;
    std::vector<int> words;
    int rc;
    int result;
    std::string text;
    std::vector<IfcPacketWords> packets;
  };
  // Fifteen hops of 5 and the final 2 make 16, the longest header accepted here; the next buffer
  // has one more 5 and is refused.
  std::vector<int> sixteen(15, 5);
  sixteen.insert(sixteen.end(), {2, 0x1000, 9});
  std::vector<int> seventeen(16, 5);
  seventeen.insert(seventeen.end(), {2, 0x1000, 9});
  IfcPacketWords sixteenPacket(15, 5);
  sixteenPacket.insert(sixteenPacket.end(), {2, 0x1000, 0, 9});
  const Case cases[] = {
      {"route, address, data", {5, 2, 0x1000, 7, 8}, 0, 0, "", {{5, 2, 0x1000, 0, 7, 8}}},
      {"link command sends one word", {5, 8, 65, 66}, 0, 0, "", {{5, 8, 65}}},
      {"sixteen hops", sixteen, 0, 0, "", {sixteenPacket}},
      {"seventeen hops", seventeen, -1, 3, "too large header", {}},
      {"empty", {}, -1, 3, "no header specified", {}},
      {"no hop code first", {0x1000, 7}, -1, 3, "no header specified", {}},
      {"ends in the header", {5, 2}, -1, 5, "no data specified", {}},
      {"ends after the address", {5, 2, 0x1000}, -1, 5, "no data specified", {}},
      {"ends after a link command", {5, 8}, -1, 5, "no data specified", {}},
      {"a notice address not sent to a board", {5, 0x300, 0x42}, 0, 0, "", {{5, 0x300, 0, 0x42}}},
  };
  zynbIFC ifc;
  ASSERT_EQ(ifc.Open(), 0);
  for (const Case& c : cases) {
    // The interface and device are shared by all cases, so the packets of the previous one must go
    // before the exact comparison.
    device_.ClearRecords();
    int result = -1;
    // For the empty case the size is 0 and data() may be null; both this and the null pointer with
    // a count of 3 below are reported as a missing header.
    EXPECT_EQ(ifc.WriteBuffer(c.words.data(), static_cast<int>(c.words.size()), &result), c.rc) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    // The text is compared for failures alone; a successful call is judged by its return value,
    // result and packets.
    if (c.rc != 0) {
      EXPECT_EQ(ifc.ErrText(), c.text) << c.what;
    }
    EXPECT_EQ(device_.Packets(), c.packets) << c.what;
  }
  EXPECT_EQ(ifc.WriteBuffer(nullptr, 3, nullptr), -1);
  EXPECT_EQ(ifc.ErrText(), "no header specified");
}

}  // namespace

// The data-link settings of the four data channels: registers at protocol
// level 0, the frame-configuration procedure calls at other levels, the
// limits, and that refused or failed settings are not stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zyndcsSeqTestKit.h"

namespace {

using seqkit::SeqFixture;

// The fields of a 16-byte frame-configuration record (host order).
struct Record {
  uint32_t channel;
  uint16_t pdu;
  uint16_t packets;
  uint32_t zero;
  int32_t bytes;
};
// The fields add up to 4 + 2 + 2 + 4 + 4 = 16 bytes without padding. The tests copy raw payloads
// straight into this struct, so a changed field or order would shift what each check reads.
static_assert(sizeof(Record) == 16);

// Copies the bytes instead of casting the pointer, because a byte buffer need not be aligned for
// the struct. A payload of the wrong size fails the test but still returns a zeroed record, so the
// caller's checks run on defined values.
Record Decode(const std::vector<unsigned char>& payload) {
  Record r{};
  EXPECT_EQ(payload.size(), 16u);
  if (payload.size() == 16) std::memcpy(&r, payload.data(), 16);
  return r;
}

class SeqLink : public SeqFixture {
 protected:
  void SetUp() override {
    SeqFixture::SetUp();
    Board(seqkit::kBoardSim);
  }
};

// The register takes the low 16 bits of the size: 70000 & 0xFFFF = 4464. The log line still shows
// the 70000 that was asked for, while GetFramCfg gives back 4464. The count 65533 fits the
// register and comes back unchanged.
TEST_F(SeqLink, LevelZeroWritesSizeAndCountToTheirRegisters) {
  EXPECT_EQ(seq.SetPdu(70000, 1), 0);
  EXPECT_EQ(seq.SetPackets(65533, 1), 0);
  EXPECT_EQ(seq.SetBytesPerPix(4, 2), 0);  // only stored at this level
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegPdu), std::vector<int>{70000 & 0xFFFF});
  EXPECT_EQ(ifc.WordsTo(zyndcsSEQ::kRegPackets), std::vector<int>{65533});
  // Two writes for three settings: the pixel size of channel 2 causes no access at this level.
  EXPECT_EQ(ifc.Writes().size(), 2u);
  EXPECT_TRUE(ifc.rpcs.empty());
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: PDU2 = 70000\n"));
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: PACKETS2 = 65533\n"));
  EXPECT_TRUE(seq.Logged("zyndcsSEQ1: UNITS3 = 4\n"));

  // Starting at -1, which no expected answer equals, shows that GetFramCfg really fills the
  // variables.
  int size = -1, count = -1, bytes = -1;
  ASSERT_EQ(seq.GetFramCfg(&size, &count, &bytes, 1), 0);
  EXPECT_EQ(size, 70000 & 0xFFFF);
  EXPECT_EQ(count, 65533);
  ASSERT_EQ(seq.GetFramCfg(&size, &count, &bytes, 2), 0);
  EXPECT_EQ(bytes, 4);
}

TEST_F(SeqLink, BadValuesAndChannelsAreRefusedBeforeAnything) {
  struct Case {
    const char* what;
    std::function<int(zyndcsSEQ&)> set;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"packets 65534", [](zyndcsSEQ& s) { return s.SetPackets(65534, 0); },
       "too many payload packets for ZIDIV-header (max. 65533)"},
      {"negative packets", [](zyndcsSEQ& s) { return s.SetPackets(-1, 0); },
       "invalid number of payload packets (-1)"},
      {"negative PDU", [](zyndcsSEQ& s) { return s.SetPdu(-5, 0); }, "invalid PDU size (-5)"},
      {"pixel size 128", [](zyndcsSEQ& s) { return s.SetBytesPerPix(128, 0); }, "invalid pixel size"},
      {"negative pixel size", [](zyndcsSEQ& s) { return s.SetBytesPerPix(-2, 0); }, "invalid pixel size"},
      {"PDU channel 4", [](zyndcsSEQ& s) { return s.SetPdu(100, 4); }, "PDU channel index out of range"},
      {"PDU channel -1", [](zyndcsSEQ& s) { return s.SetPdu(100, -1); }, "PDU channel index out of range"},
      {"PACKETS channel 4", [](zyndcsSEQ& s) { return s.SetPackets(10, 4); }, "PACKETS channel index out of range"},
      {"BPIX channel 7", [](zyndcsSEQ& s) { return s.SetBytesPerPix(1, 7); }, "BPIX channel index out of range"},
      {"FramCfg channel 4", [](zyndcsSEQ& s) { int a, b, c; return s.GetFramCfg(&a, &b, &c, 4); },
       "FramCfg channel index out of range"},
  };
  // The limits hold at both protocol levels, so they have to be checked before the code chooses
  // between register write and procedure call. Clearing the log for each case ties an unexpected
  // access to the call that made it.
  for (int protocol : {0, 1}) {
    ifc.protocol = protocol;
    for (const Case& c : cases) {
      ifc.Clear();
      EXPECT_NE(c.set(seq), 0) << c.what;
      EXPECT_STREQ(seq.ErrMsg(), c.text) << c.what;
      EXPECT_TRUE(ifc.log.empty()) << c.what;
      EXPECT_TRUE(ifc.rpcs.empty()) << c.what;
    }
  }
  // After twenty refused calls (ten cases at two levels) the channels still hold their defaults,
  // so a refused value does not reach the stored settings.
  for (int ch = 0; ch < zyndcsSEQ0::kNumChannels; ++ch) {
    EXPECT_EQ(seq.Pdu(ch), 0);
    EXPECT_EQ(seq.Packets(ch), 0);
    EXPECT_EQ(seq.BytesPerPix(ch), 2);
  }
}

// Each setter sends the channel's complete record, filled up with the values stored so far. The
// first call therefore carries packets 16 beside the defaults pdu 0 and 2 bytes, and the third
// carries all three new values. A setter that sent its own field alone would reset the others.
TEST_F(SeqLink, OtherLevelsSendTheWholeRecord) {
  ifc.protocol = 1;
  ASSERT_EQ(seq.SetPackets(16, 2), 0);
  ASSERT_EQ(seq.SetBytesPerPix(3, 2), 0);
  ASSERT_EQ(seq.SetPdu(8192, 2), 0);
  EXPECT_TRUE(ifc.Writes().empty());
  ASSERT_EQ(ifc.rpcs.size(), 3u);
  for (const seqkit::Rpc& rpc : ifc.rpcs) EXPECT_EQ(rpc.code, 0xE000B);
  const Record last = Decode(ifc.rpcs[2].payload);
  EXPECT_EQ(last.channel, 2u);
  EXPECT_EQ(last.pdu, 8192);
  EXPECT_EQ(last.packets, 16);
  EXPECT_EQ(last.zero, 0u);
  EXPECT_EQ(last.bytes, 3);
  const Record first = Decode(ifc.rpcs[0].payload);
  EXPECT_EQ(first.pdu, 0);
  EXPECT_EQ(first.bytes, 2);
}

TEST_F(SeqLink, GetFramCfgAsksTheHardwareAtOtherLevels) {
  UseLinkDevice();
  ifc.protocol = 1;
  // Plays the hardware: it changes the record in place and returns its size, 16. Reading the
  // record first keeps the channel number of the request. Another code or size gets -1, which
  // counts as a failed call.
  ifc.rpcReply = [](int code, unsigned char* payload, unsigned int size) {
    if (code != 0xE000C || size != 16) return -1;
    Record r{};
    std::memcpy(&r, payload, 16);
    r.pdu = 4096;
    r.packets = 12;
    r.bytes = 4;
    std::memcpy(payload, &r, 16);
    return 16;
  };
  int size = 0, count = 0, bytes = 0;
  ASSERT_EQ(seq.GetFramCfg(&size, &count, &bytes, 3), 0) << seq.ErrMsg();
  EXPECT_EQ(size, 4096);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(bytes, 4);
  ASSERT_EQ(ifc.rpcs.size(), 1u);
  const Record ask = Decode(ifc.rpcs[0].payload);
  EXPECT_EQ(ask.channel, 3u);
  // The recorded payload is the request as sent, so the size is still 0 here although the reply
  // put 4096 into the same buffer.
  EXPECT_EQ(ask.pdu, 0);

  // A failed call is a failure, and a failed setting is not stored.
  ifc.rpcReply = [](int, unsigned char*, unsigned int) { return -1; };
  EXPECT_NE(seq.GetFramCfg(&size, &count, &bytes, 3), 0);
  EXPECT_NE(seq.SetPackets(20, 3), 0);
  EXPECT_STREQ(seq.ErrMsg(), "injected rpc failure");
  // Still 0: neither the refused 20 nor the 12 read from the hardware before has become the stored
  // setting.
  EXPECT_EQ(seq.Packets(3), 0);
}

TEST_F(SeqLink, FailedWritesAreNotStoredAndOfflineSettingsWait) {
  // One failing register at a time, so each setter is tested on its own write. The address in the
  // error text shows which register was hit.
  ifc.failWriteAt = zyndcsSEQ::kRegPdu;
  EXPECT_NE(seq.SetPdu(512, 0), 0);
  EXPECT_STREQ(seq.ErrMsg(), "write failed (0x3209) - injected write failure");
  EXPECT_EQ(seq.Pdu(0), 0);
  ifc.failWriteAt = zyndcsSEQ::kRegPackets;
  EXPECT_NE(seq.SetPackets(8, 0), 0);
  EXPECT_STREQ(seq.ErrMsg(), "write failed (0x320a) - injected write failure");
  EXPECT_EQ(seq.Packets(0), 0);

  // No register has the address -1, so this ends the injected failures. With the interface closed
  // the setters then succeed without a write and keep the values, which Enable writes later.
  ifc.failWriteAt = -1;
  ifc.Close();
  ifc.Clear();
  EXPECT_EQ(seq.SetPdu(512, 0), 0);
  EXPECT_EQ(seq.SetPackets(8, 0), 0);
  EXPECT_TRUE(ifc.log.empty());
  EXPECT_EQ(seq.Pdu(0), 512);
  EXPECT_EQ(seq.Packets(0), 8);
}

}  // namespace

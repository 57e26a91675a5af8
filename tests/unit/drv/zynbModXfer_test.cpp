// Module register transfers: the register file, link packets, local registers.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbMod.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

using ModXferPackets = std::vector<std::vector<uint32_t>>;

// Gives count consecutive values from first on, so Counting(3, 1) is 1, 2, 3. As all words differ,
// a lost, repeated or swapped word shows up in a comparison.
std::vector<uint32_t> Counting(int count, uint32_t first) {
  std::vector<uint32_t> words(static_cast<size_t>(count));
  std::iota(words.begin(), words.end(), first);
  return words;
}

class ModXferTest : public testing::Test {
 protected:
  void TearDown() override { zynbModClose(&handle_, msg_); }

  // Clearing the records removes the set-up traffic, so the tests see just the packets of their
  // own transfers. A failing ASSERT leaves this helper but not the calling test.
  void Open(const char* device) {
    ASSERT_EQ(zynbModOpen(device, &handle_, msg_), 0) << msg_;
    device_.ClearRecords();
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  zynb_mod_t handle_{};
  std::string msg_;
};

TEST_F(ModXferTest, RegisterFileRoundTrip) {
  Open("sim:1");
  // Filled with ones, so the zeros found afterwards must come from the register file.
  std::vector<uint32_t> words(16, 0xFFFFFFFF);
  ASSERT_EQ(zynbModRead(&handle_, 0, words.data(), 16, msg_), 16) << msg_;
  EXPECT_EQ(words, std::vector<uint32_t>(16, 0));  // the file starts at zero

  const std::vector<uint32_t> written = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  ASSERT_EQ(zynbModWrite(&handle_, 0x100, written.data(), 5, msg_), 5) << msg_;
  std::vector<uint32_t> back(5);
  ASSERT_EQ(zynbModRead(&handle_, 0x100, back.data(), 5, msg_), 5) << msg_;
  EXPECT_EQ(back, written);

  // Addresses are byte offsets: a word at 0x101 covers bytes of two words.
  const uint32_t over = 0xAABBCCDD;
  // On a little-endian host the bytes DD CC BB AA go to 0x101 to 0x104. The first word keeps its
  // low byte 0x11 and becomes 0xBBCCDD11; the second gets AA as its low byte and becomes
  // 0x222222AA.
  ASSERT_EQ(zynbModWrite(&handle_, 0x101, &over, 1, msg_), 1);
  ASSERT_EQ(zynbModRead(&handle_, 0x100, back.data(), 2, msg_), 2);
  EXPECT_EQ(back[0], 0xBBCCDD11u);
  EXPECT_EQ(back[1], 0x222222AAu);
  EXPECT_TRUE(device_.Packets().empty());
}

TEST_F(ModXferTest, RegisterFileSpansManyPackets) {
  Open("sim:6");
  // 1000 words do not fit into one packet of 128, so a wrong address step between the pieces would
  // show in the words read back.
  const std::vector<uint32_t> written = Counting(1000, 1);
  ASSERT_EQ(zynbModWrite(&handle_, 0x2000, written.data(), 1000, msg_), 1000) << msg_;
  std::vector<uint32_t> back(1000);
  ASSERT_EQ(zynbModRead(&handle_, 0x2000, back.data(), 1000, msg_), 1000) << msg_;
  EXPECT_EQ(back, written);
}

TEST_F(ModXferTest, RangesBeyondTheRegisterFileAreRefused) {
  Open("sim");
  const std::vector<uint32_t> words(4, 7);
  std::vector<uint32_t> back(4);
  // The register file has 65536 bytes, so 65532 is the last address with room for a whole word.
  EXPECT_EQ(zynbModWrite(&handle_, 65532, words.data(), 1, msg_), 1) << msg_;
  EXPECT_EQ(zynbModRead(&handle_, 65532, back.data(), 1, msg_), 1) << msg_;
  struct Case {
    uint32_t address;
    int count;
  };
  // The ranges end at 65537, at 65540, beyond 32 bits and at 65540. The third would wrap round to
  // 4 in 32-bit arithmetic and look valid. The vectors have 4 words, so a count of 16385 must be
  // refused before any data is touched.
  for (const Case& c : {Case{65533, 1}, Case{65528, 3}, Case{0xFFFFFFFC, 2}, Case{0, 16385}}) {
    EXPECT_EQ(zynbModWrite(&handle_, c.address, words.data(), c.count, msg_), -1);
    EXPECT_EQ(msg_.rfind("invalid address - ", 0), 0u) << msg_;
    EXPECT_EQ(zynbModRead(&handle_, c.address, back.data(), c.count, msg_), -1);
    EXPECT_EQ(msg_.rfind("invalid address - ", 0), 0u) << msg_;
  }
  std::vector<uint32_t> all(16384);
  EXPECT_EQ(zynbModRead(&handle_, 0, all.data(), 16384, msg_), 16384);
  // Word 16383 starts at byte 65532, where the 7 was written above. The refused writes left it
  // alone.
  EXPECT_EQ(all[16383], 7u);
}

TEST_F(ModXferTest, LongWriteGoesOutInFifoSizedPackets) {
  Open("/dev/zyn0_com:2");
  const std::vector<uint32_t> data = Counting(300, 1000);
  ASSERT_EQ(zynbModWrite(&handle_, 0x4000, data.data(), 300, msg_), 300) << msg_;
  const ModXferPackets packets = device_.Packets();
  ASSERT_EQ(packets.size(), 3u);
  // A packet holds 128 words, 4 of them header for module 2. That leaves 124 for data, and 300 is
  // 124 + 124 + 52.
  const size_t dataWords[] = {124, 124, 52};
  size_t sent = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // The address on the link advances by words, not bytes: the second packet starts at 0x407C and
    // the third at 0x40F8.
    const std::vector<uint32_t> header = {5, 2, static_cast<uint32_t>(0x4000 + sent), 0};
    ASSERT_EQ(packets[i].size(), 4 + dataWords[i]);
    EXPECT_EQ(std::vector<uint32_t>(packets[i].begin(), packets[i].begin() + 4), header);
    EXPECT_EQ(std::vector<uint32_t>(packets[i].begin() + 4, packets[i].end()),
              std::vector<uint32_t>(data.begin() + static_cast<long>(sent),
                                    data.begin() + static_cast<long>(sent + dataWords[i])));
    sent += dataWords[i];
  }
}

TEST_F(ModXferTest, LongReadAsksForFifoSizedReplies) {
  Open("/dev/zyn0_com:2");
  const std::vector<uint32_t> reply = Counting(300, 7);
  device_.QueueReply(reply);
  std::vector<uint32_t> data(300);
  ASSERT_EQ(zynbModRead(&handle_, 0x20, data.data(), 300, msg_), 300) << msg_;
  EXPECT_EQ(data, reply);
  // The header does not count against the reply, so each read asks for up to 128 words: 300 is 128
  // + 128 + 44. The last header word has the top bit set for a read and the word count below it,
  // 0x2C being 44.
  EXPECT_EQ(device_.Packets(),
            (ModXferPackets{{5, 2, 0x20, 0x80000080}, {5, 2, 0xA0, 0x80000080}, {5, 2, 0x120, 0x8000002C}}));
  // The sizes are in bytes: 128 words are 512 and 44 words are 176.
  EXPECT_EQ(device_.ReadSizes(), (std::vector<size_t>{512, 512, 176}));
}

TEST_F(ModXferTest, FailedLinkTransfersGiveTheLinkText) {
  Open("/dev/zyn0_com:1");
  std::vector<uint32_t> data(4);
  device_.FailNextRead(EIO, 0x1000);
  EXPECT_EQ(zynbModRead(&handle_, 0x10, data.data(), 4, msg_), -1);
  EXPECT_EQ(msg_, "read error (0x00001000) - timeout");
  // The status of the failed transfer can still be asked for afterwards.
  EXPECT_EQ(zynbComErrStatus(), 0x1000);

  device_.ShortNextWrite(8);
  EXPECT_EQ(zynbModWrite(&handle_, 0x10, data.data(), 4, msg_), -1);
  // For module 1 the packet has 3 header and 4 data words, 28 bytes. A partly accepted write
  // counts as a failure and does not return a smaller count.
  EXPECT_EQ(msg_, "write error - short transfer (8 of 28 bytes)");
}

TEST_F(ModXferTest, InterfaceBoardTakesOnlyTheFirstWord) {
  Open("/dev/zyn0_com");
  const std::vector<uint32_t> data = Counting(10, 0x500);
  // The return value is the number of words moved, so callers have to compare it with what they
  // asked for.
  EXPECT_EQ(zynbModWrite(&handle_, 0x40, data.data(), 10, msg_), 1) << msg_;
  EXPECT_EQ(device_.Local(0x40), 0x500u);
  EXPECT_EQ(device_.Local(0x44), 0u);
  EXPECT_TRUE(device_.Packets().empty());

  device_.SetLocal(0xA0, 0x12345678);
  std::vector<uint32_t> back(3, 9);
  EXPECT_EQ(zynbModRead(&handle_, 0xA0, back.data(), 3, msg_), 1) << msg_;
  // The nines are the old contents: words after the first are not touched.
  EXPECT_EQ(back, (std::vector<uint32_t>{0x12345678, 9, 9}));

  EXPECT_EQ(zynbModWrite(&handle_, 256, data.data(), 1, msg_), -1);
  EXPECT_EQ(msg_, "address out of range [0, 255]");
  EXPECT_EQ(zynbModRead(&handle_, 0xFFFFFFFF, back.data(), 1, msg_), -1);
  EXPECT_EQ(msg_, "address out of range [0, 255]");
  // 0x41 passes the range check of the library. The refusal comes from the device, as the ioctl
  // text shows.
  EXPECT_EQ(zynbModWrite(&handle_, 0x41, data.data(), 1, msg_), -1);
  EXPECT_EQ(msg_, "ioctl error - Invalid argument");
}

TEST_F(ModXferTest, VerboseTransfersPrintTheirPackets) {
  Open("+sim");
  const std::vector<uint32_t> data = {1, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(zynbModWrite(&handle_, 0x10, data.data(), 2, msg_), 2);
  std::vector<uint32_t> back(2);
  EXPECT_EQ(zynbModRead(&handle_, 0x10, back.data(), 2, msg_), 2);
  // A write prints its header and then the data on a line of its own. A read prints the request
  // alone, 0x80000002 being the read bit plus two words.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tx: 0x00000000 0x00000010 0x00000000 \n    0x00000001 0x00000002 \n"
            "rx: 0x00000000 0x00000010 0x80000002 \n");
  testing::internal::CaptureStdout();
  zynbModClose(&handle_, msg_);
  testing::internal::GetCapturedStdout();
}

TEST_F(ModXferTest, BadArgumentsFailBeforeAnyTraffic) {
  std::vector<uint32_t> data(8);
  EXPECT_EQ(zynbModWrite(nullptr, 0, data.data(), 1, msg_), -1);
  EXPECT_EQ(msg_, "invalid module handle");
  EXPECT_EQ(zynbModRead(&handle_, 0, data.data(), 1, msg_), -1);
  EXPECT_EQ(msg_, "device is not open");

  Open("/dev/zyn0_com:2");
  EXPECT_EQ(zynbModWrite(&handle_, 0, data.data(), -1, msg_), -1);
  EXPECT_EQ(msg_, "wrong transfer size");
  // A count of zero is a successful transfer of nothing, while a negative one is an error.
  EXPECT_EQ(zynbModRead(&handle_, 0, data.data(), 0, msg_), 0);

  // A FIFO that cannot hold the header and one data word.
  handle_.fifo = 4;
  // The header for module 2 takes all 4 words, which leaves no room for data.
  EXPECT_EQ(zynbModWrite(&handle_, 0, data.data(), 8, msg_), -1);
  EXPECT_EQ(msg_, "invalid transfer FIFO size");
  handle_.fifo = 3;
  EXPECT_EQ(zynbModRead(&handle_, 0, data.data(), 8, msg_), -1);
  EXPECT_EQ(msg_, "invalid transfer FIFO size");

  // A module number changed behind the library's back.
  handle_.fifo = 128;
  handle_.module = 50;
  EXPECT_EQ(zynbModWrite(&handle_, 0, data.data(), 8, msg_), -1);
  EXPECT_EQ(msg_, "invalid module number");
  // The valid number is put back before TearDown closes the handle.
  handle_.module = 2;
  EXPECT_TRUE(device_.Packets().empty());
}

TEST_F(ModXferTest, HugeFifoSendsOnePacketOfTheTransfer) {
  Open("/dev/zyn0_com:1");
  handle_.fifo = INT_MAX;
  const std::vector<uint32_t> data = Counting(3, 1);
  EXPECT_EQ(zynbModWrite(&handle_, 0x8, data.data(), 3, msg_), 3) << msg_;
  // The packet is as long as the transfer needs, 3 header and 3 data words, whatever the FIFO
  // size. In bytes that size would not even fit into an int.
  EXPECT_EQ(device_.Packets(), (ModXferPackets{{2, 8, 0, 1, 2, 3}}));
}

}  // namespace

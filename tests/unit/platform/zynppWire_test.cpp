// The wire encoding of the acquisition links: the 208-byte frame header at
// its documented offsets, little-endian, and readers that never run past a
// payload.
#include <gtest/gtest.h>

#include <cstring>

#include "zynpp/zynppPattern.h"
#include "zynpp/zynppWire.h"

namespace {

using zynpp::wire::Op;
using zynpp::wire::Reader;
using zynpp::wire::Writer;

// Built by shifts, so the result is the same on a host of either byte order. The top byte is
// widened first, since a promoted int would overflow from 0x80 up. The caller keeps at + 3 inside
// the vector.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(ZynppWire, TheHeaderTakes208LittleEndianBytesAtItsOffsets) {
  zynpp_header_t h;
  h.dataType = 7;
  h.frameType = 0x40;
  h.startX = 3;
  h.startY = 4;
  h.nx = 640;
  h.ny = 512;
  h.divisor = 2;
  // Four different bytes, so a swapped order cannot pass.
  h.counter = 0x01020304;
  h.setupId = 99;
  h.error = 2;
  h.nDet = 2;
  h.availTypes = 0x242;
  h.timeStamp = 1.5;
  h.expFactor = 0.25f;
  h.flags = 3;
  h.lost = 5;
  h.appSize = 2;
  h.counter0 = 11;
  h.bzero = -32768;
  h.appData[0] = 0xAB;
  h.appData[127] = 0xCD;

  Writer w(Op::kDataHeader);
  w.Header(h);
  const auto& bytes = w.Bytes();
  // Eight bytes precede the header: the length prefix and the operation. The prefix counts the
  // operation but not itself, hence 4 + 208.
  ASSERT_EQ(bytes.size(), 8u + 208u);
  EXPECT_EQ(U32At(bytes, 0), 4u + 208u) << "length prefix";
  const std::vector<std::uint8_t> head(bytes.begin() + 8, bytes.end());
  // Offsets 48 and 52 are left out because they hold the double timeStamp, whose high word is
  // checked below. Negative bzero appears in two's complement, -32768 as 0xffff8000.
  const std::vector<std::pair<std::size_t, std::uint32_t>> words = {
      {0, 7}, {4, 0x40}, {8, 3}, {12, 4}, {16, 640}, {20, 512}, {24, 2}, {28, 0x01020304}, {32, 99}, {36, 2},
      {40, 2}, {44, 0x242}, {56, 0x3e800000}, {60, 3}, {64, 5}, {68, 2}, {72, 11}, {76, 0xffff8000}};
  for (const auto& [offset, value] : words) EXPECT_EQ(U32At(head, offset), value) << "offset " << offset;
  EXPECT_EQ(head[0], 7) << "least significant byte first";
  EXPECT_EQ(U32At(head, 52), 0x3ff80000u) << "1.5 as a double";
  EXPECT_EQ(head[80], 0xAB);
  EXPECT_EQ(head[207], 0xCD);

  Reader r(bytes.data() + 8, 208);
  const zynpp_header_t back = r.Header();
  ASSERT_TRUE(r.Ok());
  EXPECT_TRUE(r.AtEnd());
  // Compares the whole struct, so also what the table skips, such as the appData bytes between the
  // first and the last.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

TEST(ZynppWire, ReadersStopAtTheEndOfThePayload) {
  Writer w(Op::kGetRev);
  w.I32(-5).Text("DET.SETUPID");
  const auto& bytes = w.Bytes();
  // Skips only the length prefix, so the operation is the first value read.
  Reader r(bytes.data() + 4, bytes.size() - 4);
  EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(Op::kGetRev));
  EXPECT_EQ(r.I32(), -5);
  EXPECT_EQ(r.Text(), "DET.SETUPID");
  EXPECT_TRUE(r.Ok());
  // Nothing is left: a read past the end yields zero or an empty text, and only Ok() tells that
  // from real data.
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Text(), "");

  // A text longer than the payload, or longer than allowed, fails the reader.
  const std::vector<std::uint8_t> lying = {200, 0, 0, 0, 'a', 'b'};
  Reader l(lying);
  EXPECT_EQ(l.Text(), "");
  EXPECT_FALSE(l.Ok());
  const std::vector<std::uint8_t> longName = {3, 0, 0, 0, 'a', 'b', 'c'};
  Reader n(longName);
  // The three bytes are all there, but the limit of 2 refuses them.
  EXPECT_EQ(n.Text(2), "");
  EXPECT_FALSE(n.Ok());
}

TEST(ZynppPattern, FramesAreSlicesOfOneSequence) {
  // Pixel (x, y) of frame c is element (x-1) + (y-1)·W of the sequence started at c's offset.
  for (const std::uint32_t c : {0u, 1u, 8u, 65520u, 4000000000u}) {
    // With W = 240, (1, 9) lies 8 * 240 = 1920 elements after the start and (240, 240) lies 57599
    // after it.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{1, 1}, {7, 1}, {1, 9}, {240, 240}}) {
      const std::uint64_t j = zynppPatternStart(c) + static_cast<std::uint64_t>(x - 1) + static_cast<std::uint64_t>(y - 1) * 240;
      EXPECT_EQ(zynppPixelValue(c, x, y, 240), zynppPatternAt(j)) << c << " " << x << " " << y;
      EXPECT_LT(zynppPixelValue(c, x, y, 240), 65521u);
    }
  }
  EXPECT_NE(zynppPixelValue(0, 5, 5, 240), zynppPixelValue(1, 5, 5, 240)) << "frames differ";
}

}  // namespace

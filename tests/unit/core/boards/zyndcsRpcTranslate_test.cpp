// Procedure replies as text, by layout: only whole items are shown, a
// count larger than the reply is cut, the 32-bit fields follow the swap
// flag, and an unknown procedure gives a bounded hexadecimal dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvTestServer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends the four bytes of v in host order, or reversed when swap is set. On a little-endian host
// 12 becomes 0c 00 00 00, and swapped 00 00 00 0c.
void U32(Bytes& b, uint32_t v, bool swap) {
  if (swap) v = __builtin_bswap32(v);
  // Grown and copied into: GCC 12 at -O3 reports a false overflow in an
  // inlined vector::insert of the four bytes.
  const size_t at = b.size();
  b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}
// Passes the float's bit pattern through U32, so a swap reverses its bytes without converting the
// value.
void F32(Bytes& b, float f, bool swap) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  U32(b, v, swap);
}
// Appends a field of exactly size bytes: a shorter string is padded with zeros, a longer one is
// cut and then has no terminator.
void Text(Bytes& b, const std::string& s, size_t size) {
  Bytes field(size, 0);
  std::memcpy(field.data(), s.data(), std::min(s.size(), size));
  b.insert(b.end(), field.begin(), field.end());
}

// The fields add up to 32 + 8 + 4 + 4 + 16 + 4 = 68 bytes, the shortest length that gives any
// text. The four limits are stored as 1, 2, 3, 4 but shown as 3, 1, 2, 4, so distinct values prove
// the reordering.
Bytes MonInfo(bool swap) {
  Bytes b;
  Text(b, "VREF", 32);
  Text(b, "V", 8);
  F32(b, 2.5f, swap);
  U32(b, 99, swap);  // not shown
  for (const float f : {1.0f, 2.0f, 3.0f, 4.0f}) F32(b, f, swap);
  U32(b, 0x10, swap);
  return b;
}

// The count is written as given, independent of the number of names, so that a reply can claim
// more items than it holds.
Bytes RpcTranslateNames(uint32_t count, const std::vector<std::string>& names, size_t size, bool swap) {
  Bytes b;
  U32(b, count, swap);
  for (const std::string& n : names) Text(b, n, size);
  return b;
}

class RpcTranslateTest : public testing::Test {
 protected:
  // The length is separate from the buffer's size, which lets a case present a complete reply as a
  // truncated one.
  std::string Translate(const Bytes& b, size_t length, int code, bool swap = false) {
    zynbReply out(zyndcsSRV::kReplySize);
    srv_.RpcTranslate(b.data(), length, code, swap ? 1 : 0, out);
    return out.Text();
  }
  zyndcs_test::RecordingServer srv_;
};

TEST_F(RpcTranslateTest, EveryLayoutShowsWholeItemsOnly) {
  Bytes thr;
  U32(thr, 7, false);
  for (const float f : {1.0f, 2.0f, 3.0f, 4.0f}) F32(thr, f, false);
  U32(thr, 0x2, false);
  Bytes count;
  U32(count, 12, false);
  // 4 + 2 * 16 = 36 bytes with a claimed count of 3: two names fit. One byte less leaves 31 bytes
  // after the count, room for one whole name.
  const Bytes ports = RpcTranslateNames(3, {"P1", "P2"}, 16, false);
  const Bytes dacs = RpcTranslateNames(2, {"VDD", "VSS"}, 32, false);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t length;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"monitor info", MonInfo(false), 68, 0x20003,
       "VREF: 2.500000 V [3.000000, 1.000000, 2.000000, 4.000000] (flags=0x00000010)"},
      {"monitor info one byte short", MonInfo(false), 67, 0x20003, ""},
      {"channel count", count, 4, 0x20002, "12"},
      {"channel count short", count, 3, 0x20002, ""},
      {"threshold", thr, 24, 0x20004, "7: [3.000000, 1.000000, 2.000000, 4.000000] (flags=0x00000002)"},
      {"threshold short", thr, 23, 0x20004, ""},
      {"ports, count beyond the reply", ports, ports.size(), 0x50001, "MON1: P1\nMON2: P2"},
      {"signals, second name cut", ports, ports.size() - 1, 0x50002, "0: P1"},
      {"dac list", dacs, dacs.size(), 0x60001, "0: VDD\n1: VSS"},
      {"dac list shorter than one name", dacs, 20, 0x60001, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Translate(c.bytes, c.length, c.code), c.text);
  }
  EXPECT_EQ(Translate(MonInfo(true), 68, 0x20003, true),
            "VREF: 2.500000 V [3.000000, 1.000000, 2.000000, 4.000000] (flags=0x00000010)");
}

TEST_F(RpcTranslateTest, BuildTextTurnsNulsIntoLinesAndStopsAtTwo) {
  // The explicit length keeps the embedded NULs: 19 characters plus the literal's own terminator
  // make 20.
  const std::string raw("line1\0line2\0\0hidden", 20);
  const Bytes b(raw.begin(), raw.end());
  EXPECT_EQ(Translate(b, b.size(), 5), "line1\nline2");
  const Bytes big(9000, 'x');
  EXPECT_EQ(Translate(big, big.size(), 5).size(), 8000u);
}

TEST_F(RpcTranslateTest, UnknownProcedureIsDumpedFourBytesALine) {
  const Bytes b{0x01, 0x02, 0x03, 0x04, 0xab, 0xcd};
  EXPECT_EQ(Translate(b, b.size(), 0), "01 02 03 04 \nab cd \n");
  const Bytes big(9000, 0);
  const std::string dump = Translate(big, big.size(), 0x1234);
  // Three characters a byte, plus one line end for every four bytes.
  EXPECT_EQ(dump.size(), 8000u * 3 + 2000u) << "at most 8000 bytes";
}

}  // namespace

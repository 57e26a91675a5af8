// The image layout writers of the acquisition proxy: the unsigned 16-bit to
// FITS conversion and its chunking, windows with every rotation (exact
// bytes on small frames, rotation identities on frames larger than the
// work buffer), the mosaic split of a received frame onto chips, and the
// chip keywords taken from the chip table.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcs_detcfg_t.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stream that records each write it receives, unbuffered so every fwrite
// arrives as one write.
struct AcqLayoutRecorder {
  // Holds what reached the stream in order, whatever the split into writes; the sizes in `writes`
  // add up to its length.
  Bytes bytes;
  // One entry per write callback, so a test can check how the proxy cuts its output into chunks
  // and not just the resulting bytes.
  std::vector<size_t> writes;
};

// Write hook for fopencookie. It reports the full size as taken, because stdio treats a smaller
// count as a write error and the proxy would then see a failure.
ssize_t RecordWrite(void* cookie, const char* buf, size_t size) {
  auto* r = static_cast<AcqLayoutRecorder*>(cookie);
  r->bytes.insert(r->bytes.end(), buf, buf + size);
  r->writes.push_back(size);
  return static_cast<ssize_t>(size);
}

// Lets a unique_ptr close the stream at the end of its scope. The tests declare the recorder
// before the file, so the file is closed first, while its cookie still exists.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};
using AcqLayoutFile = std::unique_ptr<FILE, FileCloser>;

// The stream keeps the address of `r` as its cookie, so `r` must outlive the returned file and
// must not move. The hooks other than write stay null.
AcqLayoutFile OpenRecorder(AcqLayoutRecorder& r) {
  cookie_io_functions_t io{};
  io.write = RecordWrite;
  AcqLayoutFile f(fopencookie(&r, "w", io));
  // Must come before the first output on the stream. Without it the bytes would sit in the stdio
  // buffer, and the tests, which look at the recorder while the file is still open, would find
  // nothing.
  if (f) setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

// A stream on which every write fails (no space left).
AcqLayoutFile OpenFull() {
  // /dev/full opens normally and fails on write with ENOSPC. Being unbuffered makes the error
  // appear inside the call under test instead of at fclose, where nobody would look at it.
  AcqLayoutFile f(fopen("/dev/full", "w"));
  if (f) setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

// Lays pixels out in the host's byte order, as a received frame has them in memory; on a
// little-endian host the value 1 becomes the bytes 01 00.
Bytes U16(const std::vector<uint16_t>& pixels) {
  Bytes out(pixels.size() * 2);
  std::memcpy(out.data(), pixels.data(), out.size());
  return out;
}

// Pixels of a FITS 16-bit stream read back as the unsigned values they
// stand for (BZERO 32768).
std::vector<uint16_t> FromFits16(const Bytes& b) {
  std::vector<uint16_t> out(b.size() / 2);
  // Joins two big-endian bytes and flips the top bit, which equals adding 32768 modulo 65536.
  // Bytes 7F FF give 0x7FFF, then 0xFFFF = 65535. An odd last byte is dropped.
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = static_cast<uint16_t>(((b[2 * k] << 8) | b[2 * k + 1]) ^ 0x8000);
  return out;
}

// ---- WrCv16_ ----

TEST(zyndcsAcqLayout, WrCv16WritesSignedBigEndian) {
  zyndcsACQ acq;
  AcqLayoutRecorder r;
  AcqLayoutFile f = OpenRecorder(r);
  // Ends and middle of the range: 0 is stored as -32768 (80 00), 32768 as 0 (00 00), 65535 as
  // 32767 (7F FF) and 1 as -32767 (80 01).
  const Bytes in = U16({0, 32768, 65535, 1});
  ASSERT_EQ(acq.WrCv16_(f.get(), in.data(), in.size()), 0) << acq.ErrMsg();
  EXPECT_EQ(r.bytes, (Bytes{0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x80, 0x01}));
}

TEST(zyndcsAcqLayout, WrCv16ChunksThroughTheWorkBuffer) {
  zyndcsACQ acq;
  AcqLayoutRecorder r;
  AcqLayoutFile f = OpenRecorder(r);
  // 20000 pixels need two full chunks of 8192 and a rest of 20000 - 16384 = 3616, so both the full
  // and the partial chunk are exercised.
  std::vector<uint16_t> pixels(20000);
  // The values wrap after k = 9362 (65534), so 9363 gives 5. The cast makes this wrap well
  // defined, and the pixels cover high and low bytes alike.
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint16_t>(k * 7);
  Bytes in = U16(pixels);
  in.push_back(0xEE);  // an odd last byte is no pixel
  ASSERT_EQ(acq.WrCv16_(f.get(), in.data(), in.size()), 0) << acq.ErrMsg();
  EXPECT_EQ(r.writes, (std::vector<size_t>{8192 * 2, 8192 * 2, 3616 * 2}));
  EXPECT_EQ(FromFits16(r.bytes), pixels);
}

TEST(zyndcsAcqLayout, WrCv16EmptyAndFailures) {
  zyndcsACQ acq;
  // A single byte is less than one 16-bit pixel, so the count is zero and the call succeeds before
  // it looks at the missing file.
  const Bytes one{0x12};
  EXPECT_EQ(acq.WrCv16_(nullptr, one.data(), 1), 0) << "no pixel: nothing to write";
  EXPECT_EQ(acq.WrCv16_(nullptr, nullptr, 0), 0);

  const Bytes in = U16({1, 2, 3});
  EXPECT_EQ(acq.WrCv16_(nullptr, in.data(), in.size()), -1);
  EXPECT_STREQ(acq.ErrMsg(), "failed to write to file - file not open");
  AcqLayoutRecorder r;
  AcqLayoutFile f = OpenRecorder(r);
  EXPECT_EQ(acq.WrCv16_(f.get(), nullptr, 6), -1);
  EXPECT_STREQ(acq.ErrMsg(), "failed to write to file - invalid NULL pointer");
  // Converted pixels cannot be written back into the const input, so without a work buffer the
  // conversion has to be refused.
  acq.workBuf.clear();
  EXPECT_EQ(acq.WrCv16_(f.get(), in.data(), in.size()), -1);
  EXPECT_STREQ(acq.ErrMsg(), "16-bit conversion failed - no buffer");
  EXPECT_TRUE(r.bytes.empty());
  // Gives the buffer back; otherwise the next call would stop at the missing buffer and never
  // reach the failing write.
  acq.workBuf.assign(16384, 0);

  AcqLayoutFile full = OpenFull();
  ASSERT_TRUE(full);
  EXPECT_EQ(acq.WrCv16_(full.get(), in.data(), in.size()), -1);
  EXPECT_STREQ(acq.ErrMsg(), "failed to write to file - No space left on device");
}

// ---- Win2File_ ----

struct RotationCase {
  // Degrees. With the first row drawn on top, +90 turns the window counter-clockwise.
  int angle;
  std::vector<uint8_t> expected;
};

TEST(zyndcsAcqLayout, Win2FileRotatesATwoByTwoWindow) {
  // a b / c d as 8-bit pixels, window = the whole frame.
  const Bytes frame{'a', 'b', 'c', 'd'};
  // 90 reads the columns from last to first, top down: b d, then a c. -90 reads them from first to
  // last, bottom up: c a, then d b. Angles a full turn apart must agree, so -270 shares its result
  // with 90, and 270 with -90.
  const RotationCase cases[] = {
      {0, {'a', 'b', 'c', 'd'}},    {360, {'a', 'b', 'c', 'd'}},  {-360, {'a', 'b', 'c', 'd'}},
      {90, {'b', 'd', 'a', 'c'}},   {-270, {'b', 'd', 'a', 'c'}}, {-90, {'c', 'a', 'd', 'b'}},
      {270, {'c', 'a', 'd', 'b'}},  {180, {'d', 'c', 'b', 'a'}},  {-180, {'d', 'c', 'b', 'a'}},
  };
  for (const RotationCase& c : cases) {
    // A new proxy for every angle, so no error text or buffer content carries over from the case
    // before.
    zyndcsACQ acq;
    AcqLayoutRecorder r;
    AcqLayoutFile f = OpenRecorder(r);
    // After the data come the frame size (2, 2), the BITPIX (8), the window start (0, 0), the
    // window size (2, 2) and the angle.
    ASSERT_EQ(acq.Win2File_(f.get(), frame.data(), 2, 2, 8, 0, 0, 2, 2, c.angle), 0) << c.angle << acq.ErrMsg();
    EXPECT_EQ(r.bytes, c.expected) << "angle " << c.angle;
  }
}

TEST(zyndcsAcqLayout, Win2FileTakesAnOffsetOblongWindow) {
  // 5 x 4 frame of 16-bit pixels, value = 100 * row + column; the 3 x 2
  // window at (1, 1) holds 101 102 103 / 201 202 203.
  std::vector<uint16_t> pixels(20);
  // The value tells where a pixel came from: 203 is row 2, column 3. The window start counts from
  // zero, so (1, 1) is pixel 101.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) pixels[static_cast<size_t>(y * 5 + x)] = static_cast<uint16_t>(100 * y + x);
  const Bytes frame = U16(pixels);
  struct Case {
    int angle;
    std::vector<uint16_t> expected;
  };
  // A quarter turn swaps the sides: the 3 x 2 window comes out as three rows of two, for 90
  // degrees 103 203 / 102 202 / 101 201.
  const Case cases[] = {
      {0, {101, 102, 103, 201, 202, 203}},
      {90, {103, 203, 102, 202, 101, 201}},
      {-90, {201, 101, 202, 102, 203, 103}},
      {180, {203, 202, 201, 103, 102, 101}},
  };
  for (const Case& c : cases) {
    zyndcsACQ acq;
    AcqLayoutRecorder r;
    AcqLayoutFile f = OpenRecorder(r);
    // BITPIX -16 selects the conversion to signed big-endian, which is why the result is read back
    // through FromFits16.
    ASSERT_EQ(acq.Win2File_(f.get(), frame.data(), 5, 4, -16, 1, 1, 3, 2, c.angle), 0) << acq.ErrMsg();
    EXPECT_EQ(FromFits16(r.bytes), c.expected) << "angle " << c.angle;
  }
  // Pixels of other BITPIX values are copied as they lie.
  zyndcsACQ acq;
  AcqLayoutRecorder r;
  AcqLayoutFile f = OpenRecorder(r);
  ASSERT_EQ(acq.Win2File_(f.get(), frame.data(), 5, 4, 16, 1, 1, 3, 2, 0), 0);
  EXPECT_EQ(r.bytes, U16({101, 102, 103, 201, 202, 203}));
  // The window is narrower than the frame, so its rows are not adjacent in memory: two writes of 3
  // pixels, 6 bytes apiece.
  EXPECT_EQ(r.writes.size(), 2u) << "one write per window row";

  // A window as wide as the frame goes out in one write, and converted
  // pixels fill whole chunks of the work buffer.
  for (int bitpix : {16, -16}) {
    AcqLayoutRecorder whole;
    AcqLayoutFile w = OpenRecorder(whole);
    // Rows 1 to 3 at full width lie back to back: 15 pixels of 2 bytes make the single write of 30
    // bytes. The angle 360 must take this unrotated path too.
    ASSERT_EQ(acq.Win2File_(w.get(), frame.data(), 5, 4, bitpix, 0, 1, 5, 3, 360), 0) << acq.ErrMsg();
    EXPECT_EQ(whole.writes, std::vector<size_t>{30}) << "bitpix " << bitpix;
    const std::vector<uint16_t> rows{100, 101, 102, 103, 104, 200, 201, 202, 203, 204, 300, 301, 302, 303, 304};
    // The converted stream is first turned back into host order, so both BITPIX values can be
    // compared with the same rows.
    EXPECT_EQ(bitpix == 16 ? whole.bytes : U16(FromFits16(whole.bytes)), U16(rows));
  }
}

// Output of one window as a list of pixels of `b` bytes.
std::vector<Bytes> Pixels(const Bytes& stream, size_t b) {
  // Cutting the stream into whole pixels lets a test reverse the pixel order without reversing the
  // bytes inside a pixel. An incomplete tail is left out.
  std::vector<Bytes> out;
  for (size_t k = 0; k + b <= stream.size(); k += b) out.emplace_back(stream.begin() + k, stream.begin() + k + b);
  return out;
}

TEST(zyndcsAcqLayout, Win2FileRotationsOfWindowsLargerThanTheWorkBuffer) {
  // 180 degrees is the unrotated window read backwards, and 90 degrees is
  // -90 degrees read backwards; windows of more pixels than the work buffer
  // holds check the gathering across its boundary, with and without a work
  // buffer, for 64-bit and converted 16-bit pixels.
  struct Case {
    int bitpix;
    bool workBuffer;
  };
  const Case cases[] = {{-16, true}, {64, true}, {8, false}, {-16, false}};
  // The window has 123 * 97 = 11931 pixels, more than the 8192 of one converted chunk. It ends
  // before column 126 and row 99, which leaves a margin on all four sides, so a wrong offset or
  // row stride picks up foreign pixels.
  constexpr int nx = 130, ny = 101, x0 = 3, y0 = 2, wnx = 123, wny = 97;
  for (const Case& c : cases) {
    const size_t b = static_cast<size_t>(c.bitpix < 0 ? -c.bitpix : c.bitpix) / 8;
    Bytes frame(static_cast<size_t>(nx * ny) * b);
    // k * 131 alone repeats every 256 bytes; the term k >> 7 changes every 128 bytes and breaks
    // that repetition, so pixels taken from a wrong place show up.
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>((k * 131) ^ (k >> 7));
    std::vector<Bytes> out;
    // The order fixes the indices used below: out[0] is 0, out[1] is 180, out[2] is 90 and out[3]
    // is -90 degrees.
    for (int angle : {0, 180, 90, -90}) {
      zyndcsACQ acq;
      if (!c.workBuffer) acq.workBuf.clear();
      AcqLayoutRecorder r;
      AcqLayoutFile f = OpenRecorder(r);
      const int result = acq.Win2File_(f.get(), frame.data(), nx, ny, c.bitpix, x0, y0, wnx, wny, angle);
      // Unrotated conversion is the one combination here that cannot do without the work buffer;
      // the rotated ones must succeed even then. The empty entry keeps the indices of `out` in
      // step with the angles.
      if (angle == 0 && c.bitpix == -16 && !c.workBuffer) {
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(acq.ErrMsg(), "16-bit conversion failed - no buffer");
        out.emplace_back();
        continue;
      }
      ASSERT_EQ(result, 0) << acq.ErrMsg();
      ASSERT_EQ(r.bytes.size(), static_cast<size_t>(wnx * wny) * b);
      out.push_back(r.bytes);
    }
    const auto reversed = [b](const Bytes& s) {
      std::vector<Bytes> p = Pixels(s, b);
      return std::vector<Bytes>(p.rbegin(), p.rend());
    };
    // Without an unrotated result there is nothing to hold the 180 degree output against; the
    // comparison of 90 with -90 still runs for that case.
    if (!out[0].empty()) {
      EXPECT_EQ(Pixels(out[1], b), reversed(out[0])) << "bitpix " << c.bitpix;
    }
    EXPECT_EQ(Pixels(out[2], b), reversed(out[3])) << "bitpix " << c.bitpix;
    // The identities above would also hold if 90 and -90 were exchanged, so the direction is
    // pinned against the frame itself. 64-bit pixels are copied unconverted and can be compared
    // byte for byte.
    if (c.workBuffer && c.bitpix == 64) {
      // The first rotated output row is the window's last column, top down.
      for (int r = 0; r < wny; ++r) {
        // Byte offset of column 125 in frame row 2 + r; for r = 0 this is (2 * 130 + 125) * 8 =
        // 3080.
        const size_t at = (static_cast<size_t>(y0 + r) * nx + x0 + wnx - 1) * b;
        EXPECT_EQ(Pixels(out[2], b)[static_cast<size_t>(r)], Bytes(frame.begin() + at, frame.begin() + at + b));
      }
    }
  }
}

TEST(zyndcsAcqLayout, Win2FileRefusals) {
  // The cases describe a 4 x 4 frame, which takes 32 bytes at 16 bits per pixel, so the 64 bytes
  // here are ample.
  const Bytes frame(64, 1);
  AcqLayoutRecorder r;
  AcqLayoutFile f = OpenRecorder(r);
  AcqLayoutFile full = OpenFull();
  struct Case {
    const char* what;
    FILE* file;
    const uint8_t* data;
    int x0, y0, wnx, wny, bitpix, angle;
    int result;
    const char* text;
  };
  // Start 3 plus width 2 passes the edge at 4. Two negative sizes have a positive product, so a
  // test of the pixel count alone would let them through. 450 is refused although it equals 90
  // after a full turn. BITPIX 12 is no whole number of bytes.
  const Case cases[] = {
      {"no file", nullptr, frame.data(), 0, 0, 2, 2, 16, 0, -1, "failed to write to file - file not open"},
      {"empty window needs neither file nor data", nullptr, nullptr, 0, 0, 0, 5, 16, 0, 0, ""},
      {"no data", f.get(), nullptr, 0, 0, 2, 2, 16, 0, -1, "failed to write to file - invalid NULL pointer"},
      {"negative start", f.get(), frame.data(), -1, 0, 2, 2, 16, 0, -1, "failed to write to file - invalid window"},
      {"past the right edge", f.get(), frame.data(), 3, 0, 2, 2, 16, 0, -1,
       "failed to write to file - invalid window"},
      {"past the bottom", f.get(), frame.data(), 0, 3, 2, 2, 16, 0, -1, "failed to write to file - invalid window"},
      {"both sizes negative", f.get(), frame.data(), 0, 0, -1, -1, 16, 0, -1,
       "failed to write to file - invalid window"},
      {"angle 45", f.get(), frame.data(), 0, 0, 2, 2, 16, 45, -1, "invalid chip rotation angle (45 deg.)"},
      {"angle 450", f.get(), frame.data(), 0, 0, 2, 2, 16, 450, -1, "invalid chip rotation angle (450 deg.)"},
      {"BITPIX without a pixel size", f.get(), frame.data(), 0, 0, 2, 2, 12, 0, -1,
       "failed to write to file - invalid BITPIX (12)"},
      {"short write", full.get(), frame.data(), 0, 0, 2, 2, 16, 0, -1,
       "failed to write to file - No space left on device"},
      {"short rotated write", full.get(), frame.data(), 0, 0, 2, 2, -16, 90, -1,
       "failed to write to file - No space left on device"},
  };
  for (const Case& c : cases) {
    // The successful empty window expects an empty error text, which needs a proxy that has not
    // failed before.
    zyndcsACQ acq;
    EXPECT_EQ(acq.Win2File_(c.file, c.data, 4, 4, c.bitpix, c.x0, c.y0, c.wnx, c.wny, c.angle), c.result) << c.what;
    EXPECT_STREQ(acq.ErrMsg(), c.text) << c.what;
  }
  // The recorder is shared by the cases that pass `f`, so one check at the end covers them all.
  EXPECT_TRUE(r.bytes.empty()) << "a refused window writes nothing";
}

// ---- MosaicWin_ ----

TEST(zyndcsAcqLayout, MosaicWinSplitsAFrameOntoChips) {
  struct Case {
    const char* what;
    // Number of chips along x and y, and the size of the full window they share; a chip measures
    // winNx / splitX by winNy / splitY.
    int splitX, splitY, winNx, winNy;
    // Frame starts count from 1, whereas the expected fx and fy count from 0 within the received
    // frame.
    int startx, starty, nx, ny;  // the received frame (window start 1, 1)
    int col, row;
    std::vector<int> expected;  // fx fy wnx wny cw ch
  };
  // In the straddling case start 2001 means columns 2000 to 2099. The left chip ends at 2047 and
  // gets 48 of them; the right chip gets the other 52, from frame column 48 on. A chip the frame
  // misses gets a zero window but still its size. Without a window size the frame is divided: 100
  // / 2 = 50 and 60 / 2 = 30.
  const Case cases[] = {
      {"left of two", 2, 1, 4096, 100, 1, 1, 4096, 100, 0, 0, {0, 0, 2048, 100, 2048, 100}},
      {"right of two", 2, 1, 4096, 100, 1, 1, 4096, 100, 1, 0, {2048, 0, 2048, 100, 2048, 100}},
      {"frame covers only the left chip", 2, 1, 4096, 100, 1, 1, 2048, 100, 1, 0, {0, 0, 0, 0, 2048, 100}},
      {"frame straddles the border", 2, 1, 4096, 100, 2001, 1, 100, 100, 0, 0, {0, 0, 48, 100, 2048, 100}},
      {"... and its right part", 2, 1, 4096, 100, 2001, 1, 100, 100, 1, 0, {48, 0, 52, 100, 2048, 100}},
      {"frame inside the lower chip", 1, 2, 64, 64, 11, 41, 8, 8, 0, 1, {0, 0, 8, 8, 64, 32}},
      {"... misses the upper chip", 1, 2, 64, 64, 11, 41, 8, 8, 0, 0, {0, 0, 0, 0, 64, 32}},
      {"no window: the frame's size", 2, 2, 0, 0, 1, 1, 100, 60, 1, 1, {50, 30, 50, 30, 50, 30}},
  };
  for (const Case& c : cases) {
    zyndcsACQ acq;
    acq.splitX = c.splitX;
    acq.splitY = c.splitY;
    acq.winNx = c.winNx;
    acq.winNy = c.winNy;
    zyndcs_finfo_t info;
    info.startx = c.startx;
    info.starty = c.starty;
    info.nx = c.nx;
    info.ny = c.ny;
    // No case expects -7, so an output the call forgets to set is noticed.
    std::vector<int> got(6, -7);
    ASSERT_EQ(acq.MosaicWin_(info, c.col, c.row, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5]), 0)
        << c.what << ": " << acq.ErrMsg();
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(zyndcsAcqLayout, MosaicWinRefusals) {
  zyndcs_finfo_t info;
  info.nx = 10;
  info.ny = 10;
  int v[6] = {};
  zyndcsACQ acq;
  // Zero and a negative factor, one per axis; the chip size is a quotient by these factors, so
  // they have to be refused first.
  for (auto [sx, sy] : {std::pair{0, 1}, std::pair{1, -1}}) {
    acq.splitX = sx;
    acq.splitY = sy;
    EXPECT_EQ(acq.MosaicWin_(info, 0, 0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), -1);
    EXPECT_STREQ(acq.ErrMsg(), "cannot split mosaic - invalid splitting factor");
  }
  acq.splitX = 1;
  acq.splitY = 1;
  // The frame starts at row 4, before the window's first row 5, and so cannot be placed within the
  // window.
  acq.winStartY = 5;
  info.starty = 4;
  EXPECT_EQ(acq.MosaicWin_(info, 0, 0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), -1);
  EXPECT_STREQ(acq.ErrMsg(), "cannot split mosaic - invalid window");
}

// ---- Chip2Fits_ ----

// The cards of a header as 80-character texts with trailing blanks cut.
std::vector<std::string> AcqLayoutCards(const zynbFITS& h) {
  std::vector<std::string> out;
  for (int i = 0; i < h.NumCards(); ++i) {
    // Cards lie back to back in the header without terminators, so the length has to be given
    // explicitly.
    std::string card(h.Header() + static_cast<size_t>(i) * zynbFITS::kCardSize, zynbFITS::kCardSize);
    // For an all-blank card find_last_not_of returns npos; adding 1 wraps to 0 and the whole text
    // is erased.
    card.erase(card.find_last_not_of(' ') + 1);
    out.push_back(card);
  }
  return out;
}

class Chip2FitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table counts from zero: entry 3 is the chip that the tests expect under the prefix
    // CHIP4.
    zyndcs_chip_t& c = det.chip[3];
    c.name = "CCD-4";
    c.id = "SN 0815";
    c.type = "MIT/LL";
    c.date = "2024-05-01";
    c.pxSpace = 1.5e-5;
    c.gain = 2.345;
    c.outputs = 4;
    // Output 2 keeps a gain of zero although four outputs are declared; the expected cards go from
    // OUT1 to OUT3, since an output without a gain gets no card.
    c.outGain = {};
    c.outGain[0] = 1.1;
    c.outGain[2] = 1.3;
    c.outGain[3] = 1.4;
    c.ron = 3.456;
    c.pszx = 15.0;
    c.pszy = 15.0;
    c.xgap = 0.0;
    c.ygap = 2.5;
    c.rgap = 0.0;
    c.index = 4;
    c.live = 1;
    c.x = 2;
    c.y = 1;
    c.nx = 2048;
    c.ny = 4096;
    // Zero means that no PIXCHANN card is written; a later test sets 512 to obtain it.
    c.pixChann = 0;
    acq.detCfg = &det;
  }
  // Declared before the proxy, which holds a pointer to it, so it is destroyed after the proxy.
  zyndcs_detcfg_t det;
  zyndcsACQ acq;
};

TEST_F(Chip2FitsTest, NumberedSplitChipCardsInOrder) {
  zynbFITS h;
  // The arguments after the header are the table entry, the split factors in x and y, and whether
  // the prefix carries the chip number. Splitting by 2 in x turns NX from 2048 into 1024; NY stays
  // at 4096.
  ASSERT_EQ(acq.Chip2Fits_(&h, 3, 2, 1, 1), 0) << acq.ErrMsg();
  const std::vector<std::string> expected = {
      "HIERARCH DET CHIP4 NAME = 'CCD-4' / Detector chip name",
      "HIERARCH DET CHIP4 ID = 'SN 0815' / Detector chip identification",
      "HIERARCH DET CHIP4 TYPE = 'MIT/LL' / The Type of detector chip",
      "HIERARCH DET CHIP4 DATE = '2024-05-01' / Date of installation",
      "HIERARCH DET CHIP4 PXSPACE = 1.500E-05 / [m] Pixel-Pixel Spacing",
      "HIERARCH DET CHIP4 GAIN = 2.35 / [e-/ADU] Gain",
      "HIERARCH DET CHIP4 OUT1 GAIN = 1.10 / [e-/ADU] Output gain",
      "HIERARCH DET CHIP4 OUT3 GAIN = 1.30 / [e-/ADU] Output gain",
      "HIERARCH DET CHIP4 OUT4 GAIN = 1.40 / [e-/ADU] Output gain",
      "HIERARCH DET CHIP4 RON = 3.46 / [e-] Read-out noise",
      "HIERARCH DET CHIP4 PSZX = 15.0 / [um] Size of pixel in X",
      "HIERARCH DET CHIP4 PSZY = 15.0 / [um] Size of pixel in Y",
      "HIERARCH DET CHIP4 XGAP = 0.0 / Gap after chip along x",
      "HIERARCH DET CHIP4 YGAP = 2.5 / Gap after chip along y",
      "HIERARCH DET CHIP4 RGAP = 0.0 / [deg] Angle of gap between chips",
      "HIERARCH DET CHIP4 INDEX = 4 / Chip index",
      "HIERARCH DET CHIP4 LIVE = T / Detector alive",
      "HIERARCH DET CHIP4 X = 2 / X location in array",
      "HIERARCH DET CHIP4 Y = 1 / Y location in array",
      "HIERARCH DET CHIP4 NX = 1024 / number of pixels along x",
      "HIERARCH DET CHIP4 NY = 4096 / number of pixels along y",
  };
  // Comparing the whole list checks the order and also that no extra card appears, such as OUT2 or
  // PIXCHANN.
  EXPECT_EQ(AcqLayoutCards(h), expected);
}

TEST_F(Chip2FitsTest, UnnumberedPrefixAndPixelsPerChannel) {
  det.chip[3].pixChann = 512;
  det.chip[3].live = 0;
  zynbFITS h;
  // Split by 2 in y, so NY becomes 4096 / 2 = 2048, and the last argument 0 leaves the number out
  // of the prefix.
  ASSERT_EQ(acq.Chip2Fits_(&h, 3, 1, 2, 0), 0) << acq.ErrMsg();
  const std::vector<std::string> cards = AcqLayoutCards(h);
  ASSERT_FALSE(cards.empty());
  EXPECT_EQ(cards.front(), "HIERARCH DET CHIP NAME = 'CCD-4' / Detector chip name");
  EXPECT_EQ(cards.back(), "HIERARCH DET CHIP PIXCHANN = 512 / pixel per channel");
  EXPECT_NE(std::find(cards.begin(), cards.end(), "HIERARCH DET CHIP LIVE = F / Detector alive"), cards.end());
  EXPECT_NE(std::find(cards.begin(), cards.end(), "HIERARCH DET CHIP NY = 2048 / number of pixels along y"),
            cards.end());
}

TEST_F(Chip2FitsTest, RefusesChipsOutsideTheTable) {
  // The last valid entry is 31, so 32 is the first index past the end.
  for (int chip : {-1, 32, 1000}) {
    zynbFITS h;
    EXPECT_EQ(acq.Chip2Fits_(&h, chip, 1, 1, 1), -1) << chip;
    EXPECT_STREQ(acq.ErrMsg(), "chip index out of range");
    // The index is checked before any card is added, so a refusal leaves the header empty.
    EXPECT_EQ(h.NumCards(), 0);
  }
  zynbFITS h;
  EXPECT_EQ(acq.Chip2Fits_(&h, 31, 0, 0, 1), 0) << "the last entry; split factors below 1 count as 1";
  // Index 0 is valid, so the missing table alone causes the refusal.
  acq.detCfg = nullptr;
  EXPECT_EQ(acq.Chip2Fits_(&h, 0, 1, 1, 1), -1);
  EXPECT_STREQ(acq.ErrMsg(), "no detector configuration");
}

}  // namespace

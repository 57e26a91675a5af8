// The merge stand-in's join and its read-back check: frames copied in steps
// of any number of rows (one row, a step that leaves a remainder, a whole
// frame, more rows than a frame has) give the same file, whose data read
// back independently are the frames in FITS order (big-endian, unsigned
// values shifted into the signed range), and which passes its own check;
// the check finds a changed data byte, a frame changed after the join (at
// the byte of FITS order), a cut file, padding that is not zeros and an
// axis that is not the frames', whatever its step. Unsigned pixels get
// BZERO 32768 and BSCALE 1 once each, whichever of them the header gave;
// axes whose plane would be larger than any file are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MergeFits.h"
#include "MergeTestKit.h"
#include "MergeVerify.h"

namespace {

namespace fs = std::filesystem;
using merge_test_kit::Bytes;
using merge_test_kit::Card;
using merge_test_kit::DataStart;
using merge_test_kit::TempDir;
using merge_test_kit::Write;

constexpr int kNx = 16;
constexpr int kNy = 16;
constexpr std::size_t kRowBytes = kNx * 2;
constexpr std::size_t kFrameBytes = kRowBytes * kNy;

std::uint16_t Pixel(int frame, int i) { return static_cast<std::uint16_t>((i * 40503 + frame * 7919) % 65536); }

// A header-only file of unsigned 16-bit 16 x 16 frames (`more` cards
// after the axes; `first` its first card) and `count` frame files in host
// byte order, in `dir`.
struct Entry {
  Entry(const std::string& dir, int count, const std::string& more = {},
        const std::string& first = Card("SIMPLE  =                    T"))
      : header(dir + "/x.hdr"), merged(dir + "/x.fits") {
    std::string cards = first + Card("BITPIX  =                  -16") +
                        Card("NAXIS   =                    2") + Card("NAXIS1  =                   16") +
                        Card("NAXIS2  =                   16") + more + Card("ORIGIN  = 'zyn test'") + Card("END");
    cards.resize(2880, ' ');
    Write(header, cards);
    for (int f = 0; f < count; ++f) {
      std::vector<std::uint16_t> pixels(kNx * kNy);
      for (int i = 0; i < kNx * kNy; ++i) pixels[static_cast<std::size_t>(i)] = Pixel(f, i);
      frames.push_back(dir + "/x_" + std::to_string(f) + ".frm");
      Write(frames.back(), std::string(reinterpret_cast<const char*>(pixels.data()), kFrameBytes));
    }
  }
  std::string header;
  std::string merged;
  std::vector<std::string> frames;
};

TEST(MergeJoin, EveryStepGivesTheFramesInFitsOrder) {
  for (const int count : {1, 3}) {
    std::string first;
    for (const long rows : {0L, 1L, 5L, 16L, 100L}) {
      SCOPED_TRACE(std::to_string(count) + " frames, steps of " + std::to_string(rows) + " rows");
      TempDir dir;
      const Entry entry(dir.Path(), count);
      zyndcsmerge::JoinSettings settings;
      settings.chunkRows = rows;
      std::string out;
      std::string err;
      ASSERT_TRUE(zyndcsmerge::JoinEntry(entry.header, entry.frames, {}, settings, out, err)) << err;
      EXPECT_EQ(out, entry.merged);
      const std::string file = Bytes(out);
      const std::size_t start = DataStart(file);
      ASSERT_NE(start, std::string::npos);
      const std::size_t data = kFrameBytes * static_cast<std::size_t>(count);
      EXPECT_EQ(file.size(), start + (data + 2879) / 2880 * 2880);
      EXPECT_EQ(file.find("NAXIS3  =                    3 /") != std::string::npos, count == 3);
      for (int f = 0; f < count; ++f) {
        for (int i = 0; i < kNx * kNy; ++i) {
          const std::uint16_t fits = Pixel(f, i) ^ 0x8000u;
          const std::size_t at = start + static_cast<std::size_t>(f) * kFrameBytes + static_cast<std::size_t>(i) * 2;
          ASSERT_EQ(static_cast<unsigned char>(file[at]), fits >> 8) << "frame " << f << " pixel " << i;
          ASSERT_EQ(static_cast<unsigned char>(file[at + 1]), fits & 0xffu) << "frame " << f << " pixel " << i;
        }
      }
      EXPECT_EQ(file.find_first_not_of('\0', start + data), std::string::npos);
      if (first.empty()) first = file;
      EXPECT_EQ(file, first);  // the step never changes the file
    }
  }
}

// Whatever scale cards the header gives, the merged file of unsigned
// pixels has BZERO 32768 and BSCALE 1, each once.
TEST(MergeJoin, UnsignedPixelsGetEachScaleCardOnce) {
  const std::string zero = Card("BZERO   =                  0.0");
  const std::string scale = Card("BSCALE  =                  1.0");
  for (const std::string& given : {std::string(), zero, scale, scale + zero}) {
    SCOPED_TRACE("header scale cards: " + given);
    TempDir dir;
    const Entry entry(dir.Path(), 1, given);
    std::string out;
    std::string err;
    ASSERT_TRUE(zyndcsmerge::JoinEntry(entry.header, entry.frames, {}, {}, out, err)) << err;
    const std::string file = Bytes(out);
    const std::string header = file.substr(0, DataStart(file));
    for (const std::string& card :
         {std::string("BZERO   =                32768 /"), std::string("BSCALE  =                    1 /")}) {
      const std::size_t at = header.find(card);
      EXPECT_NE(at, std::string::npos) << card;
      EXPECT_EQ(header.find(card.substr(0, 8), at + 80), std::string::npos) << card << " twice";
    }
  }
}

// A header of the single-ext format is a bare IMAGE extension, and so is
// the file merged from it (one frame, or three planes): XTENSION first,
// PCOUNT and GCOUNT behind the axes, which the check takes as such.
TEST(MergeJoin, ABareExtensionHeaderMergesIntoABareExtension) {
  for (const int count : {1, 3}) {
    SCOPED_TRACE(std::to_string(count) + " frames");
    TempDir dir;
    const Entry entry(dir.Path(), count,
                      Card("PCOUNT  =                    0") + Card("GCOUNT  =                    1") +
                          Card("EXTNAME = 'CHIP1.DIT1'"),
                      Card("XTENSION= 'IMAGE   '"));
    std::string out;
    std::string err;
    ASSERT_TRUE(zyndcsmerge::JoinEntry(entry.header, entry.frames, {}, {}, out, err)) << err;
    const std::string file = Bytes(out);
    std::vector<std::string> keys;
    for (std::size_t at = 0; at < 9 * 80; at += 80) keys.push_back(file.substr(at, 8));
    std::vector<std::string> wanted = {"XTENSION", "BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  "};
    if (count == 3) wanted.push_back("NAXIS3  ");
    wanted.insert(wanted.end(), {"PCOUNT  ", "GCOUNT  ", "BZERO   ", "BSCALE  "});
    wanted.resize(9);
    EXPECT_EQ(keys, wanted);
  }
}

// Axes whose plane size wraps around in 64 bits to that of the frame file
// (8 x 2147437309 x 1073764994 = 2^64 + 537552): refused, not a file whose
// header claims exabytes.
TEST(MergeJoin, AnImageBeyondAnySizeIsRefused) {
  TempDir dir;
  const std::string header = dir.Path() + "/x.hdr";
  std::string cards = Card("SIMPLE  =                    T") + Card("BITPIX  =                   64") +
                      Card("NAXIS   =                    2") + Card("NAXIS1  =           2147437309") +
                      Card("NAXIS2  =           1073764994") + Card("END");
  cards.resize(2880, ' ');
  Write(header, cards);
  const std::string frame = dir.Path() + "/x_0.frm";
  Write(frame, std::string(537552, '\0'));
  std::string out;
  std::string err;
  EXPECT_FALSE(zyndcsmerge::JoinEntry(header, {frame}, {}, {}, out, err));
  EXPECT_EQ(err, "cannot read " + header + " - BITPIX 64, NAXIS1 2147437309 or NAXIS2 1073764994 out of range");
  EXPECT_FALSE(fs::exists(dir.Path() + "/x.fits"));
}

// What happens to a merged file of three frames, or to its inputs, after
// the join; the check's reason (<frame n> for the name of frame n).
struct Damage {
  const char* what;
  void (*apply)(const Entry& entry, std::size_t dataStart);
  const char* why;
};

std::string Named(const std::string& text, const Entry& entry) {
  std::string result = text;
  for (std::size_t at = result.find("<frame "); at != std::string::npos; at = result.find("<frame ")) {
    const std::size_t f = static_cast<std::size_t>(result[at + 7] - '0');
    result.replace(at, 9, entry.frames[f]);
  }
  return result;
}

void Patch(const std::string& path, std::size_t at, char byte) {
  std::string bytes = Bytes(path);
  bytes[at] = byte;
  Write(path, bytes);
}

const Damage kDamages[] = {
    {"a data byte of the second frame changed",
     [](const Entry& e, std::size_t start) { Patch(e.merged, start + kFrameBytes + 300, 0x55); },
     "data of <frame 1> differ from the file at byte 300"},
    // Byte 77 of the host-order frame is the high byte of pixel 38, which
    // FITS order puts first: byte 76.
    {"the first frame rewritten after the join",
     [](const Entry& e, std::size_t) { Patch(e.frames[0], 77, static_cast<char>(Bytes(e.frames[0])[77] ^ 1)); },
     "data of <frame 0> differ from the file at byte 76"},
    {"the file cut by a block",
     [](const Entry& e, std::size_t) { fs::resize_file(e.merged, fs::file_size(e.merged) - 2880); },
     "the file holds 2880 bytes, header and data make 5760"},
    {"the last byte of the padding set",
     [](const Entry& e, std::size_t) { Patch(e.merged, static_cast<std::size_t>(fs::file_size(e.merged)) - 1, 1); },
     "the padding after the data is not zeros"},
    {"NAXIS2 changed",
     [](const Entry& e, std::size_t) {
       std::string bytes = Bytes(e.merged);
       const std::size_t at = bytes.find("NAXIS2  =                   16");
       bytes[at + 29] = '5';
       Write(e.merged, bytes);
     },
     "NAXIS2 is 15, the frames have 16"},
};

TEST(MergeJoin, TheCheckFindsWhatChangedWhateverItsStep) {
  for (const Damage& damage : kDamages) {
    for (const std::size_t step : {kRowBytes, 5 * kRowBytes, kFrameBytes}) {
      SCOPED_TRACE(std::string(damage.what) + ", steps of " + std::to_string(step) + " bytes");
      TempDir dir;
      const Entry entry(dir.Path(), 3);
      zyndcsmerge::JoinSettings settings;
      settings.verify = false;
      std::string out;
      std::string err;
      ASSERT_TRUE(zyndcsmerge::JoinEntry(entry.header, entry.frames, {}, settings, out, err)) << err;
      const zyndcsmerge::MergedLayout layout{-16, kNx, kNy, entry.frames, step};
      std::string why;
      ASSERT_TRUE(zyndcsmerge::VerifyMerged(out, layout, why)) << why;
      damage.apply(entry, DataStart(Bytes(out)));
      EXPECT_FALSE(zyndcsmerge::VerifyMerged(out, layout, why));
      EXPECT_EQ(why, Named(damage.why, entry));
    }
  }
}

}  // namespace

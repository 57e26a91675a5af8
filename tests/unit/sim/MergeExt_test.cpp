// Multi-extension entries in the merge stand-in: a file of a primary
// header, an extension with data of its own and extensions of kept frames
// (NAXIS3 0, the frames named by DET.FRAM.REF in DET.FRAM.PATH, the path a
// long text continued on CONTINUE cards) becomes its next version: every
// other unit byte for byte, each kept extension a cube of its frames in
// FITS order - a queue dump's frames from the counter of its first
// (DET.FRAM.REFFIRST) and no other file that fits its key, or, in a file
// without that card, found by its pattern; two extensions of the same
// frames each taking its band's rows - and the file itself stays as it
// was. Refused with the reason: a file cut inside a header or its data, a
// unit whose size its cards do not give, a dump whose frame number counts
// other frames than are there (also far more, which is never spelled out)
// or whose first counter is none, frames kept on another host, a file
// without kept frames, two bands of one start row.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MergeExt.h"
#include "MergeTestKit.h"

namespace merge_ext_test {

namespace fs = std::filesystem;
using merge_test_kit::Bytes;
using merge_test_kit::Card;
using merge_test_kit::TempDir;
using merge_test_kit::Write;

constexpr int kNx = 8;
constexpr int kRows = 4;  // per band
constexpr int kFrames = 3;

std::string Int(const std::string& key, long value) {
  const std::string text = std::to_string(value);
  return Card(key + std::string(8 - key.size(), ' ') + "= " + std::string(20 - text.size(), ' ') + text);
}

// A header unit: the cards, END, blanks up to a whole block.
std::string Unit(const std::string& cards) {
  std::string text = cards + Card("END");
  text.resize((text.size() + 2879) / 2880 * 2880, ' ');
  return text;
}

// The pixel of frame `f` at row `row` (over all bands) and column `col`.
std::uint16_t Pixel(int f, int row, int col) { return static_cast<std::uint16_t>(f * 1000 + row * 16 + col); }

// A kept extension over frames "<dir>/kept/7_1_2_*_3.frm" (the folder's
// name long enough to need a CONTINUE card), its start row, frame number,
// host and counter of its first frame (none: a file of an earlier version)
// as given.
std::string Kept(const std::string& dir, int startRow, long frameNo, const std::string& host = "localhost",
                 std::optional<long> first = std::nullopt) {
  const std::string path = dir + "/kept";
  const std::string cards =
      Card("XTENSION= 'IMAGE   '") + Int("BITPIX", -16) + Int("NAXIS", 3) + Int("NAXIS1", kNx) +
      Int("NAXIS2", kRows) + Int("NAXIS3", 0) + Int("PCOUNT", 0) + Int("GCOUNT", 1) +
      Card("BSCALE  =                  1.0") + Card("BZERO   =                  0.0") +
      Card("HIERARCH DET FRAM STRY = " + std::to_string(startRow)) + Card("HIERARCH DET FRAM REF = '7_1_2_*_3'") +
      Card("HIERARCH DET FRAM HOST = '" + host + "'") +
      Card("HIERARCH DET FRAM PATH = '" + path.substr(0, 20) + "&'") + Card("CONTINUE  '" + path.substr(20) + "'") +
      Card("HIERARCH DET FRAM NO = " + std::to_string(frameNo)) +
      (first ? Card("HIERARCH DET FRAM REFFIRST = " + std::to_string(*first)) : std::string());
  return Unit(cards);
}

// An extension with 2 x 2 pixels of its own, padded.
std::string WithData() {
  std::string unit = Unit(Card("XTENSION= 'IMAGE   '") + Int("BITPIX", 16) + Int("NAXIS", 2) + Int("NAXIS1", 2) +
                          Int("NAXIS2", 2) + Int("PCOUNT", 0) + Int("GCOUNT", 1) + Card("EXTNAME = 'OWN'"));
  std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08";
  data.resize(2880, '\0');
  return unit + data;
}

std::string Primary() {
  return Unit(Card("SIMPLE  =                    T") + Int("BITPIX", 8) + Int("NAXIS", 0) +
              Card("EXTEND  =                    T") + Card("HIERARCH DET ACQ SPLITX = 2"));
}

// Frame `f` of two bands at counter `counter` in <dir>/kept.
void Frame(const std::string& dir, int f, long counter) {
  std::vector<std::uint16_t> pixels;
  for (int row = 0; row < 2 * kRows; ++row)
    for (int col = 0; col < kNx; ++col) pixels.push_back(Pixel(f, row, col));
  Write(dir + "/kept/7_1_2_" + std::to_string(counter) + "_3.frm",
        std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 2));
}

// The dump's frames, `count` of them, in <dir>/kept from counter `first`.
void Frames(const std::string& dir, int count, long first = 0) {
  fs::create_directory(dir + "/kept");
  for (int f = 0; f < count; ++f) Frame(dir, f, first + f);
}

// The cube of band rows [firstRow, firstRow + kRows) of every frame as the
// merged extension holds it: its header (BITPIX 16, NAXIS3, BZERO 32768),
// then the planes big-endian with the offset, padded.
void ExpectCube(const std::string& file, std::size_t& at, int firstRow) {
  const std::size_t end = file.find(Card("END"), at);
  ASSERT_NE(end, std::string::npos);
  const std::string header = file.substr(at, end - at);
  EXPECT_EQ(header.substr(0, 80), Card("XTENSION= 'IMAGE   '"));
  EXPECT_NE(header.find("NAXIS3  =                    3 /"), std::string::npos) << header;
  EXPECT_NE(header.find("BITPIX  =                   16 /"), std::string::npos) << header;
  EXPECT_NE(header.find("BZERO   =                32768 /"), std::string::npos) << header;
  at = (end / 2880 + 1) * 2880;
  for (int f = 0; f < kFrames; ++f) {
    for (int row = firstRow; row < firstRow + kRows; ++row) {
      for (int col = 0; col < kNx; ++col, at += 2) {
        const std::uint16_t fits = Pixel(f, row, col) ^ 0x8000u;
        ASSERT_EQ(static_cast<unsigned char>(file[at]), fits >> 8) << "frame " << f << " row " << row;
        ASSERT_EQ(static_cast<unsigned char>(file[at + 1]), fits & 0xffu) << "frame " << f << " row " << row;
      }
    }
  }
  at = (at + 2879) / 2880 * 2880;
}

TEST(MergeExt, KeptExtensionsBecomeCubesAndTheRestStaysAsItIs) {
  TempDir dir;
  Frames(dir.Path(), kFrames);
  const std::string file = dir.Path() + "/zyn.fits";
  // The upper band listed first: the start rows place the bands.
  const std::string input = Primary() + Kept(dir.Path(), 5, kFrames) + WithData() + Kept(dir.Path(), 1, kFrames);
  Write(file, input);
  std::string out;
  std::vector<std::string> frames;
  std::string err;
  zyndcsmerge::JoinSettings settings;
  settings.chunkRows = 3;
  ASSERT_TRUE(zyndcsmerge::JoinExtensions(file, settings, out, frames, err)) << err;
  EXPECT_EQ(out, dir.Path() + "/zyn.v2.fits");
  EXPECT_EQ(Bytes(file), input);
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  const std::string merged = Bytes(out);
  std::size_t at = 0;
  EXPECT_EQ(merged.substr(0, 2880), Primary());
  at += 2880;
  ExpectCube(merged, at, kRows);
  EXPECT_EQ(merged.substr(at, 2 * 2880), WithData());
  at += 2 * 2880;
  ExpectCube(merged, at, 0);
  EXPECT_EQ(at, merged.size());
}

// The dump's frames are the counters from its first on, as many as its
// frame number counts: files that merely fit its key - frames of the same
// size before and after them - are neither merged nor named for the
// clean-up.
TEST(MergeExt, ADumpIsItsFramesFromItsFirstCounterAndNoOtherFileThatFitsItsKey) {
  TempDir dir;
  Frames(dir.Path(), kFrames, 5);
  Frame(dir.Path(), 90, 4);
  Frame(dir.Path(), 91, 5 + kFrames);
  const std::string file = dir.Path() + "/zyn.fits";
  Write(file, Primary() + Kept(dir.Path(), 5, kFrames, "localhost", 5) + Kept(dir.Path(), 1, kFrames, "localhost", 5));
  std::string out;
  std::vector<std::string> frames;
  std::string err;
  ASSERT_TRUE(zyndcsmerge::JoinExtensions(file, {}, out, frames, err)) << err;
  std::vector<std::string> own;
  for (int f = 0; f < kFrames; ++f) own.push_back(dir.Path() + "/kept/7_1_2_" + std::to_string(5 + f) + "_3.frm");
  EXPECT_EQ(frames, own);
  const std::string merged = Bytes(out);
  std::size_t at = 2880;
  ExpectCube(merged, at, kRows);
  ExpectCube(merged, at, 0);
  EXPECT_EQ(at, merged.size());
}

TEST(MergeExt, WhatCannotBeMergedIsRefusedWithItsReason) {
  // The file's units after the primary header, the frames kept, and the
  // reason (<file> the file's name).
  struct Case {
    const char* what;
    std::string (*units)(const std::string& dir);
    int frames;
    const char* err;
  };
  const Case cases[] = {
      {"a dump whose frame number counts one frame more",
       [](const std::string& dir) { return Kept(dir, 1, kFrames + 1) + Kept(dir, 5, kFrames + 1); }, kFrames,
       "planes of <file> extension 1 - DET.FRAM.NO is 4, 3 frame files found"},
      {"a dump from its first counter whose frame number counts every counter",
       [](const std::string& dir) { return Kept(dir, 1, 4294967296L, "localhost", 0); }, kFrames,
       "cannot read <dir>/kept/7_1_2_3_3.frm - No such file or directory"},
      {"a dump's frame number beyond every counter",
       [](const std::string& dir) { return Kept(dir, 1, 4294967297L, "localhost", 0); }, kFrames,
       "frames of <file> extension 1 - DET.FRAM.NO 4294967297 is no count of dumped frames"},
      {"a dump's first counter beyond the counter",
       [](const std::string& dir) { return Kept(dir, 1, kFrames, "localhost", 2147483648L); }, kFrames,
       "frames of <file> extension 1 - DET.FRAM.REFFIRST 2147483648 is no frame counter"},
      {"frames kept on another host", [](const std::string& dir) { return Kept(dir, 1, kFrames, "elsewhere"); },
       kFrames, "frames of <file> extension 1 are kept on elsewhere"},
      {"no kept frames", [](const std::string&) { return WithData(); }, kFrames, "<file> has no extension of kept frames"},
      {"two bands of one start row",
       [](const std::string& dir) { return Kept(dir, 1, kFrames) + Kept(dir, 1, kFrames); }, kFrames,
       "cannot place <file> extension 2 among the bands of its frames - DET.FRAM.STRY 1 is also that of <file> "
       "extension 1"},
      {"one band of frames of two", [](const std::string& dir) { return Kept(dir, 1, kFrames); }, kFrames,
       "size of <dir>/kept/7_1_2_0_3.frm does not match <file> extension 1"},
      {"a file cut inside its data",
       [](const std::string&) { return WithData().substr(0, 2880 + 4); }, kFrames,
       "cannot read <file> - header 2 ends beyond the file"},
      {"a file cut inside a header", [](const std::string& dir) { return Kept(dir, 1, kFrames).substr(0, 2800); },
       kFrames, "cannot read <file> - no END card in header 2"},
      {"a unit of BITPIX 24",
       [](const std::string&) { return Unit(Card("XTENSION= 'IMAGE   '") + Int("BITPIX", 24) + Int("NAXIS", 0)); },
       kFrames, "cannot read <file> - header 2 gives no data size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Frames(dir.Path(), c.frames);
    const std::string file = dir.Path() + "/zyn.fits";
    Write(file, Primary() + c.units(dir.Path()));
    std::string wanted = c.err;
    for (const auto& [mark, name] : {std::pair<std::string, std::string>{"<file>", file}, {"<dir>", dir.Path()}})
      for (std::size_t at = wanted.find(mark); at != std::string::npos; at = wanted.find(mark, at + name.size()))
        wanted.replace(at, mark.size(), name);
    std::string out;
    std::vector<std::string> frames;
    std::string err;
    EXPECT_FALSE(zyndcsmerge::JoinExtensions(file, {}, out, frames, err));
    EXPECT_EQ(err, wanted);
    EXPECT_FALSE(fs::exists(dir.Path() + "/zyn.v2.fits"));
  }
}

}  // namespace merge_ext_test

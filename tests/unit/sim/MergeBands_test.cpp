// Chip bands in the merge stand-in: frames kept whole (two or three bands
// of rows in one file) named by one header per band. Entries that name the
// same frames are placed by their headers' start rows, in whatever order
// the list gives them; each merged file holds its band's rows of every
// frame in FITS order and passes the check, which reads the band's rows
// again (a byte changed in one band's rows fails that band's check only).
// Refused: frames holding more or fewer bands than entries name them, a
// band header without a start row or with another band's, a band whose
// rows lie beyond the frames. An entry whose frames no other entry names
// stays one plane per frame file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "MergeFrames.h"
#include "MergeFits.h"
#include "MergeTestKit.h"
#include "MergeVerify.h"

namespace merge_bands_test {

namespace fs = std::filesystem;
using merge_test_kit::Bytes;
using merge_test_kit::Card;
using merge_test_kit::DataStart;
using merge_test_kit::TempDir;
using merge_test_kit::Write;

constexpr int kNx = 8;
constexpr std::size_t kRowBytes = kNx * 2;

// The unsigned 16-bit pixel of frame `f` at row `row` (over all bands) and
// column `col`.
std::uint16_t Pixel(int f, int row, int col) { return static_cast<std::uint16_t>(f * 1000 + row * 16 + col); }

// A header-only file of `rows` rows per band, its start row card as given
// (empty: none).
std::string Header(const std::string& path, int rows, const std::string& startRow) {
  std::string cards = Card("SIMPLE  =                    T") + Card("BITPIX  =                  -16") +
                      Card("NAXIS   =                    2") + Card("NAXIS1  =                    8") +
                      Card("NAXIS2  = " + std::string(20 - std::to_string(rows).size(), ' ') + std::to_string(rows));
  if (!startRow.empty()) cards += Card("HIERARCH DET FRAM STRY = " + startRow + " / Start-Y (lower left)");
  cards += Card("END");
  cards.resize(2880, ' ');
  Write(path, cards);
  return path;
}

// `count` frame files of `frameRows` rows each in host byte order.
std::vector<std::string> Frames(const std::string& dir, int count, int frameRows) {
  std::vector<std::string> frames;
  for (int f = 0; f < count; ++f) {
    std::vector<std::uint16_t> pixels;
    for (int row = 0; row < frameRows; ++row)
      for (int col = 0; col < kNx; ++col) pixels.push_back(Pixel(f, row, col));
    frames.push_back(dir + "/f_" + std::to_string(f) + ".frm");
    Write(frames.back(), std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 2));
  }
  return frames;
}

// Each merged file holds rows [firstRow, firstRow + rows) of every frame.
void ExpectBandRows(const std::string& merged, int frames, int firstRow, int rows) {
  const std::string file = Bytes(merged);
  const std::size_t start = DataStart(file);
  ASSERT_NE(start, std::string::npos) << merged;
  ASSERT_GE(file.size(), start + static_cast<std::size_t>(frames * rows) * kRowBytes) << merged;
  std::size_t at = start;
  for (int f = 0; f < frames; ++f) {
    for (int row = firstRow; row < firstRow + rows; ++row) {
      for (int col = 0; col < kNx; ++col, at += 2) {
        const std::uint16_t fits = Pixel(f, row, col) ^ 0x8000u;
        ASSERT_EQ(static_cast<unsigned char>(file[at]), fits >> 8) << merged << " frame " << f << " row " << row;
        ASSERT_EQ(static_cast<unsigned char>(file[at + 1]), fits & 0xffu) << merged << " frame " << f << " row " << row;
      }
    }
  }
}

constexpr int kRows = 4;  // per band

// A list's band entries over frames of `frameRows` rows: one header per
// start row, all naming the same frames.
struct Bands {
  Bands(const std::string& dir, const std::vector<std::string>& startRows, int frameRows, int count = 3)
      : frames(Frames(dir, count, frameRows)) {
    for (std::size_t b = 0; b < startRows.size(); ++b) {
      headers.push_back(Header(dir + "/h" + std::to_string(b) + ".hdr", kRows, startRows[b]));
      named.push_back({dir + "/f_*.frm"});
    }
  }
  std::vector<std::string> frames;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> named;
};

TEST(MergeBands, EachBandTakesItsRowsOfEveryFrame) {
  // Start rows of the headers in list order, and the first row each one
  // takes of every frame.
  struct Case {
    const char* what;
    std::vector<std::string> startRows;
    std::vector<int> firstRows;
  };
  const Case cases[] = {
      {"two bands in order", {"1", "5"}, {0, 4}},
      {"two bands, the upper listed first", {"5", "1"}, {4, 0}},
      {"three bands of a window from row 10", {"10", "14", "18"}, {0, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Bands list(dir.Path(), c.startRows, static_cast<int>(c.startRows.size()) * kRows);
    std::vector<zyndcsmerge::FrameBand> bands;
    std::string err;
    ASSERT_TRUE(zyndcsmerge::PlaceBands(list.headers, list.named, bands, err)) << err;
    ASSERT_EQ(bands.size(), list.headers.size());
    for (std::size_t b = 0; b < bands.size(); ++b) {
      SCOPED_TRACE("header " + std::to_string(b));
      EXPECT_EQ(bands[b].bands, c.startRows.size());
      EXPECT_EQ(bands[b].firstRow, static_cast<std::uint64_t>(c.firstRows[b]));
      zyndcsmerge::JoinSettings settings;  // checked before it is named
      settings.chunkRows = 3;               // steps across the band's end
      std::string out;
      ASSERT_TRUE(zyndcsmerge::JoinEntry(list.headers[b], list.frames, bands[b], settings, out, err)) << err;
      EXPECT_EQ(out, list.headers[b].substr(0, list.headers[b].size() - 4) + ".fits");
      ExpectBandRows(out, 3, c.firstRows[b], kRows);
    }
  }
}

TEST(MergeBands, TheCheckReadsTheBandsRowsAgain) {
  TempDir dir;
  const Bands list(dir.Path(), {"1", "5"}, 2 * kRows);
  std::vector<zyndcsmerge::FrameBand> bands;
  std::string err;
  ASSERT_TRUE(zyndcsmerge::PlaceBands(list.headers, list.named, bands, err)) << err;
  zyndcsmerge::JoinSettings settings;
  settings.verify = false;
  std::vector<std::string> merged(2);
  for (std::size_t b = 0; b < 2; ++b)
    ASSERT_TRUE(zyndcsmerge::JoinEntry(list.headers[b], list.frames, bands[b], settings, merged[b], err)) << err;
  const std::uint64_t frameBytes = 2 * kRows * kRowBytes;
  auto layout = [&](std::size_t b) {
    return zyndcsmerge::MergedLayout{-16,  kNx,  kRows, list.frames, kRowBytes, false, frameBytes,
                                     bands[b].firstRow * kRowBytes};
  };
  std::string why;
  for (std::size_t b = 0; b < 2; ++b) ASSERT_TRUE(zyndcsmerge::VerifyMerged(merged[b], layout(b), why)) << why;
  // Byte 3 of row 5 (the upper band's second row) of the second frame:
  // pixel 1 of that row, whose high byte FITS order puts first.
  std::string frame = Bytes(list.frames[1]);
  frame[5 * kRowBytes + 3] ^= 1;
  Write(list.frames[1], frame);
  EXPECT_TRUE(zyndcsmerge::VerifyMerged(merged[0], layout(0), why)) << why;
  EXPECT_FALSE(zyndcsmerge::VerifyMerged(merged[1], layout(1), why));
  EXPECT_EQ(why, "data of " + list.frames[1] + " differ from the file at byte " + std::to_string(kRowBytes + 2));
}

TEST(MergeBands, FramesThatDoNotHoldTheNamedBandsAreRefused) {
  // Start rows of the band headers, rows of each frame, and the refusal
  // (<h0>, <h1>: the headers, <frame>: the first frame file); an empty
  // start row is a header without one.
  struct Case {
    const char* what;
    std::vector<std::string> startRows;
    int frameRows;
    const char* err;
  };
  const Case cases[] = {
      {"three bands named by two headers", {"1", "5"}, 3 * kRows, "size of <frame> does not match 2 bands of <h0>"},
      {"two bands named by three headers", {"1", "5", "9"}, 2 * kRows,
       "size of <frame> does not match 3 bands of <h0>"},
      {"a row short of the last band", {"1", "5"}, 2 * kRows - 1, "size of <frame> does not match 2 bands of <h0>"},
      {"a band beyond the frames", {"1", "9"}, 2 * kRows, "rows 9 to 12 of <frame> for <h1> lie beyond its 8 rows"},
      {"a header without a start row", {"1", ""}, 2 * kRows,
       "cannot place <h1> among the bands of its frames - no DET.FRAM.STRY row number"},
      {"a start row beyond an int", {"1", "4294967297"}, 2 * kRows,
       "cannot place <h1> among the bands of its frames - no DET.FRAM.STRY row number"},
      {"two headers of one band", {"5", "5"}, 2 * kRows,
       "cannot place <h1> among the bands of its frames - DET.FRAM.STRY 5 is also that of <h0>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Bands list(dir.Path(), c.startRows, c.frameRows, 2);
    std::string wanted = c.err;
    for (const auto& [mark, name] : {std::pair<std::string, std::string>{"<h0>", list.headers[0]},
                                     {"<h1>", list.headers[1]}, {"<frame>", list.frames[0]}})
      if (const std::size_t at = wanted.find(mark); at != std::string::npos) wanted.replace(at, mark.size(), name);
    std::vector<zyndcsmerge::FrameBand> bands;
    std::string err;
    if (zyndcsmerge::PlaceBands(list.headers, list.named, bands, err)) {
      // The bands are joined in turn up to the first that fails, which
      // leaves no file of its own.
      std::string out;
      for (std::size_t b = 0; b < bands.size(); ++b) {
        if (zyndcsmerge::JoinEntry(list.headers[b], list.frames, bands[b], {}, out, err)) continue;
        EXPECT_FALSE(fs::exists(fs::path(list.headers[b]).replace_extension(".fits")));
        break;
      }
    }
    EXPECT_EQ(err, wanted);
  }
}

TEST(MergeBands, AnEntryOfFramesOfItsOwnIsOnePlanePerFrame) {
  TempDir dir;
  const Bands list(dir.Path(), {"1", "5"}, 2 * kRows);
  // The second entry names its frames otherwise: each is its own.
  std::vector<std::vector<std::string>> named = list.named;
  named[1] = {list.frames[0], list.frames[1], list.frames[2]};
  std::vector<zyndcsmerge::FrameBand> bands;
  std::string err;
  ASSERT_TRUE(zyndcsmerge::PlaceBands(list.headers, named, bands, err)) << err;
  for (const zyndcsmerge::FrameBand& band : bands) {
    EXPECT_EQ(band.bands, 1U);
    EXPECT_EQ(band.firstRow, 0U);
  }
  std::string out;
  EXPECT_FALSE(zyndcsmerge::JoinEntry(list.headers[1], list.frames, bands[1], {}, out, err));
  EXPECT_EQ(err, "size of " + list.frames[0] + " does not match " + list.headers[1]);
}

}  // namespace merge_bands_test

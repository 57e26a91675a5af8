// Finding the data behind a FITS primary header: offset at the block
// boundary after END, length from the axes and BITPIX, and the refusals
// (not FITS, no END, a BITPIX FITS does not know, data cut short).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zynb/zynbFitsStrip.h"

namespace {

std::string FitsStripCard(const std::string& text) {
  std::string card = text;
  card.resize(80, ' ');
  return card;
}

// A header of the given cards (END appended unless `end` is false) padded
// to 2880 bytes, followed by `data` bytes.
std::string File(const std::vector<std::string>& cards, size_t data, bool end = true) {
  std::string file;
  for (const std::string& c : cards) file += FitsStripCard(c);
  if (end) file += FitsStripCard("END");
  file.resize((file.size() + 2879) / 2880 * 2880, ' ');
  file.append(data, '\x01');
  return file;
}

std::vector<std::string> Image(int bitpix, int nx, int ny) {
  return {"SIMPLE  =                    T", "BITPIX  = " + std::to_string(bitpix), "NAXIS   =                    2",
          "NAXIS1  = " + std::to_string(nx), "NAXIS2  = " + std::to_string(ny)};
}

TEST(FitsStrip, DataFollowTheHeaderBlocks) {
  struct Case {
    int bitpix;
    int nx, ny;
    size_t length;
  };
  for (const Case c : {Case{8, 240, 240, 57600}, Case{16, 240, 240, 115200}, Case{32, 10, 3, 120}, Case{-32, 4, 4, 64}}) {
    const std::string file = File(Image(c.bitpix, c.nx, c.ny), c.length + 100);
    size_t offset = 0;
    size_t length = 0;
    int bitpix = 0;
    std::string error;
    ASSERT_EQ(zynbFitsStrip(file, offset, length, bitpix, error), 0) << c.bitpix << ": " << error;
    EXPECT_EQ(offset, 2880u);
    EXPECT_EQ(length, c.length) << "the axes give the size, not the padding";
    EXPECT_EQ(bitpix, c.bitpix);
  }
}

TEST(FitsStrip, Refusals) {
  struct Case {
    const char* what;
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "not a FITS file"},
      {"text", std::string(2880, 'x'), "not a FITS file"},
      {"no END", File(Image(16, 4, 4), 32, false), "FITS header without END card"},
      {"BITPIX 12", File(Image(12, 4, 4), 64), "invalid BITPIX"},
      {"cut short", File(Image(16, 240, 240), 1000), "FITS data truncated"},
  };
  for (const Case& c : cases) {
    size_t offset = 0;
    size_t length = 0;
    int bitpix = 0;
    std::string error;
    EXPECT_EQ(zynbFitsStrip(c.file, offset, length, bitpix, error), -1) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace

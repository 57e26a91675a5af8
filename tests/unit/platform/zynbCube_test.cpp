// Cube to extension layouts:
// - zynbCube2Ext: a data-less primary header with the cube's cards, one
//   IMAGE extension with the planes unchanged and the given name, a table
//   behind the cube carried over; the file passes fitsverify and CFITSIO
//   finds the planes where they belong;
// - zynbSplitCube: one IMAGE cube extension per chip (rows of chips from
//   the bottom), each chip's part of every plane, its chip keywords, its
//   EXTNAME and reference pixel; the cube itself is not touched;
// - a text continued in CONTINUE cards stays whole with its card, in the
//   primary header or in its chip's extension;
// - failures (no cube, a split that does not divide, a full disk, an
//   unusable temporary file) give a text naming the file and leave the
//   cube byte-identical with no temporary file behind;
// - the forms in a kept folder: the same bytes, and a folder swapped for a
//   link before the conversion redirects neither the read nor the writes.
#include "zynb/zynbCube.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbDataFolder.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbFile.h"
#include "zynbFitsCheck.h"
#include "zynbFsizeLimit.h"
#include "zynbTempDir.h"

namespace {

constexpr size_t kBlock = 2880;

std::string CubeLoad(const std::string& path) {
  std::string text, error;
  EXPECT_EQ(zynbLoadFile(path, text, error), 0) << error;
  return text;
}

std::string Padded(std::string bytes) {
  if (bytes.size() % kBlock != 0) bytes.append(kBlock - bytes.size() % kBlock, '\0');
  return bytes;
}

// Pixel (x, y) of plane p as a big-endian 16-bit value.
uint16_t CubePixel(int x, int y, int p) { return static_cast<uint16_t>(1000 * p + 10 * y + x); }

struct CubeShape {
  int nx = 6, ny = 4, planes = 3;
  int splitX = 1, splitY = 1;
  bool table = false;  // a small binary table behind the data
  bool longTexts = false;  // an origin and chip names longer than a card
};

// The chip name and origin a cube carries (over several cards with
// longTexts).
std::string ChipName(const CubeShape& shape, int chip) {
  return "chip" + std::to_string(chip) + (shape.longTexts ? std::string(90, 'n') : std::string());
}
std::string Origin(const CubeShape& shape) { return shape.longTexts ? std::string(100, 'o') : "site"; }

// The planes as the cube holds them, row 0 (the bottom row) first.
std::string Planes(const CubeShape& shape) {
  std::string data;
  for (int p = 0; p < shape.planes; ++p)
    for (int y = 0; y < shape.ny; ++y)
      for (int x = 0; x < shape.nx; ++x) {
        const uint16_t v = CubePixel(x, y, p);
        data += static_cast<char>(v >> 8);
        data += static_cast<char>(v & 0xff);
      }
  return data;
}

// A cube as the acquisition module leaves it: its cards in a header of two
// blocks with room behind them, the planes and the padding, and optionally
// a table behind.
std::string MakeCube(const zynbTempDir& dir, const CubeShape& shape) {
  zynbFITS h(2);
  h.Add("SIMPLE", "T", "Standard FITS");
  h.Add("BITPIX", 16, "# of bits per pix value");
  h.Add("NAXIS", 3, "# of axes in data array");
  h.Add("NAXIS1", shape.nx, "# of pixels in axis1");
  h.Add("NAXIS2", shape.ny, "# of pixels in axis2");
  h.Add("NAXIS3", shape.planes, "# of pixels in axis3");
  if (shape.table) h.Add("EXTEND", "T", "Extension");
  h.Add("BSCALE%.1f", 1.0, "Pixel=FITS*BSCALE+BZERO");
  h.Add("BZERO%.1f", 32768.0, "Pixel=FITS*BSCALE+BZERO");
  h.Add("BUNIT", "adu", "Physical Unit");
  h.Add("CRPIX1", 0.5, "Ref pixel in axis1");
  h.Add("CRPIX2", 0.5, "Ref pixel in axis2");
  h.Add("CRVAL1", 1.0, "Coordinate value of reference pixel");
  h.Add("CRVAL2", 1.0, "Coordinate value of reference pixel");
  h.Add("CTYPE1", "PIXEL", "Pixel coordinate system");
  h.Add("CTYPE2", "PIXEL", "Pixel coordinate system");
  h.Add("DATE", "2026-01-02T03:04:05.0000", "Date the file was written");
  h.Add("ORIGIN", Origin(shape), "Origin");
  h.Add("DET.FRAM.TYPE", "DIT", "Frame type");
  h.Add("DET.FRAM.MTS", 12.5, "[s] timestamp");
  if (shape.splitX * shape.splitY > 1) {
    h.Add("DET.ACQ.SPLITX", shape.splitX, "Number of chips in X");
    h.Add("DET.ACQ.SPLITY", shape.splitY, "Number of chips in Y");
  }
  for (int chip = 1; chip <= shape.splitX * shape.splitY; ++chip) {
    h.Add("DET.CHIP" + std::to_string(chip) + ".NAME", ChipName(shape, chip), "Detector chip name");
    h.Add("DET.CHIP" + std::to_string(chip) + ".INDEX", 10 + chip, "Chip index");
  }
  h.HeaderEnd();
  std::string cube(h.Header(), h.Length());
  cube += Padded(Planes(shape));
  if (shape.table) {
    zynbFITS t(1);
    t.Add("XTENSION", "BINTABLE", "");
    t.Add("BITPIX", 8, "");
    t.Add("NAXIS", 2, "");
    t.Add("NAXIS1", 4, "");
    t.Add("NAXIS2", 2, "");
    t.Add("PCOUNT", 0, "");
    t.Add("GCOUNT", 1, "");
    t.Add("TFIELDS", 1, "");
    t.Add("TTYPE1", "SLICE", "");
    t.Add("TFORM1", "1J", "");
    t.Add("EXTNAME", "TIMESTAMPS", "");
    t.HeaderEnd();
    cube += std::string(t.Header(), t.Length()) + Padded(std::string("\0\0\0\0\0\0\0\1", 8));
  }
  return dir.Write("zyn0001_DIT.fits", cube);
}

size_t FilesIn(const zynbTempDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Dir())) ++n;
  return n;
}

TEST(zynbCube2Ext, MovesThePlanesIntoANamedImageExtension) {
  struct Case {
    bool table, longTexts;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    const bool table = c.table;
    SCOPED_TRACE(std::string(table ? "with a table" : "cube alone") + (c.longTexts ? ", long texts" : ""));
    zynbTempDir dir;
    CubeShape shape;
    shape.table = table;
    shape.longTexts = c.longTexts;
    const std::string path = MakeCube(dir, shape);
    std::string error;
    ASSERT_EQ(zynbCube2Ext(path, "DIT.CUBE1", 2, error), 0) << error;
    EXPECT_EQ(FilesIn(dir), 1u) << "a temporary file stayed behind";
    ZYN_EXPECT_FITS_VALID(path);
    const std::string file = CubeLoad(path);
    // Primary and extension headers of two blocks each, then the planes.
    EXPECT_EQ(file.compare(2 * 2 * kBlock, 144, Planes(shape)), 0);
#ifdef ZYN_HAVE_CFITSIO
    zynbCfitsFile fits(path);
    ASSERT_TRUE(fits.Ok());
    EXPECT_EQ(fits.Hdus(), table ? 3 : 2);
    ASSERT_EQ(fits.Move(1), IMAGE_HDU);
    EXPECT_EQ(fits.Int("NAXIS"), 0);
    EXPECT_EQ(fits.Text("EXTEND"), "T");
    EXPECT_EQ(fits.Text("HIERARCH DET FRAM TYPE"), "DIT");
    EXPECT_EQ(fits.Real("HIERARCH DET FRAM MTS"), 12.5);
    EXPECT_EQ(fits.Text("BZERO"), "<missing>");  // goes with the pixels
    EXPECT_EQ(fits.LongText("ORIGIN"), Origin(shape));
    ASSERT_EQ(fits.Move(2), IMAGE_HDU);
    EXPECT_EQ(fits.Text("EXTNAME"), "DIT.CUBE1");
    EXPECT_EQ(fits.Int("NAXIS3"), 3);
    EXPECT_EQ(fits.Real("BZERO"), 32768.0);
    EXPECT_EQ(fits.Real("CRPIX1"), 0.5);
    std::vector<uint16_t> pixels(6 * 4 * 3);
    int status = 0, anynul = 0;
    fits_read_img(fits.Fp(), TUSHORT, 1, static_cast<LONGLONG>(pixels.size()), nullptr, pixels.data(), &anynul,
                  &status);
    ASSERT_EQ(status, 0);
    // BZERO 32768 turns the stored value v into v + 32768 (mod 2^16 for TUSHORT).
    EXPECT_EQ(pixels[6 * 4 * 2 + 6 * 3 + 5], static_cast<uint16_t>(CubePixel(5, 3, 2) + 32768));
    if (table) {
      ASSERT_EQ(fits.Move(3), BINARY_TBL);
      EXPECT_EQ(fits.Text("EXTNAME"), "TIMESTAMPS");
    }
#endif
  }
}

TEST(zynbSplitCube, WritesOneCubeExtensionPerChip) {
  struct Case {
    int splitX, splitY;
    bool longTexts;
  };
  for (const Case c : {Case{2, 1, false}, Case{3, 2, false}, Case{2, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.splitX) + " x " + std::to_string(c.splitY) + (c.longTexts ? ", long texts" : ""));
    zynbTempDir dir;
    CubeShape shape;
    shape.splitX = c.splitX;
    shape.splitY = c.splitY;
    shape.longTexts = c.longTexts;
    const std::string path = MakeCube(dir, shape);
    const std::string cube = CubeLoad(path);
    const std::string tmp = path + ".tmp";
    std::string error;
    ASSERT_EQ(zynbSplitCube(path, tmp, 2, error), 0) << error;
    EXPECT_EQ(CubeLoad(path), cube) << "the cube was changed";
    ZYN_EXPECT_FITS_VALID(tmp);
#ifdef ZYN_HAVE_CFITSIO
    zynbCfitsFile fits(tmp);
    ASSERT_TRUE(fits.Ok());
    const int chips = c.splitX * c.splitY;
    ASSERT_EQ(fits.Hdus(), 1 + chips);
    ASSERT_EQ(fits.Move(1), IMAGE_HDU);
    EXPECT_EQ(fits.Int("NAXIS"), 0);
    EXPECT_EQ(fits.Int("HIERARCH DET ACQ SPLITX"), c.splitX);
    EXPECT_EQ(fits.Text("HIERARCH DET CHIP1 NAME"), "<missing>");
    EXPECT_EQ(fits.LongText("ORIGIN"), Origin(shape));
    const std::string file = CubeLoad(tmp);
    const int cw = shape.nx / c.splitX, ch = shape.ny / c.splitY;
    for (int i = 0; i < chips; ++i) {
      SCOPED_TRACE(i);
      const int row = i / c.splitX, col = i % c.splitX;
      ASSERT_EQ(fits.Move(2 + i), IMAGE_HDU);
      EXPECT_EQ(fits.Text("EXTNAME"), "CHIP" + std::to_string(11 + i) + ".DIT");
      EXPECT_EQ(fits.LongText(("HIERARCH DET CHIP" + std::to_string(i + 1) + " NAME").c_str()), ChipName(shape, i + 1));
      EXPECT_EQ(fits.Int("NAXIS1"), cw);
      EXPECT_EQ(fits.Int("NAXIS2"), ch);
      EXPECT_EQ(fits.Int("NAXIS3"), shape.planes);
      EXPECT_EQ(fits.Real("CRPIX1"), 0.5 - col * cw);
      EXPECT_EQ(fits.Real("CRPIX2"), 0.5 - row * ch);
      const long long start = fits.DataStart();
      ASSERT_GT(start, 0);
      for (int p = 0; p < shape.planes; ++p)
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            const size_t at = static_cast<size_t>(start) + 2 * static_cast<size_t>((p * ch + y) * cw + x);
            const uint16_t v = static_cast<uint16_t>((static_cast<unsigned char>(file[at]) << 8) |
                                                     static_cast<unsigned char>(file[at + 1]));
            ASSERT_EQ(v, CubePixel(col * cw + x, row * ch + y, p)) << "plane " << p << " x " << x << " y " << y;
          }
    }
#endif
  }
}

TEST(zynbCube, FailuresLeaveTheCubeAsItWas) {
  struct Case {
    const char* what;
    bool split;
    int splitX;
    const char* tmpName;  // for the split; "" = next to the cube
    size_t limit;         // file-size limit, 0 = none
    const char* text;     // part of the error
  };
  const Case cases[] = {
      {"conversion on a full disk", false, 1, "", 6000, "File too large"},
      {"split on a full disk", true, 2, "zyn0001_DIT.fits.tmp", 6000, "File too large"},
      {"split into a missing directory", true, 2, "no/such/dir.tmp", 0, "cannot create temporary file"},
      {"split that does not divide the plane", true, 4, "zyn0001_DIT.fits.tmp", 0, "do not divide"},
      {"split into the cube itself", true, 2, "zyn0001_DIT.fits", 0, "is the cube"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    CubeShape shape;
    shape.splitX = c.splitX;
    shape.table = true;
    const std::string path = MakeCube(dir, shape);
    const std::string before = CubeLoad(path);
    std::string error;
    int rc = 0;
    {
      std::unique_ptr<zynbFsizeLimit> limit;
      if (c.limit != 0) limit = std::make_unique<zynbFsizeLimit>(c.limit);
      rc = c.split ? zynbSplitCube(path, dir.Path(c.tmpName), 2, error) : zynbCube2Ext(path, "X", 2, error);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << "the text names the cube: " << error;
    EXPECT_EQ(CubeLoad(path), before);
    EXPECT_EQ(FilesIn(dir), 1u) << "a temporary file stayed behind";
  }
}

TEST(zynbCube, RefusesFilesThatAreNoCube) {
  zynbTempDir dir;
  zynbFITS h(1);
  h.Add("SIMPLE", "T", "");
  h.Add("BITPIX", 16, "");
  h.Add("NAXIS", 2, "");
  h.Add("NAXIS1", 2, "");
  h.Add("NAXIS2", 2, "");
  h.HeaderEnd();
  struct Case {
    const char* what;
    std::string content;
    const char* text;
  };
  const Case cases[] = {
      {"a plain image", std::string(h.Header(), h.Length()) + std::string(kBlock, '\0'), "not a primary image of 3 axes"},
      {"no END", std::string(kBlock, ' '), "no END card"},
      {"data cut short", [] {
         zynbTempDir d;
         CubeShape shape;
         std::string cube = CubeLoad(MakeCube(d, shape));
         return cube.substr(0, 2 * kBlock + 100);
       }(), "data bytes expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("bad.fits", c.content);
    std::string error;
    EXPECT_EQ(zynbCube2Ext(path, "X", 1, error), -1);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    EXPECT_EQ(zynbSplitCube(path, path + ".tmp", 1, error), -1);
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    EXPECT_EQ(CubeLoad(path), c.content);
  }
  std::string error;
  EXPECT_EQ(zynbCube2Ext(dir.Path("missing.fits"), "X", 1, error), -1);
  EXPECT_NE(error.find("cannot open cube " + dir.Path("missing.fits")), std::string::npos) << error;
}

// In the cube's kept folder both conversions give the bytes of the
// path-based ones, and a folder swapped for a link after the cube was
// written redirects nothing: the cube converted is the one in the folder
// reached (under its new name), and the file the link leads to - a copy of
// the cube outside the root, at the cube's name - is neither read nor
// replaced nor joined by a scratch file.
TEST(zynbCube, InAKeptFolderTheSameBytesAndNothingRedirected) {
  namespace fs = std::filesystem;
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "cube-ext");
    zynbTempDir dir;
    CubeShape shape;
    shape.splitX = 2;
    shape.table = true;
    const std::string made = MakeCube(dir, shape);
    const std::string cube = CubeLoad(made);
    std::string error;
    if (split) {
      ASSERT_EQ(zynbSplitCube(made, made + ".tmp", 2, error), 0) << error;
      fs::rename(made + ".tmp", made);
    } else {
      ASSERT_EQ(zynbCube2Ext(made, "DIT.CUBE1", 2, error), 0) << error;
    }
    const std::string expected = CubeLoad(made);
    ASSERT_NE(expected, cube);

    const std::string root = dir.Path("data");
    fs::create_directories(root + "/night");
    fs::create_directories(dir.Path("outside"));
    std::string path = root + "/night/zyn.fits";
    zynbDataFolder folder;
    const int fd = folder.CreateNewFile(root, path, error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::write(fd, cube.data(), cube.size()), static_cast<ssize_t>(cube.size()));
    ::close(fd);
    dir.Write("outside/zyn.fits", cube);
    fs::rename(root + "/night", root + "/night.moved");
    fs::create_directory_symlink(dir.Path("outside"), root + "/night");

    const int rc = split ? zynbSplitCubeIn(folder, root, path, path + ".tmp", 2, error)
                         : zynbCube2ExtIn(folder, root, path, "DIT.CUBE1", 2, error);
    ASSERT_EQ(rc, 0) << error;
    EXPECT_TRUE(CubeLoad(root + "/night.moved/zyn.fits") == expected) << "the cube converted in its folder";
    EXPECT_TRUE(CubeLoad(dir.Path("outside/zyn.fits")) == cube) << "the file outside is untouched";
    for (const std::string& folderName : {root + "/night.moved", dir.Path("outside")}) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(folderName)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"zyn.fits"}) << folderName;
    }
  }
}

}  // namespace

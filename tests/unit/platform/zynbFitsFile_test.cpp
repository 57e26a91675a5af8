// Files built from zynbFITS headers and data units are valid FITS for the
// independent checkers: fitsverify (HEASARC) and astropy. Each test skips
// when its checker is not installed.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbFITS.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFitsVerify = "/usr/bin/fitsverify";
constexpr const char* kPython = "/usr/bin/python3";

// Runs a shell command; its standard output and the exit status.
struct ShellResult {
  std::string output;
  int status = -1;
};

ShellResult Shell(const std::string& command) {
  ShellResult run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class zynbFitsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zynbFitsFile.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A 16-bit image of nx x ny pixels, value = 100 * y + x, big-endian,
  // padded with the header object's pad block.
  static void WriteImage(std::ofstream& out, int nx, int ny) {
    std::vector<char> data;
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        const int value = 100 * y + x;
        data.push_back(static_cast<char>((value >> 8) & 0xff));
        data.push_back(static_cast<char>(value & 0xff));
      }
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    const size_t rest = data.size() % zynbFITS::kBlockSize;
    if (rest != 0) out.write(zynbFITS::PadBlock(), static_cast<std::streamsize>(zynbFITS::kBlockSize - rest));
  }

  static void WriteHeader(std::ofstream& out, const zynbFITS& h) {
    out.write(h.Header(), static_cast<std::streamsize>(h.Length()));
  }

  // A standard key's text over two cards, with quotes where the first
  // piece ends.
  static std::string LongOrigin() { return std::string(66, 'a') + "'b'" + std::string(20, 'c'); }

  // Primary image with the keyword kinds of the writers, and an IMAGE
  // extension that inherits the primary keywords.
  std::string WriteExample() {
    const std::string path = (dir_ / "example.fits").string();
    std::ofstream out(path, std::ios::binary);

    zynbFITS exposure;  // as the server prepares it and every file merges it
    EXPECT_EQ(exposure.Add("DET.FRAM.TYPE", "OBJECT", "Frame type"), 0);
    EXPECT_EQ(exposure.Add("DET.SEQ1.DIT%.4f", 0.25, "Integration time"), 0);
    EXPECT_EQ(exposure.AddLogical("DET.CHIP1.LIVE", 1, "Detector alive"), 0);
    EXPECT_EQ(exposure.AddFree("DET.GAIN", "2.5", "Gain"), 0);
    EXPECT_EQ(exposure.Add("DET.NAME", std::string(120, 'n'), "long text, whole"), 0);
    EXPECT_EQ(exposure.Add("OBSERVER", "O'Neill"), 0);
    EXPECT_EQ(exposure.Add("ORIGIN", LongOrigin(), "Tarvessen"), 0);

    zynbFITS primary(2);
    EXPECT_EQ(primary.Add("SIMPLE", "T", "Standard FITS"), 0);
    EXPECT_EQ(primary.Add("BITPIX", 16, "# of bits per pix value"), 0);
    EXPECT_EQ(primary.Add("NAXIS", 2, "# of axes in data array"), 0);
    EXPECT_EQ(primary.Add("NAXIS1", 10, "# of pixels in axis1"), 0);
    EXPECT_EQ(primary.Add("NAXIS2", 8, "# of pixels in axis2"), 0);
    EXPECT_EQ(primary.Add("EXTEND", "T", "Extensions may be present"), 0);
    EXPECT_EQ(primary.Add("DATE-OBS", "2026-01-01T00:00:00.0000", "Observation start"), 0);
    EXPECT_EQ(primary.Add("MJD-OBS%.8f", 61041.0, "Observation start"), 0);
    EXPECT_EQ(primary.Add("EXPTIME%.7f", 1.5, "Integration time"), 0);
    EXPECT_EQ(primary.Merge(&exposure), 0);
    EXPECT_EQ(primary.HeaderEnd(), 0);
    WriteHeader(out, primary);
    WriteImage(out, 10, 8);

    zynbFITS ext(1);
    EXPECT_EQ(ext.Add("XTENSION", "IMAGE", "IMAGE extension"), 0);
    EXPECT_EQ(ext.Add("BITPIX", 16), 0);
    EXPECT_EQ(ext.Add("NAXIS", 2), 0);
    EXPECT_EQ(ext.Add("NAXIS1", 4), 0);
    EXPECT_EQ(ext.Add("NAXIS2", 3), 0);
    EXPECT_EQ(ext.Add("PCOUNT", 0), 0);
    EXPECT_EQ(ext.Add("GCOUNT", 1), 0);
    EXPECT_EQ(ext.Add("INHERIT", "T"), 0);
    EXPECT_EQ(ext.Add("EXTNAME", "CHIP1.INT1"), 0);
    EXPECT_EQ(ext.HeaderEnd(), 0);
    WriteHeader(out, ext);
    WriteImage(out, 4, 3);
    return path;
  }

  // A header with more cards than the one reserved block holds.
  std::string WriteGrown(int* blocks) {
    const std::string path = (dir_ / "grown.fits").string();
    std::ofstream out(path, std::ios::binary);
    zynbFITS h(1);
    EXPECT_EQ(h.Add("SIMPLE", "T"), 0);
    EXPECT_EQ(h.Add("BITPIX", 8), 0);
    EXPECT_EQ(h.Add("NAXIS", 0), 0);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(h.Add("DET.KEY" + std::to_string(i), i * 0.5, "x"), 0);
    EXPECT_EQ(h.HeaderEnd(), 0);
    *blocks = h.NumBlock();
    WriteHeader(out, h);
    return path;
  }

  fs::path dir_;
};

TEST_F(zynbFitsFile, PassesFitsVerify) {
  if (::access(kFitsVerify, X_OK) != 0) GTEST_SKIP() << kFitsVerify << " is not installed";
  int blocks = 0;
  for (const std::string& path : {WriteExample(), WriteGrown(&blocks)}) {
    // -H checks the hierarchical keywords as well.
    const ShellResult run = Shell(std::string(kFitsVerify) + " -H " + path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Verification found 0 warning(s) and 0 error(s)."), std::string::npos)
        << run.output;
  }
  EXPECT_EQ(blocks, 3);  // 103 cards and END need 3 of the 36-card blocks
}

TEST_F(zynbFitsFile, OpensInAstropyWithTheValuesWritten) {
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  if (Shell(std::string(kPython) + " -c 'import astropy.io.fits'").status != 0) {
    GTEST_SKIP() << "astropy is not installed";
  }
  const std::string path = WriteExample();
  // Prints one "key=repr(value)" line per keyword of interest, then the
  // pixel checks; any exception fails the run.
  const std::string script = R"PY(
import sys
from astropy.io import fits
with fits.open(sys.argv[1]) as f:
    f.verify("exception")
    p, e = f[0].header, f[1].header
    for k in ["SIMPLE", "EXTEND", "BITPIX", "EXPTIME", "MJD-OBS", "DATE-OBS", "OBSERVER",
              "HIERARCH DET FRAM TYPE", "HIERARCH DET SEQ1 DIT", "HIERARCH DET CHIP1 LIVE",
              "HIERARCH DET GAIN", "HIERARCH DET NAME", "ORIGIN"]:
        print("%s=%r" % (k, p[k]))
    print("INHERIT=%r" % e["INHERIT"])
    print("EXTNAME=%r" % e["EXTNAME"])
    print("pixel=%d ext=%d shape=%r" % (f[0].data[7, 9], f[1].data[2, 3], f[0].data.shape))
)PY";
  const std::string scriptPath = (dir_ / "check.py").string();
  std::ofstream(scriptPath) << script;
  const ShellResult run = Shell(std::string(kPython) + " " + scriptPath + " " + path);
  ASSERT_EQ(run.status, 0) << run.output;

  // The long texts come back whole.
  const std::string expected = "SIMPLE=True\n"
                               "EXTEND=True\n"
                               "BITPIX=16\n"
                               "EXPTIME=1.5\n"
                               "MJD-OBS=61041.0\n"
                               "DATE-OBS='2026-01-01T00:00:00.0000'\n"
                               "OBSERVER=\"O'Neill\"\n"
                               "HIERARCH DET FRAM TYPE='OBJECT'\n"
                               "HIERARCH DET SEQ1 DIT=0.25\n"
                               "HIERARCH DET CHIP1 LIVE=True\n"
                               "HIERARCH DET GAIN=2.5\n"
                               "HIERARCH DET NAME='" + std::string(120, 'n') + "'\n"
                               "ORIGIN=\"" + LongOrigin() + "\"\n"
                               "INHERIT=True\n"
                               "EXTNAME='CHIP1.INT1'\n"
                               "pixel=709 ext=203 shape=(8, 10)\n";
  EXPECT_EQ(run.output, expected);
}

}  // namespace

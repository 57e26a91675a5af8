// The data connection client against a running simulated acquisition
// process (zynppSim, next to this test program): connection and frame-type
// declaration, requests, skips, windows, chip bands, retransmits, header
// errors, cancels, scaling and the 16-bit conversion, every pixel checked
// against the simulator's pattern. Skipped when zynppSim is not built.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ_DATA.h"
#include "zynpp/zynppInt.h"
#include "zynpp/zynppPattern.h"

namespace {

namespace fs = std::filesystem;

std::string DataSimProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : (self.parent_path() / "zynppSim").string();
}

// A zynppSim started (free-running frames) and ended with the test.
class Sim {
 public:
  explicit Sim(const std::string& options) {
    zynppDataInit();
    const std::string cmd = DataSimProgram() + " -i -nclient 2 -cmdport 0 -dataport 0 -errport 0 -st 0 " + options;
    rc = zynppComExec(&cmd_, "localhost,0", cmd.c_str(), 0, 0, &pid_, &port_, text);
    if (rc == 0) rc = zynppGetDataPort(cmd_, &dataPort, text);
  }
  ~Sim() {
    std::string t;
    if (cmd_ >= 0) zynppAbort(cmd_, t);
  }
  int Cmd() const { return cmd_; }
  // Sets process parameters and puts them in force.
  int Param(const char* name, uint32_t word) {
    const int r = zynppSetParam(cmd_, name, word, text);
    return r != 0 ? r : zynppParamSync(cmd_, 20, text);
  }
  std::string UserCmd(const std::string& command) {
    std::string reply;
    zynppExecUsrCmd(cmd_, command.c_str(), reply, text);
    return reply;
  }

  int rc = -99;
  int dataPort = 0;
  std::string text;

 private:
  int cmd_ = -1;
  int pid_ = 0;
  int port_ = 0;
};

// The simulator's value of pixel (x, y) (from 1) of frame `counter`.
uint32_t Expected(int counter, int x, int y, int width) {
  return zynppPixelValue(static_cast<uint32_t>(counter), x, y, width);
}

uint16_t Pixel16(const std::vector<uint8_t>& buffer, size_t index) {
  uint16_t value = 0;
  std::memcpy(&value, buffer.data() + 2 * index, 2);
  return value;
}

// Compares 16-bit pixels of rows [row0, row0 + rows) and columns
// [col0, col0 + cols) (1-based, frame coordinates) with the pattern.
::testing::AssertionResult MatchesPattern(const std::vector<uint8_t>& buffer, int counter, int width, int col0,
                                          int cols, const std::vector<int>& rows) {
  size_t i = 0;
  for (int y : rows) {
    for (int x = col0; x < col0 + cols; ++x, ++i) {
      const uint16_t want = static_cast<uint16_t>(Expected(counter, x, y, width));
      if (Pixel16(buffer, i) != want) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << Pixel16(buffer, i)
                                             << ", expected " << want;
      }
    }
  }
  if (buffer.size() != i * 2) return ::testing::AssertionFailure() << "buffer holds " << buffer.size() << " bytes";
  return ::testing::AssertionSuccess();
}

std::vector<int> AcqDataSimRows(int first, int count) {
  std::vector<int> rows;
  for (int r = first; r < first + count; ++r) rows.push_back(r);
  return rows;
}

// Guards against a hang: the data descriptor is readable within 10 s.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10000) == 1;
}

class AcqDataSim : public ::testing::Test {
 protected:
  // Starts the process with `options` and opens a client in `mode`.
  void Start(const std::string& options, int mode = 1) {
    if (DataSimProgram().empty() || ::access(DataSimProgram().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "zynppSim is not built next to the test program";
    }
    sim_ = std::make_unique<Sim>(options);
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
    ASSERT_EQ(zynppStart(sim_->Cmd(), sim_->text), 0) << sim_->text;
    zyndcs_acq_cfg_t cfg;
    cfg.host = "localhost";
    cfg.dataPort = sim_->dataPort;
    cfg.transfer = mode;
    data_.Configure(cfg);
    ASSERT_EQ(data_.Open(), data_.Success()) << data_.ErrMsg();
  }
  // Requests a frame (of `types`) and reads its header.
  void Next(int types = -1) {
    ASSERT_EQ(data_.Request(types), data_.Success()) << data_.ErrMsg();
    ASSERT_TRUE(Readable(data_.Fd()));
    ASSERT_EQ(data_.Wait(), data_.Success()) << data_.ErrMsg();
    ASSERT_TRUE(data_.Valid());
  }
  std::vector<uint8_t> ReceiveAll() {
    std::vector<uint8_t> buffer(static_cast<size_t>(data_.FrameSize()));
    EXPECT_EQ(data_.Receive(buffer.data(), 0, buffer.size()), data_.Success()) << data_.ErrMsg();
    return buffer;
  }

  std::unique_ptr<Sim> sim_;
  zyndcsACQ_DATA data_;
};

TEST_F(AcqDataSim, OpenReadsTheDeclaration) {
  Start("-nx 16 -ny 8");
  EXPECT_GE(data_.Fd(), 0);
  EXPECT_EQ(data_.protocolVersion, 1);
  ASSERT_EQ(data_.NumFrameTypes(), 4);
  EXPECT_EQ(data_.AvailableFrames(), 0x2u);  // DIT only, until others are switched on
  EXPECT_EQ(data_.FrameType("SAMPLE"), 0x40u);
  EXPECT_EQ(data_.FrameName(0x200), "OFFSET");
  EXPECT_EQ(data_.FrameParam(0x20u), "DET.FRAM.STDEV");
  EXPECT_EQ(data_.FrameParam("DIT"), "");
  EXPECT_EQ(data_.FrameName(0x4), "");

  // Initialize reads the available types again by address.
  ASSERT_EQ(sim_->Param("DET.FRAM.SAMPLE", 1), 0) << sim_->text;
  ASSERT_EQ(data_.Initialize(), data_.Success()) << data_.ErrMsg();
  EXPECT_EQ(data_.AvailableFrames(), 0x42u);
}

TEST_F(AcqDataSim, RequestSkipAcceptWithWindows) {
  Start("-nx 16 -ny 8");
  Next();
  EXPECT_EQ(data_.FrameType(), 0x2u);
  EXPECT_EQ(data_.FrameName(), "DIT");
  EXPECT_EQ(data_.DataType(), ZYNPP_TYPE_UINT16);
  EXPECT_EQ(data_.NX(), 16);
  EXPECT_EQ(data_.NY(), 8);
  EXPECT_EQ(data_.FrameSize(), 16 * 8 * 2);
  const int skipped = data_.FrameCounter();
  ASSERT_EQ(data_.Skip(), data_.Success()) << data_.ErrMsg();

  // The next frame, whole.
  Next();
  EXPECT_EQ(data_.FrameCounter(), skipped + 1);
  ASSERT_EQ(data_.Accept(0), data_.Success()) << data_.ErrMsg();
  EXPECT_TRUE(MatchesPattern(ReceiveAll(), data_.FrameCounter(), 16, 1, 16, AcqDataSimRows(1, 8)));

  // A window: columns 3..6, rows 2..4.
  Next();
  ASSERT_EQ(data_.Accept(3, 2, 4, 3, 0), data_.Success()) << data_.ErrMsg();
  EXPECT_EQ(data_.StartX(), 3);
  EXPECT_EQ(data_.StartY(), 2);
  EXPECT_EQ(data_.NX(), 4);
  EXPECT_EQ(data_.NY(), 3);
  EXPECT_TRUE(MatchesPattern(ReceiveAll(), data_.FrameCounter(), 16, 3, 4, AcqDataSimRows(2, 3)));

}

TEST_F(AcqDataSim, ChipBandsOfATwoChipFrame) {
  Start("-nx 16 -ny 8 -ndet 2");
  data_.nDet = 2;
  constexpr int kBand = 16 * 8 * 2;

  // The whole frame read band by band into a buffer each.
  Next();
  EXPECT_EQ(data_.NY(), 16);
  ASSERT_EQ(data_.Accept(0), data_.Success()) << data_.ErrMsg();
  std::vector<uint8_t> band1(kBand), band2(kBand);
  ASSERT_EQ(data_.Receive(band1.data(), 0, kBand), data_.Success()) << data_.ErrMsg();
  ASSERT_EQ(data_.Receive(band2.data(), 0, kBand), data_.Success()) << data_.ErrMsg();
  EXPECT_TRUE(MatchesPattern(band1, data_.FrameCounter(), 16, 1, 16, AcqDataSimRows(1, 8)));
  EXPECT_TRUE(MatchesPattern(band2, data_.FrameCounter(), 16, 1, 16, AcqDataSimRows(9, 8)));

  // With two chips a window height counts per band: 3 rows of each.
  Next();
  ASSERT_EQ(data_.Accept(1, 2, 0, 3, 0), data_.Success()) << data_.ErrMsg();
  EXPECT_EQ(data_.NY(), 6);
  std::vector<int> rows = AcqDataSimRows(2, 3);
  for (int r : AcqDataSimRows(10, 3)) rows.push_back(r);
  EXPECT_TRUE(MatchesPattern(ReceiveAll(), data_.FrameCounter(), 16, 1, 16, rows));

  // Band 2 alone, accepted and read in one step.
  Next();
  const int counter = data_.FrameCounter();
  std::vector<uint8_t> only(kBand);
  ASSERT_EQ(data_.GetFrame(only.data(), only.size(), 2), data_.Success()) << data_.ErrMsg();
  EXPECT_EQ(data_.NY(), 8);
  EXPECT_TRUE(MatchesPattern(only, counter, 16, 1, 16, AcqDataSimRows(9, 8)));

  // One chip: the same height is taken from the whole frame.
  data_.nDet = 1;
  Next();
  ASSERT_EQ(data_.Accept(1, 2, 0, 3, 0), data_.Success()) << data_.ErrMsg();
  EXPECT_EQ(data_.NY(), 3);
  EXPECT_TRUE(MatchesPattern(ReceiveAll(), data_.FrameCounter(), 16, 1, 16, AcqDataSimRows(2, 3)));
}

TEST_F(AcqDataSim, RetransmitInMode2OffersTheSameFrame) {
  Start("-nx 8 -ny 4", 2);
  Next();
  const int counter = data_.FrameCounter();
  ASSERT_EQ(data_.Retransmit(), data_.Success()) << data_.ErrMsg();
  ASSERT_TRUE(Readable(data_.Fd()));
  ASSERT_EQ(data_.Wait(), data_.Success()) << data_.ErrMsg();
  EXPECT_EQ(data_.FrameCounter(), counter);
  ASSERT_EQ(data_.Accept(0), data_.Success());
  EXPECT_TRUE(MatchesPattern(ReceiveAll(), counter, 8, 1, 8, AcqDataSimRows(1, 4)));
}

TEST_F(AcqDataSim, PendingRequestsAreCancelled) {
  Start("-nx 8 -ny 4");
  // SAMPLE frames are not generated: the request stays pending.
  ASSERT_EQ(data_.Request(0x40), data_.Success());
  EXPECT_TRUE(data_.RequestPending());
  // A new request cancels it first, so the DIT frame is answered.
  Next(0x2);
  EXPECT_EQ(data_.FrameType(), 0x2u);
  ASSERT_EQ(data_.Skip(), data_.Success());

  // Closed with a request pending: it is withdrawn by address.
  ASSERT_EQ(data_.Request(0x40), data_.Success());
  ASSERT_EQ(data_.Close(), data_.Success());
  EXPECT_FALSE(data_.RequestPending());
  EXPECT_EQ(data_.Fd(), -1);
  ASSERT_EQ(data_.Open(), data_.Success()) << data_.ErrMsg();
  Next();
}

TEST_F(AcqDataSim, HeaderErrorAndKilledClient) {
  Start("-nx 8 -ny 4");
  sim_->UserCmd("fault hdrerr 2");
  Next();
  EXPECT_NE(data_.Accept(0), data_.Success());
  std::string expected;
  zynppErr(expected, 2);
  EXPECT_EQ(data_.ErrText(), expected);
  EXPECT_EQ(data_.Error(), 2);

  // Dropping data client 1 (slot 0, this client) breaks its link.
  ASSERT_EQ(data_.Kill(1), data_.Success()) << data_.ErrMsg();
  ASSERT_TRUE(Readable(data_.Fd()));
  const bool failed = data_.Request() != data_.Success() || data_.Wait() != data_.Success();
  EXPECT_TRUE(failed);
  EXPECT_EQ(data_.ErrText().rfind("error ", 0), 0u) << data_.ErrText();
}

TEST_F(AcqDataSim, ExposureFactorIsRounded) {
  Start("-nx 8 -ny 4");
  const std::pair<float, double> cases[] = {{1.23456f, 1.2346}, {0.05f, static_cast<double>(0.05f)}};
  for (const auto& [factor, expected] : cases) {
    ASSERT_EQ(sim_->Param("DET.SIM.EXPFACT", zynppFloatWord(factor)), 0) << sim_->text;
    Next();
    EXPECT_DOUBLE_EQ(data_.ExpFactor(), expected) << factor;
    ASSERT_EQ(data_.Skip(), data_.Success());
  }
}

TEST_F(AcqDataSim, ScaleAndConvert16) {
  Start("-nx 8 -ny 4");
  constexpr int kPixels = 8 * 4;

  // Divisor 4: pixels divided (rounded), the record ends with divisor 1.
  ASSERT_EQ(sim_->Param("DET.SIM.DIVISOR", 4), 0) << sim_->text;
  Next();
  ASSERT_EQ(data_.Accept(0), data_.Success());
  std::vector<uint8_t> pixels = ReceiveAll();
  zyndcs_finfo_t fi;
  fi.bitpix = -16;
  fi.nx = 8;
  fi.ny = 4;
  ASSERT_EQ(data_.Scale(pixels.data(), pixels.size(), &fi), 0) << data_.ErrMsg();
  EXPECT_EQ(fi.bitpix, -16);
  EXPECT_EQ(fi.divisor, 1);
  EXPECT_EQ(fi.bscale, 1.0);
  for (int i = 0; i < kPixels; ++i) {
    const uint32_t v = Expected(data_.FrameCounter(), i % 8 + 1, i / 8 + 1, 8);
    ASSERT_EQ(Pixel16(pixels, static_cast<size_t>(i)), static_cast<uint16_t>((v + 2) / 4)) << i;
  }

  // Divisor 0 leaves the pixels; the record gets divisor 1 and BSCALE 1.
  ASSERT_EQ(sim_->Param("DET.SIM.DIVISOR", 0), 0) << sim_->text;
  Next();
  ASSERT_EQ(data_.Accept(0), data_.Success());
  pixels = ReceiveAll();
  fi = zyndcs_finfo_t{};
  fi.bitpix = -16;
  fi.nx = 8;
  fi.ny = 4;
  fi.divisor = 7;
  ASSERT_EQ(data_.Scale(pixels.data(), pixels.size(), &fi), 0) << data_.ErrMsg();
  EXPECT_EQ(fi.divisor, 1);
  EXPECT_EQ(fi.bscale, 1.0);
  EXPECT_TRUE(MatchesPattern(pixels, data_.FrameCounter(), 8, 1, 8, AcqDataSimRows(1, 4)));

  // Unsigned 16-bit pixels of the current frame: value - 32768, type 3.
  ASSERT_EQ(data_.Cv16(pixels.data(), pixels.size()), data_.Success());
  EXPECT_EQ(data_.DataType(), ZYNPP_TYPE_INT16);
  for (int i = 0; i < kPixels; ++i) {
    const uint32_t v = Expected(data_.FrameCounter(), i % 8 + 1, i / 8 + 1, 8);
    ASSERT_EQ(Pixel16(pixels, static_cast<size_t>(i)), static_cast<uint16_t>((v + 32768) % 65536)) << i;
  }
  const std::vector<uint8_t> converted = pixels;
  ASSERT_EQ(data_.Cv16(pixels.data(), pixels.size()), data_.Success());  // type 3 now: unchanged
  EXPECT_EQ(pixels, converted);

  // Scaling to real: floats divided by the divisor, in a buffer with room for them.
  ASSERT_EQ(sim_->Param("DET.SIM.DIVISOR", 4), 0) << sim_->text;
  data_.scaleToReal = 1;
  Next();
  ASSERT_EQ(data_.Accept(0), data_.Success());
  std::vector<uint8_t> reals(kPixels * 4);
  ASSERT_EQ(data_.Receive(reals.data(), 0, kPixels * 2), data_.Success());
  fi = zyndcs_finfo_t{};
  fi.bitpix = -16;
  fi.nx = 8;
  fi.ny = 4;
  ASSERT_EQ(data_.Scale(reals.data(), reals.size(), &fi), 0) << data_.ErrMsg();
  EXPECT_EQ(fi.bitpix, -32);
  for (int i = 0; i < kPixels; ++i) {
    float value = 0;
    std::memcpy(&value, reals.data() + 4 * i, 4);
    const uint32_t v = Expected(data_.FrameCounter(), i % 8 + 1, i / 8 + 1, 8);
    ASSERT_FLOAT_EQ(value, static_cast<float>(v) / 4.0f) << i;
  }
}

}  // namespace

// Calibration frames in the simulated process, through the interface's
// upload calls:
// - the arithmetic at its edges, with the element types the buffers' sizes
//   say: halves rounded to even, clipping to every pixel type, int16 frames
//   taken signed, a flat of 0 or a NaN giving 0, 16-bit darks and flats,
//   masks of 16-bit and 32-bit elements (a float -0.0 is bad);
// - pixel by pixel over chip bands and windows, for the integration result
//   only (samples and standard deviations stay the pattern);
// - a buffer is applied from its sync until it is cleared, replaced or
//   closed; a buffer of another size is held but not applied; "calib" says
//   which;
// - the frames of a queue dump kept in the local data path are calibrated
//   each with its own counter.
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "zynbTempDir.h"
#include "zynppSimKit.h"

namespace {

namespace fs = std::filesystem;

using zynpptest::DataClient;
using zynpptest::SimProcess;

// A buffer of `n` elements of value `v`.
template <typename T>
std::vector<std::uint8_t> CalibUniform(std::size_t n, T v) {
  std::vector<std::uint8_t> bytes(n * sizeof(T));
  for (std::size_t i = 0; i < n; ++i) std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  return bytes;
}

// Pixel `i` of `pixels` of data type `type` as a number.
double CalibPixelAt(const std::vector<std::uint8_t>& pixels, std::int32_t type, std::size_t i) {
  const std::uint8_t* p = pixels.data() + i * static_cast<std::size_t>(zynppDatumSize(type));
  switch (type) {
    case ZYNPP_TYPE_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
    case ZYNPP_TYPE_INT32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case ZYNPP_TYPE_INT16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    default: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
  }
}

// The pattern value of pixel `i` (row-major over the frame) as type `type` holds it.
double CalibPatternAt(std::int32_t type, std::uint32_t counter, std::size_t i) {
  const std::uint32_t v = zynppPatternAt(zynppPatternStart(counter) + i);
  return type == ZYNPP_TYPE_INT16 ? static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)))
                                  : static_cast<double>(v);
}

struct CalibTaken {
  zynpp_header_t header;
  std::vector<std::uint8_t> pixels;
};

class ZynppCalib : public ::testing::Test {
 protected:
  void Launch(const std::string& options) {
    sim_ = std::make_unique<SimProcess>("-st 0 -lp " + dir_.string() + " " + options);
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
    ASSERT_EQ(zynppStart(Cmd(), text_), 0) << text_;
    client_ = std::make_unique<DataClient>(sim_->Address());
    ASSERT_EQ(client_->rc, 0) << client_->text;
  }
  int Cmd() const { return sim_->Cmd(); }

  void Upload(std::int32_t id, const std::vector<std::uint8_t>& bytes, bool sync = true) {
    ASSERT_EQ(zynppUploadBuf(Cmd(), bytes.data(), id, static_cast<int>(bytes.size()), 65536, text_), 0) << text_;
    if (sync) {
      ASSERT_EQ(zynppMemSync(Cmd(), id, text_), 0) << text_;
    }
  }
  void Clear(std::int32_t id) { ASSERT_EQ(zynppUploadBuf(Cmd(), nullptr, id, 0, 65536, text_), 0) << text_; }
  void Param(const char* name, std::uint32_t word) {
    ASSERT_EQ(zynppSetParam(Cmd(), name, word, text_), 0) << name << ": " << text_;
    ASSERT_EQ(zynppParamSync(Cmd(), 20, text_), 0) << text_;
  }
  std::string UserCmd(const char* command) {
    std::string reply;
    EXPECT_EQ(zynppExecUsrCmd(Cmd(), command, reply, text_), 0) << text_;
    return reply;
  }

  // The next frame of `types`, acknowledged with the window x, y, nx, ny.
  CalibTaken Next(std::uint32_t types = 0x2, int x = 1, int y = 1, int nx = 0, int ny = 0) {
    CalibTaken t;
    zynpp_header_t offered;
    EXPECT_EQ(client_->Next(offered, types), 0) << client_->text;
    t.pixels.assign(4u * static_cast<std::size_t>(offered.nx) * static_cast<std::size_t>(offered.ny), 0);
    zynpp_frame_t frame;
    frame.data = t.pixels.data();
    frame.size = t.pixels.size();
    EXPECT_EQ(zynppAcceptFrame(client_->fd, &frame, zynpp_request_t{0, 1, 0, x, y, nx, ny}, text_), 0) << text_;
    t.header = frame.header;
    t.pixels.resize(static_cast<std::size_t>(t.header.nx) * static_cast<std::size_t>(t.header.ny) *
                    static_cast<std::size_t>(zynppDatumSize(t.header.dataType)));
    return t;
  }

  // Whether every pixel of the whole frame `t` is its pattern value less
  // `dark` (clipped at 0).
  static bool IsPattern(const CalibTaken& t, double dark = 0) {
    const auto n = static_cast<std::size_t>(t.header.nx) * static_cast<std::size_t>(t.header.ny);
    for (std::size_t i = 0; i < n; ++i) {
      const double value = CalibPatternAt(t.header.dataType, static_cast<std::uint32_t>(t.header.counter), i);
      if (CalibPixelAt(t.pixels, t.header.dataType, i) != std::max(0.0, value - dark)) return false;
    }
    return true;
  }

  // Declared first: removed after the process that writes into it ended.
  zynbTempDir tmp_;
  const fs::path& dir_ = tmp_.Dir();
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DataClient> client_;
  std::string text_;
};

TEST_F(ZynppCalib, TheArithmeticAtItsEdges) {
  // A 4 x 2 frame; after a counter reset its pixels are 0, 40503, 15485,
  // 55988, 30970, 5952, 46455, 21437.
  Launch("-nx 4 -ny 2");
  using Buffer = std::optional<std::vector<std::uint8_t>>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::int32_t type;
    Buffer dark, flat, mask;
    std::size_t pixel;
    double expected;
  } cases[] = {
      {"a half rounds down to even", ZYNPP_TYPE_UINT16, {}, CalibUniform(8, 2.0f), {}, 2, 7742},
      {"a half rounds up to even", ZYNPP_TYPE_UINT16, {}, CalibUniform(8, 2.0f), {}, 1, 20252},
      {"a 16-bit dark is an integer", ZYNPP_TYPE_UINT16, CalibUniform<std::int16_t>(8, -1000), {}, {}, 1, 41503},
      {"a 16-bit flat is an integer", ZYNPP_TYPE_UINT16, {}, CalibUniform<std::int16_t>(8, 3), {}, 1, 13501},
      {"uint16 clips at 0", ZYNPP_TYPE_UINT16, CalibUniform(8, 50000.0f), {}, {}, 2, 0},
      {"uint16 clips at 65535", ZYNPP_TYPE_UINT16, {}, CalibUniform(8, 0.5f), {}, 3, 65535},
      {"int16 frames are signed", ZYNPP_TYPE_INT16, {}, CalibUniform(8, -1.0f), {}, 1, 25033},
      {"int16 clips at -32768", ZYNPP_TYPE_INT16, CalibUniform(8, 10000.0f), {}, {}, 1, -32768},
      {"int32 clips at its maximum", ZYNPP_TYPE_INT32, {}, CalibUniform(8, 1e-10f), {}, 1, 2147483647},
      {"int32 clips at its minimum", ZYNPP_TYPE_INT32, {}, CalibUniform(8, -1e-10f), {}, 1, -2147483648.0},
      {"floats keep fractions", ZYNPP_TYPE_FLOAT, CalibUniform(8, 0.5f), CalibUniform(8, 4.0f), {}, 1, 10125.625},
      {"floats clip at FLT_MAX", ZYNPP_TYPE_FLOAT, {}, CalibUniform(8, 1e-40f), {}, 1, FLT_MAX},
      {"a flat of 0 gives 0", ZYNPP_TYPE_UINT16, {}, CalibUniform(8, 0.0f), {}, 1, 0},
      {"a NaN dark gives 0", ZYNPP_TYPE_FLOAT, CalibUniform(8, nan), {}, {}, 1, 0},
      {"a 16-bit mask", ZYNPP_TYPE_UINT16, {}, {}, CalibUniform<std::int16_t>(8, 0x100), 1, 0},
      {"a float -0.0 in the mask is bad", ZYNPP_TYPE_FLOAT, {}, {}, CalibUniform(8, -0.0f), 1, 0},
      {"a mask of zeros keeps the pixel", ZYNPP_TYPE_UINT16, {}, {}, CalibUniform<std::int32_t>(8, 0), 1, 40503},
      {"the dark comes off before the flat divides", ZYNPP_TYPE_UINT16, CalibUniform(8, 3.0f), CalibUniform(8, 0.5f),
       CalibUniform<std::int32_t>(8, 0), 5, 11898},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::int32_t id : {1, 2, 4}) Clear(id);
    if (c.dark) Upload(4, *c.dark);
    if (c.flat) Upload(1, *c.flat);
    if (c.mask) Upload(2, *c.mask);
    Param("DET.SIM.DTYPE", zynppIntWord(c.type));
    ASSERT_EQ(zynppResetCnt(Cmd(), text_), 0) << text_;
    const CalibTaken t = Next();
    ASSERT_EQ(t.header.counter, 0);
    ASSERT_EQ(t.header.dataType, c.type);
    EXPECT_EQ(CalibPixelAt(t.pixels, c.type, c.pixel), c.expected);
  }
}

TEST_F(ZynppCalib, OnlyTheIntegrationResultPixelByPixelOverBandsAndWindows) {
  // Two chip bands of 6 x 3: the buffers run over the whole 6 x 6 frame.
  Launch("-nx 6 -ny 3 -ndet 2 -samp");
  Param("DET.FRAM.STDEV", 1);
  constexpr std::size_t kPixels = 36;
  std::vector<float> dark(kPixels);
  std::vector<float> flat(kPixels);
  std::vector<std::int16_t> mask(kPixels, 0);
  for (std::size_t i = 0; i < kPixels; ++i) {
    dark[i] = static_cast<float>(i * 100);
    flat[i] = 0.5f + static_cast<float>(i % 4) * 0.5f;
  }
  mask[7] = 1;
  mask[30] = -1;
  const auto bytes = [](const auto& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    return std::vector<std::uint8_t>(p, p + v.size() * sizeof(v[0]));
  };
  Upload(4, bytes(dark));
  Upload(1, bytes(flat));
  Upload(2, bytes(mask));
  EXPECT_EQ(UserCmd("calib"),
            "flat field (buffer 1) applied, 32-bit floats\n"
            "bad-pixel mask (buffer 2) applied, 16-bit integers, 2 bad pixels\n"
            "dark frame (buffer 4) applied, 32-bit floats");
  const struct {
    const char* what;
    int x, y, nx, ny;  // the window acknowledged (from 1; 0: to the end)
  } windows[] = {{"whole frame", 1, 1, 0, 0}, {"across the bands", 2, 2, 3, 4}, {"second band", 1, 4, 6, 3}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w.what);
    const CalibTaken t = Next(0x2, w.x, w.y, w.nx, w.ny);
    const auto counter = static_cast<std::uint32_t>(t.header.counter);
    ASSERT_EQ(t.header.startX, w.x);
    ASSERT_EQ(t.header.startY, w.y);
    for (int row = 0; row < t.header.ny; ++row) {
      for (int col = 0; col < t.header.nx; ++col) {
        const std::size_t i = static_cast<std::size_t>((w.y - 1 + row) * 6 + (w.x - 1 + col));
        const double expected = zynppCalibStore<std::uint16_t>(
            zynppCalibrated(CalibPatternAt(ZYNPP_TYPE_UINT16, counter, i), dark[i], flat[i], mask[i] != 0));
        EXPECT_EQ(CalibPixelAt(t.pixels, t.header.dataType, static_cast<std::size_t>(row * t.header.nx + col)), expected)
            << "frame pixel " << i;
      }
    }
  }
  for (const std::uint32_t type : {0x20u, 0x40u}) {
    const CalibTaken t = Next(type);
    ASSERT_EQ(t.header.frameType, type);
    EXPECT_TRUE(IsPattern(t)) << "type " << type;
  }
}

TEST_F(ZynppCalib, ABufferIsAppliedFromItsSyncUntilClearedReplacedOrClosed) {
  Launch("-nx 4 -ny 2");
  EXPECT_EQ(UserCmd("calib"), "no calibration");
  const auto dark = CalibUniform(8, 7.0f);
  const auto darkened = [this] { return IsPattern(Next(), 7.0); };
  const auto plain = [this] { return IsPattern(Next()); };

  Upload(4, dark, false);
  EXPECT_EQ(UserCmd("calib"), "dark frame (buffer 4) not applied - not synchronised");
  EXPECT_TRUE(plain());
  ASSERT_EQ(zynppMemSync(Cmd(), 4, text_), 0) << text_;
  EXPECT_EQ(UserCmd("calib"), "dark frame (buffer 4) applied, 32-bit floats");
  EXPECT_TRUE(darkened());

  // Another size replaces the dark frame and is not applied.
  Upload(4, CalibUniform(3, 7.0f));
  EXPECT_EQ(UserCmd("calib"), "dark frame (buffer 4) not applied - 12 bytes fit no frame of 8 pixels (16 or 32 bytes)");
  EXPECT_EQ(UserCmd("uploads").rfind("id=4 bytes=12 synced=1 ", 0), 0u) << UserCmd("uploads");
  EXPECT_TRUE(plain());

  Upload(4, dark);
  EXPECT_TRUE(darkened());
  Clear(4);
  EXPECT_EQ(UserCmd("calib"), "no calibration");
  EXPECT_TRUE(plain());

  Upload(4, dark);
  Upload(2, CalibUniform<std::int16_t>(8, 0));
  EXPECT_EQ(UserCmd("calib"),
            "bad-pixel mask (buffer 2) applied, 16-bit integers, 0 bad pixels\n"
            "dark frame (buffer 4) applied, 32-bit floats");
  EXPECT_TRUE(darkened());
  ASSERT_EQ(zynppMemClose(Cmd(), text_), 0) << text_;
  EXPECT_EQ(UserCmd("calib"), "no calibration");
  EXPECT_TRUE(plain());
}

TEST_F(ZynppCalib, TheFramesOfAQueueDumpAreCalibratedEachWithItsCounter) {
  Launch("-nx 16 -ny 8 -q 3 -dump -qwin 2 3 5 4");
  std::vector<float> dark(128);
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = static_cast<float>(i * 200);
  const auto* p = reinterpret_cast<const std::uint8_t*>(dark.data());
  Upload(4, std::vector<std::uint8_t>(p, p + dark.size() * 4));
  // The window: columns 2..6, rows 3..6 of the frame (from 1).
  const auto expected = [&dark](std::uint32_t counter) {
    std::vector<double> values;
    for (int row = 2; row < 6; ++row) {
      for (int col = 1; col < 6; ++col) {
        const auto i = static_cast<std::size_t>(row * 16 + col);
        values.push_back(zynppCalibStore<std::uint16_t>(zynppCalibrated(CalibPatternAt(ZYNPP_TYPE_UINT16, counter, i), dark[i], 1.0, false)));
      }
    }
    return values;
  };
  const auto values = [](const std::vector<std::uint8_t>& pixels) {
    std::vector<double> out;
    for (std::size_t i = 0; i < pixels.size() / 2; ++i) out.push_back(CalibPixelAt(pixels, ZYNPP_TYPE_UINT16, i));
    return out;
  };
  std::vector<std::uint32_t> counters;
  for (int k = 0; k < 4; ++k) {
    const CalibTaken t = Next(0x402);
    if (t.header.frameType == 0x400) {
      EXPECT_EQ(t.header.counter, 3);
      break;
    }
    counters.push_back(static_cast<std::uint32_t>(t.header.counter));
    EXPECT_EQ(values(t.pixels), expected(counters.back())) << "frame sent, counter " << counters.back();
  }
  ASSERT_EQ(counters.size(), 3u);
  for (const std::uint32_t counter : counters) {
    const fs::path path =
        dir_ / (std::to_string(sim_->Pid()) + "_0_2_" + std::to_string(counter) + "_3.frm");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    const std::vector<std::uint8_t> kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(values(kept), expected(counter)) << "kept frame, counter " << counter;
  }
}

}  // namespace

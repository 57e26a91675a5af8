// Frames of a real zynppSim exposure shown to a display: the receiver
// exports into System V shared memory and a reader process
// (zynShmFrames -read) takes the frames as a display does. Checked: the
// 384-byte header of every frame read, its pixels against the simulator's
// pattern and against the stored file (the application data are in both,
// written once), every buffer count in wait and no-wait mode, frames
// outside an exposure in host byte order, a display stopped while it holds
// a buffer, and an export too small for the frames.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsSHM_IPC.h"
#include "zyndcsAcqExposeKit.h"
#include "zyndcsShmKit.h"
#include "zynpp/zynppPattern.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zyndcs_exposekit::ExposePlan;
using zyndcs_exposekit::ExposeResult;
using zyndcs_exposekit::ExposeRig;
using zyndcs_exposekit::FitsReader;

constexpr int kDataInt16 = 3;   // DET.SIM.DTYPE: signed 16-bit pixels (BITPIX 16)
constexpr int kDataUint16 = 7;  // unsigned 16-bit pixels (BITPIX -16)
constexpr int kAppBytes = 4;    // DET.SIM.APPSIZE

std::string Sibling(const char* program) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(program) : (self.parent_path() / program).string();
}

struct ShownFrame {
  zynb_shmhdr_t header;
  std::vector<uint8_t> pixels;
};

// A display in a process of its own: every frame it takes lands as a file.
// Killed (and reaped) at the end of the test.
class Display {
 public:
  Display(const std::string& exportName, const fs::path& dir, bool hold) : dir_(dir) {
    fs::create_directories(dir_);
    std::vector<std::string> args{Sibling("zynShmFrames"), "-read", exportName, "0", dir_.string()};
    if (hold) args.emplace_back("-hold");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Display() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool Ready() const { return pid_ > 0 && zynb_shmkit::Eventually([&] { return fs::exists(dir_ / "ready"); }); }
  bool Holding() const { return zynb_shmkit::Eventually([&] { return fs::exists(dir_ / "holding"); }); }
  void Signal(int signal) const { ::kill(pid_, signal); }
  std::vector<ShownFrame> Frames() const {
    std::vector<ShownFrame> frames;
    for (int k = 1;; ++k) {
      std::ifstream in(dir_ / ("frame" + std::to_string(k) + ".bin"), std::ios::binary);
      if (!in) break;
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (bytes.size() < sizeof(zynb_shmhdr_t)) break;
      ShownFrame frame;
      std::memcpy(&frame.header, bytes.data(), sizeof frame.header);
      frame.pixels.assign(bytes.begin() + sizeof frame.header, bytes.end());
      frames.push_back(std::move(frame));
    }
    return frames;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

class AcqShmExport : public zynb_shmkit::RegistryFixture {
 protected:
  void SetUp() override {
    if (::access(zyndcs_exposekit::SimProgram().c_str(), X_OK) != 0 || ::access(Sibling("zynShmFrames").c_str(), X_OK) != 0)
      GTEST_SKIP() << "zynppSim and zynShmFrames are not built next to the test program";
    std::string pattern = (fs::temp_directory_path() / "zynshmexpXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    rig_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    RegistryFixture::TearDown();
  }
  // A launched rig whose module exports under `name` (IPC, `nbuf` buffers).
  ExposeRig& Rig(ExposePlan plan, const std::string& name, int nbuf, int noWait) {
    const fs::path data = dir_ / ("data" + std::to_string(++rigs_));
    fs::create_directories(data);
    plan.dataDir = data.string();
    rig_ = std::make_unique<ExposeRig>(plan);
    zyndcsACQ& acq = rig_->Acq();
    acq.shmNoWait = noWait;
    EXPECT_EQ(acq.ShmSelect("ipc", name.c_str(), nbuf), 0) << acq.ErrMsg();
    EXPECT_EQ(rig_->Launch(), "");
    EXPECT_NE(acq.Shm(), nullptr);
    EXPECT_EQ(acq.SetParam("DET.SIM.APPSIZE", std::to_string(kAppBytes).c_str(), 1), 0) << acq.ErrMsg();
    return *rig_;
  }

  fs::path dir_;
  std::unique_ptr<ExposeRig> rig_;
  int rigs_ = 0;
};

uint16_t BigEndian16(const std::vector<uint8_t>& pixels, size_t i) {
  return static_cast<uint16_t>(pixels[2 * i] << 8 | pixels[2 * i + 1]);
}

// Pixel i as the simulator made it, from the pattern (16-bit patterns).
uint16_t PatternPixel(const zynb_shmhdr_t& h, size_t i, int frameWidth) {
  const int x = h.startX + 1 + static_cast<int>(i % static_cast<size_t>(h.nx));
  const int y = h.startY + 1 + static_cast<int>(i / static_cast<size_t>(h.nx));
  return static_cast<uint16_t>(zynppPixelValue(static_cast<uint32_t>(h.frameCounter), x, y, frameWidth));
}

TEST_F(AcqShmExport, ExposureFramesReachADisplayInEveryMode) {
  struct Case {
    int nbuf;
    int noWait;
  };
  const Case cases[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nbuf << " buffers, no-wait " << c.noWait);
    const std::string name = Name();
    ExposePlan plan;
    plan.nx = 24;
    plan.ny = 10;
    plan.frames = 4;
    plan.dataType = kDataInt16;
    ExposeRig& rig = Rig(plan, name, c.nbuf, c.noWait);
    ASSERT_EQ(rig.Acq().Shm()->NumBuf(), c.nbuf);
    EXPECT_EQ(rig.Acq().shmSpare.empty(), !(c.nbuf == 1 && c.noWait == 1)) << "the spare of no-wait mode";
    Display display(name, dir_ / ("display" + std::to_string(rigs_)), false);
    ASSERT_TRUE(display.Ready());

    const ExposeResult r = rig.Expose();
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.Final(), ZYNDCS_EXP_COMPLETED);
    ASSERT_EQ(r.Files().size(), 4u);
    EXPECT_TRUE(rig.Errors().empty());

    // The stored frames by counter, as the display must see them.
    std::map<int, std::string> files;
    for (const std::string& path : r.Files())
      files[std::stoi(FitsReader(path).units.at(0).cards.at("DET.FRAM.NO")) - 1] = path;
    // The last publication stays readable after the exposure.
    ASSERT_TRUE(zynb_shmkit::Eventually([&] { return !display.Frames().empty(); }));
    const uint32_t typeBit = rig.Acq().Frame("DIT")->type;
    for (const ShownFrame& f : display.Frames()) {
      const zynb_shmhdr_t& h = f.header;
      SCOPED_TRACE(testing::Message() << "frame counter " << h.frameCounter);
      EXPECT_GT(h.publication, 0);
      EXPECT_EQ(h.frameType, static_cast<int32_t>(typeBit));
      EXPECT_EQ(h.bitpix, 16);
      EXPECT_EQ(h.startX, 0);
      EXPECT_EQ(h.startY, 0);
      EXPECT_EQ(h.nx, 24);
      EXPECT_EQ(h.ny, 10);
      EXPECT_EQ(h.byteOrder, 0) << "stored frames are shown in FITS byte order";
      EXPECT_EQ(h.setupFlag, 1);
      EXPECT_GE(h.divisor, 1);
      ASSERT_EQ(f.pixels.size(), 24u * 10u * 2u);
      ASSERT_EQ(files.count(h.frameCounter), 1u) << "a frame of this exposure";
      const FitsReader fits(files[h.frameCounter]);
      ASSERT_EQ(fits.error, "");
      // Application data first (written once, in both), then the pattern.
      for (size_t i = 0; i < kAppBytes; ++i)
        EXPECT_EQ(f.pixels[i], static_cast<uint8_t>(h.frameCounter + static_cast<int>(i))) << "application byte " << i;
      for (size_t i = 0; i < f.pixels.size() / 2; ++i) {
        const auto shown = static_cast<int16_t>(BigEndian16(f.pixels, i));
        ASSERT_EQ(shown, fits.Pixel16(fits.units[0], i)) << "pixel " << i << ": the display and the file differ";
        if (i >= kAppBytes / 2) {
          ASSERT_EQ(static_cast<uint16_t>(shown), PatternPixel(h, i, 24)) << "pixel " << i;
        }
      }
    }
    rig_.reset();
  }
}

TEST_F(AcqShmExport, FramesOutsideAnExposureAreShownInHostByteOrder) {
  const std::string name = Name();
  ExposePlan plan;
  plan.nx = 16;
  plan.ny = 16;
  plan.dataType = kDataUint16;
  ExposeRig& rig = Rig(plan, name, 2, 0);
  zyndcsACQ& acq = rig.Acq();
  ASSERT_EQ(acq.SetParam("DET.SIM.APPSIZE", "0", 1), 0);
  Display display(name, dir_ / "display", false);
  ASSERT_TRUE(display.Ready());
  acq.SetupId(1);
  ASSERT_EQ(acq.SetParam("DET.SETUPID", "1", 1), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Transfer(1), 0) << acq.ErrMsg();
  ASSERT_EQ(acq.Start(0.0), 0) << acq.ErrMsg();
  ASSERT_TRUE(zynb_shmkit::Eventually([&] { return display.Frames().size() >= 2; }));
  acq.Stop();
  ASSERT_EQ(acq.Transfer(0), 0);
  for (const ShownFrame& f : display.Frames()) {
    EXPECT_EQ(f.header.byteOrder, std::endian::native == std::endian::little ? 1 : 0);
    EXPECT_EQ(f.header.setupFlag, 0);
    EXPECT_EQ(f.header.bitpix, -16);
    ASSERT_EQ(f.pixels.size(), 16u * 16u * 2u);
    for (size_t i = 0; i < 256; ++i) {
      uint16_t pixel = 0;
      std::memcpy(&pixel, f.pixels.data() + 2 * i, 2);
      ASSERT_EQ(pixel, PatternPixel(f.header, i, 16)) << "pixel " << i;
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "data1")) << "nothing is stored outside an exposure";
}

TEST_F(AcqShmExport, StoppedDisplayDoesNotHoldUpTheExposure) {
  for (const int nbuf : {1, 2}) {
    SCOPED_TRACE(testing::Message() << nbuf << " buffers");
    const std::string name = Name();
    ExposePlan plan;
    plan.nx = 16;
    plan.ny = 8;
    plan.frames = 2;
    ExposeRig& rig = Rig(plan, name, nbuf, 0);
    Display display(name, dir_ / ("display" + std::to_string(rigs_)), true);
    ASSERT_TRUE(display.Ready());
    // A first exposure gives the display a frame, which it keeps; then it
    // is stopped while it holds the buffer's read lock.
    const ExposeResult first = rig.Expose();
    ASSERT_EQ(first.Final(), ZYNDCS_EXP_COMPLETED) << first.error;
    ASSERT_TRUE(display.Holding());
    display.Signal(SIGSTOP);

    rig.Acq().Frame("DIT")->breakCount = 8;
    const ExposeResult second = rig.Expose();
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(second.Final(), ZYNDCS_EXP_COMPLETED);
    EXPECT_EQ(second.Files().size(), 8u) << "every frame stored";
    EXPECT_TRUE(rig.Errors().empty());
    // The module goes (receiver, export) while the display is still stopped.
    rig_.reset();
  }
}

TEST_F(AcqShmExport, ExportTooSmallForTheFramesLeavesTheExposureAlone) {
  const std::string name = Name();
  ExposePlan plan;
  plan.nx = 16;
  plan.ny = 8;
  plan.frames = 3;
  ExposeRig& rig = Rig(plan, name, 2, 0);
  auto* shm = static_cast<zyndcsSHM_IPC*>(rig.Acq().Shm());
  ASSERT_NE(shm->Alloc(16), nullptr) << "buffers smaller than a frame";
  const ExposeResult r = rig.Expose();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.Final(), ZYNDCS_EXP_COMPLETED);
  EXPECT_EQ(r.Files().size(), 3u);
  EXPECT_EQ(zynb_shmkit::RegistryWords(shm->Registry()->RegShmId())[3], 0) << "nothing was published";
  EXPECT_EQ(zynb_shmkit::SemValue(shm->SemaphoreId(0), 0), 1) << "the buffers stay the server's";
}

}  // namespace

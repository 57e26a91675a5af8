// One acquisition module end to end: exposure start on a proxy with a real
// zynppSim, the receiver thread, frame storage into single-frame FITS files
// in a temporary directory, and the module's events on its exposure record
// as the main loop reads them, while the main loop prepares the header anew.
// The files are read back here (cards and pixels against the simulator's
// pattern); tests/blackbox/test_fits_files.py checks them with fitsverify
// and astropy.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyndcsAcqExposeKit.h"
#include "zyndcsFrameStallKit.h"
#include "zynpp/zynppPattern.h"

namespace {

namespace fs = std::filesystem;
using zyndcs_exposekit::ExposeResult;
using zyndcs_exposekit::ExposeRig;
using zyndcs_exposekit::ExposePlan;
using zyndcs_exposekit::FitsReader;

// A data directory of the test's own, removed with it.
class AcqExposureTempDir {
 public:
  AcqExposureTempDir() {
    std::string pattern = (fs::temp_directory_path() / "zynexpXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~AcqExposureTempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  std::string path;
};

// Limits the size of the files this process writes, for the life of the
// object (0: no change); writes beyond it fail with EFBIG instead of a signal.
class AcqExposureFileSizeLimit {
 public:
  explicit AcqExposureFileSizeLimit(rlim_t bytes) {
    if (bytes == 0 || ::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~AcqExposureFileSizeLimit() {
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  AcqExposureFileSizeLimit(const AcqExposureFileSizeLimit&) = delete;
  AcqExposureFileSizeLimit& operator=(const AcqExposureFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool active_ = false;
};

std::string Base(const std::string& path) { return fs::path(path).filename().string(); }

class AcqExposure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(zyndcs_exposekit::SimProgram().c_str(), X_OK) != 0)
      GTEST_SKIP() << "zynppSim is not built next to the test program";
    ASSERT_FALSE(dir_.path.empty());
  }
  // A rig on the test's directory, launched.
  ExposeRig& Rig(ExposePlan plan) {
    plan.dataDir = dir_.path;
    rig_ = std::make_unique<ExposeRig>(plan);
    const std::string launched = rig_->Launch();
    EXPECT_EQ(launched, "");
    return *rig_;
  }

  // Checks one stored 16-bit unsigned frame file: whole units, the cards of
  // the frame, every pixel of the pattern (frame width `width`).
  static void CheckFile(const std::string& path, int width, int nx, int ny) {
    SCOPED_TRACE(path);
    FitsReader fits(path);
    ASSERT_EQ(fits.error, "");
    ASSERT_EQ(fits.units.size(), 1u);
    const FitsReader::Unit& u = fits.units[0];
    EXPECT_EQ(u.order.front(), "SIMPLE");
    EXPECT_EQ(u.cards.at("BITPIX"), "16");
    EXPECT_EQ(u.cards.at("NAXIS1"), std::to_string(nx));
    EXPECT_EQ(u.cards.at("NAXIS2"), std::to_string(ny));
    EXPECT_EQ(std::stod(u.cards.at("BZERO")), 32768.0);
    EXPECT_EQ(u.cards.at("ORIGFILE"), Base(path));
    EXPECT_EQ(u.cards.at("DET.FRAM.TYPE"), "DIT");
    const int counter = std::stoi(u.cards.at("DET.FRAM.NO")) - 1;
    const int startx = std::stoi(u.cards.at("DET.FRAM.STRX"));
    const int starty = std::stoi(u.cards.at("DET.FRAM.STRY"));
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        const uint32_t want = zynppPixelValue(static_cast<uint32_t>(counter), startx + x, starty + y, width);
        const int got = fits.Pixel16(u, static_cast<size_t>(y * nx + x)) + 32768;
        ASSERT_EQ(static_cast<uint32_t>(got), want) << "pixel (" << startx + x << ", " << starty + y << ")";
      }
    }
  }

  AcqExposureTempDir dir_;
  std::unique_ptr<ExposeRig> rig_;
};

TEST_F(AcqExposure, BreakCountEndsTheExposureAndTheLastFileComesWithTheCompletion) {
  ExposePlan plan;
  plan.nx = 24;
  plan.ny = 10;
  plan.frames = 3;
  ExposeRig& rig = Rig(plan);
  const ExposeResult r = rig.Expose();
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.Final(), ZYNDCS_EXP_COMPLETED);

  // transferring first; files 1 and 2 as new files; the third with the completion.
  std::vector<std::string> newFiles;
  for (const zyndcs_expevt_t& e : r.events) {
    EXPECT_EQ(e.instance, 0u);
    EXPECT_EQ(e.ioError, 0u);
    EXPECT_TRUE(e.status == 0 || e.status == ZYNDCS_EXP_TRANSFERRING || e.status == ZYNDCS_EXP_COMPLETED)
        << e.status << " " << e.text;
    if (e.status == 0) newFiles.push_back(Base(e.text));
  }
  EXPECT_EQ(r.events.front().status, ZYNDCS_EXP_TRANSFERRING);
  EXPECT_EQ(newFiles, (std::vector<std::string>{"zyn_DIT_1.fits", "zyn_DIT_2.fits"}));
  EXPECT_EQ(r.events.back().text, dir_.path + "/zyn_DIT_3.fits");

  std::set<int> counters;
  for (const std::string& path : r.Files()) {
    CheckFile(path, 24, 24, 10);
    counters.insert(std::stoi(FitsReader(path).units[0].cards.at("DET.FRAM.NO")));
  }
  EXPECT_EQ(counters.size(), 3u);  // three different frames
  // Nothing else was written into the data directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path), fs::directory_iterator()), 3);
  EXPECT_TRUE(rig.Errors().empty());
}

TEST_F(AcqExposure, ChipBandsGoToFilesOfTheirOwn) {
  ExposePlan plan;
  plan.nx = 16;
  plan.ny = 6;
  plan.nDet = 2;
  plan.frames = 2;
  plan.firstChip = 2;
  ExposeRig& rig = Rig(plan);
  const ExposeResult r = rig.Expose();
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.Final(), ZYNDCS_EXP_COMPLETED);
  std::vector<std::string> names;
  for (const std::string& path : r.Files()) names.push_back(Base(path));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zyn_DET003_DIT_1.fits", "zyn_DET003_DIT_2.fits",
                                             "zyn_DET004_DIT_1.fits", "zyn_DET004_DIT_2.fits"}));
  for (const std::string& path : r.Files()) {
    CheckFile(path, 16, 16, 6);
    const FitsReader fits(path);
    const bool second = Base(path).find("DET004") != std::string::npos;
    EXPECT_EQ(fits.units[0].cards.at("DET.FRAM.STRY"), second ? "7" : "1");
    EXPECT_EQ(fits.units[0].cards.at("DET.CHIP.INDEX"), second ? "4" : "3");
  }
}

TEST_F(AcqExposure, ConsecutiveExposuresStoreOnlyFramesOfTheirOwnSetup) {
  ExposePlan plan;
  plan.nx = 16;
  plan.ny = 4;
  plan.frames = 2;
  plan.naming = 2;
  ExposeRig& rig = Rig(plan);
  rig.Acq().transfer = 1;  // the receiver stays for the next exposure
  const ExposeResult first = rig.Expose();
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(first.Final(), ZYNDCS_EXP_COMPLETED);
  const ExposeResult second = rig.Expose();
  ASSERT_EQ(second.error, "");
  ASSERT_EQ(second.Final(), ZYNDCS_EXP_COMPLETED);

  auto counters = [](const ExposeResult& r) {
    std::vector<int> out;
    for (const std::string& path : r.Files()) out.push_back(std::stoi(FitsReader(path).units[0].cards.at("DET.FRAM.NO")));
    return out;
  };
  ASSERT_EQ(first.Files().size(), 2u);
  ASSERT_EQ(second.Files().size(), 2u);
  EXPECT_EQ(Base(first.Files()[0]), "zyn0001_DIT_1.fits");
  EXPECT_EQ(Base(second.Files()[1]), "zyn0002_DIT_2.fits");
  // The second exposure's frames were all taken after the first's.
  const std::vector<int> before = counters(first);
  const std::vector<int> after = counters(second);
  EXPECT_LT(*std::max_element(before.begin(), before.end()), *std::min_element(after.begin(), after.end()));
}

TEST_F(AcqExposure, AbortKeepsEveryFileWrittenSoFarWhole) {
  ExposePlan plan;
  plan.nx = 32;
  plan.ny = 8;
  plan.frames = 0;  // any number: only the abort ends it
  ExposeRig& rig = Rig(plan);
  rig.Acq().transfer = 1;
  ASSERT_EQ(rig.Begin(), "");
  ExposeResult r;
  // Wait for a few files, then abort.
  while (r.error.empty() && r.Final() == 0 && r.Files().size() < 3) rig.Collect(r, 1);
  ASSERT_EQ(r.error, "");
  rig.Acq().StopExposure();
  rig.Collect(r);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.Final(), ZYNDCS_EXP_ABORTED);
  EXPECT_EQ(r.events.back().text, "");
  // Every announced file is there and whole.
  ASSERT_GE(r.Files().size(), 3u);
  for (const std::string& path : r.Files()) CheckFile(path, 32, 32, 8);
  // The module takes the next exposure.
  zyndcs_framedef_t* def = rig.Acq().Frame("DIT");
  ASSERT_NE(def, nullptr);
  def->breakCount = 1;
  const ExposeResult next = rig.Expose();
  ASSERT_EQ(next.error, "");
  EXPECT_EQ(next.Final(), ZYNDCS_EXP_COMPLETED);
}

// A stop that comes while the receiver ends the exposure by itself (held
// right before it frees the module) is for that exposure alone: it ends
// completed, and the receiver, which keeps transferring, takes the next
// exposure to its end instead of aborting it with the stop's late word.
TEST_F(AcqExposure, StopAsTheExposureEndsLeavesTheNextExposureAlone) {
  ExposePlan plan;
  plan.frames = 2;
  ExposeRig& rig = Rig(plan);
  rig.Acq().transfer = 1;
  zyndcs_test::FrameStall stall;
  rig.Acq().beforeExposureEnd = [&stall] { stall.Pass(); };
  stall.Arm(1);
  ASSERT_EQ(rig.Begin(), "");
  ASSERT_TRUE(stall.WaitHeld());
  rig.Acq().StopExposure();
  stall.Release();
  ExposeResult first;
  rig.Collect(first);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.Final(), ZYNDCS_EXP_COMPLETED);
  EXPECT_EQ(first.Files().size(), 2u);

  const ExposeResult next = rig.Expose();
  ASSERT_EQ(next.error, "");
  EXPECT_EQ(next.Final(), ZYNDCS_EXP_COMPLETED);
  EXPECT_EQ(next.Files().size(), 2u);
}

// A switch-off that lands while the receiver ends the exposure by itself
// (held right before it frees the module, after its last look at the
// switch) finds the exposure still active and is left to the receiver: it
// ends with that exposure instead of running on with the transfer off, and
// counts as gone by the time the exposure's last event is read. The next
// exposure starts a receiver of its own on the same data connection.
TEST_F(AcqExposure, TransferOffAsTheExposureEndsEndsTheReceiverWithIt) {
  ExposePlan plan;
  plan.frames = 2;
  ExposeRig& rig = Rig(plan);
  ASSERT_EQ(rig.Acq().Transfer(1), rig.Acq().Success()) << rig.Acq().ErrMsg();
  zyndcs_test::FrameStall stall;
  rig.Acq().beforeExposureEnd = [&stall] { stall.Pass(); };
  stall.Arm(1);
  ASSERT_EQ(rig.Begin(), "");
  ASSERT_TRUE(stall.WaitHeld());
  ASSERT_EQ(rig.Acq().Transfer(0), rig.Acq().Success());
  EXPECT_EQ(rig.Acq().Transferring(), 1) << "the exposure was still active: its receiver ends it";
  stall.Release();
  ExposeResult first;
  rig.Collect(first);
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.Final(), ZYNDCS_EXP_COMPLETED);
  EXPECT_EQ(first.Files().size(), 2u);
  EXPECT_EQ(rig.Acq().Transferring(), 0) << "a receiver left running with the transfer off";
  EXPECT_EQ(rig.Acq().ExpActive(), 0);

  const ExposeResult next = rig.Expose();
  ASSERT_EQ(next.error, "");
  EXPECT_EQ(next.Final(), ZYNDCS_EXP_COMPLETED);
  EXPECT_EQ(next.Files().size(), 2u);
  EXPECT_EQ(rig.Acq().Transferring(), 0);
  EXPECT_TRUE(rig.Errors().empty());
}

// The main loop prepares the exposure header anew for a header dump or the
// next start while the receiver stores the running exposure's frames: the
// files of an exposure carry the header prepared for it, whole, whether the
// record's header was rebuilt once before the first frame or again and
// again while frames were stored.
TEST_F(AcqExposure, FilesCarryTheHeaderPreparedForTheirExposure) {
  constexpr int kCards = 40;
  auto prepare = [](zynbFITS& header, int generation) {
    header.HeaderInit();
    for (int k = 0; k < kCards; ++k) ASSERT_EQ(header.Add("DET.TEST.CARD" + std::to_string(k), generation), 0);
  };
  struct Case {
    const char* what;
    int frames;
    bool whileStoring;  // rebuilt after every event of the module, else once before the first frame
  };
  const Case cases[] = {
      {"rebuilt once before the first frame", 3, false},
      {"rebuilt while frames are stored", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcqExposureTempDir dir;
    ExposePlan plan;
    plan.nx = 16;
    plan.ny = 4;
    plan.frames = c.frames;
    plan.dataDir = dir.path;
    ExposeRig rig(plan);
    ASSERT_EQ(rig.Launch(), "");
    zynbFITS& header = rig.Record().header;
    prepare(header, 0);
    int generation = 0;
    ASSERT_EQ(rig.Begin([&] { prepare(header, ++generation); }), "");
    ExposeResult r;
    while (r.error.empty() && r.Final() == 0) {
      rig.Collect(r, 1);
      if (c.whileStoring) prepare(header, ++generation);
    }
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.Final(), ZYNDCS_EXP_COMPLETED);
    ASSERT_EQ(r.Files().size(), static_cast<size_t>(c.frames));
    for (const std::string& path : r.Files()) {
      const FitsReader fits(path);
      ASSERT_EQ(fits.error, "") << path;
      const std::map<std::string, std::string>& cards = fits.units.at(0).cards;
      for (int k = 0; k < kCards; ++k) {
        const auto card = cards.find("DET.TEST.CARD" + std::to_string(k));
        ASSERT_NE(card, cards.end()) << path << " card " << k;
        ASSERT_EQ(card->second, "0") << path << " card " << k;
      }
    }
  }
}

// The folder of the files is reached again at every exposure start: a
// folder swapped for a link between two exposures of one receiver refuses
// the second exposure's files, and nothing lands where the link points.
TEST_F(AcqExposure, EachExposureReachesTheFolderOfItsFilesAgain) {
  const fs::path data = dir_.path;
  fs::create_directories(data / "sub");
  AcqExposureTempDir outside;
  ExposePlan plan;
  plan.nx = 16;
  plan.ny = 4;
  plan.frames = 2;
  plan.fileName = "sub/zyn";
  ExposeRig& rig = Rig(plan);
  rig.Acq().transfer = 1;  // one receiver thread for both exposures
  const ExposeResult first = rig.Expose();
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(first.Final(), ZYNDCS_EXP_COMPLETED);
  ASSERT_EQ(first.Files().size(), 2u);
  EXPECT_EQ(first.Files()[0], (data / "sub" / "zyn_DIT_1.fits").string());

  fs::rename(data / "sub", data / "moved");
  fs::create_directory_symlink(outside.path, data / "sub");
  const ExposeResult second = rig.Expose();
  ASSERT_EQ(second.error, "");
  ASSERT_EQ(second.Final(), ZYNDCS_EXP_FAILED);
  EXPECT_EQ(second.events.back().text,
            "cannot create file zyn_DIT_1.fits - " + (data / "sub" / "zyn_DIT_1.fits").string() +
                " passes a symbolic link");
  EXPECT_TRUE(fs::is_empty(outside.path));
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "moved"), fs::directory_iterator()), 2);
}

// Failures of one exposure: the module's final event tells why.
TEST_F(AcqExposure, FailuresEndTheExposureWithTheirText) {
  struct Case {
    const char* what;
    int simError;         // armed test error, 0 none
    bool missingDir;      // the data directory is gone
    const char* text;     // start of the failure text
    unsigned ioError;
    rlim_t fileLimit;     // largest file the process may write, 0 no limit
  };
  const Case cases[] = {
      {"store test error", 1025, false, "test error - failed to store data", 0, 0},
      {"data i/o test error", 1024, false, "test error - data i/o failed", 1, 0},
      {"post-processing test error", 1026, false, "post processing error - test error", 0, 0},
      {"file cannot be created", 0, true, "cannot create file zyn_DIT_1.fits - ", 0, 0},
      // The header would fit, the pixels do not: the file cannot be written whole.
      {"file cannot be written whole", 0, false, "failed to write ", 0, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AcqExposureTempDir dir;
    ExposePlan plan;
    plan.nx = 64;
    plan.ny = 32;  // 4096 bytes of pixels after a one-block header
    plan.frames = 2;
    plan.dataDir = c.missingDir ? dir.path + "/gone" : dir.path;
    ExposeRig rig(plan);
    ASSERT_EQ(rig.Launch(), "");
    if (c.simError != 0) rig.Acq().SimError(c.simError);
    AcqExposureFileSizeLimit limit(c.fileLimit);
    const ExposeResult r = rig.Expose();
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.Final(), ZYNDCS_EXP_FAILED);
    const zyndcs_expevt_t& last = r.events.back();
    EXPECT_EQ(last.text.rfind(c.text, 0), 0u) << last.text;
    EXPECT_EQ(last.ioError, c.ioError);
    // No file was announced, and none is left behind (a half-written one is removed).
    EXPECT_TRUE(r.Files().empty());
    if (!c.missingDir) {
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
    }
  }
}

}  // namespace

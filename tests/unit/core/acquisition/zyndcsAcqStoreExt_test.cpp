// Multi-extension FITS files: the file name, the extension cards of the
// cases that matter (16-bit data and padding, the unsigned conversion,
// frames kept by the process, the extension name, the integration time,
// the start clamp, the x gap of a split), the completion room at its
// boundary, the cut of a failed extension, the shared file of several
// modules, a module's own file that stays empty, the first cards rewritten
// after the origin changed, a close that fails, a file no longer at its
// name at the close (neither announced, listed nor removed by its name), a
// file of kept frames the exposure's list cannot take (removed, with the
// frames of every module that described some in it, a queue dump's by its
// own frames), and one exposure end to end through the receiver of a real
// zynppSim.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zyndcsAcqExposeKit.h"
#include "zynbFsizeLimit.h"

namespace {

namespace fs = std::filesystem;
using zyndcs_exposekit::FitsReader;

// The proxy with its multi-extension steps in reach.
class ExtACQ : public zyndcsACQ {
 public:
  using zyndcsACQ::ExtFitsClear_;
  using zyndcsACQ::ExtFitsClose_;
  using zyndcsACQ::ExtFitsUpdate_;
  using zyndcsACQ::StoreFitsExt_;
  // The open at an exposure's start, which takes the record's settings for
  // the exposure first, as StartExposure does.
  int ExtFitsOpen_() {
    TakeExpSettings();
    return zyndcsACQ::ExtFitsOpen_();
  }
};

// Completion cards of a given count, as the server's merger hook adds them.
class CompletingService : public zyndcsACQ_SERVICE {
 public:
  int cards = 0;
  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  int ParamLookup(const char*, std::string&, int) override { return 0; }
  int FrameHandler(void*, zyndcs_finfo_t*, std::string&) override { return 0; }
  int FitsMerger(zynbFITS* hdr, std::string&) override {
    for (int i = 0; i < cards; ++i) hdr->Add("DET.DONE" + std::to_string(i), i, "completion");
    return 0;
  }
  void AcqError(const char*, int, void*) override {}
};

bool ExtFitsVerifies(const std::string& path, std::string* report) {
  if (!fs::exists("/usr/bin/fitsverify")) return true;
  std::FILE* pipe = ::popen(("/usr/bin/fitsverify '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int rc = ::pclose(pipe);
  if (report != nullptr) *report = out;
  return rc == 0 && out.find("0 warning(s) and 0 error(s)") != std::string::npos;
}

// The names of the events waiting on the record's channel (status 0 only).
std::vector<std::string> NewFileEvents(zyndcsEXP& record) {
  std::vector<std::string> names;
  for (;;) {
    pollfd p{record.readFd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return names;
    zyndcs_expevt_t ev;
    if (record.RecvEvt(&ev) != 0) return names;
    if (ev.status == 0 && !ev.text.empty()) names.push_back(ev.text);
  }
}

class ExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zynext_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < zyndcs_detcfg_t::kMaxChip; ++i) cfg.chip[static_cast<size_t>(i)].index = i;
    record.dataDir = dir.string();
    record.fileName = "zyn";
    record.format = 3;
    record.naming = 1;
    record.singleFile = 0;
    record.expId = "77";
    for (size_t i = 0; i < acqs.size(); ++i) Prepare(acqs[i], static_cast<int>(i));
  }
  void TearDown() override {
    for (ExtACQ& a : acqs) a.Exposure(nullptr);
    fs::remove_all(dir);
  }
  void Prepare(ExtACQ& a, int instance) {
    a.VerboseLevel(0);
    a.Instance(instance);
    a.Exposure(&record);
    a.detCfg = &cfg;
    a.expValue = 10.0;
    a.firstChip = instance;
    a.workBuf.assign(16384, 0);
    a.ExpStartTime(timeval{1767225600, 500000});
  }

  // A frame of nx x ny big-endian 16-bit pixels whose value is its index.
  // It sizes `pixels`: called apart, before `pixels.data()` is taken (in
  // one argument list the order is the compiler's).
  zyndcs_finfo_t Frame(int nx, int ny, const char* name = "DIT", int counter = 0) {
    zyndcs_finfo_t fi;
    fi.name = name;
    fi.type = 1;
    fi.nx = nx;
    fi.ny = ny;
    fi.bitpix = 16;
    fi.bscale = 1.0;
    fi.chip = 0;
    fi.counter = counter;
    fi.startx = 1;
    fi.starty = 1;
    fi.utc = "2026-01-01T00:00:01.0000";
    pixels.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny) * 2);
    for (size_t i = 0; i < pixels.size() / 2; ++i) {
      pixels[2 * i] = static_cast<uint8_t>(i >> 8);
      pixels[2 * i + 1] = static_cast<uint8_t>(i & 0xFF);
    }
    return fi;
  }

  // Opens module 0's file, stores the frames, closes; the file read back.
  // `verify` false for files that no FITS reader accepts (BITPIX -16).
  FitsReader Write(const std::vector<std::pair<zyndcs_finfo_t, bool>>& frames, bool verify = true) {
    ExtACQ& a = acqs[0];
    EXPECT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
    const std::string name = a.extFileName;
    for (const auto& [fi, withData] : frames) {
      std::string out = "x";
      EXPECT_EQ(a.StoreFitsExt_(withData ? pixels.data() : nullptr, fi, out), 0) << a.ErrText();
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(a.ExtFitsClose_(0), 0) << a.ErrText();
    std::string report;
    if (verify) {
      EXPECT_TRUE(ExtFitsVerifies(name, &report)) << report;
    }
    return FitsReader(name);
  }

  fs::path dir;
  zyndcs_detcfg_t cfg;
  zyndcsEXP record;
  std::vector<uint8_t> pixels;
  std::array<ExtACQ, 3> acqs;
};

// ---------------------------------------------------------------- names

TEST(ExtFileName, SuffixBySchemeModulesAndChip) {
  struct Row {
    int naming, seqNo, singleFile, multiAcq, firstChip, chipShared, instance;
    const char* name;
  };
  const Row rows[] = {
      {2, 12, 1, 0, 0, 0, 0, "/d/zyn0012.fits"},        // sequence, one module
      {3, 12, 1, 1, 0, 0, 0, "/d/zyn0012.fits"},        // auto, shared by several
      {2, 12, 0, 1, 1, 0, 1, "/d/zyn0012_DET002.fits"},  // own file, second chip
      {2, 12, 0, 1, 0, 0, 0, "/d/zyn0012_DET001.fits"},
      {1, 12, 0, 1, -1, 0, 0, "/d/zyn_ACQ001.fits"},     // module without chips
      {1, 12, 0, 1, -1, 0, 2, "/d/zyn_ACQ003.fits"},
      {1, 12, 0, 0, 1, 0, 1, "/d/zyn.fits"},             // one module: no suffix
      {5, 12, 1, 0, 0, 0, 0, "/d/zyn.fits"},
      // Two modules on one chip: each file names its module too.
      {1, 12, 0, 1, 0, 1, 0, "/d/zyn_ACQ001_DET001.fits"},
      {2, 12, 0, 1, 0, 1, 1, "/d/zyn0012_ACQ002_DET001.fits"},
      {1, 12, 1, 1, 0, 1, 1, "/d/zyn.fits"},  // one shared file asked for
  };
  for (const Row& r : rows)
    EXPECT_EQ(zyndcsExtFileName("/d/zyn", r.naming, r.seqNo, r.singleFile, r.multiAcq, r.firstChip, r.chipShared,
                                r.instance),
              r.name);
}

// ---------------------------------------------------------------- cards

TEST_F(ExtTest, PrimaryHeaderIsDataLessAndTheFrameBecomesOneImageExtension) {
  const FitsReader f = Write({{Frame(100, 100), true}});
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.units.size(), 2u);
  const auto& prim = f.units[0].cards;
  EXPECT_EQ(f.units[0].order[0], "SIMPLE");
  EXPECT_EQ(prim.at("NAXIS"), "0");
  EXPECT_EQ(prim.at("EXTEND"), "T");
  EXPECT_EQ(prim.at("ORIGFILE"), "zyn.fits");
  EXPECT_EQ(prim.at("DATE-OBS"), "2026-01-01T00:00:00.5000");
  EXPECT_EQ(prim.at("EXPTIME"), "10.0000000");
  EXPECT_EQ(prim.at("DET.EXP.ID"), "77");
  const auto& ext = f.units[1];
  EXPECT_EQ(ext.order[0], "XTENSION");
  EXPECT_EQ(ext.cards.at("EXTNAME"), "CHIP0.DIT1");
  EXPECT_EQ(ext.cards.at("INHERIT"), "T");
  EXPECT_EQ(ext.cards.count("BSCALE"), 0u) << "plain signed pixels need no scaling cards";
  // 20000 data bytes and 160 padding bytes: 7 blocks.
  EXPECT_EQ(ext.dataBytes, 20000u);
  EXPECT_EQ(f.Size() - ext.dataOffset, 7u * 2880u);
  EXPECT_EQ(f.Pixel16(ext, 1234), 1234);
}

// The file of an earlier exposure (and a link where the next version would
// go) stay as they are: the new file takes the first free version and its
// ORIGFILE names it.
TEST_F(ExtTest, ATakenNameGivesTheNextFreeVersion) {
  std::ofstream(dir / "zyn.fits") << "older exposure";
  fs::create_symlink(dir / "elsewhere.txt", dir / "zyn.v2.fits");
  const FitsReader f = Write({{Frame(10, 10), true}});
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.units[0].cards.at("ORIGFILE"), "zyn.v3.fits");
  std::ifstream older(dir / "zyn.fits");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), std::istreambuf_iterator<char>()), "older exposure");
  EXPECT_TRUE(fs::is_symlink(dir / "zyn.v2.fits"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere.txt"));
  EXPECT_EQ(NewFileEvents(record), std::vector<std::string>{(dir / "zyn.v3.fits").string()});
}

TEST_F(ExtTest, ExtensionCardsOfTheEdgeCases) {
  zyndcs_finfo_t unsigned16 = Frame(8, 4);
  unsigned16.bitpix = -16;
  zyndcs_finfo_t local = Frame(8, 4);
  local.bitpix = -16;
  local.localName = "frame_0001";
  local.divisor = 4;
  zyndcs_finfo_t chip4 = Frame(8, 4, "DIT", 2);
  chip4.chip = 4;
  zyndcs_finfo_t half = Frame(8, 4, "DIT", 3);
  half.expFactor = 0.5;
  zyndcs_finfo_t zero = Frame(8, 4, "DIT", 4);
  zero.expFactor = 0.0;
  zyndcs_finfo_t early = Frame(8, 4, "DIT", 5);
  early.startx = 0;
  early.starty = -3;
  acqs[0].actualHost = "acqhost";
  acqs[0].procPath = "/local";
  const FitsReader f = Write({{unsigned16, true}, {chip4, true}, {half, true}, {zero, true}, {early, true}});
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.units.size(), 6u);
  const auto& cv = f.units[1].cards;
  EXPECT_EQ(cv.at("BITPIX"), "16");
  EXPECT_EQ(std::stod(cv.at("BZERO")), 32768.0);
  EXPECT_EQ(std::stod(cv.at("BSCALE")), 1.0);
  EXPECT_EQ(f.units[2].cards.at("EXTNAME"), "CHIP4.DIT3");
  EXPECT_EQ(f.units[3].cards.at("EXPTIME"), "5.0000000");
  EXPECT_EQ(f.units[4].cards.at("EXPTIME"), "10.0000000");
  EXPECT_EQ(f.units[5].cards.at("DET.FRAM.STRX"), "1");
  EXPECT_EQ(f.units[5].cards.at("DET.FRAM.STRY"), "1");

  // A frame the process keeps: described with its unsigned BITPIX as
  // received (no FITS reader takes that file), without a data unit.
  const FitsReader k = Write({{local, false}, {Frame(8, 4), true}}, false);
  ASSERT_EQ(k.units.size(), 3u) << k.error;
  const auto& lm = k.units[1];
  EXPECT_EQ(lm.cards.at("BITPIX"), "-16");
  EXPECT_EQ(lm.cards.count("BZERO"), 1u);
  EXPECT_EQ(lm.cards.at("NAXIS"), "3");
  EXPECT_EQ(lm.cards.at("NAXIS3"), "0");
  EXPECT_EQ(lm.cards.at("DET.FRAM.REF"), "frame_0001");
  EXPECT_EQ(lm.cards.at("DET.FRAM.HOST"), "acqhost");
  EXPECT_EQ(lm.cards.at("DET.FRAM.PATH"), "/local");
  EXPECT_EQ(lm.cards.at("DET.FRAM.SCAL"), "4");
  EXPECT_EQ(lm.dataBytes, 0u);
  EXPECT_EQ(k.units[2].dataOffset - lm.dataOffset, 2u * 2880u) << "no data unit after a kept frame";
  EXPECT_EQ(acqs[0].extNoData, 1);
}

// Counters past 2147483647 are read as unsigned: each extension's name,
// frame number and initial counter stay positive up to the last counter.
TEST_F(ExtTest, ExtensionsAtTheTopOfTheCounter) {
  struct Row {
    int32_t counter;
    int32_t counter0;
    const char* no;
    const char* initCnt;
  };
  const Row rows[] = {
      {6, 3, "7", "3"},
      {2147483647, 2147483647, "2147483648", "2147483647"},
      {-1, -2, "4294967296", "4294967294"},
  };
  std::vector<std::pair<zyndcs_finfo_t, bool>> frames;
  for (const Row& row : rows) {
    zyndcs_finfo_t fi = Frame(8, 4, "DIT", row.counter);
    fi.counter0 = row.counter0;
    frames.emplace_back(fi, true);
  }
  const FitsReader f = Write(frames);
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.units.size(), 1u + std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].no);
    const auto& cards = f.units[i + 1].cards;
    EXPECT_EQ(cards.at("EXTNAME"), std::string("CHIP0.DIT") + rows[i].no);
    EXPECT_EQ(cards.at("DET.FRAM.NO"), rows[i].no);
    EXPECT_EQ(cards.at("DET.FRAM.INITCNT"), rows[i].initCnt);
  }
}

TEST_F(ExtTest, TheLeftChipsXGapMovesTheRightChipsReferencePixel) {
  ExtACQ& a = acqs[0];
  a.splitX = 2;
  a.splitY = 1;
  a.winNx = 16;
  a.winNy = 4;
  std::vector<double> crpix;
  for (double gap : {0.0, 10.0}) {
    cfg.chip[0].xgap = gap;
    const FitsReader f = Write({{Frame(16, 4), true}});
    ASSERT_EQ(f.units.size(), 3u) << f.error;
    EXPECT_EQ(f.units[1].cards.at("NAXIS1"), "8");
    crpix.push_back(std::stod(f.units[2].cards.at("CRPIX1")));
  }
  EXPECT_DOUBLE_EQ(crpix[0] - crpix[1], 10.0);
}

// ---------------------------------------------------------------- completion and cut

TEST_F(ExtTest, CompletionRoomAtItsBoundary) {
  ExtACQ& a = acqs[0];
  CompletingService service;
  service.cards = 3;  // 240 bytes
  a.AttachServices(&service);
  struct Case {
    long long offset;
    bool fits;
  };
  for (const Case c : {Case{2560, true}, Case{2640, false}}) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    a.extOffset = c.offset;
    a.extRoom = 2880;
    const int rc = a.ExtFitsUpdate_(f);
    if (c.fits) {
      EXPECT_EQ(rc, 0) << a.ErrText();
      std::fseek(f, c.offset + 240, SEEK_SET);
      char end[4] = {};
      ASSERT_EQ(std::fread(end, 1, 3, f), 3u);
      EXPECT_STREQ(end, "END") << "the END card follows the completion";
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(a.ErrText(), "FITS header completion does not fit into reserved space");
    }
    std::fclose(f);
  }
  a.AttachServices(nullptr);
}

TEST_F(ExtTest, ACompletionTooLargeFailsTheCloseButTheFileIsValidAndAnnounced) {
  ExtACQ& a = acqs[0];
  CompletingService service;
  service.cards = 100;  // more than any reserved room
  a.AttachServices(&service);
  ASSERT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
  const std::string name = a.extFileName;
  std::string out;
  const zyndcs_finfo_t frame = Frame(8, 4);
  ASSERT_EQ(a.StoreFitsExt_(pixels.data(), frame, out), 0) << a.ErrText();
  EXPECT_NE(a.ExtFitsClose_(0), 0);
  EXPECT_EQ(a.ErrText(), "FITS header completion does not fit into reserved space");
  EXPECT_EQ(NewFileEvents(record), std::vector<std::string>{name});
  std::string report;
  EXPECT_TRUE(ExtFitsVerifies(name, &report)) << report;
  a.AttachServices(nullptr);
}

TEST_F(ExtTest, ClearCutsBackOrZeroFills) {
  const std::string path = (dir / "three.bin").string();
  std::FILE* f = std::fopen(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  const std::string blocks(3 * 2880, 'x');
  std::fwrite(blocks.data(), 1, blocks.size(), f);
  ExtACQ::ExtFitsClear_(nullptr, 10);
  ExtACQ::ExtFitsClear_(f, -1);
  std::fflush(f);
  EXPECT_EQ(fs::file_size(path), 3u * 2880u);
  ExtACQ::ExtFitsClear_(f, 2 * 2880);
  EXPECT_EQ(fs::file_size(path), 2u * 2880u);
  std::fclose(f);

  // A stream without a descriptor cannot shrink: its end is zeroed instead.
  std::vector<char> memory(3 * 2880, 'x');
  std::FILE* m = ::fmemopen(memory.data(), memory.size(), "r+");
  ASSERT_NE(m, nullptr);
  ExtACQ::ExtFitsClear_(m, 2 * 2880);
  std::fclose(m);
  EXPECT_EQ(memory[2 * 2880 - 1], 'x');
  EXPECT_EQ(std::count(memory.begin() + 2 * 2880, memory.end(), '\0'), 2880);
}

// ---------------------------------------------------------------- several modules

TEST_F(ExtTest, ThreeModulesShareOneFileClosedAndAnnouncedOnceInTurnOrder) {
  record.singleFile = 1;
  record.instLock = 1;
  record.ArmStoreTurns(0b111, false);
  for (ExtACQ& a : acqs) a.multiAcq = 1;
  for (ExtACQ& a : acqs) ASSERT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
  EXPECT_EQ(record.extUsers, 3);
  EXPECT_EQ(acqs[1].extFileName, "") << "later modules only join";
  const std::string name = record.extFileName;
  EXPECT_EQ(name, (dir / "zyn.fits").string()) << "the shared file has no module suffix";
  for (int round = 0; round < 2; ++round)
    for (ExtACQ& a : acqs) {
      zyndcs_finfo_t fi = Frame(8, 4, "DIT", round);
      fi.chip = a.Instance();
      std::string out;
      ASSERT_EQ(a.Store(pixels.data(), fi, out, 0), 0) << a.ErrText();
    }
  EXPECT_EQ(record.storeTurn->Value(), 1) << "the turn went round";
  EXPECT_EQ(acqs[0].ExtFitsClose_(0), 0);
  EXPECT_EQ(acqs[1].ExtFitsClose_(0), 0);
  EXPECT_TRUE(NewFileEvents(record).empty()) << "earlier modules only leave";
  EXPECT_EQ(acqs[2].ExtFitsClose_(0), 0) << acqs[2].ErrText();
  EXPECT_EQ(NewFileEvents(record), std::vector<std::string>{name});
  std::string report;
  EXPECT_TRUE(ExtFitsVerifies(name, &report)) << report;
  const FitsReader f(name);
  ASSERT_EQ(f.units.size(), 7u) << f.error;
  const char* order[] = {"CHIP0.DIT1", "CHIP1.DIT1", "CHIP2.DIT1", "CHIP0.DIT2", "CHIP1.DIT2", "CHIP2.DIT2"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(f.units[i + 1].cards.at("EXTNAME"), order[i]);
}

TEST_F(ExtTest, OwnFilesOfTwoModulesAModuleWithoutFramesLeavesNoFile) {
  for (ExtACQ& a : acqs) a.multiAcq = 1;
  ASSERT_EQ(acqs[0].ExtFitsOpen_(), 0) << acqs[0].ErrText();
  ASSERT_EQ(acqs[1].ExtFitsOpen_(), 0) << acqs[1].ErrText();
  const std::string first = acqs[0].extFileName;
  const std::string second = acqs[1].extFileName;
  EXPECT_EQ(first, (dir / "zyn_DET001.fits").string());
  EXPECT_EQ(second, (dir / "zyn_DET002.fits").string());
  std::string out;
  const zyndcs_finfo_t frame = Frame(8, 4);
  ASSERT_EQ(acqs[0].Store(pixels.data(), frame, out, 0), 0) << acqs[0].ErrText();
  EXPECT_EQ(acqs[1].ExtFitsClose_(0), 0);
  EXPECT_EQ(acqs[0].ExtFitsClose_(0), 0);
  EXPECT_FALSE(fs::exists(second)) << "the module received nothing";
  EXPECT_EQ(NewFileEvents(record), std::vector<std::string>{first});
  // A second close finds nothing more to announce.
  EXPECT_EQ(acqs[0].ExtFitsClose_(0), 0);
  EXPECT_TRUE(NewFileEvents(record).empty());
}

// ---------------------------------------------------------------- faults

TEST_F(ExtTest, FirstCardsRewrittenAtCloseAreThoseWrittenAtOpen) {
  ExtACQ& a = acqs[0];
  for (const char* later : {"", "A-MUCH-LONGER-ORIGIN"}) {
    for (const char* atOpen : {"OXU-MORVEDA", ""}) {
      record.origin = atOpen;
      ASSERT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
      const std::string name = a.extFileName;
      record.origin = later;  // set during the exposure
      a.expValue = 12.5;      // known only at the end
      std::string out;
      const zyndcs_finfo_t frame = Frame(8, 4);
      ASSERT_EQ(a.StoreFitsExt_(pixels.data(), frame, out), 0) << a.ErrText();
      ASSERT_EQ(a.ExtFitsClose_(0), 0) << a.ErrText();
      a.expValue = 10.0;
      std::string report;
      EXPECT_TRUE(ExtFitsVerifies(name, &report)) << report;
      const FitsReader f(name);
      ASSERT_EQ(f.units.size(), 2u) << f.error;
      const auto& order = f.units[0].order;
      for (const char* key : {"ORIGIN", "DATE", "EXPTIME", "ORIGFILE", "DET.EXP.ID"})
        EXPECT_LE(std::count(order.begin(), order.end(), key), 1) << key;
      EXPECT_EQ(std::count(order.begin(), order.end(), "ORIGIN"), *atOpen != '\0' ? 1 : 0);
      EXPECT_EQ(f.units[0].cards.at("EXPTIME"), "12.5000000");
      NewFileEvents(record);
    }
  }
}

TEST_F(ExtTest, TheTemporaryCopyLeavesThePrimaryHeaderAlone) {
  ExtACQ& a = acqs[0];
  record.tmpFile = 1;
  ASSERT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
  const std::string name = a.extFileName;
  std::string out;
  const zyndcs_finfo_t frame = Frame(8, 4);
  ASSERT_EQ(a.Store(pixels.data(), frame, out, 1), 0) << a.ErrText();
  ASSERT_EQ(a.Store(pixels.data(), frame, out, 0), 0) << a.ErrText();
  ASSERT_EQ(a.ExtFitsClose_(0), 0) << a.ErrText();
  std::string report;
  EXPECT_TRUE(ExtFitsVerifies(name, &report)) << report;
  const FitsReader f(name);
  ASSERT_EQ(f.units.size(), 2u) << f.error;
  EXPECT_EQ(f.units[0].cards.at("NAXIS"), "0");
}

TEST_F(ExtTest, ACloseThatCannotFlushFailsAndSaysWhy) {
  ExtACQ& a = acqs[0];
  ASSERT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
  std::string out;
  const zyndcs_finfo_t frame = Frame(8, 4);
  ASSERT_EQ(a.StoreFitsExt_(pixels.data(), frame, out), 0) << a.ErrText();
  // The rest of the file goes to a device that is always full.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  a.extStream.reset(full);
  EXPECT_NE(a.ExtFitsClose_(0), 0);
  EXPECT_NE(a.ErrText().find("failed to close file "), std::string::npos) << a.ErrText();
  EXPECT_NE(a.ErrText().find(std::strerror(ENOSPC)), std::string::npos) << a.ErrText();
  NewFileEvents(record);
}

// A file that is no longer at its name when it is closed (its folder moved
// or the file removed meanwhile): completed where it is, but no event and
// no line of the exposure's file list names it, and the close fails naming
// it. One that holds no extension was never to be announced; its name,
// which holds another file now, is not removed.
TEST_F(ExtTest, AFileNoLongerAtItsNameIsNeitherAnnouncedListedNorRemoved) {
  enum class Lose { kFolderMoved, kFileRemoved, kFileReplaced };
  struct Case {
    const char* what;
    Lose lose;
    bool shared;     // two modules write one file
    bool extension;  // a data-less extension went in (it asks for list lines)
  };
  const Case cases[] = {
      {"own file, folder moved", Lose::kFolderMoved, false, true},
      {"shared file, file removed", Lose::kFileRemoved, true, true},
      {"own file without extension, file replaced", Lose::kFileReplaced, false, false},
  };
  const fs::path data = dir / "data";
  const fs::path night = data / "night";
  const fs::path moved = data / "night.moved";
  const fs::path listPath = dir / "exposure.lst";
  record.dataDir = data.string();
  record.fileName = "night/zyn";
  const std::string other = "not the exposure's file";
  const auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directories(night);
    record.singleFile = c.shared ? 1 : 0;
    record.extFrames = 0;
    record.listFile.reset(std::fopen(listPath.c_str(), "w"));
    const size_t modules = c.shared ? 2 : 1;
    for (size_t m = 0; m < modules; ++m) {
      acqs[m].extNoData = 0;
      ASSERT_EQ(acqs[m].ExtFitsOpen_(), 0) << acqs[m].ErrText();
    }
    const std::string name = (night / "zyn.fits").string();
    ASSERT_TRUE(fs::exists(name));
    if (c.extension) {
      zyndcs_finfo_t kept = Frame(8, 4);
      kept.localName = "frame_0001";
      std::string out;
      ASSERT_EQ(acqs[0].StoreFitsExt_(nullptr, kept, out), 0) << acqs[0].ErrText();
    }
    switch (c.lose) {
      case Lose::kFolderMoved: fs::rename(night, moved); break;
      case Lose::kFileRemoved: fs::remove(name); break;
      case Lose::kFileReplaced:
        std::ofstream(night / "other") << other;
        fs::rename(night / "other", name);
        break;
    }

    for (size_t m = 0; m + 1 < modules; ++m) EXPECT_EQ(acqs[m].ExtFitsClose_(0), 0) << "leaves the shared file";
    ExtACQ& last = acqs[modules - 1];
    if (c.extension) {
      EXPECT_EQ(last.ExtFitsClose_(0), -1);
      EXPECT_EQ(last.ErrText(), "failed to close file " + name + " - removed or moved away while it was written");
    } else {
      EXPECT_EQ(last.ExtFitsClose_(0), 0) << last.ErrText();
    }
    EXPECT_EQ(NewFileEvents(record), std::vector<std::string>{});
    record.listFile.reset();
    EXPECT_EQ(bytes(listPath), "") << "the file list names nothing";
    if (c.lose == Lose::kFolderMoved) {
      const FitsReader f((moved / "zyn.fits").string());
      ASSERT_EQ(f.units.size(), 2u) << f.error;
      EXPECT_EQ(f.units[1].cards.at("NAXIS3"), "0");
    }
    if (c.lose == Lose::kFileReplaced) {
      EXPECT_EQ(bytes(name), other);
    }
  }
  record.singleFile = 0;
}

// A file with extensions of frames the process keeps is the input of a
// merge, which completes it: it is announced once the exposure's list names
// it. One that the list cannot take - the exposure is over and its list
// closed (a frame the process could not keep failed the exposure before the
// file was closed), or the list lies on a full disk - is neither announced
// nor left behind, nor are the frames it describes; a write that fails
// fails the close. A file that two modules share describes the frames of
// both, each module's in its own folder: the module that closes it last
// removes them all. A queue dump is its own frames: a file at its key's
// counter 0, before its frames, is another's and stays.
TEST_F(ExtTest, AFileOfKeptFramesIsAnnouncedOnlyOnceTheListNamesIt) {
  enum class List { kOpen, kClosed, kFull };
  struct Case {
    const char* what;
    bool shared;        // two modules write one file; else one module its own
    List list;
    const char* error;  // "": the close succeeds
    bool stays;         // the file and the kept frames
  };
  const Case cases[] = {
      {"the list takes it", false, List::kOpen, "", true},
      {"the exposure is over, its list closed", false, List::kClosed, "", false},
      {"the list on a full disk", false, List::kFull, "failed to write exposure file list - No space left on device",
       false},
      {"shared, the list takes it", true, List::kOpen, "", true},
      {"shared, the exposure is over, its list closed", true, List::kClosed, "", false},
      {"shared, the list on a full disk", true, List::kFull,
       "failed to write exposure file list - No space left on device", false},
  };
  const fs::path listPath = dir / "zyn.lst";
  // Each module's process keeps its frames in a folder of its own; one for
  // all cases: a module reaches it once per exposure.
  std::vector<fs::path> folders;
  for (size_t m = 0; m < 2; ++m) {
    folders.push_back(dir / ("kept" + std::to_string(m + 1)));
    fs::create_directories(folders.back());
    acqs[m].procPath = folders.back().string();
    acqs[m].localHost = "srv";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.singleFile = c.shared ? 1 : 0;
    const size_t modules = c.shared ? 2 : 1;
    record.listClosed = 0;
    record.listFile.reset(std::fopen(c.list == List::kFull ? "/dev/full" : listPath.c_str(), "w"));
    ASSERT_TRUE(record.listFile);
    for (size_t m = 0; m < modules; ++m) ASSERT_EQ(acqs[m].ExtFitsOpen_(), 0) << acqs[m].ErrText();
    const std::string name = acqs[0].extFileName;
    std::vector<fs::path> frames;
    std::vector<fs::path> foreign;
    for (size_t m = 0; m < modules; ++m) {
      ExtACQ& a = acqs[m];
      const std::string pid = std::to_string(4711 + m);
      // Two frames kept one by one, and a dump of two from counter 5.
      for (int k = 0; k < 2; ++k) {
        zyndcs_finfo_t fi = Frame(8, 4, "DIT", k);
        fi.localName = pid + "_1_1_" + std::to_string(k) + "_0";
        frames.push_back(folders[m] / (fi.localName + ".frm"));
        std::ofstream(frames.back()) << "pixels";
        std::string out;
        ASSERT_EQ(a.StoreFitsExt_(nullptr, fi, out), 0) << a.ErrText();
      }
      zyndcs_finfo_t dump = Frame(8, 4, "DIT", 1);
      dump.localName = pid + "_1_1_*_2";
      dump.dumpFirst = 5;
      for (int k = 5; k < 7; ++k) {
        frames.push_back(folders[m] / (pid + "_1_1_" + std::to_string(k) + "_2.frm"));
        std::ofstream(frames.back()) << "pixels";
      }
      foreign.push_back(folders[m] / (pid + "_1_1_0_2.frm"));
      std::ofstream(foreign.back()) << "another's";
      std::string out;
      ASSERT_EQ(a.StoreFitsExt_(nullptr, dump, out), 0) << a.ErrText();
    }
    if (c.list == List::kClosed) {
      // As the main loop ends the exposure.
      record.listFile.reset();
      record.listClosed = 1;
    }
    for (size_t m = 0; m + 1 < modules; ++m) EXPECT_EQ(acqs[m].ExtFitsClose_(0), 0) << "leaves the shared file";
    ExtACQ& last = acqs[modules - 1];
    if (*c.error == '\0') {
      EXPECT_EQ(last.ExtFitsClose_(0), 0) << last.ErrText();
    } else {
      EXPECT_EQ(last.ExtFitsClose_(0), -1);
      EXPECT_EQ(last.ErrText(), c.error);
    }
    EXPECT_EQ(NewFileEvents(record), c.stays ? std::vector<std::string>{name} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(name), c.stays);
    for (const fs::path& frame : frames) EXPECT_EQ(fs::exists(frame), c.stays) << frame;
    for (const fs::path& file : foreign) EXPECT_TRUE(fs::exists(file)) << "another's file at a dump's key " << file;
    record.listFile.reset();
    if (c.list == List::kOpen) {
      std::ifstream in(listPath);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                "srv : " + name + "\n!\n");
    }
    for (const fs::path& folder : folders)
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    fs::remove(listPath);
    fs::remove(name);
  }
  record.listClosed = 0;
  record.singleFile = 0;
}

// A disk that fills up in the next extension's header or pixels: the text
// says what failed (a header names the file, as a single frame's does), the
// partial extension is cut off and the file stays valid, own or shared.
TEST_F(ExtTest, AFullDiskCutsThePartialExtensionAndKeepsAValidFile) {
  struct Case {
    const char* what;
    int shared;
    uintmax_t room;  // bytes allowed beyond the first extension
    bool header;     // the header write fails, else the pixels
  };
  const Case cases[] = {
      {"pixels", 0, 4 * 2880, false},
      {"header", 0, 1000, true},
      {"header of a shared file", 1, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.singleFile = c.shared;
    ExtACQ& a = acqs[0];
    ASSERT_EQ(a.ExtFitsOpen_(), 0) << a.ErrText();
    const std::string name = c.shared != 0 ? record.extFileName : a.extFileName;
    std::FILE* stream = c.shared != 0 ? record.extFile.get() : a.extStream.get();
    std::string out;
    const zyndcs_finfo_t frame = Frame(100, 100, "DIT", 0);
    ASSERT_EQ(a.StoreFitsExt_(pixels.data(), frame, out), 0) << a.ErrText();
    std::fflush(stream);
    const auto whole = fs::file_size(name);
    int rc = 0;
    {
      // Room for the next extension's header and a part of its pixels, or
      // for a part of its header.
      zynbFsizeLimit limit(whole + c.room);
      ASSERT_FALSE(::testing::Test::HasFailure()) << "no file-size limit in force";
      const zyndcs_finfo_t next = Frame(100, 100, "DIT", 1);
      rc = a.StoreFitsExt_(pixels.data(), next, out);
    }
    EXPECT_NE(rc, 0);
    const std::string expected =
        c.header ? "failed to write FITS-header to file " + fs::path(name).filename().string() + " - "
                 : std::string("failed to write to file - ");
    EXPECT_EQ(a.ErrText(), expected + std::strerror(EFBIG));
    EXPECT_FALSE(c.shared != 0 ? record.extFile : a.extStream) << "the file is closed after the failure";
    EXPECT_EQ(NewFileEvents(record), std::vector<std::string>{name});
    std::string report;
    EXPECT_TRUE(ExtFitsVerifies(name, &report)) << report;
    const FitsReader f(name);
    EXPECT_EQ(f.units.size(), 2u) << f.error;
    EXPECT_EQ(f.Size(), whole);
    // The close at the end of the transfer finds nothing left to do.
    EXPECT_EQ(a.ExtFitsClose_(0), 0);
    EXPECT_TRUE(NewFileEvents(record).empty());
    fs::remove(name);
  }
}

// ---------------------------------------------------------------- end to end

TEST(ExtExposure, OneFileWithAnExtensionPerFrameAnnouncedBeforeTheFinalStatus) {
  if (!fs::exists(zyndcs_exposekit::SimProgram())) GTEST_SKIP() << "zynppSim not built";
  char tmpl[] = "/tmp/zynextXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string data = tmpl;
  {
    zyndcs_exposekit::ExposePlan plan;
    plan.dataDir = data;
    plan.format = 3;
    plan.frames = 3;
    plan.nx = 32;
    plan.ny = 16;
    zyndcs_exposekit::ExposeRig rig(plan);
    ASSERT_EQ(rig.Launch(), "");
    rig.Record().singleFile = 1;
    const zyndcs_exposekit::ExposeResult r = rig.Expose();
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.Final(), static_cast<unsigned>(ZYNDCS_EXP_COMPLETED));
    const std::vector<std::string> files = r.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(r.events.back().status, 0u) << "the file comes before the final status";
    std::string report;
    EXPECT_TRUE(ExtFitsVerifies(files[0], &report)) << report;
    const FitsReader f(files[0]);
    ASSERT_EQ(f.units.size(), 4u) << f.error;
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(f.units[i].cards.at("EXTNAME"), "CHIP1.DIT" + std::to_string(i));
      EXPECT_EQ(f.units[i].cards.at("DET.FRAM.NO"), std::to_string(i));
    }
  }
  fs::remove_all(data);
}

TEST(ExtExposure, StoppingTheTransferOfAModuleWaitingForItsTurnDoesNotHang) {
  if (!fs::exists(zyndcs_exposekit::SimProgram())) GTEST_SKIP() << "zynppSim not built";
  char tmpl[] = "/tmp/zynextXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string data = tmpl;
  {
    zyndcs_exposekit::ExposePlan plan;
    plan.dataDir = data;
    plan.format = 3;
    plan.frames = 3;
    plan.nx = 32;
    plan.ny = 16;
    zyndcs_exposekit::ExposeRig rig(plan);
    ASSERT_EQ(rig.Launch(), "");
    zyndcsEXP& record = rig.Record();
    record.singleFile = 1;
    record.instLock = 1;
    record.ArmStoreTurns(0b11, false);
    record.storeTurn->Set(2);  // the other module's turn: this one waits with its first frame
    ASSERT_EQ(rig.Begin(), "");
    for (int i = 0; i < 30000 && rig.Acq().FramesProcessed() == 0; ++i) ::usleep(1000);
    ASSERT_GT(rig.Acq().FramesProcessed(), 0u);
    auto stop = std::async(std::launch::async, [&rig] { rig.Acq().StopExposure(); });
    const bool stopped = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!stopped) record.storeTurn->Set(0);  // let the test end
    stop.wait();
    EXPECT_TRUE(stopped) << "the receiver kept waiting for its turn";
    EXPECT_EQ(rig.Acq().Transferring(), 0);
  }
  fs::remove_all(data);
}

}  // namespace

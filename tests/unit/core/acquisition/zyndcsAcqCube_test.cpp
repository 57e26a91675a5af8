// Data cubes: the file names, the leading cards of the prototype and of the
// close in their variants, and whole cubes written through the proxy's cube
// steps without a process: planes, padding, the TIMESTAMPS table, the
// rewritten NAXIS3, a mismatched frame, continuation files under a lowered
// size limit, parallel against direct writing, a stored frame reaching the
// file (flush option, direct write), a disk that fills up in the fifth
// frame, a cube past a file size limit or on a full disk cut to the whole
// planes that fit (or removed when none does), frames kept by the process (".hdr" and its list, named only once
// whole, removed with its frames when the exposure's list cannot take it),
// and the "cube-ext" layout, whole and split by chip, also of a cube whose
// folder was swapped for a link before the close; a cube no longer at its
// name at the close (its folder removed or moved, the file removed or
// replaced) is neither announced nor listed, the close fails naming it, and
// nothing at its name is converted, renamed or removed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyndcsAcqExposeKit.h"
#include "zynbFitsCheck.h"
#include "zynbFsizeLimit.h"
#include "zynb/zynbStr.h"

namespace {

namespace fs = std::filesystem;
using zyndcs_exposekit::FitsReader;

class CubeACQ : public zyndcsACQ {
 public:
  using zyndcsACQ::CubeClose_;
  using zyndcsACQ::CubeHeader_;
  using zyndcsACQ::StoreFitsCube_;
  // The steps of an exposure's start, which take the record's settings for
  // the exposure first, as StartExposure does.
  int CubeStart_(int setupId) {
    TakeExpSettings();
    return zyndcsACQ::CubeStart_(setupId);
  }
  void CubeSettings_(zyndcsCUBE& cube) {
    TakeExpSettings();
    zyndcsACQ::CubeSettings_(cube);
  }
};

// The keywords of the cards in a header object, dotted for HIERARCH cards.
std::vector<std::string> CubeKeys(const zynbFITS& hdr) {
  std::vector<std::string> keys;
  for (size_t at = 0; at + 80 <= hdr.CardsLength(); at += 80) {
    const std::string card(hdr.Header() + at, 80);
    std::string key;
    if (card.compare(0, 9, "HIERARCH ") == 0) {
      key = card.substr(9, card.find('=') - 9);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      for (char& c : key)
        if (c == ' ') c = '.';
    } else {
      key = card.substr(0, 8);
      while (!key.empty() && key.back() == ' ') key.pop_back();
    }
    keys.push_back(key);
  }
  return keys;
}

// The value text of card `key` (columns 11 on, up to the comment).
std::string CubeValue(const zynbFITS& hdr, const std::string& key) {
  const std::vector<std::string> keys = CubeKeys(hdr);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != key) continue;
    const std::string card(hdr.Header() + i * 80, 80);
    std::string v = card.substr(card.find('=') + 1);
    const size_t slash = v.find(" /");
    if (slash != std::string::npos) v.resize(slash);
    v.erase(0, v.find_first_not_of(' '));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  return "<none>";
}

// The names of the new-file events waiting in the record's channel.
std::vector<std::string> CubeNewFiles(zyndcsEXP& record) {
  std::vector<std::string> names;
  for (;;) {
    pollfd p{record.readFd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return names;
    zyndcs_expevt_t ev;
    if (record.RecvEvt(&ev) != 0) return names;
    if (ev.status == 0 && !ev.text.empty()) names.push_back(ev.text);
  }
}

bool CubeFitsVerifies(const std::string& path, std::string* report) {
  if (!fs::exists("/usr/bin/fitsverify")) return true;
  std::FILE* pipe = ::popen(("/usr/bin/fitsverify '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) *report += buf;
  const int rc = ::pclose(pipe);
  return rc == 0 && report->find("0 warning(s) and 0 error(s)") != std::string::npos;
}

// The rows of a TIMESTAMPS unit: (slice, counter, stamp).
struct CubeRow {
  int32_t slice;
  int32_t counter;
  double stamp;
};
std::vector<CubeRow> CubeRows(const std::string& path, const FitsReader::Unit& u) {
  std::ifstream in(path, std::ios::binary);
  std::vector<CubeRow> rows;
  std::vector<unsigned char> b(u.dataBytes);
  in.seekg(static_cast<std::streamoff>(u.dataOffset));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  for (size_t at = 0; at + 16 <= b.size(); at += 16) {
    auto be32 = [&](size_t o) {
      return static_cast<int32_t>((uint32_t{b[o]} << 24) | (uint32_t{b[o + 1]} << 16) | (uint32_t{b[o + 2]} << 8) |
                                  uint32_t{b[o + 3]});
    };
    uint64_t bits = 0;
    for (size_t k = 0; k < 8; ++k) bits = (bits << 8) | b[at + 8 + k];
    double stamp = 0;
    std::memcpy(&stamp, &bits, sizeof stamp);
    rows.push_back({be32(at), be32(at + 4), stamp});
  }
  return rows;
}

// ---------------------------------------------------------------- names

TEST(CubeName, StemTypeAndExtension) {
  struct Case {
    int naming;
    int multiAcq;
    int firstChip;
    bool chipShared;
    uint32_t type;
    int stored;
    bool hdr;
    const char* want;
  };
  const Case cases[] = {
      {2, 1, 0, false, 1, 2, false, "/data/zyn0007_DET001_DIT.fits"},
      {3, 1, 0, false, 1, 2, false, "/data/zyn0007_DET001_DIT.fits"},
      {1, 1, 0, false, 1, 2, false, "/data/zyn_DET001_DIT.fits"},
      {2, 1, -1, false, 1, 2, false, "/data/zyn0007_ACQ003_DIT.fits"},
      {2, 0, 0, false, 1, 2, false, "/data/zyn0007_DIT.fits"},
      {2, 0, 0, false, 1, 1, false, "/data/zyn0007.fits"},  // the only stored type
      {2, 0, 0, false, 4, 2, false, "/data/zyn0007.fits"},  // type bit 4
      {2, 0, 0, false, 1, 2, true, "/data/zyn0007_DIT.hdr"},
      // Another module reads the same chip: the module's number keeps the cubes apart.
      {1, 1, 0, true, 1, 1, false, "/data/zyn_ACQ003_DET001.fits"},
      {2, 1, 1, true, 1, 2, false, "/data/zyn0007_ACQ003_DET002_DIT.fits"},
  };
  for (const Case& c : cases) {
    zyndcs_cubename_t n;
    n.path = "/data/zyn";
    n.naming = c.naming;
    n.seqNo = 7;
    n.multiAcq = c.multiAcq;
    n.firstChip = c.firstChip;
    n.chipShared = c.chipShared;
    n.instance = 2;
    n.type = c.type;
    n.storedTypes = c.stored;
    n.name = "DIT";
    n.headerOnly = c.hdr;
    EXPECT_EQ(zyndcsCubeFileName(n), c.want);
  }
}

// ---------------------------------------------------------------- cards

TEST(CubeCards, VariantsOfTheLeadingCards) {
  struct Case {
    const char* what;
    const char* profile;
    const char* origin;
    int timestamps;
    int format;
    int cards;
    int rewritten;
  };
  // An origin longer than a card: LONGSTRN and two ORIGIN cards, all
  // rewritten; ending in '&', two more CONTINUE cards that the rewrite
  // covers too.
  static const std::string kLongOrigin(75, 'o');
  static const std::string kAmpersandOrigin = std::string(74, 'o') + "&";
  const Case cases[] = {
      {"KWO, no origin, no table, one chip", "KWO", "", 0, 2, 46, 45},
      {"QOR, origin, table", "QOR", "OXU", 1, 2, 49, 48},
      {"cube-ext never has EXTEND", "QOR", "OXU", 1, 5, 48, 47},
      {"KWO, long origin", "KWO", kLongOrigin.c_str(), 0, 2, 49, 48},
      {"KWO, long origin ending in &", "KWO", kAmpersandOrigin.c_str(), 0, 2, 51, 50},
  };
  for (const Case& c : cases) {
    CubeACQ acq;
    acq.VerboseLevel(0);
    acq.Profile(c.profile);
    acq.ownExp.origin = c.origin;
    acq.ownExp.format = c.format;
    acq.ownExp.expId = "123";
    acq.cubeSetting = c.timestamps;
    zyndcsCUBE cube;
    acq.CubeSettings_(cube);
    zynbFITS hdr(4);
    ASSERT_EQ(acq.CubeHeader_(&hdr, &cube), 0) << acq.ErrText();
    const std::vector<std::string> keys = CubeKeys(hdr);
    ASSERT_EQ(static_cast<int>(keys.size()), c.cards) << c.what;
    EXPECT_EQ(zyndcsCubeRewriteCards(cube), c.rewritten) << c.what;
    EXPECT_EQ(keys.front(), "SIMPLE");
    EXPECT_EQ(keys.back(), "DET.EXP.ID");
    EXPECT_EQ(keys[static_cast<size_t>(c.rewritten) - 1], "DET.FRAM.MTS") << c.what << ": the rewrite ends there";
    const std::string id = CubeValue(hdr, "DET.EXP.ID");
    if (std::string(c.profile) == "QOR") {
      EXPECT_EQ(id.rfind("'123", 0), 0u) << c.what << ": a text under QOR, " << id;
    } else {
      EXPECT_EQ(id, "123") << c.what << ": an integer elsewhere";
    }
    EXPECT_EQ(CubeValue(hdr, "EXTEND") != "<none>", c.timestamps != 0 && c.format != 5) << c.what;
  }
}

TEST(CubeCards, ValuesFromTheCube) {
  struct Case {
    double expfactor;
    int startx;
    double bscale;
    const char* exptime;
    const char* crpix1;
    const char* bscaleText;
  };
  const Case cases[] = {
      {2.0, 1, 1.0, "3.0000000", "0.5", "1.0"},
      {0.0, 101, 0.25, "1.5000000", "-99.5", "0.25"},
      {1.0, 1, 0.5, "1.5000000", "0.5", "0.5"},
  };
  for (const Case& c : cases) {
    CubeACQ acq;
    acq.VerboseLevel(0);
    acq.expValue = 1.5;
    zyndcsCUBE cube;
    cube.expfactor = c.expfactor;
    cube.startx = c.startx;
    cube.bscale = c.bscale;
    cube.filename = "/data/zyn0001_DIT.fits";
    zynbFITS hdr(4);
    ASSERT_EQ(acq.CubeHeader_(&hdr, &cube), 0) << acq.ErrText();
    EXPECT_EQ(CubeValue(hdr, "EXPTIME"), c.exptime);
    EXPECT_EQ(CubeValue(hdr, "CRPIX1"), c.crpix1);
    EXPECT_DOUBLE_EQ(std::stod(CubeValue(hdr, "BSCALE")), c.bscale) << "every digit of the scale";
    EXPECT_EQ(CubeValue(hdr, "ORIGFILE"), "'zyn0001_DIT.fits'");
  }
  // Two chips in x: the split cards follow DET.EXP.ID.
  CubeACQ acq;
  acq.splitX = 2;
  zyndcsCUBE cube;
  zynbFITS hdr(4);
  ASSERT_EQ(acq.CubeHeader_(&hdr, &cube), 0);
  const std::vector<std::string> keys = CubeKeys(hdr);
  ASSERT_EQ(keys.size(), 48u);
  EXPECT_EQ(keys[46], "DET.ACQ.SPLITX");
  EXPECT_EQ(keys[47], "DET.ACQ.SPLITY");
}

// ---------------------------------------------------------------- whole cubes

class CubeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zyncube_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    acq.VerboseLevel(0);
    acq.Exposure(&record);
    record.dataDir = dir.string();
    record.fileName = "zyn";
    record.format = 2;
    record.naming = 1;
    record.expId = "5";
    acq.expValue = 2.0;
    acq.cubeSetting = 1;
    acq.expMode = 1;
    acq.ExpStartTime(timeval{1767225600, 0});
    def().name = "DIT";
    def().enabled = 1;
    def().gen = 1;
    def().store = 1;
  }
  void TearDown() override {
    acq.Exposure(nullptr);
    fs::remove_all(dir);
  }
  zyndcs_framedef_t& def() { return acq.frameDef[0]; }
  std::string File(const std::string& name) const { return (dir / name).string(); }

  // Frame `k` of nx x ny big-endian 16-bit pixels, value (k * 1000 + i).
  // It sizes `pixels`: called apart, before `pixels.data()` is taken (in
  // one argument list the order is the compiler's).
  zyndcs_finfo_t Frame(int k, int nx = 100, int ny = 100) {
    zyndcs_finfo_t fi;
    fi.name = "DIT";
    fi.type = 1;
    fi.nx = nx;
    fi.ny = ny;
    fi.bitpix = 16;
    fi.counter = 10 + k;
    fi.counter0 = 10;
    fi.timeStamp = 0.5 + 0.25 * k;
    fi.cube = &def().cube;
    def().cube.framecnt = fi.counter;
    def().cube.initcnt = fi.counter0;
    pixels.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny) * 2);
    for (size_t i = 0; i < pixels.size() / 2; ++i) {
      const auto v = static_cast<uint16_t>(k * 1000 + static_cast<int>(i % 1000));
      pixels[2 * i] = static_cast<uint8_t>(v >> 8);
      pixels[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    return fi;
  }

  // Starts, stores `n` frames (all must go in) and closes.
  void WriteCube(int n, int nx = 100, int ny = 100) {
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    for (int k = 0; k < n; ++k) {
      const zyndcs_finfo_t fi = Frame(k, nx, ny);
      std::string out = "x";
      ASSERT_EQ(acq.StoreFitsCube_(pixels.data(), fi, out), 0) << acq.ErrText();
      EXPECT_EQ(out, "");
    }
    ASSERT_EQ(acq.CubeClose_(&def().cube, nullptr), 0) << acq.ErrText();
  }

  // A finished cube file: valid FITS, `planes` planes and as many rows,
  // counters from `first`, DET.FRAM.MTS the first plane's stamp.
  void CheckCube(const std::string& path, int planes, int first) {
    SCOPED_TRACE(path);
    std::string report;
    EXPECT_TRUE(CubeFitsVerifies(path, &report)) << report;
    FitsReader r(path);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.units.size(), 2u);
    EXPECT_EQ(r.units[0].cards.at("NAXIS3"), std::to_string(planes));
    EXPECT_DOUBLE_EQ(std::stod(r.units[0].cards.at("DET.FRAM.MTS")), 0.5 + 0.25 * first);
    EXPECT_EQ(r.units[1].cards.at("EXTNAME"), "TIMESTAMPS");
    const std::vector<CubeRow> rows = CubeRows(path, r.units[1]);
    ASSERT_EQ(static_cast<int>(rows.size()), planes) << "one row per plane";
    for (int i = 0; i < planes; ++i) {
      EXPECT_EQ(rows[static_cast<size_t>(i)].slice, i);
      EXPECT_EQ(rows[static_cast<size_t>(i)].counter, 10 + first + i);
      EXPECT_DOUBLE_EQ(rows[static_cast<size_t>(i)].stamp, 0.5 + 0.25 * (first + i));
    }
    for (int i = 0; i < planes; ++i) {
      EXPECT_EQ(r.Pixel16(r.units[0], static_cast<size_t>(i) * 10000 + 7), (first + i) * 1000 + 7) << "plane " << i;
    }
  }

  fs::path dir;
  zyndcsEXP record;
  CubeACQ acq;
  std::vector<uint8_t> pixels;
};

TEST_F(CubeTest, ThreePlanesPaddingTableAndTheAnnouncement) {
  WriteCube(3);
  const std::string path = File("zyn.fits");
  EXPECT_EQ(def().cube.filename, path);
  CheckCube(path, 3, 0);
  FitsReader r(path);
  const size_t header = r.units[0].dataOffset;
  EXPECT_EQ(r.units[1].dataOffset - header, 60480u + 2 * 2880u) << "60000 data bytes, 480 padding, table header";
  EXPECT_EQ(r.units[0].cards.at("DET.FRAM.NO"), "13") << "the last frame's number";
  EXPECT_EQ(r.units[0].cards.at("DET.FRAM.INITCNT"), "10");
  EXPECT_EQ(r.units[0].cards.at("EXTEND"), "T");
  zyndcs_expevt_t ev;
  ASSERT_EQ(record.RecvEvt(&ev), 0);
  EXPECT_EQ(ev.type, 1u);
  EXPECT_EQ(ev.text, path);
}

// The origin fixed at the file's opening is written whole over its cards,
// and the close rewrites the leading cards in place around them.
TEST_F(CubeTest, ALongOriginStaysWholeThroughTheRewrite) {
  const std::string origin = std::string(40, 'o') + "'s " + std::string(40, 'x');
  record.origin = origin;
  WriteCube(3);
  const std::string path = File("zyn.fits");
  CheckCube(path, 3, 0);
  FitsReader r(path);
  EXPECT_EQ(r.units[0].cards.at("DET.FRAM.NO"), "13");
#ifdef ZYN_HAVE_CFITSIO
  zynbCfitsFile fits(path);
  ASSERT_TRUE(fits.Ok());
  EXPECT_EQ(fits.LongText("ORIGIN"), origin);
  EXPECT_EQ(fits.Int("NAXIS3"), 3);
#endif
}

// The cube names its last frame and the initial counter as unsigned
// counts: past 2147483647 neither turns negative, and the last counter
// still has its frame number.
TEST_F(CubeTest, FrameNumberAndInitialCounterAtTheTopOfTheCounter) {
  struct Case {
    int32_t last;
    int32_t initial;
    const char* no;
    const char* initCnt;
  };
  const Case cases[] = {
      {2147483646, 2147483600, "2147483647", "2147483600"},
      {2147483647, 2147483647, "2147483648", "2147483647"},
      {-1, -2, "4294967296", "4294967294"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no);
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    for (int k = 0; k < 2; ++k) {
      zyndcs_finfo_t fi = Frame(k);
      fi.counter = static_cast<int32_t>(static_cast<uint32_t>(c.last) - 1U + static_cast<uint32_t>(k));
      fi.counter0 = c.initial;
      def().cube.framecnt = fi.counter;
      def().cube.initcnt = fi.counter0;
      std::string out;
      ASSERT_EQ(acq.StoreFitsCube_(pixels.data(), fi, out), 0) << acq.ErrText();
    }
    ASSERT_EQ(acq.CubeClose_(&def().cube, nullptr), 0) << acq.ErrText();
    const std::string path = File("zyn.fits");
    std::string report;
    EXPECT_TRUE(CubeFitsVerifies(path, &report)) << report;
    const FitsReader r(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.units[0].cards.at("NAXIS3"), "2");
    EXPECT_EQ(r.units[0].cards.at("DET.FRAM.NO"), c.no);
    EXPECT_EQ(r.units[0].cards.at("DET.FRAM.INITCNT"), c.initCnt);
    fs::remove(path);  // the next case's cube takes the name again
  }
}

TEST_F(CubeTest, AStoredTypeThatGotNoFrameLeavesNoFile) {
  WriteCube(0);
  EXPECT_FALSE(fs::exists(File("zyn.fits")));
  EXPECT_TRUE(fs::is_empty(dir)) << "neither the cube nor a temporary file stays";
}

TEST_F(CubeTest, AMismatchedFrameClosesTheCubeWithThePlanesItHolds) {
  struct Case {
    const char* what;
    int nx;
    int ny;
    int bitpix;
    double factor;
    const char* text;
  };
  const Case cases[] = {
      {"size x", 50, 100, 16, 1.0, "data cube <DIT> dimension mismatch in axis 1"},
      {"size y", 100, 50, 16, 1.0, "data cube <DIT> dimension mismatch in axis 2"},
      {"BITPIX", 100, 100, 32, 1.0, "data cube <DIT> type mismatch"},
      {"factor", 100, 100, 16, 2.0, "data cube <DIT> exposure time factor mismatch"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    zyndcs_finfo_t fi = Frame(0);
    std::string out;
    ASSERT_EQ(acq.StoreFitsCube_(pixels.data(), fi, out), 0) << acq.ErrText();
    fi = Frame(1, c.nx, c.ny);
    fi.bitpix = c.bitpix;
    fi.expFactor = c.factor;
    pixels.resize(pixels.size() * 2);
    EXPECT_EQ(acq.StoreFitsCube_(pixels.data(), fi, out), -1) << c.what;
    EXPECT_EQ(acq.ErrText(), c.text) << c.what;
    EXPECT_FALSE(def().cube.IsOpen()) << c.what;
    CheckCube(File("zyn.fits"), 1, 0);  // the refused frame has no row either
    const zyndcs_finfo_t frame = Frame(2);
    EXPECT_EQ(acq.StoreFitsCube_(pixels.data(), frame, out), 0) << "later frames are skipped";
  }
}

TEST_F(CubeTest, ContinuationFilesUnderALoweredLimit) {
  // Room for the header and two planes of 20000 bytes.
  acq.cubeMaxBytes = 2 * 2880 + 2 * 20000;
  WriteCube(5);
  EXPECT_FALSE(fs::exists(File("zyn.fits")));
  CheckCube(File("zyn_1.fits"), 2, 0);
  CheckCube(File("zyn_2.fits"), 2, 2);
  CheckCube(File("zyn_3.fits"), 1, 4);
  EXPECT_EQ(def().cube.filename, File("zyn_3.fits"));

  // The large-file option keeps one file.
  fs::remove_all(dir);
  fs::create_directories(dir);
  acq.cubeCfg = 1;
  def().cube.part = 0;
  WriteCube(5);
  CheckCube(File("zyn.fits"), 5, 0);
}

// Files of an earlier exposure at the names a growing cube wants - the
// "_1" that its first file is renamed to when it is full, the next
// continuation - and a link at a version: each stays as it was, and each
// file of this cube takes the next free version.
TEST_F(CubeTest, TakenNamesGiveVersionsAlsoForContinuations) {
  for (const char* older : {"zyn_1.fits", "zyn_2.fits"}) std::ofstream(File(older)) << older;
  fs::create_symlink(File("elsewhere.txt"), File("zyn_1.v2.fits"));
  acq.cubeMaxBytes = 2 * 2880 + 2 * 20000;
  WriteCube(5);
  CheckCube(File("zyn_1.v3.fits"), 2, 0);
  CheckCube(File("zyn_2.v2.fits"), 2, 2);
  CheckCube(File("zyn_3.fits"), 1, 4);
  EXPECT_EQ(def().cube.filename, File("zyn_3.fits"));
  for (const char* older : {"zyn_1.fits", "zyn_2.fits"}) {
    std::ifstream in(File(older));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), older);
  }
  EXPECT_TRUE(fs::is_symlink(File("zyn_1.v2.fits")));
  EXPECT_FALSE(fs::exists(File("elsewhere.txt")));

  // The cube's own name taken: the version carries into its continuations.
  fs::remove_all(dir);
  fs::create_directories(dir);
  def().cube.part = 0;
  std::ofstream(File("zyn.fits")) << "older";
  WriteCube(5);
  CheckCube(File("zyn.v2_1.fits"), 2, 0);
  CheckCube(File("zyn.v2_2.fits"), 2, 2);
  CheckCube(File("zyn.v2_3.fits"), 1, 4);
  EXPECT_EQ(fs::file_size(File("zyn.fits")), 5u);
}

TEST_F(CubeTest, ParallelWritingGivesTheBytesOfDirectWriting) {
  auto dateless = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at + 80 <= 2880 * 2; at += 80) {
      const std::string key = bytes.substr(at, 24);
      if (key.rfind("DATE    ", 0) == 0 || key.rfind("HIERARCH DET FRAM UTC", 0) == 0)
        bytes.replace(at, 80, 80, ' ');
    }
    return bytes;
  };
  acq.streamMode = -4;
  WriteCube(4);
  const std::string direct = dateless(File("zyn.fits"));
  fs::rename(File("zyn.fits"), File("direct.fits"));
  for (const long size : {20000L + 2880L, 7000L}) {  // one chunk per frame, and several
    acq.streamMode = -3;
    acq.streamSize = size;
    WriteCube(4);
    EXPECT_EQ(dateless(File("zyn.fits")), direct) << size;
    CheckCube(File("zyn.fits"), 4, 0);
  }
}

TEST_F(CubeTest, ADiskThatFillsUpInTheFifthFrameKeepsFourPlanes) {
  struct Case {
    const char* what;
    int mode;
    long long queueBytes;
    int failedAt;  // the store that reports the failure; -1: any, or the close
  };
  const Case cases[] = {
      // Direct writing knows at once.
      {"direct", -4, 0, 4},
      // A writer with one buffer tells with the next hand-over.
      {"parallel, one buffer", -3, 0, 5},
      // A writer with a deep queue tells when the receiver next looks: at
      // a later store, or at the close.
      {"parallel, deep queue", -3, zyndcsACQ::kStreamQueueBytes, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acq.streamMode = c.mode;
    acq.streamSize = 20000 + 2880;
    acq.streamQueueBytes = c.queueBytes;
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    const size_t header = acq.cubeProtoHdr.Length();
    int failedAt = -1;
    {
      // Room for the fifth frame's first half only.
      zynbFsizeLimit limit(header + 4 * 20000 + 10000);
      for (int k = 0; k < 7 && failedAt < 0; ++k) {
        std::string out;
        const zyndcs_finfo_t fi = Frame(k);
        if (acq.StoreFitsCube_(pixels.data(), fi, out) != 0) failedAt = k;
      }
      if (failedAt < 0) {
        EXPECT_NE(acq.CubeClose_(&def().cube, nullptr), 0) << "the failure is reported";
      }
    }
    EXPECT_NE(std::string(acq.ErrText()).find("File too large"), std::string::npos) << acq.ErrText();
    if (c.failedAt >= 0) {
      EXPECT_EQ(failedAt, c.failedAt);
    }
    if (failedAt >= 0) {
      EXPECT_GE(failedAt, 4);
    }
    EXPECT_FALSE(def().cube.IsOpen());
    // Completed with the four planes before the failed one, their padding
    // and a table of their four rows; the partial frame is cut off.
    CheckCube(File("zyn.fits"), 4, 0);
    FitsReader r(File("zyn.fits"));
    ASSERT_EQ(r.units.size(), 2u);
    EXPECT_EQ(r.units[1].dataOffset - 2 * 2880, r.units[0].dataOffset + 80640) << "header + 4 planes + padding";
    fs::remove(File("zyn.fits"));
  }
}

// The card that says a cube was cut, read from the file: its comment.
std::string CubeCutComment(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
    const std::string card = bytes.substr(at, 80);
    if (card.compare(0, 8, "END     ") == 0) break;
    if (card.compare(0, 22, "HIERARCH DET FRAM CUT ") != 0) continue;
    const size_t slash = card.find(" / ");
    if (card.find("= T") == std::string::npos || slash == std::string::npos) return "<not T>";
    std::string comment = card.substr(slash + 3);
    while (!comment.empty() && comment.back() == ' ') comment.pop_back();
    return comment;
  }
  return "<none>";
}

// The planes that a cube of 100 x 100 frames keeps after a failed write:
// the most of those before the failure whose padding and table still end
// within the file's reach.
TEST(CubeCut, TheMostPlanesThatFitWithPaddingAndTable) {
  const int64_t header = 5760;
  const int64_t plane = 20000;
  // Four planes: 80000 bytes padded to 80640; their table 5760 + 2880.
  const int64_t four = header + 80640 + 8640;
  EXPECT_EQ(zyndcsCubeFileBytes(header, plane, 4, true), four);
  EXPECT_EQ(zyndcsCubeFileBytes(header, plane, 4, false), header + 80640);
  EXPECT_EQ(zyndcsCubeFileBytes(header, plane, 0, true), header + 5760) << "a table of no rows is its header";
  struct Case {
    int32_t planes;
    bool table;
    int64_t reach;
    int32_t kept;
  };
  const Case cases[] = {
      {5, true, four, 4},                   // exactly
      {5, true, four - 1, 3},               // one byte short
      {5, true, 1LL << 40, 5},              // all
      {5, false, header + 80000, 3},        // four planes' bytes, not their padding
      {5, true, header + 20160 + 8639, 0},  // not even one with its table
      {0, true, 1LL << 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reach);
    EXPECT_EQ(zyndcsCubeKeepable(header, plane, c.planes, c.table, c.reach), c.kept);
  }
}

// A cube past a file size limit: the write that fails (a frame written
// directly, through the 16-bit converter or the parallel writer, or the
// padding at the close) cuts the cube to the most whole planes that fit
// with padding and table under the limit. The cut cube is valid FITS, says
// so in DET.FRAM.CUT, is announced, and the store or close fails with the
// write's reason and the cut. A plane that fits only without the table is
// kept without it; with no plane that fits, the cube is removed and not
// announced.
TEST_F(CubeTest, ACubePastTheLimitIsCutToTheWholePlanesThatFit) {
  struct Case {
    const char* what;
    int mode;        // DET.ACQi.STREAMING: -4 a buffer (frames written directly), 0 none, -3 the parallel writer
    int bitpix;      // -16: through the 16-bit converter
    int stamps;      // the TIMESTAMPS table
    int64_t room;    // bytes behind the header the file may take
    int frames;      // frames stored
    int failedAt;    // the store that fails; -1: the close
    int kept;        // planes of the cut cube; 0: removed
    const char* reason;
  };
  const char* tooLarge = "failed to write to DIT cube - File too large";
  const Case cases[] = {
      {"padding and table fit behind the planes before", -4, 16, 1, 4 * 20000 + 15000, 7, 4, 4, tooLarge},
      {"the table takes the last plane's room", -4, 16, 1, 4 * 20000 + 5000, 7, 4, 3, tooLarge},
      {"without a table the padding fits", -4, 16, 0, 4 * 20000 + 5000, 7, 4, 4, tooLarge},
      {"the converter", 0, -16, 1, 4 * 20000 + 5000, 7, 4, 3, "failed to write to file - File too large"},
      {"the parallel writer", -3, 16, 1, 4 * 20000 + 5000, 7, 5, 3, tooLarge},
      {"every frame fits, its padding does not", -4, 16, 0, 4 * 20000, 4, -1, 3,
       "failed to write pad block to cube - File too large"},
      {"one plane fits, only without its table", -4, 16, 1, 20000 + 3000, 3, 1, 1, tooLarge},
      {"not one plane fits with its padding", -4, 16, 1, 20000 + 100, 3, 1, 0, tooLarge},
  };
  acq.workBuf.assign(16384, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acq.streamMode = c.mode;
    acq.streamSize = c.mode == 0 ? 0 : 20000 + 2880;
    acq.streamQueueBytes = 0;  // the parallel writer's one buffer: it tells at the next frame
    acq.cubeSetting = c.stamps;
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    const std::string path = File("zyn.fits");
    const int64_t limit = static_cast<int64_t>(acq.cubeProtoHdr.Length()) + c.room;
    int failedAt = -1;
    {
      zynbFsizeLimit guard(static_cast<rlim_t>(limit));
      for (int k = 0; k < c.frames && failedAt < 0; ++k) {
        std::string out;
        zyndcs_finfo_t fi = Frame(k);
        fi.bitpix = c.bitpix;
        if (acq.StoreFitsCube_(pixels.data(), fi, out) != 0) failedAt = k;
      }
      if (failedAt < 0) {
        EXPECT_NE(acq.CubeClose_(&def().cube, nullptr), 0) << "the close fails";
      }
    }
    EXPECT_EQ(failedAt, c.failedAt);
    EXPECT_FALSE(def().cube.IsOpen());
    const std::vector<std::string> announced = CubeNewFiles(record);
    const int handed = c.failedAt < 0 ? c.frames : c.failedAt + 1;
    if (c.kept == 0) {
      EXPECT_EQ(acq.ErrText().rfind(std::string(c.reason) + "; cube " + path + " removed - not one frame fits", 0), 0u)
          << acq.ErrText();
      EXPECT_FALSE(fs::exists(path));
      EXPECT_TRUE(announced.empty());
      continue;
    }
    // A table takes the room of planes, but never of the last one.
    const bool table = c.stamps != 0 && c.room >= 20160 + 8640;
    EXPECT_EQ(acq.ErrText(), zynbFmt("%s; cube %s cut to %d of %d frames%s", c.reason, path.c_str(), c.kept, handed,
                                     table == (c.stamps != 0) ? "" : " without its time-stamp table"));
    EXPECT_EQ(announced, std::vector<std::string>{path});
    EXPECT_LE(static_cast<int64_t>(fs::file_size(path)), limit);
    std::string report;
    EXPECT_TRUE(CubeFitsVerifies(path, &report)) << report;
    FitsReader r(path);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.units.size(), table ? 2u : 1u);
    EXPECT_EQ(r.units[0].cards.at("NAXIS3"), std::to_string(c.kept));
    EXPECT_EQ(r.units[0].cards.at("DET.FRAM.NO"), std::to_string(10 + c.kept)) << "the last plane's number";
    const size_t colon = std::string(c.reason).rfind(" - ");
    EXPECT_EQ(CubeCutComment(path), zynbFmt("%d of %d frames kept - %s", c.kept, handed, c.reason + colon + 3));
    if (table) {
      const std::vector<CubeRow> rows = CubeRows(path, r.units[1]);
      ASSERT_EQ(static_cast<int>(rows.size()), c.kept);
      EXPECT_EQ(rows.back().counter, 10 + c.kept - 1);
    }
    if (c.bitpix == 16) {
      for (int i = 0; i < c.kept; ++i)
        EXPECT_EQ(r.Pixel16(r.units[0], static_cast<size_t>(i) * 10000 + 7), i * 1000 + 7) << "plane " << i;
    }
    fs::remove(path);
  }
}

// DET.ACQi.FLUSH: once a frame is stored, its bytes are in the file for any
// other reader (a crash of the server loses none of them). The 16-bit
// converter writes through the stdio buffer, which the flush option empties
// after every frame; a directly written frame bypasses stdio, so it is
// there without the option. Frames of 200 bytes would stay in the buffer.
TEST_F(CubeTest, AStoredFrameIsInTheFileWithTheFlushOptionOrWhenWrittenDirectly) {
  struct Case {
    const char* what;
    int bitpix;
    int flushOption;
  };
  const Case cases[] = {
      {"16-bit converter, flush option", -16, 1},
      {"direct write, no flush option", 16, 0},
      {"direct write, flush option", 16, 1},
  };
  acq.workBuf.assign(16384, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acq.flush = c.flushOption;
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    const uintmax_t header = acq.cubeProtoHdr.Length();
    for (int k = 0; k < 3; ++k) {
      zyndcs_finfo_t fi = Frame(k, 10, 10);
      fi.bitpix = c.bitpix;
      std::string out;
      ASSERT_EQ(acq.StoreFitsCube_(pixels.data(), fi, out), 0) << acq.ErrText();
      EXPECT_EQ(fs::file_size(File("zyn.fits")), header + (k + 1) * 200u) << "after frame " << k;
    }
    ASSERT_EQ(acq.CubeClose_(&def().cube, nullptr), 0) << acq.ErrText();
    FitsReader r(File("zyn.fits"));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.units[0].cards.at("NAXIS3"), "3");
    fs::remove(File("zyn.fits"));
  }
}

// The list names each frame file by its own name, a queue dump's frames
// one by one (the consecutive counters from its first frame's), never the
// dump's key, which other files may fit.
TEST_F(CubeTest, FramesKeptByTheProcessGiveAHeaderFileAndItsList) {
  def().local = 1;
  acq.pid = 4711;
  ASSERT_EQ(acq.CubeStart_(12), 0) << acq.ErrText();
  EXPECT_EQ(def().cube.reffile, "4711_12_1_*");
  const char* names[] = {"4711_12_1_3_10", "4711_12_1_*_3", "garbage"};
  for (int k = 0; k < 3; ++k) {
    zyndcs_finfo_t fi = Frame(k);
    fi.localName = names[k];
    if (k == 1) {
      // A dump of three frames from counter 7.
      fi.counter = 2;
      fi.dumpFirst = 7;
    }
    std::string out;
    ASSERT_EQ(acq.StoreFitsCube_(nullptr, fi, out), 0) << acq.ErrText();
  }
  ASSERT_EQ(acq.CubeClose_(&def().cube, nullptr), 0) << acq.ErrText();
  const std::string hdr = File("zyn.hdr");
  ASSERT_TRUE(fs::exists(hdr));
  FitsReader r(hdr);
  ASSERT_FALSE(r.units.empty());
  EXPECT_EQ(r.units[0].cards.at("NAXIS3"), "3") << "an unparsable name still counts as a plane";
  EXPECT_EQ(r.units[0].cards.at("DET.FRAM.REF"), "4711_12_1_*");
  EXPECT_EQ(fs::file_size(hdr), acq.cubeProtoHdr.Length()) << "header only";
  std::ifstream list(File("zyn.lst"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) lines.push_back(line);
  const std::string frames = acq.actualHost + " : " + acq.procPath + "/";
  EXPECT_EQ(lines, (std::vector<std::string>{acq.localHost + " : " + hdr, frames + "4711_12_1_3_10.frm",
                                             frames + "4711_12_1_7_3.frm", frames + "4711_12_1_8_3.frm",
                                             frames + "4711_12_1_9_3.frm", "!"}));
}

// A cube of frames the process keeps is named in the exposure's list only
// once it is whole, its frames behind it. A cube that got no frame (the
// process kept none) leaves neither a file nor a line naming one. One that
// the list cannot take - the exposure is over and its list closed, or the
// list lies on a full disk - is neither announced nor left behind, nor are
// its frames; a write that fails fails the close. A queue dump is its own
// frames, listed or removed one by one: a file at its key's counter 0,
// before its frames, is another's and stays.
TEST_F(CubeTest, ACubeOfKeptFramesIsListedOnlyWhole) {
  enum class List { kOpen, kClosed, kFull };
  struct Case {
    const char* what;
    int frames;         // kept one by one, or dumped
    bool dump;
    List list;
    const char* error;  // "": the close succeeds
    bool stays;         // the cube, its list entry and its frames
  };
  const Case cases[] = {
      {"two frames, the list takes them", 2, false, List::kOpen, "", true},
      {"no frame", 0, false, List::kOpen, "", false},
      {"the exposure is over, its list closed", 2, false, List::kClosed, "", false},
      {"the list on a full disk", 2, false, List::kFull,
       "failed to write exposure file list - No space left on device", false},
      {"a dump of two frames, the list takes them", 2, true, List::kOpen, "", true},
      {"a dump of two frames, the exposure is over", 2, true, List::kClosed, "", false},
  };
  const fs::path kept = dir / "kept";
  const fs::path listPath = dir / "exposure.lst";
  const fs::path foreign = kept / "4711_12_1_0_2.frm";
  def().local = 1;
  acq.pid = 4711;
  acq.procPath = kept.string();
  acq.localHost = "srv";
  acq.actualHost = "acq";
  // One folder for all cases: the module reaches it once per exposure.
  fs::create_directories(kept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    acq.queueDump = c.dump ? 1 : 0;
    acq.queue = c.dump ? 1 : 0;
    acq.queueType = 1;
    record.listClosed = 0;
    record.listFile.reset(std::fopen(c.list == List::kFull ? "/dev/full" : listPath.c_str(), "w"));
    ASSERT_TRUE(record.listFile);
    if (c.dump) std::ofstream(foreign) << "another's";
    ASSERT_EQ(acq.CubeStart_(12), 0) << acq.ErrText();
    std::vector<fs::path> frames;
    for (int k = 0; k < c.frames; ++k) {
      const std::string name = "4711_12_1_" + std::to_string(c.dump ? 5 + k : k) + (c.dump ? "_2" : "_0");
      frames.push_back(kept / (name + ".frm"));
      std::ofstream(frames.back()) << "pixels";
      if (c.dump) continue;
      zyndcs_finfo_t fi = Frame(k);
      fi.localName = name;
      std::string out;
      ASSERT_EQ(acq.StoreFitsCube_(nullptr, fi, out), 0) << acq.ErrText();
    }
    if (c.dump) {
      // Dumped from counter 5: its counter one below its frames.
      zyndcs_finfo_t fi = Frame(0);
      fi.localName = "4711_12_1_*_2";
      fi.counter = c.frames - 1;
      fi.dumpFirst = 5;
      std::string out;
      ASSERT_EQ(acq.StoreFitsCube_(nullptr, fi, out), 0) << acq.ErrText();
    }
    if (c.list == List::kClosed) {
      // As the main loop ends the exposure.
      record.listFile.reset();
      record.listClosed = 1;
    }
    if (*c.error == '\0') {
      EXPECT_EQ(acq.CubeClose_(&def().cube, nullptr), 0) << acq.ErrText();
    } else {
      EXPECT_EQ(acq.CubeClose_(&def().cube, nullptr), -1);
      EXPECT_EQ(acq.ErrText(), c.error);
    }
    const std::string hdr = File("zyn.hdr");
    EXPECT_EQ(CubeNewFiles(record), c.stays ? std::vector<std::string>{hdr} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(hdr), c.stays);
    for (const fs::path& frame : frames) EXPECT_EQ(fs::exists(frame), c.stays) << frame;
    if (c.dump) {
      EXPECT_TRUE(fs::exists(foreign)) << "another's file at the dump's key";
    }
    record.listFile.reset();
    if (c.list != List::kFull) {
      std::ifstream in(listPath);
      const std::string lines(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
      std::string entry = "srv : " + hdr + "\n";
      for (const fs::path& frame : frames) entry += "acq : " + frame.string() + "\n";
      EXPECT_EQ(lines, c.stays ? entry + "!\n" : std::string());
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> wanted = {"kept"};
    if (c.list != List::kFull) wanted.insert(wanted.begin(), "exposure.lst");
    if (c.stays) wanted.push_back("zyn.hdr");
    EXPECT_EQ(left, wanted) << "no list of the cube's own";
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path() != kept) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(kept)) fs::remove(entry.path());
  }
  record.listClosed = 0;
}

// A queue dump kept by the process counts its planes up to the frame's
// counter; a counter whose plane count no cube holds is refused naming it.
TEST_F(CubeTest, AQueueDumpCountsItsPlanesUpToTheCounter) {
  acq.queueDump = 1;
  acq.queue = 1;
  acq.queueType = 1;
  def().local = 1;
  acq.pid = 4711;
  struct Case {
    int32_t counter;
    const char* naxis3;  // null: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {4, "5", ""},
      {2147483646, "2147483647", ""},
      {2147483647, nullptr, "DIT queue of 2147483648 frames exceeds the planes of a cube"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    ASSERT_EQ(acq.CubeStart_(12), 0) << acq.ErrText();
    // The planes alone: the frame list would name every dumped frame, and
    // a receiver names none it did not find (files no test of the
    // counter's top makes).
    def().cube.frames.reset();
    zyndcs_finfo_t fi = Frame(0);
    fi.counter = c.counter;
    fi.localName = "4711_12_1_*_" + std::to_string(c.counter + 1LL);
    std::string out;
    const int rc = acq.StoreFitsCube_(nullptr, fi, out);
    if (c.naxis3 == nullptr) {
      EXPECT_NE(rc, 0);
      EXPECT_NE(std::string(acq.ErrText()).find(c.error), std::string::npos) << acq.ErrText();
    } else {
      ASSERT_EQ(rc, 0) << acq.ErrText();
      ASSERT_EQ(acq.CubeClose_(&def().cube, nullptr), 0) << acq.ErrText();
      FitsReader r(File("zyn.hdr"));
      ASSERT_FALSE(r.units.empty());
      EXPECT_EQ(r.units[0].cards.at("NAXIS3"), c.naxis3);
    }
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  }
}

TEST_F(CubeTest, CubeExtMovesThePlanesIntoAnImageExtension) {
  record.format = 5;
  acq.extName.clear();
  WriteCube(3);
  const std::string path = File("zyn.fits");
  std::string report;
  EXPECT_TRUE(CubeFitsVerifies(path, &report)) << report;
  FitsReader r(path);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 3u);
  EXPECT_EQ(r.units[0].cards.at("NAXIS"), "0");
  EXPECT_EQ(r.units[1].cards.at("XTENSION"), "IMAGE");
  EXPECT_EQ(r.units[1].cards.at("EXTNAME"), "DIT.CUBE1");
  EXPECT_EQ(r.units[1].cards.at("NAXIS3"), "3");
  EXPECT_EQ(r.units[2].cards.at("EXTNAME"), "TIMESTAMPS");
  EXPECT_EQ(CubeRows(path, r.units[2]).size(), 3u);
}

TEST_F(CubeTest, CubeExtSplitGivesOneExtensionPerChipThenTheTable) {
  record.format = 5;
  record.split = 1;
  acq.splitX = 2;
  acq.splitY = 1;
  WriteCube(3);
  const std::string path = File("zyn.fits");
  std::string report;
  EXPECT_TRUE(CubeFitsVerifies(path, &report)) << report;
  FitsReader r(path);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.units.size(), 4u) << "primary, two chips, table";
  EXPECT_EQ(r.units[0].cards.at("NAXIS"), "0");
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const auto& u = r.units[1 + c];
    EXPECT_EQ(u.cards.at("XTENSION"), "IMAGE");
    EXPECT_EQ(u.cards.at("EXTNAME"), "CHIP" + std::to_string(c + 1) + ".DIT");
    EXPECT_EQ(u.cards.at("NAXIS1"), "50");
    EXPECT_EQ(u.cards.at("NAXIS2"), "100");
    EXPECT_EQ(u.cards.at("NAXIS3"), "3");
    // Plane p, chip c, row y, column x came from column c * 50 + x of the
    // frame: value p * 1000 + (y * 100 + c * 50 + x) % 1000.
    for (const auto& [p, y, x] : {std::array<size_t, 3>{0, 0, 0}, {1, 7, 49}, {2, 99, 13}}) {
      const size_t frameIndex = y * 100 + c * 50 + x;
      EXPECT_EQ(r.Pixel16(u, p * 5000 + y * 50 + x), static_cast<int>(p * 1000 + frameIndex % 1000))
          << "plane " << p << " row " << y << " column " << x;
    }
  }
  EXPECT_DOUBLE_EQ(std::stod(r.units[1].cards.at("CRPIX1")) - std::stod(r.units[2].cards.at("CRPIX1")), 50.0)
      << "the reference pixel moves with the chip";
  EXPECT_EQ(r.units[3].cards.at("EXTNAME"), "TIMESTAMPS");
  const std::vector<CubeRow> rows = CubeRows(path, r.units[3]);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].counter, 12);
  EXPECT_FALSE(fs::exists(path + ".orig"));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  zyndcs_expevt_t ev;
  ASSERT_EQ(record.RecvEvt(&ev), 0);
  EXPECT_EQ(ev.text, path);
}

// The split goes through a scratch name beside the cube that must be free:
// a link, a second name of another file or a file left over standing there
// is not written through or replaced: the close fails with the reason and
// the cube stays whole and unsplit.
TEST_F(CubeTest, CubeExtSplitNeverWritesThroughALinkAtItsScratchName) {
  record.format = 5;
  record.split = 1;
  acq.splitX = 2;
  acq.splitY = 1;
  const std::string outside = File("outside.txt");
  std::ofstream(outside) << "precious";
  enum class Taken { kSymbolicLink, kHardLink, kLeftOver };
  const auto content = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Taken taken : {Taken::kSymbolicLink, Taken::kHardLink, Taken::kLeftOver}) {
    SCOPED_TRACE(taken == Taken::kSymbolicLink ? "symbolic link" : taken == Taken::kHardLink ? "hard link" : "left-over file");
    const std::string scratch = File("zyn.fits.tmp");
    fs::remove(scratch);
    if (taken == Taken::kHardLink) fs::create_hard_link(outside, scratch);
    if (taken == Taken::kSymbolicLink) fs::create_symlink(outside, scratch);
    if (taken == Taken::kLeftOver) std::ofstream(scratch) << "left over";
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    std::string out;
    for (int k = 0; k < 3; ++k) {
      const zyndcs_finfo_t frame = Frame(k);
      ASSERT_EQ(acq.StoreFitsCube_(pixels.data(), frame, out), 0) << acq.ErrText();
    }
    const std::string cube = def().cube.filename;
    EXPECT_EQ(acq.CubeClose_(&def().cube, nullptr), -1);
    EXPECT_EQ(acq.ErrText().rfind("cannot split cube " + cube + " - cannot create temporary file " + scratch, 0), 0u)
        << acq.ErrText();
    // Whatever stood at the scratch name stands there still.
    EXPECT_EQ(fs::is_symlink(scratch), taken == Taken::kSymbolicLink);
    EXPECT_EQ(fs::hard_link_count(scratch), taken == Taken::kHardLink ? 2u : 1u);
    EXPECT_EQ(content(scratch), taken == Taken::kLeftOver ? "left over" : "precious");
    EXPECT_EQ(content(outside), "precious");
    std::string report;
    EXPECT_TRUE(CubeFitsVerifies(cube, &report)) << report;
    FitsReader r(cube);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.units[0].cards.at("NAXIS3"), "3");
    fs::remove(cube);
  }
}

// The cube's folder swapped for a link between the last frame and the
// close leads nowhere: the conversion, the split and the rename read and
// write in the folder the cube was written to (under its new name), and
// the cube is not announced, its name leading elsewhere now. The
// link leads outside the data directory to a copy of the unfinished cube
// under the cube's name, which is neither read, nor replaced, nor joined by
// any file.
TEST_F(CubeTest, AFolderSwappedForALinkBeforeTheCloseRedirectsNothing) {
  struct Case {
    const char* what;
    int format;
    bool split;
    const char* newName;  // the name the close gives the cube, or none
    size_t units;         // of the finished file
  };
  const Case cases[] = {
      {"cube-ext", 5, false, nullptr, 3},
      {"cube-ext split", 5, true, nullptr, 4},
      {"cube renamed", 2, false, "zyn_1.fits", 2},
      {"cube-ext split renamed", 5, true, "zyn_1.fits", 4},
  };
  const fs::path data = dir / "data";
  const fs::path outside = dir / "outside";
  record.dataDir = data.string();
  record.fileName = "night/zyn";
  acq.splitX = 2;
  acq.splitY = 1;
  const auto names = [](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::remove_all(outside);
    fs::create_directories(data / "night");
    fs::create_directories(outside);
    record.format = c.format;
    record.split = c.split ? 1 : 0;
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    std::string out;
    for (int k = 0; k < 3; ++k) {
      const zyndcs_finfo_t frame = Frame(k);
      ASSERT_EQ(acq.StoreFitsCube_(pixels.data(), frame, out), 0) << acq.ErrText();
    }
    const std::string cube = def().cube.filename;
    ASSERT_EQ(cube, (data / "night" / "zyn.fits").string());
    ASSERT_EQ(std::fflush(def().cube.fp), 0);
    fs::copy_file(cube, outside / "zyn.fits");
    const std::string decoy = bytes(outside / "zyn.fits");
    fs::rename(data / "night", data / "night.moved");
    fs::create_directory_symlink(outside, data / "night");

    // The cube is not at its name: the close fails naming it, announces
    // nothing and leaves the link and what it leads to alone.
    const std::string newName = c.newName != nullptr ? (data / "night" / c.newName).string() : std::string();
    EXPECT_EQ(acq.CubeClose_(&def().cube, c.newName != nullptr ? newName.c_str() : nullptr), -1);
    EXPECT_EQ(acq.ErrText().rfind("error closing data cube " + cube + " - ", 0), 0u) << acq.ErrText();
    EXPECT_EQ(CubeNewFiles(record), std::vector<std::string>{});

    EXPECT_EQ(names(outside), std::vector<std::string>{"zyn.fits"});
    EXPECT_TRUE(bytes(outside / "zyn.fits") == decoy) << "the file outside is not replaced";
    EXPECT_EQ(names(dir), (std::vector<std::string>{"data", "outside"}));
    const std::string finished = c.newName != nullptr ? c.newName : "zyn.fits";
    EXPECT_EQ(names(data / "night.moved"), std::vector<std::string>{finished}) << "the cube alone, no scratch file";
    FitsReader r((data / "night.moved" / finished).string());
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.units.size(), c.units);
    EXPECT_EQ(r.units[c.format == 5 ? 1 : 0].cards.at("NAXIS3"), "3");
  }
}

// A cube that is no longer at its name when it is closed. Its folder moved:
// the cube is completed, converted and renamed where it went. Its folder
// removed, or the file removed or replaced: nothing is done by its name (a
// replacing file is neither converted, renamed nor removed) and no frame
// list names it. Either way the close fails with a text naming the cube
// and no new-file event is sent.
TEST_F(CubeTest, ACubeNoLongerAtItsNameIsNeitherAnnouncedNorListed) {
  enum class Lose { kFolderRemoved, kFolderMoved, kFileRemoved, kFileReplaced };
  struct Case {
    const char* what;
    Lose lose;
    int format;
    bool local;           // frames kept by the process: a ".hdr" cube and its list
    const char* newName;  // the name the close gives the cube, or none
  };
  const Case cases[] = {
      {"folder removed", Lose::kFolderRemoved, 2, false, nullptr},
      {"folder moved, cube-ext renamed", Lose::kFolderMoved, 5, false, "zyn_1.fits"},
      {"file removed, frames kept by the process", Lose::kFileRemoved, 2, true, nullptr},
      {"file replaced, cube-ext renamed", Lose::kFileReplaced, 5, false, "zyn_1.fits"},
  };
  const fs::path data = dir / "data";
  const fs::path night = data / "night";
  const fs::path moved = data / "night.moved";
  record.dataDir = data.string();
  record.fileName = "night/zyn";
  acq.pid = 4711;
  const std::string other = "not the exposure's file";
  const auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directories(night);
    record.format = c.format;
    def().local = c.local ? 1 : 0;
    ASSERT_EQ(acq.CubeStart_(1), 0) << acq.ErrText();
    for (int k = 0; k < 3; ++k) {
      zyndcs_finfo_t fi = Frame(k);
      fi.localName = "4711_1_1_3_" + std::to_string(k);
      std::string out;
      ASSERT_EQ(acq.StoreFitsCube_(c.local ? nullptr : pixels.data(), fi, out), 0) << acq.ErrText();
    }
    const std::string cube = def().cube.filename;
    ASSERT_EQ(cube, (night / (c.local ? "zyn.hdr" : "zyn.fits")).string());
    switch (c.lose) {
      case Lose::kFolderRemoved: fs::remove_all(night); break;
      case Lose::kFolderMoved: fs::rename(night, moved); break;
      case Lose::kFileRemoved: fs::remove(cube); break;
      case Lose::kFileReplaced:
        std::ofstream(night / "other") << other;
        fs::rename(night / "other", cube);
        break;
    }

    const std::string newName = c.newName != nullptr ? (night / c.newName).string() : std::string();
    EXPECT_EQ(acq.CubeClose_(&def().cube, c.newName != nullptr ? newName.c_str() : nullptr), -1);
    EXPECT_EQ(acq.ErrText().rfind("error closing data cube " + cube + " - ", 0), 0u) << acq.ErrText();
    EXPECT_EQ(CubeNewFiles(record), std::vector<std::string>{});
    EXPECT_FALSE(def().cube.IsOpen());
    EXPECT_FALSE(def().cube.frames) << "the frame list is dropped";
    if (c.lose == Lose::kFolderMoved) {
      EXPECT_FALSE(fs::exists(night));
      FitsReader r((moved / c.newName).string());
      ASSERT_EQ(r.error, "");
      ASSERT_EQ(r.units.size(), 3u) << "converted where it went";
      EXPECT_EQ(r.units[1].cards.at("NAXIS3"), "3");
      continue;
    }
    if (c.lose == Lose::kFolderRemoved) {
      EXPECT_FALSE(fs::exists(night));
      continue;
    }
    // Nothing beside the name: no list, no renamed file, no scratch file;
    // a file that took the name stays as it is.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(night)) names.push_back(entry.path().filename().string());
    if (c.lose == Lose::kFileReplaced) {
      EXPECT_EQ(names, std::vector<std::string>{"zyn.fits"});
      EXPECT_EQ(bytes(cube), other);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{});
    }
  }
}

}  // namespace

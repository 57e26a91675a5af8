// Frame storage and single-frame FITS files: file names, header cards in
// both site profiles, the scaling cards, the 16-bit conversion, queue dumps,
// header-only files with their list lines, split mosaic files with rotated
// chips, and the failures (nothing half-written stays on disk; a file whose
// folder was moved away, or which was removed or replaced, while it was
// written is never named and left where it went).
//
// Every file is read back by a small FITS reader below and, where
// fitsverify is installed, verified by it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zyndcsAcqObjKit.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- reader

struct StoreCard {
  std::string key;    // dotted for hierarchical cards
  std::string value;  // texts without quotes and trailing blanks
};

struct Hdu {
  std::vector<StoreCard> cards;
  std::vector<uint8_t> data;
  size_t padding = 0;  // zero bytes after the data up to the block end

  const std::string* Find(const std::string& key) const {
    for (const StoreCard& c : cards)
      if (c.key == key) return &c.value;
    return nullptr;
  }
  std::string Value(const std::string& key) const {
    const std::string* v = Find(key);
    return v != nullptr ? *v : std::string("<missing>");
  }
  long Int(const std::string& key) const { return std::strtol(Value(key).c_str(), nullptr, 10); }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const StoreCard& c : cards) keys.push_back(c.key);
    return keys;
  }
};

std::string StoreTrim(const std::string& text) {
  const size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

StoreCard StoreParseCard(const std::string& card) {
  StoreCard c;
  std::string rest;
  if (card.compare(0, 9, "HIERARCH ") == 0) {
    const size_t eq = card.find('=');
    c.key = StoreTrim(card.substr(9, eq - 9));
    for (char& ch : c.key)
      if (ch == ' ') ch = '.';
    rest = card.substr(eq + 1);
  } else {
    c.key = StoreTrim(card.substr(0, 8));
    rest = card.size() > 10 ? card.substr(10) : std::string();
  }
  rest = StoreTrim(rest);
  if (!rest.empty() && rest[0] == '\'') {
    std::string text;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == '\'') {
        if (i + 1 < rest.size() && rest[i + 1] == '\'') {
          text += '\'';
          ++i;
          continue;
        }
        break;
      }
      text += rest[i];
    }
    c.value = StoreTrim(text);
  } else {
    c.value = StoreTrim(rest.substr(0, rest.find('/')));
  }
  return c;
}

// Reads every HDU; an empty list when the file is no whole FITS file.
// `headerOnly`: the file holds one header that describes data kept
// elsewhere.
std::vector<Hdu> ReadFits(const std::string& path, bool headerOnly = false) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Hdu> hdus;
  size_t pos = 0;
  if (bytes.size() % 2880 != 0) return hdus;
  while (pos < bytes.size()) {
    Hdu hdu;
    bool ended = false;
    while (!ended && pos + 80 <= bytes.size()) {
      const std::string card = bytes.substr(pos, 80);
      pos += 80;
      if (card.compare(0, 8, "END     ") == 0) {
        ended = true;
      } else if (StoreTrim(card).size() > 0) {
        hdu.cards.push_back(StoreParseCard(card));
      }
    }
    if (!ended) return {};
    pos = (pos + 2879) / 2880 * 2880;
    size_t size = 0;
    const long naxis = hdu.Int("NAXIS");
    if (naxis > 0 && !headerOnly) {
      size = static_cast<size_t>(std::labs(hdu.Int("BITPIX")) / 8);
      for (long i = 1; i <= naxis; ++i) size *= static_cast<size_t>(hdu.Int("NAXIS" + std::to_string(i)));
    }
    if (pos + size > bytes.size()) return {};
    hdu.data.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + size));
    const size_t end = (pos + size + 2879) / 2880 * 2880;
    hdu.padding = end - pos - size;
    for (size_t i = pos + size; i < end; ++i)
      if (bytes[i] != 0) return {};
    pos = end;
    hdus.push_back(std::move(hdu));
  }
  return hdus;
}

// fitsverify's verdict; true when it is not installed.
bool StoreFitsVerifies(const std::string& path, std::string* report) {
  if (!fs::exists("/usr/bin/fitsverify")) return true;
  const std::string cmd = "/usr/bin/fitsverify -q '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int rc = ::pclose(pipe);
  const bool ok = rc == 0 && out.find("verification OK") != std::string::npos;
  if (!ok && report != nullptr) {
    // The full report names the offending cards.
    std::FILE* full = ::popen(("/usr/bin/fitsverify '" + path + "' 2>&1").c_str(), "r");
    if (full != nullptr) {
      while (std::fgets(buf, sizeof buf, full) != nullptr) out += buf;
      ::pclose(full);
    }
    *report = out;
  }
  return ok;
}

uint16_t Be16(const std::vector<uint8_t>& data, size_t i) {
  return static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
}

// ---------------------------------------------------------------- fixture

// Answers the completion hook with configurable cards or a refusal.
class CompletionService : public zyndcsACQ_SERVICE {
 public:
  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  int ParamLookup(const char*, std::string&, int) override { return 0; }
  int FrameHandler(void*, zyndcs_finfo_t*, std::string&) override { return 0; }
  int FitsMerger(zynbFITS* header, std::string& errText) override {
    if (refuse != 0) {
      errText = "merger refused";
      return refuse;
    }
    return header->Add("DET.DONE", 1, "completed");
  }
  void AcqError(const char*, int, void*) override {}
  int refuse = 0;
};

// The proxy whose every store stands for a frame of an exposure started
// with the record's settings as they are now (StartExposure takes them).
class StoreACQ : public zyndcsACQ {
 public:
  int Store(uint8_t* data, const zyndcs_finfo_t& info, std::string& name, int tmp) override {
    TakeExpSettings();
    return zyndcsACQ::Store(data, info, name, tmp);
  }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zynstore_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    acq.exp->dataDir = dir.string();
    acq.exp->fileName = "zyn";
    acq.exp->format = 1;
    acq.exp->naming = 1;
    acq.detCfg = &cfg;
    acq.profile = "KWO";
    acq.expValue = 2.0;
    if (acq.workBuf.empty()) acq.workBuf.assign(16384, 0);
    for (int i = 0; i < zyndcs_detcfg_t::kMaxChip; ++i) cfg.chip[static_cast<size_t>(i)].index = i + 1;
    acq.ExpStartTime(timeval{1767225600, 500000});  // 2026-01-01T00:00:00.5
  }
  void TearDown() override { fs::remove_all(dir); }

  // A frame of nx x ny 16-bit pixels whose value is its index.
  zyndcs_finfo_t Frame(int nx, int ny, const char* name = "STDEV") {
    zyndcs_finfo_t info;
    info.name = name;
    info.type = 1;
    info.nx = nx;
    info.ny = ny;
    info.bitpix = 16;
    info.chip = -1;
    info.utc = "2026-01-01T00:00:00.0000";
    pixels.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny) * 2);
    for (size_t i = 0; i < pixels.size() / 2; ++i) {
      pixels[2 * i] = static_cast<uint8_t>(i >> 8);  // big-endian, as the receiver leaves them
      pixels[2 * i + 1] = static_cast<uint8_t>(i & 0xFF);
    }
    return info;
  }

  // Stores and reads back; fails the test when the file does not verify.
  std::vector<Hdu> StoreAndRead(const zyndcs_finfo_t& info, uint8_t* data) {
    std::string name;
    EXPECT_EQ(acq.Store(data, info, name, 0), 0) << acq.ErrText();
    if (name.empty()) return {};
    std::string report;
    EXPECT_TRUE(StoreFitsVerifies(name, &report)) << report;
    stored = name;
    return ReadFits(name);
  }

  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir;
  zyndcs_detcfg_t cfg;
  StoreACQ acq;
  std::vector<uint8_t> pixels;
  std::string stored;
};

// ---------------------------------------------------------------- names

TEST(StoreNameTest, SuffixTable) {
  struct Row {
    const char* what;
    zyndcs_fitsname_t in;
    const char* suffix;
  };
  const std::vector<Row> rows = {
      {"request naming, one chip", {1, 7, 1, 0, 0, 0, 0, "STDEV", false, 0}, "_STDEV"},
      {"sequence naming, two chips", {2, 7, 2, 0, 1, 0, 1, "STDEV", false, 0}, "0007_DET002_STDEV"},
      {"auto naming numbers too", {3, 12, 1, 0, 0, 0, 0, "DIT", false, 0}, "0012_DIT"},
      {"recording-id naming does not", {4, 12, 1, 0, 0, 0, 0, "DIT", false, 0}, "_DIT"},
      {"type bit 4 has no name part", {1, 0, 1, 0, 0, 0, 0, "INT", true, 0}, ""},
      {"file number 0 is left out", {1, 0, 1, 0, 0, 0, 0, "DIT", false, 0}, "_DIT"},
      {"file number 3", {1, 0, 1, 0, 0, 0, 0, "DIT", false, 3}, "_DIT_3"},
      {"second module without chips", {1, 0, 1, 1, -1, 1, 0, "DIT", false, 0}, "_ACQ002_DIT"},
      {"second module with chips", {1, 0, 1, 1, 4, 1, 0, "DIT", false, 0}, "_DET005_DIT"},
      {"first band, no chip numbers", {1, 0, 2, 0, -1, 0, 0, "DIT", false, 0}, "_ACQ001_DET001_DIT"},
      {"second band, no chip numbers", {1, 0, 2, 0, -1, 0, 1, "DIT", false, 0}, "_ACQ001_DET002_DIT"},
      {"queue dump on two modules", {2, 1, 1, 1, -1, 0, 0, "QUE", true, 0}, "0001_ACQ001"},
      {"two modules on one chip", {1, 0, 1, 1, 0, 1, 0, "DIT", false, 2, true}, "_ACQ002_DET001_DIT_2"},
  };
  for (const Row& row : rows) EXPECT_EQ(zyndcsFitsSuffix(row.in), row.suffix) << row.what;

  zyndcs_fitsname_t longName;
  const std::string frame(300, 'X');
  longName.frame = frame;
  EXPECT_EQ(zyndcsFitsSuffix(longName).size(), kZyndcsFitsMaxSuffix);
}

TEST(StoreNameTest, KindsOfFile) {
  EXPECT_EQ(zyndcsFitsFileName(zyndcsFitsKind::kData, "/data/zyn", "/data", "_STDEV"), "/data/zyn_STDEV.fits");
  EXPECT_EQ(zyndcsFitsFileName(zyndcsFitsKind::kHeader, "/data/zyn", "/data", "_STDEV"), "/data/zyn_STDEV.hdr");
  EXPECT_EQ(zyndcsFitsFileName(zyndcsFitsKind::kTemp, "/data/zyn", "/data", "_STDEV"), "/data/_zyntmp_STDEV.fits");
  EXPECT_EQ(zyndcsFitsFileName(zyndcsFitsKind::kTemp, "zyn", "", "_STDEV"), "_zyntmp_STDEV.fits");
  EXPECT_EQ(zyndcsFitsFileName(zyndcsFitsKind::kData, "/data/zyn", "/data", ""), "/data/zyn.fits");
}

TEST(StoreNameTest, BandsOfOneFrameDiffer) {
  // Two 50-row bands of a 100-row frame, from row 1 and from row 30.
  EXPECT_EQ(zyndcsFitsBand(1, 50), 0);
  EXPECT_EQ(zyndcsFitsBand(51, 50), 1);
  EXPECT_NE(zyndcsFitsBand(30, 50), zyndcsFitsBand(80, 50));
  EXPECT_EQ(zyndcsFitsBand(0, 50), 0);
  EXPECT_EQ(zyndcsFitsBand(10, 0), 0);
}

TEST(StoreNameTest, ExactRealTexts) {
  EXPECT_EQ(zyndcsFitsExactReal(0.25), "0.25");
  EXPECT_EQ(zyndcsFitsExactReal(1.0), "1.0");
  EXPECT_EQ(zyndcsFitsExactReal(32768.0), "32768.0");
  EXPECT_EQ(zyndcsFitsExactReal(-0.5), "-0.5");
  EXPECT_EQ(zyndcsFitsExactReal(1e-5), "1.0E-05");
  EXPECT_EQ(std::strtod(zyndcsFitsExactReal(1.0 / 3.0).c_str(), nullptr), 1.0 / 3.0);
  EXPECT_EQ(zyndcsFitsExactReal(std::nan("")), "");
}

TEST_F(StoreTest, StoredNames) {
  struct Row {
    const char* what;
    int naming, seqNo, nDet, multiAcq, chip, instance, format, fileNo;
    uint32_t type;
    int starty;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"plain", 1, 0, 1, 0, -1, 0, 1, 0, 1, 1, "zyn_STDEV.fits"},
      {"type bit 4 alone", 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, "zyn.fits"},
      {"sequence, chip 2", 2, 7, 2, 0, 1, 0, 1, 0, 1, 1, "zyn0007_DET002_STDEV.fits"},
      {"format 4 names alike", 1, 0, 1, 0, -1, 0, 4, 2, 1, 1, "zyn_STDEV_2.fits"},
      {"second module", 1, 0, 1, 1, -1, 1, 1, 0, 1, 1, "zyn_ACQ002_STDEV.fits"},
      {"band 2 without chips", 1, 0, 2, 0, -1, 0, 1, 0, 1, 5, "zyn_ACQ001_DET002_STDEV.fits"},
  };
  for (const Row& row : rows) {
    acq.exp->naming = row.naming;
    acq.ownExp.seqNo = row.seqNo;
    acq.nDet = row.nDet;
    acq.multiAcq = row.multiAcq;
    acq.Instance(row.instance);
    acq.exp->format = row.format;
    zyndcs_finfo_t info = Frame(4, 4);
    info.chip = row.chip;
    info.fileNo = row.fileNo;
    info.type = row.type;
    info.starty = row.starty;
    std::string name;
    ASSERT_EQ(acq.Store(pixels.data(), info, name, 0), 0) << row.what << ": " << acq.ErrText();
    EXPECT_EQ(name, (dir / row.expected).string()) << row.what;
    EXPECT_TRUE(fs::exists(name)) << row.what;
  }
}

TEST_F(StoreTest, TwoBandsWithoutChipNumbersKeepBothFiles) {
  acq.nDet = 2;
  zyndcs_finfo_t info = Frame(4, 2);
  std::vector<uint8_t> band1 = pixels;
  info.starty = 1;
  std::string first, second;
  ASSERT_EQ(acq.Store(band1.data(), info, first, 0), 0) << acq.ErrText();
  info.starty = 3;
  ASSERT_EQ(acq.Store(pixels.data(), info, second, 0), 0) << acq.ErrText();
  EXPECT_NE(first, second);
  EXPECT_EQ(FilesInDir().size(), 2u);
}

// A name that is taken - by an older file or a link to a file elsewhere -
// gives the next free version, named in ORIGFILE; nothing that held a name
// changes. The temporary copy is rewritten in place, but never through a
// link.
TEST_F(StoreTest, TakenNamesAreNeverReplaced) {
  const fs::path outside = dir / "outside.txt";
  std::ofstream(outside) << "precious";
  fs::create_directories(dir / "data");
  acq.exp->dataDir = (dir / "data").string();
  zyndcs_finfo_t info = Frame(4, 4);
  std::string first;
  ASSERT_EQ(acq.Store(pixels.data(), info, first, 0), 0) << acq.ErrText();
  ASSERT_EQ(first, (dir / "data" / "zyn_STDEV.fits").string());
  const auto firstBytes = fs::file_size(first);
  fs::create_symlink(outside, dir / "data" / "zyn_STDEV.v2.fits");

  const std::vector<Hdu> hdus = StoreAndRead(info, pixels.data());
  EXPECT_EQ(stored, (dir / "data" / "zyn_STDEV.v3.fits").string());
  ASSERT_EQ(hdus.size(), 1u);
  EXPECT_EQ(hdus[0].Value("ORIGFILE"), "zyn_STDEV.v3.fits");
  EXPECT_EQ(fs::file_size(first), firstBytes);
  EXPECT_TRUE(fs::is_symlink(dir / "data" / "zyn_STDEV.v2.fits"));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "precious");

  // A header-only file takes a version the same way.
  std::string header;
  ASSERT_EQ(acq.Store(nullptr, info, header, 0), 0) << acq.ErrText();
  ASSERT_EQ(acq.Store(nullptr, info, header, 0), 0) << acq.ErrText();
  EXPECT_EQ(header, (dir / "data" / "zyn_STDEV.v2.hdr").string());

  // The temporary copy: replaced as a file, refused as a link.
  std::string temp;
  ASSERT_EQ(acq.Store(pixels.data(), info, temp, 1), 0) << acq.ErrText();
  ASSERT_EQ(acq.Store(pixels.data(), info, temp, 1), 0) << acq.ErrText();
  EXPECT_EQ(temp, (dir / "data" / "_zyntmp_STDEV.fits").string());
  fs::remove(temp);
  fs::create_symlink(outside, temp);
  EXPECT_NE(acq.Store(pixels.data(), info, temp, 1), 0);
  EXPECT_EQ(acq.ErrText(), "cannot create file _zyntmp_STDEV.fits - " + (dir / "data" / "_zyntmp_STDEV.fits").string() +
                               " is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(dir / "data" / "_zyntmp_STDEV.fits"));
  std::ifstream again(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), "precious");
}

// The folder of an exposure's files is reached once and kept: swapped for
// a link to a folder outside while the frames come, it keeps taking them
// (data and header-only files) and the link is never followed; those files
// are not at their names, so each fails and none is named. Another base
// folder is reached on its own, and the swapped one again is refused.
TEST_F(StoreTest, FolderSwappedForALinkDuringTheFramesNeverRedirects) {
  const fs::path data = dir / "data";
  const fs::path outside = dir / "outside";
  fs::create_directories(data / "sub");
  fs::create_directories(data / "sub2");
  fs::create_directories(outside);
  acq.exp->dataDir = data.string();
  acq.exp->fileName = "sub/zyn";
  zyndcs_finfo_t info = Frame(4, 4);
  std::string first;
  ASSERT_EQ(acq.Store(pixels.data(), info, first, 0), 0) << acq.ErrText();
  EXPECT_EQ(first, (data / "sub" / "zyn_STDEV.fits").string());

  fs::rename(data / "sub", data / "moved");
  fs::create_directory_symlink(outside, data / "sub");
  const std::string lost = " - removed or moved away while it was written";
  std::string second = "old";
  std::string header = "old";
  std::string temp;
  EXPECT_NE(acq.Store(pixels.data(), info, second, 0), 0);
  EXPECT_EQ(acq.ErrText(), "failed to close file " + (data / "sub" / "zyn_STDEV.v2.fits").string() + lost);
  EXPECT_EQ(second, "");
  EXPECT_NE(acq.Store(nullptr, info, header, 0), 0);
  EXPECT_EQ(acq.ErrText(), "failed to close file " + (data / "sub" / "zyn_STDEV.hdr").string() + lost);
  EXPECT_EQ(header, "");
  ASSERT_EQ(acq.Store(pixels.data(), info, temp, 1), 0) << acq.ErrText();
  EXPECT_EQ(temp, (data / "_zyntmp_STDEV.fits").string());
  EXPECT_TRUE(fs::is_empty(outside));
  for (const char* name : {"zyn_STDEV.fits", "zyn_STDEV.v2.fits", "zyn_STDEV.hdr"})
    EXPECT_TRUE(fs::is_regular_file(data / "moved" / name)) << name;
  EXPECT_EQ(ReadFits((data / "moved" / "zyn_STDEV.v2.fits").string()).size(), 1u);

  acq.exp->fileName = "sub2/zyn";
  std::string beside;
  ASSERT_EQ(acq.Store(pixels.data(), info, beside, 0), 0) << acq.ErrText();
  EXPECT_EQ(beside, (data / "sub2" / "zyn_STDEV.fits").string());
  EXPECT_TRUE(fs::is_regular_file(beside));
  acq.exp->fileName = "sub/zyn";
  std::string refused;
  EXPECT_NE(acq.Store(pixels.data(), info, refused, 0), 0);
  EXPECT_EQ(acq.ErrText(),
            "cannot create file zyn_STDEV.fits - " + (data / "sub" / "zyn_STDEV.fits").string() + " passes a symbolic link");
  EXPECT_TRUE(fs::is_empty(outside));
}

// Loses the name of the file being written while its header is completed,
// once: between the create and the close, as an administrator's move in the
// middle of a frame would.
class LosingService : public CompletionService {
 public:
  int FitsMerger(zynbFITS* header, std::string& errText) override {
    if (lose) std::exchange(lose, nullptr)();
    return CompletionService::FitsMerger(header, errText);
  }
  std::function<void()> lose;
};

// A single-frame file whose folder is no longer at its name when the file
// is closed fails the frame with the whole path and the reason, is neither
// named nor listed, and is left where it went: whole in a moved folder, and
// not removed by its name, which may hold another folder's file. So for
// plain frames, converted ones (written through a stream) and header-only
// files.
TEST_F(StoreTest, FileNoLongerAtItsNameFailsAndIsNeverNamed) {
  constexpr const char* kGone = "removed or moved away while it was written";
  const fs::path data = dir / "data";
  const fs::path night = data / "night";
  const fs::path moved = data / "night.moved";
  struct Loss {
    const char* what;
    std::function<void()> lose;
    fs::path wentTo;  // where the file written is complete; "" when it is gone
  };
  const Loss losses[] = {
      {"folder moved", [&] { fs::rename(night, moved); }, moved},
      {"folder moved and made again",
       [&] {
         fs::rename(night, moved);
         fs::create_directory(night);
       },
       moved},
      {"folder swapped for a link to where it went",
       [&] {
         fs::rename(night, moved);
         fs::create_directory_symlink(moved, night);
       },
       moved},
      {"folder removed", [&] { fs::remove_all(night); }, {}},
      {"data directory moved", [&] { fs::rename(data, dir / "data.moved"); }, dir / "data.moved" / "night"},
  };
  struct Kind {
    const char* what;
    int bitpix;
    bool header;  // a header-only file with its list lines
  };
  const Kind kinds[] = {{"plain", 16, false}, {"converted", -16, false}, {"header only", 16, true}};
  LosingService service;
  acq.AttachServices(&service);
  acq.exp->dataDir = data.string();
  acq.exp->fileName = "night/zyn";
  const fs::path listPath = dir / "exp.lst";
  for (const Kind& kind : kinds) {
    for (const Loss& loss : losses) {
      SCOPED_TRACE(testing::Message() << kind.what << ", " << loss.what);
      fs::remove_all(data);
      fs::create_directories(night);
      acq.exp->listFile.reset(kind.header ? std::fopen(listPath.c_str(), "w") : nullptr);
      const fs::path file = night / (kind.header ? "zyn_STDEV.hdr" : "zyn_STDEV.fits");
      fs::remove_all(dir / "data.moved");
      service.lose = loss.lose;
      zyndcs_finfo_t info = Frame(16, 16);
      info.bitpix = kind.bitpix;
      std::string name = "old";
      EXPECT_NE(acq.Store(kind.header ? nullptr : pixels.data(), info, name, 0), 0);
      EXPECT_EQ(acq.ErrText(), "failed to close file " + file.string() + " - " + kGone);
      EXPECT_EQ(name, "");
      if (!loss.wentTo.empty()) {
        const std::vector<Hdu> hdus = ReadFits((loss.wentTo / file.filename()).string(), kind.header);
        ASSERT_EQ(hdus.size(), 1u);
        EXPECT_EQ(hdus[0].Value("DET.DONE"), "1");
      }
      if (kind.header) {
        acq.exp->listFile.reset();
        EXPECT_EQ(fs::file_size(listPath), 0u);
      }
    }
  }
}

TEST_F(StoreTest, TemporaryCopyAndUnknownFormats) {
  zyndcs_finfo_t info = Frame(4, 4);
  std::string name = "old";
  EXPECT_EQ(acq.Store(nullptr, info, name, 1), 0);
  EXPECT_EQ(name, "");
  EXPECT_TRUE(FilesInDir().empty());

  EXPECT_EQ(acq.Store(pixels.data(), info, name, 1), 0) << acq.ErrText();
  EXPECT_EQ(name, (dir / "_zyntmp_STDEV.fits").string());

  acq.exp->format = 0;
  EXPECT_EQ(acq.Store(pixels.data(), info, name, 0), 0);
  EXPECT_EQ(name, "new data");

  // The cube formats hand the frame to its type's cube; a frame whose
  // cube is not open (none was opened, or it failed) is skipped.
  for (int format : {2, 5}) {
    acq.exp->format = format;
    name = "old";
    EXPECT_EQ(acq.Store(pixels.data(), info, name, 0), 0) << acq.ErrText();
    EXPECT_EQ(name, "");
  }
  EXPECT_EQ(FilesInDir().size(), 1u) << "only the temporary copy";
}

// ---------------------------------------------------------------- header cards

TEST_F(StoreTest, PrimaryCardsInOrderForBothProfiles) {
  struct Row {
    const char* profile;
    const char* expId;
    std::vector<std::string> keys;
    const char* idValue;
  };
  const std::vector<std::string> head = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "BUNIT", "CRVAL1",
                                         "CRVAL2", "CRPIX1", "CRPIX2", "CD1_1", "CD2_1", "CD1_2", "CD2_2",
                                         "CTYPE1", "CTYPE2", "ORIGIN", "DATE", "EXPTIME", "ORIGFILE",
                                         "MJD-OBS", "DATE-OBS"};
  const std::vector<std::string> tail = {
      "DET.CHIP.NAME",   "DET.CHIP.ID",      "DET.CHIP.TYPE",   "DET.CHIP.DATE",     "DET.CHIP.PXSPACE",
      "DET.CHIP.GAIN",   "DET.CHIP.RON",     "DET.CHIP.PSZX",   "DET.CHIP.PSZY",     "DET.CHIP.XGAP",
      "DET.CHIP.YGAP",   "DET.CHIP.RGAP",    "DET.CHIP.INDEX",  "DET.CHIP.LIVE",     "DET.CHIP.X",
      "DET.CHIP.Y",      "DET.CHIP.NX",      "DET.CHIP.NY",     "DET.FRAM.STRX",     "DET.FRAM.STRY",
      "DET.FRAM.TYPE",   "DET.FRAM.NDIT",    "DET.FRAM.NO",     "DET.FRAM.INITCNT",  "DET.SEQ.UTC",
      "DET.FRAM.UTC",    "DET.FRAM.MTS",     "DET.EXP.UTC",     "DET.EXP.ID",        "DET.DONE"};
  auto keys = [&](bool qor) {
    std::vector<std::string> k = head;
    if (qor) k.push_back("UTC");
    k.insert(k.end(), tail.begin(), tail.end());
    return k;
  };
  const std::vector<Row> rows = {
      {"QOR", "abc17", keys(true), "abc17"},
      {"KWO", "17", keys(false), "17"},
      {"KWO", "", keys(false), "0"},
  };
  CompletionService service;
  acq.AttachServices(&service);
  cfg.chip[0].outputs = 0;  // no output gains: the chip cards stay fixed
  for (const Row& row : rows) {
    acq.profile = row.profile;
    acq.exp->expId = row.expId;
    zyndcs_finfo_t info = Frame(8, 6);
    info.chip = 0;
    info.startx = 3;
    info.starty = 5;
    info.counter = 4;
    info.expFactor = 0.5;
    const std::vector<Hdu> hdus = StoreAndRead(info, pixels.data());
    ASSERT_EQ(hdus.size(), 1u) << row.profile;
    const Hdu& h = hdus[0];
    EXPECT_EQ(h.Keys(), row.keys) << row.profile;
    EXPECT_EQ(h.Value("DET.EXP.ID"), row.idValue) << row.profile;
    EXPECT_EQ(h.Value("CRPIX1"), "-1.5");
    EXPECT_EQ(h.Value("CRPIX2"), "-3.5");
    EXPECT_EQ(h.Value("EXPTIME"), "1.0000000");
    EXPECT_EQ(h.Value("ORIGFILE"), "zyn_STDEV.fits");
    EXPECT_EQ(h.Value("DET.FRAM.NO"), "5");
    EXPECT_EQ(h.Value("DATE"), h.Value("DET.FRAM.UTC"));
    EXPECT_EQ(h.data, pixels);
    EXPECT_EQ(h.padding, 2880u - 96u);
    fs::remove(stored);  // the next row's file takes the name again, not a version of it
  }
}

TEST_F(StoreTest, SingleExtensionFormat) {
  acq.exp->format = 4;
  cfg.chip[2].index = 7;  // chip numbers need not follow the table
  zyndcs_finfo_t info = Frame(10, 10, "DIT");
  info.counter = 2;
  struct Row {
    int chip;
    const char* extname;
  };
  for (const Row& row : std::vector<Row>{{2, "CHIP7.DIT3"}, {-1, "CHIP1.DIT3"}}) {
    info.chip = row.chip;
    std::string name;
    ASSERT_EQ(acq.Store(pixels.data(), info, name, 0), 0) << acq.ErrText();
    const std::vector<Hdu> hdus = ReadFits(name);
    ASSERT_EQ(hdus.size(), 1u);
    const std::vector<std::string> keys = hdus[0].Keys();
    ASSERT_GE(keys.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
              (std::vector<std::string>{"XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT", "GCOUNT",
                                        "EXTNAME"}));
    EXPECT_EQ(hdus[0].Value("EXTNAME"), row.extname);
    EXPECT_EQ(hdus[0].data, pixels);
  }
}

// The process's 32-bit counters only count up: past 2147483647 they are read
// as unsigned, so the frame number and the initial counter of a file never
// turn negative, and the last counter still has its frame number.
TEST_F(StoreTest, FrameNumberAndInitialCounterAtTheTopOfTheCounter) {
  struct Row {
    int32_t counter;
    int32_t counter0;
    const char* no;
    const char* initCnt;
  };
  const Row rows[] = {
      {4, 0, "5", "0"},
      {2147483646, 2147483000, "2147483647", "2147483000"},
      {2147483647, 2147483647, "2147483648", "2147483647"},
      {-2147483647 - 1, 2147483647, "2147483649", "2147483647"},
      {-1, -2, "4294967296", "4294967294"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.no);
    for (const int format : {1, 4}) {
      acq.exp->format = format;
      zyndcs_finfo_t info = Frame(4, 2);
      info.counter = row.counter;
      info.counter0 = row.counter0;
      std::string name;
      ASSERT_EQ(acq.Store(pixels.data(), info, name, 0), 0) << acq.ErrText();
      const std::vector<Hdu> hdus = ReadFits(name);
      ASSERT_EQ(hdus.size(), 1u) << "format " << format;
      EXPECT_EQ(hdus[0].Value("DET.FRAM.NO"), row.no) << "format " << format;
      EXPECT_EQ(hdus[0].Value("DET.FRAM.INITCNT"), row.initCnt) << "format " << format;
      if (format == 4) {
        EXPECT_EQ(hdus[0].Value("EXTNAME"), std::string("CHIP1.STDEV") + row.no);
      }
      fs::remove(name);  // the next row's file takes the name again
    }
  }
}

TEST_F(StoreTest, ScalingCards) {
  struct Row {
    const char* what;
    int bitpix;
    double bscale;
    double bzero;
    bool withData;
    std::string bitpixCard;
    std::string bscaleCard;
    std::string bzeroCard;
  };
  const std::vector<Row> rows = {
      {"plain signed", 16, 1.0, 0.0, true, "16", "<missing>", "<missing>"},
      {"unsigned, converted", -16, 1.0, 0.0, true, "16", "1.0", "32768.0"},
      {"unsigned, header only", -16, 1.0, 0.0, false, "-16", "1.0", "0.0"},
      {"averaged over 4", 32, 0.25, 0.0, true, "32", "0.25", "0.0"},
      {"averaged over 3", 32, 1.0 / 3.0, 0.0, true, "32", zyndcsFitsExactReal(1.0 / 3.0), "0.0"},
      {"offset only", 16, 1.0, 100.5, true, "16", "1.0", "100.5"},
  };
  for (const Row& row : rows) {
    zyndcs_finfo_t info = Frame(4, 4);
    info.bitpix = row.bitpix;
    info.bscale = row.bscale;
    info.bzero = row.bzero;
    if (row.bitpix == 32) pixels.resize(64);
    std::string name;
    ASSERT_EQ(acq.Store(row.withData ? pixels.data() : nullptr, info, name, 0), 0) << row.what << acq.ErrText();
    const std::vector<Hdu> hdus = ReadFits(name, !row.withData);
    ASSERT_EQ(hdus.size(), 1u) << row.what;
    EXPECT_EQ(hdus[0].Value("BITPIX"), row.bitpixCard) << row.what;
    EXPECT_EQ(hdus[0].Value("BSCALE"), row.bscaleCard) << row.what;
    EXPECT_EQ(hdus[0].Value("BZERO"), row.bzeroCard) << row.what;
    if (row.withData) {
      std::string report;
      EXPECT_TRUE(StoreFitsVerifies(name, &report)) << row.what << report;
    }
    fs::remove(name);
  }
}

TEST_F(StoreTest, UnsignedPixelsAreConvertedBigEndian) {
  zyndcs_finfo_t info = Frame(3, 1);
  info.bitpix = -16;
  const std::vector<uint16_t> values = {0, 32768, 65535};
  std::vector<uint8_t> host(6);
  std::memcpy(host.data(), values.data(), 6);
  const std::vector<Hdu> hdus = StoreAndRead(info, host.data());
  ASSERT_EQ(hdus.size(), 1u);
  EXPECT_EQ(hdus[0].data, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF}));
  EXPECT_EQ(hdus[0].Value("BZERO"), "32768.0");
}

TEST_F(StoreTest, ApplicationDataOverwriteHeadOrTail) {
  struct Row {
    int flag;
    int size;
    size_t at;  // first byte overwritten; npos: nothing
  };
  const std::vector<Row> rows = {{1, 16, 0}, {2, 16, 32 - 16}, {1, 32, std::string::npos}, {0, 16, std::string::npos}};
  for (const Row& row : rows) {
    zyndcs_finfo_t info = Frame(4, 4);  // 32 bytes
    const std::vector<uint8_t> before = pixels;
    info.appFlag = row.flag;
    info.appSize = row.size;
    info.appData.fill(0xEE);
    std::string name;
    ASSERT_EQ(acq.Store(pixels.data(), info, name, 0), 0);
    std::vector<uint8_t> expected = before;
    if (row.at != std::string::npos)
      std::fill(expected.begin() + static_cast<long>(row.at), expected.begin() + static_cast<long>(row.at) + row.size,
                0xEE);
    EXPECT_EQ(pixels, expected) << "flag " << row.flag << " size " << row.size;
  }
}

TEST_F(StoreTest, QueueDumpIsOneCube) {
  acq.queue = 5;
  acq.queueDump = 1;
  acq.queueType = 0x400;
  zyndcs_finfo_t info = Frame(4, 2, "QUE");
  info.type = 0x400;
  info.counter = 2;  // three frames
  acq.frameBuf.assign(4 * 2 * 2 * 3, 7);
  const std::vector<Hdu> hdus = StoreAndRead(info, acq.frameBuf.data());
  ASSERT_EQ(hdus.size(), 1u);
  EXPECT_EQ(stored, (dir / "zyn.fits").string());
  EXPECT_EQ(hdus[0].Value("NAXIS"), "3");
  EXPECT_EQ(hdus[0].Value("NAXIS3"), "3");
  EXPECT_EQ(hdus[0].data, acq.frameBuf);

  // A dump larger than the frame buffer is refused instead of read past it.
  info.counter = 9;
  std::string name;
  EXPECT_NE(acq.Store(acq.frameBuf.data(), info, name, 0), 0);
  EXPECT_EQ(acq.ErrText(), "queue dump of 10 frames does not fit into the frame buffer");
}

TEST_F(StoreTest, HeaderOnlyFileWithListLines) {
  const fs::path listPath = dir / "exp.lst";
  acq.exp->listFile.reset(std::fopen(listPath.c_str(), "w"));
  acq.localHost = "srvhost";
  acq.actualHost = "acqhost";
  acq.procPath = "/local/data";
  zyndcs_finfo_t info = Frame(8, 8);
  info.localName = "123_4_1_9_0";
  info.divisor = 2;
  std::string name;
  ASSERT_EQ(acq.Store(nullptr, info, name, 0), 0) << acq.ErrText();
  EXPECT_EQ(name, (dir / "zyn_STDEV.hdr").string());
  const std::vector<Hdu> hdus = ReadFits(name, true);
  ASSERT_EQ(hdus.size(), 1u);
  EXPECT_EQ(hdus[0].Value("DET.FRAM.REF"), "123_4_1_9_0");
  EXPECT_EQ(hdus[0].Value("DET.FRAM.HOST"), "acqhost");
  EXPECT_EQ(hdus[0].Value("DET.FRAM.PATH"), "/local/data");
  EXPECT_EQ(hdus[0].Value("DET.FRAM.SCAL"), "2");
  EXPECT_EQ(fs::file_size(name) % 2880, 0u);  // the header alone, no data unit
  EXPECT_EQ(fs::file_size(name), 2880u * ((hdus[0].cards.size() + 1 + 35) / 36));

  acq.exp->listFile.reset();
  std::ifstream in(listPath);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(lines, "srvhost : " + name + "\nacqhost : /local/data/123_4_1_9_0.frm\n!\n");
}

// ---------------------------------------------------------------- split files

TEST_F(StoreTest, SplitMosaicWithRotatedChips) {
  // A 4 x 2 frame over a 2 x 1 mosaic of 2 x 2 chips: a b / e f on the
  // left chip, c d / g h on the right (rows from the bottom).
  acq.exp->split = 1;
  acq.splitX = 2;
  acq.splitY = 1;
  acq.winNx = 4;
  acq.winNy = 2;
  struct Row {
    int angle;
    std::vector<uint16_t> right;  // the right chip's pixels as written
    int nx;
  };
  const std::vector<Row> rows = {
      {0, {2, 3, 6, 7}, 2},
      {180, {7, 6, 3, 2}, 2},
      {90, {3, 7, 2, 6}, 2},
      {-90, {6, 2, 7, 3}, 2},
  };
  for (const Row& row : rows) {
    cfg.chip[0].xgap = 10.0;
    cfg.chip[1].rotAngle = row.angle;
    zyndcs_finfo_t info = Frame(4, 2);
    const std::vector<Hdu> hdus = StoreAndRead(info, pixels.data());
    ASSERT_EQ(hdus.size(), 3u) << row.angle;
    EXPECT_EQ(hdus[0].Value("NAXIS"), "0");
    EXPECT_EQ(hdus[0].Value("EXTEND"), "T");
    EXPECT_EQ(hdus[0].Find("DET.FRAM.STRX"), nullptr);
    EXPECT_EQ(hdus[1].Value("EXTNAME"), "CHIP1.STDEV1");
    EXPECT_EQ(hdus[2].Value("EXTNAME"), "CHIP2.STDEV1");
    std::vector<uint16_t> left, right;
    for (size_t i = 0; i < 4; ++i) left.push_back(Be16(hdus[1].data, i));
    for (size_t i = 0; i < 4; ++i) right.push_back(Be16(hdus[2].data, i));
    EXPECT_EQ(left, (std::vector<uint16_t>{0, 1, 4, 5})) << row.angle;
    EXPECT_EQ(right, row.right) << row.angle;
    // The left chip's gap moves the right chip's reference pixel.
    EXPECT_EQ(hdus[1].Value("CRPIX1"), "0.5");
    EXPECT_EQ(hdus[2].Value("CRPIX1"), "-11.5");
  }
}

TEST_F(StoreTest, SplitFrameCoveringOneChip) {
  acq.exp->split = 1;
  acq.splitX = 2;
  acq.splitY = 1;
  acq.winNx = 8;
  acq.winNy = 2;
  zyndcs_finfo_t info = Frame(4, 2);  // only the left chip
  const std::vector<Hdu> hdus = StoreAndRead(info, pixels.data());
  ASSERT_EQ(hdus.size(), 3u);
  EXPECT_EQ(hdus[1].Value("NAXIS1"), "4");
  EXPECT_EQ(hdus[2].Value("NAXIS1"), "0");
  EXPECT_EQ(hdus[2].Value("NAXIS2"), "0");
  EXPECT_TRUE(hdus[2].data.empty());
}

// ---------------------------------------------------------------- failures

TEST_F(StoreTest, ChipLookupsStayInsideTheTable) {
  // A chip number past the table: refused, nothing written.
  acq.exp->format = 4;
  zyndcs_finfo_t info = Frame(4, 4);
  info.chip = 40;
  std::string name;
  EXPECT_NE(acq.Store(pixels.data(), info, name, 0), 0);
  EXPECT_EQ(acq.ErrText(), "chip index out of range (40)");

  // Split chips counted on from a first chip near the end of the table.
  acq.exp->format = 1;
  acq.exp->split = 1;
  acq.splitX = 2;
  acq.splitY = 1;
  acq.winNx = 4;
  acq.winNy = 2;
  info = Frame(4, 2);
  info.chip = 31;
  EXPECT_NE(acq.Store(pixels.data(), info, name, 0), 0);
  EXPECT_EQ(acq.ErrText(), "cannot split mosaic - chip 32 outside the chip table");
  EXPECT_EQ(name, "");
  EXPECT_TRUE(FilesInDir().empty());
}

TEST_F(StoreTest, CompletionHook) {
  CompletionService service;
  acq.AttachServices(&service);
  zyndcs_finfo_t info = Frame(4, 4);
  std::vector<Hdu> hdus = StoreAndRead(info, pixels.data());
  ASSERT_EQ(hdus.size(), 1u);
  EXPECT_EQ(hdus[0].Value("DET.DONE"), "1");

  for (int refusal : {-1, -4}) {
    service.refuse = refusal;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string name;
    EXPECT_NE(acq.Store(pixels.data(), info, name, 0), 0);
    EXPECT_EQ(acq.ErrText(), "merger refused");
    EXPECT_TRUE(FilesInDir().empty());
  }
  service.refuse = -3;  // any other answer is success
  std::string name;
  EXPECT_EQ(acq.Store(pixels.data(), info, name, 0), 0) << acq.ErrText();
}

TEST_F(StoreTest, FrameWithoutAFitsPixelSize) {
  zyndcs_finfo_t info = Frame(4, 4);
  info.bitpix = 12;
  std::string name;
  EXPECT_NE(acq.Store(pixels.data(), info, name, 0), 0);
  EXPECT_EQ(acq.ErrText(), "invalid BITPIX (12) of frame STDEV");
  EXPECT_TRUE(FilesInDir().empty());
}

TEST_F(StoreTest, FileThatCannotBeCreated) {
  acq.exp->dataDir = (dir / "missing").string();
  zyndcs_finfo_t info = Frame(4, 4);
  std::string name;
  EXPECT_NE(acq.Store(pixels.data(), info, name, 0), 0);
  EXPECT_EQ(acq.ErrText(), "cannot create file zyn_STDEV.fits - No such file or directory");
  EXPECT_EQ(name, "");
}

// A file-size limit makes writes fail part-way, as a full disk would.
class StoreFileSizeLimit {
 public:
  explicit StoreFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~StoreFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST_F(StoreTest, WriteFailuresRemoveTheFile) {
  struct Row {
    const char* what;
    int bitpix;
    bool split;
    rlim_t limit;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"header", 16, false, 1000, "failed to write FITS-header to file zyn_STDEV.fits - File too large"},
      {"pixels", 16, false, 2880 + 100, "failed to write to file - File too large"},
      {"converted pixels", -16, false, 2880 + 100, "failed to write to file - File too large"},
      {"split chips", 16, true, 2880 + 100, ""},
  };
  for (const Row& row : rows) {
    acq.exp->split = row.split ? 1 : 0;
    acq.splitX = row.split ? 2 : 1;
    acq.winNx = 64;
    acq.winNy = 64;
    zyndcs_finfo_t info = Frame(64, 64);
    info.bitpix = row.bitpix;
    std::string name;
    int rc = 0;
    {
      StoreFileSizeLimit limit(row.limit);
      rc = acq.Store(pixels.data(), info, name, 0);
    }
    EXPECT_NE(rc, 0) << row.what;
    if (*row.text != '\0') {
      EXPECT_EQ(acq.ErrText(), row.text) << row.what;
    }
    EXPECT_NE(acq.ErrText().find("File too large"), std::string::npos) << row.what << ": " << acq.ErrText();
    EXPECT_EQ(name, "") << row.what;
    EXPECT_TRUE(FilesInDir().empty()) << row.what;
  }
}

// ---------------------------------------------------------------- streaming, data path

TEST_F(StoreTest, StreamingSettings) {
  struct Row {
    long n;
    long long size;
    int mode;
  };
  acq.frameBuf.assign(10000, 0);
  const long long automatic = 10000 + 2880LL * acq.extHdr.NumBlock();
  const std::vector<Row> rows = {
      {5000, 5000, -4}, {-1, -1, -1}, {0, 0, 0}, {-2, automatic, -2}, {-3, automatic, -3}, {-7, -7, -3},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(acq.Streaming(row.n), 0) << row.n;
    EXPECT_EQ(acq.streamSize, row.size) << row.n;
    EXPECT_EQ(acq.streamMode, row.mode) << row.n;
  }

  // While a transfer runs the open files keep their buffers: only the size
  // already in use and the automatic modes are accepted.
  ASSERT_EQ(acq.Streaming(5000), 0);
  acq.recv.busy = 1;
  EXPECT_EQ(acq.Streaming(5000), 0);
  EXPECT_NE(acq.Streaming(6000), 0);
  EXPECT_EQ(acq.ErrText(), "cannot modify streaming buffer - transfer already started");
  EXPECT_EQ(acq.Streaming(-2), 0);
  EXPECT_EQ(acq.streamMode, -2);
  EXPECT_EQ(acq.streamSize, 5000);  // computed at the next exposure start
  acq.recv.busy = 0;
}

TEST_F(StoreTest, DataPathOfAnIdleModule) {
  for (const char* reset : {"default", "Default", "DEFAULT"}) {
    acq.localPath = "/old";
    EXPECT_EQ(acq.DataPath(reset), 0);
    EXPECT_EQ(acq.localPath, "") << reset;
  }
  EXPECT_EQ(acq.DataPath("/data/local"), 0);
  EXPECT_EQ(acq.localPath, "/data/local");
  // A directory cut to the field would be another directory.
  EXPECT_NE(acq.DataPath(("/" + std::string(255, 'l')).c_str()), 0);
  EXPECT_EQ(acq.ErrText(), "local data path is too long (256 characters, at most 255)");
  EXPECT_EQ(acq.localPath, "/data/local");
  EXPECT_EQ(acq.DataPath(nullptr), 0);
  EXPECT_EQ(acq.localPath, "");
}

TEST_F(StoreTest, DataPathOfALaunchedProcess) {
  if (acqkit::SimProgram().empty()) GTEST_SKIP() << "zynppSim is not built";
  acqkit::TestACQ proc;
  ASSERT_EQ(proc.Adopt(""), 0) << proc.text;
  // The process takes the path and reports it back.
  EXPECT_EQ(proc.DataPath(dir.c_str()), 0) << proc.ErrText();
  EXPECT_EQ(proc.localPath, dir.string());
  EXPECT_EQ(proc.DataPath(), dir.string());
  // A refusal keeps what the process holds.
  EXPECT_NE(proc.DataPath((dir / "none").c_str()), 0);
  EXPECT_EQ(proc.ErrText(), "error setting local data path - data path <" + (dir / "none").string() +
                                "> cannot be opened - No such file or directory");
  EXPECT_EQ(proc.DataPath(), dir.string());
  // "default" and the empty text send the process back to its own default
  // place, which it reports: without a data directory named to it, the
  // simulated process's working directory (this test's).
  const std::string own = std::filesystem::current_path().string();
  for (const char* reset : {"default", ""}) {
    ASSERT_EQ(proc.DataPath(dir.c_str()), 0) << proc.ErrText();
    EXPECT_EQ(proc.DataPath(reset), 0) << reset << ": " << proc.ErrText();
    EXPECT_EQ(proc.localPath, "") << reset;
    EXPECT_EQ(proc.DataPath(), own) << reset;
  }
}

}  // namespace

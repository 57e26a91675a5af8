// The voltage file and calibration error file writers of the standard
// clock/bias board: the new-file layout byte for byte (golden file in
// tests/data, USER and date fixed), read back by the reader to 1 mV and
// 4-decimal gains, a second save through the update mode; the update of a
// hand-written held text (the column rule, ";" and comments kept, two ERR
// statements on one DAC channel, "NaN" offsets, appended ERR lines, a
// module-qualified statement refused); the calibration error file (golden
// file, serial number); names and targets that cannot be written leave the
// file, the held text and name as they were; both files go through the
// writer the server gives and its refusal keeps its reason; the
// replacement of a file as a whole (zynbReplaceFile) when the write fails
// part-way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"
#include "zyndcsCldcTestKit.h"

namespace cldc_test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

fs::path Golden(const char* name) { return fs::path(ZYN_SOURCE_DIR) / "tests/data" / name; }

// A temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zyndcs_cldc_save_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& Path() const { return path_; }
  // The names in the directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

// USER set for the lifetime of the object.
class ScopedUser {
 public:
  explicit ScopedUser(const char* user) {
    if (const char* old = std::getenv("USER")) old_ = old;
    setenv("USER", user, 1);
  }
  ~ScopedUser() {
    if (old_) {
      setenv("USER", old_->c_str(), 1);
    } else {
      unsetenv("USER");
    }
  }

 private:
  std::optional<std::string> old_;
};

// The board of the golden files: 16 clocks and 16 DC entries, not
// connected, with names, values, ranges, gains, a level and a DC entry
// without DAC channel and calibrations of 0.0006 (written as 0.001),
// 0.0004 (rounds to 0, not written), -0.123, 0.15 and -0.0014 on DAC
// channels 1, 2, 9, 38 and 41. tests/data holds what it must write.
void GoldenBoard(zyndcsCLDC& b) {
  for (int c = 0; c < 16; ++c) {
    zyndcs_clk_t& clk = (*b.Clk())[static_cast<size_t>(c)];
    zyndcs_dc_t& hi = clk.level[1];
    hi.name = zynbFmt("CLK%d_HI", c + 1);
    hi.value = 2.0 + 0.25 * c;
    hi.minimum = 0.0;
    hi.maximum = 6.0;
    hi.gain = 1.0 + 0.0125 * c;
    hi.telGain = c == 0 ? 9.0 : 1.0;  // the file carries the low level's
    zyndcs_dc_t& lo = clk.level[0];
    lo.name = zynbFmt("CLK%d_LO", c + 1);
    lo.value = -1.0 + 0.125 * c;
    lo.minimum = -2.0;
    lo.maximum = 2.0;
    lo.gain = 1.0;
    lo.telGain = 1.0 + 0.5 * (c % 2);
  }
  zyndcs_dc_t& noDac = (*b.Clk())[2].level[0];
  noDac.dacChan = -1;
  noDac.telChan = -1;
  noDac.errComp = 0.05;  // without DAC channel: never written
  for (int j = 0; j < 16; ++j) {
    zyndcs_dc_t& e = (*b.DC())[static_cast<size_t>(j)];
    e.name = zynbFmt("BIAS%d", j + 1);
    e.value = -5.0 + 0.75 * j;
    e.minimum = -9.0;
    e.maximum = 9.0;
    e.gain = 1.0 + 0.5 * (j % 2);
    e.telGain = 2.0 - 0.0625 * j;
  }
  (*b.DC())[4].dacChan = -1;
  (*b.DC())[4].telChan = -1;
  ASSERT_EQ(b.VoltageErrClk(0, 1, 0.0006), 0) << b.ErrMsg();   // channel 1
  ASSERT_EQ(b.VoltageErrClk(1, 0, 0.0004), 0) << b.ErrMsg();   // channel 2
  ASSERT_EQ(b.VoltageErrClk(4, 1, -0.123), 0) << b.ErrMsg();   // channel 9
  ASSERT_EQ(b.VoltageErrDC(2, 0.15), 0) << b.ErrMsg();         // channel 38
  ASSERT_EQ(b.VoltageErrDC(5, -0.0014), 0) << b.ErrMsg();      // channel 41
  ASSERT_EQ(b.Cal(1), 0.0006);
  ASSERT_EQ(b.Cal(41), -0.0014);
}

class CldcSaveTest : public ::testing::Test {
 protected:
  zynbScopedVirtualClock clock_;  // 2026-01-01
  ScopedUser user_{"golden-user"};
  TempDir dir_;
};

TEST_F(CldcSaveTest, NewFileMatchesTheGoldenFileAndReadsBack) {
  zyndcsCLDC b(zynb_route_t(1), 16, 16);
  GoldenBoard(b);
  const fs::path file = dir_ / "new.v";
  ASSERT_EQ(b.SaveCfgFile(file.c_str()), 0) << b.ErrMsg();
  const std::string written = ReadText(file);
  EXPECT_EQ(written, ReadText(Golden("zyndcsCldcNew.golden")));
  // The board now holds what it wrote; the toggle stays.
  EXPECT_EQ(b.CfgText(), written);
  EXPECT_EQ(b.CfgFile(), file.string());
  EXPECT_EQ(b.CfgToggle(), 0);

  // Read back by a board that starts from other tables.
  zyndcsCLDC r(zynb_route_t(1), 16, 16);
  ASSERT_EQ(r.LoadCfgFile(file.c_str()), 0) << r.ErrMsg();
  const auto same = [](const zyndcs_dc_t& got, const zyndcs_dc_t& want, double cal) {
    EXPECT_NEAR(got.value, want.value, 0.0005) << want.name;
    EXPECT_NEAR(got.minimum, want.minimum, 0.0005) << want.name;
    EXPECT_NEAR(got.maximum, want.maximum, 0.0005) << want.name;
    EXPECT_NEAR(got.gain, want.gain, 0.00005) << want.name;
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.dacChan, want.dacChan) << want.name;
    EXPECT_EQ(got.telChan, want.telChan) << want.name;
    EXPECT_NEAR(got.errComp, cal, 0.0005) << want.name;
  };
  for (int c = 0; c < 16; ++c) {
    const zyndcs_clk_t& want = (*b.Clk())[static_cast<size_t>(c)];
    const zyndcs_clk_t& got = (*r.Clk())[static_cast<size_t>(c)];
    for (int l = 0; l < 2; ++l) {
      const zyndcs_dc_t& e = want.level[static_cast<size_t>(l)];
      same(got.level[static_cast<size_t>(l)], e, e.dacChan >= 0 ? b.Cal(e.dacChan) : 0.0);
      EXPECT_NEAR(got.level[static_cast<size_t>(l)].telGain, want.level[0].telGain, 0.00005);
    }
  }
  for (int j = 0; j < 16; ++j) {
    const zyndcs_dc_t& e = (*b.DC())[static_cast<size_t>(j)];
    same((*r.DC())[static_cast<size_t>(j)], e, e.dacChan >= 0 ? b.Cal(e.dacChan) : 0.0);
    EXPECT_NEAR((*r.DC())[static_cast<size_t>(j)].telGain, e.telGain, 0.00005);
  }

  // The second save updates the held text: the same clock lines again (DC
  // values land one column further left there).
  const fs::path again = dir_ / "again.v";
  ASSERT_EQ(b.SaveCfgFile(again.c_str()), 0) << b.ErrMsg();
  const auto clockLines = [](const std::string& text) {
    const size_t from = text.find("# Clock Voltages:");
    const size_t to = text.find("# DC Voltages:");
    return from == std::string::npos || to == std::string::npos ? std::string() : text.substr(from, to - from);
  };
  EXPECT_FALSE(clockLines(written).empty());
  EXPECT_EQ(clockLines(ReadText(again)), clockLines(written));
  EXPECT_NE(ReadText(again).find("\nDET.CLDC.DC3      -3.500;\n"), std::string::npos);
  EXPECT_EQ(b.CfgFile(), again.string());
}

TEST_F(CldcSaveTest, ErrorFileMatchesTheGoldenFile) {
  zyndcsCLDC b(zynb_route_t(1), 16, 16);
  b.Instance(1);  // module 2
  GoldenBoard(b);
  const fs::path file = dir_ / "err.setup";
  ASSERT_EQ(b.SaveErrFile(file.c_str()), 0) << b.ErrMsg();
  EXPECT_EQ(ReadText(file), ReadText(Golden("zyndcsCldcErr.golden")));
  // It changes no member.
  EXPECT_TRUE(b.CfgText().empty());
  EXPECT_TRUE(b.CfgFile().empty());

  b.SerialNo("0012ABCD3456");
  ASSERT_EQ(b.SaveErrFile(file.c_str()), 0) << b.ErrMsg();
  EXPECT_NE(ReadText(file).find("\n# CLDC SERIAL-NUMBER = {0012ABCD3456}\n\n"), std::string::npos);
}

// A hand-written held text on a board of 4 clocks and 4 DC entries.
const char* const kHeld =
    "# hand-written voltages\n"
    "DET.CLDC.CLKOFF NaN;   # automatic\n"
    "DET.CLDC.DCOFF 0.5;\n"
    "# DET.CLDC.DC3 9.9 is only mentioned here\n"
    "DET.CLDC.DC3 1.5;  # bias three\n"
    "DET.CLDC.DC4      -2.0;\n"
    "DET.CLDC.DCNM4 \"SUB\";\n"
    "DET.CLDC.DCERR3 0.01;\n"
    "DET.CLDC.CLKHIDAC2 38;\n"
    "DET.CLDC.CLKHIERR2 0.02;   # same DAC channel as DC3\n"
    "DET.CLDC.CLKHI2 3.0;\n"
    "DET.CLDC.CLKLOX1 0x10;\n"
    "#\n# --- oOo ---\n";

TEST_F(CldcSaveTest, UpdateRewritesOnlyTheValuesInPlace) {
  zyndcsCLDC b(zynb_route_t(1), 4, 4);
  const fs::path src = dir_ / "hand.v";
  WriteText(src, kHeld);
  ASSERT_EQ(b.LoadCfgFile(src.c_str()), 0) << b.ErrMsg();
  ASSERT_EQ(b.VoltageDC(2, 2.25, 1), 0) << b.ErrMsg();
  ASSERT_EQ(b.VoltageErrDC(2, 0.033), 0) << b.ErrMsg();        // DC3 and CLKHI2: channel 38
  ASSERT_EQ(b.VoltageErrClk(0, 0, 0.0456), 0) << b.ErrMsg();   // channel 0, not in the text
  ASSERT_EQ(b.VoltageErrClk(3, 1, 0.0004), 0) << b.ErrMsg();   // rounds to 0: not appended

  const fs::path out = dir_ / "saved.v";
  ASSERT_EQ(b.SaveCfgFile(out.c_str()), 0) << b.ErrMsg();
  const std::string expected = zynbFmt(
      "# hand-written voltages\n"
      "DET.CLDC.CLKOFF %.3f;   # automatic\n"
      "DET.CLDC.DCOFF  %.3f;\n"
      "# DET.CLDC.DC3 9.9 is only mentioned here\n"
      "DET.CLDC.DC3      2.250;  # bias three\n"
      "DET.CLDC.DC4      -2.000;\n"
      "DET.CLDC.DCNM4 \"SUB\";\n"
      "DET.CLDC.DCERR3   0.033;\n"
      "DET.CLDC.CLKHIDAC2 38;\n"
      "DET.CLDC.CLKHIERR2 0.02;   # same DAC channel as DC3\n"
      "DET.CLDC.CLKHI2      3.000;\n"
      "DET.CLDC.CLKLOX1     0x%08x;\n"
      "#\n# --- oOo ---\n"
      "DET.CLDC.CLKLOERR1   0.046;\n",
      b.OffsetClk(), b.OffsetDC(), static_cast<unsigned>((*b.Clk())[0].level[0].dacReg));
  EXPECT_EQ(ReadText(out), expected);
  EXPECT_EQ(b.CfgText(), expected);
  EXPECT_EQ(b.CfgFile(), out.string());

  // What was written loads again.
  zyndcsCLDC r(zynb_route_t(1), 4, 4);
  ASSERT_EQ(r.LoadCfgFile(out.c_str()), 0) << r.ErrMsg();
  EXPECT_DOUBLE_EQ((*r.DC())[2].value, 2.25);
  EXPECT_DOUBLE_EQ((*r.Clk())[0].level[0].errComp, 0.046);
}

// Found by the fuzz target: an appended statement behind a last line
// without line end would not read back.
TEST_F(CldcSaveTest, AppendedLinesStartOnALineOfTheirOwn) {
  zyndcsCLDC b(zynb_route_t(1), 4, 4);
  const fs::path src = dir_ / "noeol.v";
  WriteText(src, "DET.CLDC.DC1 1.0;");
  ASSERT_EQ(b.LoadCfgFile(src.c_str()), 0) << b.ErrMsg();
  ASSERT_EQ(b.VoltageErrDC(1, 0.05), 0) << b.ErrMsg();
  const fs::path out = dir_ / "out.v";
  ASSERT_EQ(b.SaveCfgFile(out.c_str()), 0) << b.ErrMsg();
  EXPECT_EQ(ReadText(out), "DET.CLDC.DC1      1.000;\nDET.CLDC.DCERR2   0.050;\n");
  zyndcsCLDC r(zynb_route_t(1), 4, 4);
  ASSERT_EQ(r.LoadCfgFile(out.c_str()), 0) << r.ErrMsg();
  EXPECT_DOUBLE_EQ((*r.DC())[1].errComp, 0.05);
}

TEST_F(CldcSaveTest, ModuleQualifiedStatementCannotBeUpdated) {
  zyndcsCLDC b(zynb_route_t(1), 4, 4);
  const fs::path src = dir_ / "qualified.v";
  const std::string text = "# line 1\nDET.CLDC.DC2 1.0;\nDET.CLDC1.DC3 1.0;\n";
  WriteText(src, text);
  ASSERT_EQ(b.LoadCfgFile(src.c_str()), 0) << b.ErrMsg();
  const fs::path out = dir_ / "out.v";
  EXPECT_NE(b.SaveCfgFile(out.c_str()), 0);
  EXPECT_STREQ(b.ErrMsg(), "CLDC buffer parse error line 3 - ");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(b.CfgText(), text);
  EXPECT_EQ(b.CfgFile(), src.string());
}

TEST_F(CldcSaveTest, NamesAndTargetsThatCannotBeWrittenChangeNothing) {
  zyndcsCLDC b(zynb_route_t(1), 4, 4);
  const fs::path src = dir_ / "held.v";
  WriteText(src, "DET.CLDC.DC1 1.0;\n");
  ASSERT_EQ(b.LoadCfgFile(src.c_str()), 0) << b.ErrMsg();
  fs::create_directory(dir_ / "adir");

  struct Case {
    const char* what;
    std::optional<std::string> name;
    const char* text;  // the whole message, or a part of it
  };
  const std::vector<Case> cases = {
      {"null name", std::nullopt, "no filename specified"},
      {"empty name", std::string(), "no filename specified"},
      {"missing directory", (dir_ / "none/x.v").string(), "none/x.v"},
      {"a directory", (dir_ / "adir").string(), "adir"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const char* name = k.name ? k.name->c_str() : nullptr;
    EXPECT_NE(b.SaveCfgFile(name), 0);
    EXPECT_NE(std::string(b.ErrMsg()).find(k.text), std::string::npos) << b.ErrMsg();
    EXPECT_NE(b.SaveErrFile(name), 0);
    EXPECT_NE(std::string(b.ErrMsg()).find(k.text), std::string::npos) << b.ErrMsg();
    EXPECT_EQ(b.CfgText(), "DET.CLDC.DC1 1.0;\n");
    EXPECT_EQ(b.CfgFile(), src.string());
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "adir"));

  // A file its owner made read-only (root may write anything).
  if (geteuid() != 0) {
    const fs::path ro = dir_ / "ro.v";
    WriteText(ro, "old");
    chmod(ro.c_str(), 0444);
    EXPECT_NE(b.SaveCfgFile(ro.c_str()), 0);
    EXPECT_EQ(ReadText(ro), "old");
  }
  // A failed save left the held configuration to restore.
  EXPECT_EQ(b.LoadCfgFile(nullptr), 0) << b.ErrMsg();
  EXPECT_EQ((*b.DC())[0].value, 1.0);
}

// The voltage file's name is held after the write, so its path is no
// longer than the held name (kMaxFileName); the error file keeps nothing
// and takes a path as long as the server makes one (kMaxErrPath). A longer
// path is refused with its length and the limit, and nothing is written.
TEST_F(CldcSaveTest, APathIsWrittenUpToWhatItsWriterKeeps) {
  struct Case {
    size_t length;
    bool cfgWritten;
    bool errWritten;
  };
  const Case cases[] = {{255, true, true}, {256, false, true}, {511, false, true}, {512, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // In folders of 200 characters at most.
    std::string path = dir_.Path().string();
    while (path.size() + 1 + 200 < c.length) path += "/" + std::string(199, 'd');
    fs::create_directories(path);
    path += "/" + std::string(c.length - path.size() - 1, 'n');
    ASSERT_EQ(path.size(), c.length);
    const auto tooLong = [&c](size_t most) {
      return "filename is too long (" + std::to_string(c.length) + " characters, at most " + std::to_string(most) + ")";
    };
    zyndcsCLDC b(zynb_route_t(1), 4, 4);
    EXPECT_EQ(b.SaveCfgFile(path.c_str()) == 0, c.cfgWritten) << b.ErrMsg();
    if (!c.cfgWritten) {
      EXPECT_EQ(b.ErrText(), tooLong(zyndcsCLDC::kMaxFileName));
    }
    EXPECT_EQ(fs::exists(path), c.cfgWritten);
    EXPECT_EQ(b.CfgFile(), c.cfgWritten ? path : std::string());
    fs::remove(path);
    EXPECT_EQ(b.SaveErrFile(path.c_str()) == 0, c.errWritten) << b.ErrMsg();
    if (!c.errWritten) {
      EXPECT_EQ(b.ErrText(), tooLong(zyndcsCLDC::kMaxErrPath));
    }
    EXPECT_EQ(fs::exists(path), c.errWritten);
    fs::remove(path);
  }
}

// Both files go through the writer the server gives, which alone decides
// where a path leads; its refusal stands with its reason, the path cut to
// make room, and the held text and name stay.
TEST_F(CldcSaveTest, SavesGoThroughTheGivenWriterAndKeepItsReason) {
  zyndcsCLDC b(zynb_route_t(1), 4, 4);
  const fs::path src = dir_ / "held.v";
  WriteText(src, "DET.CLDC.DC1 1.0;\n");
  ASSERT_EQ(b.LoadCfgFile(src.c_str()), 0) << b.ErrMsg();
  std::vector<std::string> asked;
  b.NamedFileWriter([&asked](const std::string& path, std::string_view, zynbErrText& error) {
    asked.push_back(path);
    error = zynbErrAboutFile(path, path + " passes a symbolic link");
    return -1;
  });
  // With its reason the path overflows the error buffer.
  const std::string path = (dir_ / std::string(200, 'd') / "lsub" / "w.v").string();
  ASSERT_LE(path.size(), zyndcsCLDC::kMaxFileName);
  EXPECT_NE(b.SaveCfgFile(path.c_str()), 0);
  EXPECT_TRUE(std::string(b.ErrMsg()).ends_with("/lsub/w.v passes a symbolic link")) << b.ErrMsg();
  EXPECT_NE(b.SaveErrFile(path.c_str()), 0);
  EXPECT_TRUE(std::string(b.ErrMsg()).ends_with("/lsub/w.v passes a symbolic link")) << b.ErrMsg();
  EXPECT_EQ(asked, (std::vector<std::string>{path, path}));
  EXPECT_EQ(b.CfgText(), "DET.CLDC.DC1 1.0;\n");
  EXPECT_EQ(b.CfgFile(), src.string());
}

TEST_F(CldcSaveTest, UpdateBeyondTheBufferIsRefused) {
  zyndcsCLDC b(zynb_route_t(1), 4, 4);
  // A held text just below the limit whose values grow when rewritten.
  std::string text;
  const std::string statement = "DET.CLDC.DC1 1;\n";
  while (text.size() + statement.size() <= zyndcsCLDC::kMaxCfgText) text += statement;
  const fs::path src = dir_ / "big.v";
  WriteText(src, text);
  ASSERT_EQ(b.LoadCfgFile(src.c_str()), 0) << b.ErrMsg();
  const fs::path out = dir_ / "big-out.v";
  EXPECT_NE(b.SaveCfgFile(out.c_str()), 0);
  EXPECT_NE(std::string(b.ErrMsg()).find("exceed"), std::string::npos) << b.ErrMsg();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(b.CfgText(), text);
}

// ---- replacing a file as a whole ----

TEST(ReplaceFile, KeepsTheOldFileWhenTheWriteFailsPartWay) {
  TempDir dir;
  const fs::path file = dir / "v.txt";
  WriteText(file, "old content\n");
  chmod(file.c_str(), 0640);

  // A file-size limit makes the write fail after 100 bytes, as a full disk
  // would.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const int rc = zynbReplaceFile(file.string(), std::string(1000, 'x'), error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(rc, -1);
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_EQ(ReadText(file), "old content\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"v.txt"});  // no temporary file left

  // A good write replaces it and keeps its permissions.
  ASSERT_EQ(zynbReplaceFile(file.string(), "new\n", error), 0) << error;
  EXPECT_EQ(ReadText(file), "new\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"v.txt"});
  // A new file gets 0644.
  ASSERT_EQ(zynbReplaceFile((dir / "n.txt").string(), "", error), 0) << error;
  EXPECT_EQ(fs::status(dir / "n.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace cldc_test

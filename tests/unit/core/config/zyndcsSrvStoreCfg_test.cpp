// Storing the current configuration as a setup file (StoreCfg, "save"):
// the exact layout, where relative names go, that a failed write leaves
// nothing behind, and that the stored file sets the same values again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbTime.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RunLine;
using zyndcs_test::ScopedCwd;
using zyndcs_test::ScopedEnv;
using zyndcs_test::TempDir;

std::string StoreCfgRead(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

const std::string kRule(77, '#');

// The fixed head of a stored file for `user` on `date`.
std::string Head(const std::string& user, const std::string& date) {
  return kRule + "\n" +
         "# who       when        what\n"
         "# --------  ----------  ----------------------------------------------\n"
         "# " + user + "  " + date + "  created\n"
         "#\n" + kRule + "\n#\n# DESCRIPTION\n# ZYN configuration\n#\n" + kRule + "\n\n";
}
const std::string kTail = "\n#\n# --- oOo ---\n";

// A stored file is written on one of two days when the test runs over
// midnight: the text is compared with the head of the day it names.
void ExpectText(const std::string& text, const std::string& user, const std::string& before,
                const std::string& body) {
  const std::string after = zynbGetUTC(0).substr(0, 10);
  if (text == Head(user, after) + body + kTail) return;
  EXPECT_EQ(text, Head(user, before) + body + kTail);
}

class StoreCfg : public srvact::ActFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.Valid()); }

  TempDir dir;
  ScopedEnv user{"USER", "tester"};
  ScopedEnv insRoot{"INS_ROOT", std::nullopt};
  ScopedEnv insUser{"INS_USER", std::nullopt};
};

TEST_F(StoreCfg, WritesTheExactLayout) {
  srvact::Ifc* ifc = Device();
  srvact::Cldc* cldc = AddCldc(ifc);
  ASSERT_EQ(cldc->LoadCfgFile("/v/volts.cfg"), 0);
  srvact::Seq* first = AddSeq(ifc);
  AddSeq(ifc);
  first->ClkFileName("/c/a b.clk");
  first->PrgFileName("/p/say \"hi\".seq");
  ASSERT_EQ(first->DwellTime(3, -2), 0);
  zyndcs_win_t win;
  win.strx = 5;
  win.stry = 6;
  win.nx = 100;
  win.ny = 200;
  first->Win(win);

  const std::string date = zynbGetUTC(0).substr(0, 10);
  const std::string file = (dir.Path() / "stored.sup").string();
  ASSERT_EQ(srv.StoreCfg(file), 0) << srv.ErrMsg();
  EXPECT_TRUE(srv.Said("zyndcsSRV: storing <" + file + ">\n"));
  const std::string body =
      "DET.CLDC1.FILE \"/v/volts.cfg\"\n"
      "DET.SEQ1.CLKFILE \"/c/a b.clk\"\n"
      "DET.SEQ1.PRGFILE \"/p/say \"\"hi\"\".seq\"\n"
      "DET.SEQ1.TIMEFAC \"3\"\n"
      "DET.SEQ1.TIMEADD \"-2\"\n"
      "DET.SEQ1.WIN.STRX \"5\"\n"
      "DET.SEQ1.WIN.STRY \"6\"\n"
      "DET.SEQ1.WIN.NX \"100\"\n"
      "DET.SEQ1.WIN.NY \"200\"\n"
      "DET.SEQ2.CLKFILE \"\"\n"
      "DET.SEQ2.PRGFILE \"\"\n"
      "DET.SEQ2.TIMEFAC \"1\"\n"
      "DET.SEQ2.TIMEADD \"0\"\n"
      "DET.SEQ2.WIN.STRX \"1\"\n"
      "DET.SEQ2.WIN.STRY \"1\"\n"
      "DET.SEQ2.WIN.NX \"0\"\n"
      "DET.SEQ2.WIN.NY \"0\"\n";
  ExpectText(StoreCfgRead(file), "tester  ", date, body);

  // The setup file reader takes every value back as it was, a quote in a
  // name too; empty values are passed over.
  std::vector<std::string> items;
  ASSERT_EQ(srv.LoadSetup(file, items, -1), 0) << srv.ErrMsg();
  ASSERT_GE(items.size(), 6U);
  EXPECT_EQ(items[1], "/v/volts.cfg");
  EXPECT_EQ(items[3], "/c/a b.clk");
  EXPECT_EQ(items[5], "/p/say \"hi\".seq");
  EXPECT_EQ(items.size(), 2U * (1 + 8 + 6));
}

TEST_F(StoreCfg, TheUserNameIsCutAndDefaults) {
  const struct {
    std::optional<std::string> user;
    std::string shown;
  } cases[] = {
      {"averyverylongname", "averyver"},
      {std::nullopt, "SYSTEM  "},
      {"", "        "},
  };
  for (const auto& c : cases) {
    ScopedEnv who("USER", c.user);
    const std::string date = zynbGetUTC(0).substr(0, 10);
    const std::string file = (dir.Path() / "who.sup").string();
    ASSERT_EQ(srv.StoreCfg(file), 0) << srv.ErrMsg();
    ExpectText(StoreCfgRead(file), c.shown, date, "");
  }
}

TEST_F(StoreCfg, RelativeNamesGoToTheSetupDirectoryOrBesideTheConfiguration) {
  TempDir root;
  ASSERT_TRUE(root.Valid());
  ScopedCwd cwd(dir.Path());
  const std::filesystem::path det = "COMMON/SETUPFILES/DET";
  std::filesystem::create_directories(root.Path() / "SYSTEM" / det);
  std::filesystem::create_directories(root.Path() / "lab" / det);

  const struct {
    std::optional<std::string> insRoot;
    std::optional<std::string> insUser;
    std::string name;
    std::filesystem::path where;
  } cases[] = {
      // Any name, not only a ".sup" one, goes to the setup directory.
      {root.Path().string(), std::nullopt, "a.cfg", root.Path() / "SYSTEM" / det / "a.cfg"},
      {root.Path().string(), "lab", "b.sup", root.Path() / "lab" / det / "b.sup"},
      {std::nullopt, std::nullopt, "c.sup", dir.Path() / "c.sup"},
      {root.Path().string(), "lab", "./d.sup", dir.Path() / "d.sup"},
  };
  for (const auto& c : cases) {
    ScopedEnv rootEnv("INS_ROOT", c.insRoot);
    ScopedEnv userEnv("INS_USER", c.insUser);
    ASSERT_EQ(srv.StoreCfg(c.name), 0) << c.name << ": " << srv.ErrMsg();
    EXPECT_TRUE(std::filesystem::is_regular_file(c.where)) << c.where;
  }
}

// A setup directory whose path with the name passes 511 characters is
// refused, never cut to a shorter path that would name another file, and
// nothing is written.
TEST_F(StoreCfg, APathTooLongIsRefusedNeverCut) {
  ScopedCwd cwd(dir.Path());
  ScopedEnv rootEnv("INS_ROOT", dir.Path().string() + "/" + std::string(480, 'r'));
  const std::string name = "setup.sup";
  EXPECT_EQ(srv.StoreCfg(name), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()).rfind("file path is too long (", 0), 0u) << srv.ErrMsg();
  EXPECT_NE(std::string(srv.ErrMsg()).find("at most 511)"), std::string::npos) << srv.ErrMsg();
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST_F(StoreCfg, AFailedWriteLeavesNoFileBehind) {
  EXPECT_EQ(srv.StoreCfg(""), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "no filename specified");

  const std::string missing = (dir.Path() / "nodir" / "x.sup").string();
  EXPECT_EQ(srv.StoreCfg(missing), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()).rfind("cannot create " + missing + ": ", 0), 0U) << srv.ErrMsg();

  // The final name cannot be replaced: the complete temporary file goes.
  std::filesystem::create_directories(dir.Path() / "taken" / "inner");
  EXPECT_EQ(srv.StoreCfg((dir.Path() / "taken").string()), -1);
  EXPECT_EQ(std::string(srv.ErrMsg()), "cannot save to " + (dir.Path() / "taken").string() + " - not a regular file");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken"});

  // An existing file is replaced as a whole.
  const auto file = dir.Path() / "old.sup";
  std::ofstream(file) << std::string(100000, '#') << "\n";
  ASSERT_EQ(srv.StoreCfg(file.string()), 0) << srv.ErrMsg();
  EXPECT_LT(std::filesystem::file_size(file), 1000U);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
}

// "save" through the command layer of a started server on the simulator.
class SaveCommand : public srvact::SimSystem {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    std::ofstream(dir.Path() / "jnrkdd.uus") << "tester secret\n";
    Start();
    // No voltage file to store: the board's file name is forgotten.
    ASSERT_EQ(srv.CldcFn(0)->LoadCfgFile(""), 0);
  }

  ScopedEnv insRoot{"INS_ROOT", std::nullopt};
};

TEST_F(SaveCommand, NeedsALoginAndAName) {
  const auto refused = zyndcs_test::RunClientLine(srv, "save state.sup");
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.reply, "permission denied - save requires login");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "state.sup"));

  ASSERT_EQ(RunLine(srv, "login tester secret").reply, "OK");
  const auto missing = RunLine(srv, "save");
  EXPECT_EQ(missing.result, -1);
  EXPECT_EQ(missing.reply, "missing file name");
  const auto stored = RunLine(srv, "save state.sup");
  EXPECT_EQ(stored.result, 0);
  EXPECT_EQ(stored.reply, "OK");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path() / "state.sup"));
}

TEST_F(SaveCommand, ASavedFileSetsTheSameValuesAgain) {
  ASSERT_EQ(RunLine(srv, "login tester secret").reply, "OK");
  ASSERT_EQ(RunLine(srv, "save state.sup").reply, "OK");
  const zyndcsSEQ0* seq = srv.SeqFn(0);
  const std::string program = seq->PrgFileName();
  const zyndcs_win_t win = seq->Win();
  const int factor = seq->TimeFactorValue();
  const int add = seq->TimeAddValue();

  const auto changed = RunLine(srv,
                               "setup DET.SEQ1.TIMEFAC 4 DET.SEQ1.TIMEADD 7 DET.SEQ1.WIN.STRX 3 DET.SEQ1.WIN.NX 8 "
                               "DET.SEQ1.PRGFILE none");
  ASSERT_EQ(changed.result, 0) << changed.reply;
  ASSERT_EQ(seq->TimeFactorValue(), 4);
  ASSERT_EQ(seq->Win().nx, 8);
  ASSERT_TRUE(seq->PrgFileName().empty());

  const auto restored = RunLine(srv, "setup state.sup");
  ASSERT_EQ(restored.result, 0) << restored.reply;
  EXPECT_EQ(seq->PrgFileName(), program);
  EXPECT_EQ(seq->TimeFactorValue(), factor);
  EXPECT_EQ(seq->TimeAddValue(), add);
  EXPECT_TRUE(seq->Win().SameArea(win));
  EXPECT_EQ(RunLine(srv, "setup -file state.sup").reply, "OK");
}

}  // namespace

// The board commands through the command layer of a started server on the
// simulated front end: "sv" and "sverr" (login, where the file goes, what a
// path may replace, the path limit, "OK" only for a written file), and
// "telchan", "teldata", "dacchan", "clkmon" and "tel chan" on the board.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvActTestKit.h"
#include "zyndcsSrvTestServer.h"

namespace {

namespace fs = std::filesystem;
using zyndcs_test::RunLine;
using zyndcs_test::ScopedCwd;
using zyndcs_test::ScopedEnv;

std::string CldcBoardCommandsRead(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

class CldcBoardCommands : public srvact::SimSystem {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    std::ofstream(dir.Path() / "jnrkdd.uus") << "tester secret\n";
    Start();
  }
  void Login() { ASSERT_EQ(RunLine(srv, "login tester secret").reply, "OK"); }
  zyndcsCLDC& Board() { return *dynamic_cast<zyndcsCLDC*>(srv.CldcFn(0)); }

  ScopedEnv insRoot{"INS_ROOT", std::nullopt};
  ScopedEnv insUser{"INS_USER", std::nullopt};
};

TEST_F(CldcBoardCommands, SvNeedsALoginAndWritesBesideTheConfiguration) {
  const fs::path saved = dir.Path() / "saved.v";
  for (const char* word : {"sv", "sverr"}) {
    const auto refused = zyndcs_test::RunClientLine(srv, std::string(word) + " saved.v");
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.reply, std::string("permission denied - ") + word + " requires login");
  }
  EXPECT_FALSE(fs::exists(saved));

  Login();
  EXPECT_EQ(RunLine(srv, "sv").reply, "missing file name");
  EXPECT_EQ(RunLine(srv, "sv 2 saved.v").reply, "CLDC module index out of range [1,1]");
  EXPECT_EQ(RunLine(srv, "sv -module 0 saved.v").reply, "CLDC module index out of range [1,1]");
  // A name is refused rather than cut to another file's name.
  const std::string longName(256, 'v');
  EXPECT_EQ(RunLine(srv, "sv " + longName).reply, "filename is too long (256 characters, at most 255)");
  EXPECT_EQ(RunLine(srv, "sverr 1 " + longName).reply, "filename is too long (256 characters, at most 255)");
  EXPECT_FALSE(fs::exists(dir.Path() / longName.substr(0, 255)));
  const auto stored = RunLine(srv, "sv saved.v");
  ASSERT_EQ(stored.result, 0) << stored.reply;
  EXPECT_EQ(stored.reply, "OK");
  const std::string text = CldcBoardCommandsRead(saved);
  EXPECT_TRUE(std::regex_search(text, std::regex("\nDET\\.CLDC\\.DC1 +-2\\.500;\n"))) << text;
  // The saved file loads again and the board holds it.
  EXPECT_EQ(Board().CfgFile(), saved.string());
  ASSERT_EQ(Board().LoadCfgFile(saved.c_str()), 0) << Board().ErrMsg();
  EXPECT_DOUBLE_EQ((*Board().DC())[0].value, -2.5);
}

TEST_F(CldcBoardCommands, SverrPathRules) {
  Login();
  const fs::path setupDir = dir.Path() / "ins" / "SYSTEM" / "COMMON" / "SETUPFILES" / "DET";
  fs::create_directories(setupDir);
  {
    ScopedEnv root("INS_ROOT", (dir.Path() / "ins").string());
    ASSERT_EQ(RunLine(srv, "sverr cal.dat").reply, "OK");
    EXPECT_TRUE(fs::is_regular_file(setupDir / "cal.dat"));
    EXPECT_NE(CldcBoardCommandsRead(setupDir / "cal.dat").find("DET.CLDC1.DCERR1"), std::string::npos);

    // A user's own setup directory.
    ScopedEnv user("INS_USER", "obs");
    const auto missing = RunLine(srv, "sverr cal.dat");
    EXPECT_EQ(missing.result, -1);
    EXPECT_NE(missing.reply, "OK");
    EXPECT_FALSE(fs::exists(dir.Path() / "ins" / "obs"));
  }
  {
    ScopedCwd cwd(dir.Path());
    ScopedEnv root("INS_ROOT", (dir.Path() / "ins").string());
    ASSERT_EQ(RunLine(srv, "sverr ./local.dat").reply, "OK");
    EXPECT_TRUE(fs::is_regular_file(dir.Path() / "local.dat"));
  }
  const fs::path absolute = dir.Path() / "abs.dat";
  ASSERT_EQ(RunLine(srv, "sverr -module 1 " + absolute.string()).reply, "OK");
  EXPECT_TRUE(fs::is_regular_file(absolute));
  // Without INS_ROOT a bare name lies beside the configuration.
  ASSERT_EQ(RunLine(srv, "sverr beside.dat").reply, "OK");
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "beside.dat"));

  // The configuration path may resolve a name to 511 characters; one it
  // resolves longer is refused with its length, not written to the working
  // directory instead. "sv" writes no more than the board holds of a name.
  {
    ScopedCwd cwd(dir.Path());
    ScopedEnv deep("ZYN_TEST_SAVE_DIR", "/" + std::string(500, 'd'));
    for (const char* word : {"sverr", "sv"}) {
      SCOPED_TRACE(word);
      const auto refused = RunLine(srv, std::string(word) + " $ZYN_TEST_SAVE_DIR/" + std::string(10, 'x'));
      EXPECT_EQ(refused.result, -1);
      EXPECT_EQ(refused.reply,
                std::string("file path is too long (512 characters, at most ") +
                                    (std::string(word) == "sverr" ? "511)" : "255)"));
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "$ZYN_TEST_SAVE_DIR"));
  }

  // A path beyond 511 characters is refused, not cut.
  ScopedEnv root("INS_ROOT", dir.Path().string() + "/" + std::string(480, 'r'));
  const auto tooLong = RunLine(srv, "sverr " + std::string(40, 'n'));
  EXPECT_EQ(tooLong.result, -1);
  EXPECT_EQ(tooLong.reply, "file path is too long (" + std::to_string(dir.Path().string().size() + 551) +
                               " characters, at most 511)");
}

TEST_F(CldcBoardCommands, APathReplacesOnlyARegularFile) {
  Login();
  const fs::path target = dir.Path() / "target.v";
  std::ofstream(target) << "# keep me\n";
  const fs::path link = dir.Path() / "link.v";
  fs::create_symlink(target, link);
  const fs::path sub = dir.Path() / "sub";
  fs::create_directory(sub);
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const fs::path& path : {link, sub, fifo}) {
    for (const char* word : {"sv", "sverr"}) {
      SCOPED_TRACE(std::string(word) + " " + path.string());
      const auto refused = RunLine(srv, std::string(word) + " " + path.string());
      EXPECT_EQ(refused.result, -1);
      EXPECT_EQ(refused.reply, "cannot replace " + path.string() + " - not a regular file");
    }
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(CldcBoardCommandsRead(target), "# keep me\n");
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A read-only directory: the board's text, the file stays as it was.
  const fs::path locked = dir.Path() / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "old.v") << "old\n";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(locked.c_str(), W_OK) != 0) {  // not when the tests run as root
    const auto failed = RunLine(srv, "sv " + (locked / "old.v").string());
    EXPECT_EQ(failed.result, -1);
    EXPECT_NE(failed.reply, "OK");
    EXPECT_EQ(CldcBoardCommandsRead(locked / "old.v"), "old\n");
  }
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(CldcBoardCommands, ChannelCommandsReachTheBoard) {
  ASSERT_EQ(RunLine(srv, "online").result, 0) << srv.ErrMsg();
  // Writing a DAC channel bypasses the voltage table: engineers only.
  EXPECT_EQ(zyndcs_test::RunClientLine(srv, "dacchan 3 1.5").reply, "permission denied - dacchan requires login");
  Login();
  struct Case {
    const char* line;
    int result;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"telchan", -1, "missing channel number"},
      {"telchan 2 3", -1, "CLDC module index out of range [1,1]"},
      {"telchan 64", -1, "telemetry channel number out of range [0,63]"},
      {"teldata 2", -1, "CLDC module index out of range [1,1]"},
      {"dacchan 3", -1, "missing parameter"},
      {"dacchan 2 3 x", -1, "missing parameter"},
      {"dacchan 2 3 1.5", -1, "CLDC module index out of range [1,1]"},
      {"dacchan 3 nan", -1, "invalid voltage - not a finite number"},
      {"clkmon 1", -1, "missing parameter"},
      {"clkmon 1 70", -1, "clock number out of range [1,4]"},
      {"clkmon 2 1 2", -1, "CLDC module index out of range [1,1]"},
      {"tel chan", -1, "command syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = RunLine(srv, c.line);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
  }

  // Clock 2 high is DAC channel 3 on this board.
  ASSERT_EQ(RunLine(srv, "dacchan 3 1.5").reply, "OK");
  EXPECT_NEAR((*Board().Clk())[1].level[1].value, 1.5, 0.002);
  ASSERT_EQ(RunLine(srv, "telchan 3").reply, "OK");
  EXPECT_EQ(Board().TelChan(), 3);
  const auto data = RunLine(srv, "teldata");
  ASSERT_EQ(data.reply.rfind("voltage = ", 0), 0u) << data.reply;
  EXPECT_NEAR(Number(data.reply.substr(10)), 1.5, 0.01);
  ASSERT_EQ(RunLine(srv, "telchan -module 1 0").reply, "OK");
  EXPECT_EQ(Board().TelChan(), 0);
  EXPECT_NEAR(Number(RunLine(srv, "tel chan 3").reply), 1.5, 0.01);
  ASSERT_EQ(RunLine(srv, "dacchan 1 3 2.0").reply, "OK");
  EXPECT_NEAR((*Board().Clk())[1].level[1].value, 2.0, 0.002);

  ASSERT_EQ(RunLine(srv, "clkmon 2 4").reply, "OK");
  EXPECT_EQ(Board().MonSel(2), 4);
  ASSERT_EQ(RunLine(srv, "clkmon -module 1 1 3").reply, "OK");
  EXPECT_EQ(Board().MonSel(1), 3);
}

// The voltage-table model writes nothing: "sv" must not answer "OK" then.
TEST(CldcSaveCheck, AWriterThatWritesNothingIsAFailure) {
  zyndcs_test::TempDir dir;
  srvact::Calls calls;
  srvact::Ifc ifc(calls, "dev1");
  zyndcsCTRL ctrl;
  ASSERT_EQ(ctrl.AddDev(&ifc), 0);
  srvact::Server srv(&ctrl);
  ctrl.cldc.Add(std::make_unique<srvact::Cldc>(calls, "cldc1", &ifc));
  srv.Counts(0, 1);
  const std::string path = (dir.Path() / "none.v").string();
  for (auto handler : {&zyndcsSRV::ExecSaveVoltages_, &zyndcsSRV::ExecSaveErrVoltages_}) {
    zynb_cmd_handle_t handle;
    handle.args = path;
    zynbReply reply(4096);
    EXPECT_EQ((srv.*handler)(handle, reply), -1);
    EXPECT_EQ(reply.Text(), "CLDC module 1 - file " + path + " was not written");
  }
  // An existing file that the writer leaves alone is no success either.
  std::ofstream(path) << "old\n";
  zynb_cmd_handle_t handle;
  handle.args = path;
  zynbReply reply(4096);
  EXPECT_EQ(srv.ExecSaveVoltages_(handle, reply), -1);
  EXPECT_EQ(CldcBoardCommandsRead(path), "old\n");
}

}  // namespace

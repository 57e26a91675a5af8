// The external command shell (-ishell) and the GUI (-gui) started with the
// main loop: their command lines, the DISPLAY check, the shell's terminal
// window that cannot open or whose terminal program fails, -bshell, and
// that a shell the server started is stopped with it. Stand-ins for
// "xterm", the shell and the GUI programs, first on PATH, write the words
// they receive.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynbStandInTerminal.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first recorded text that begins with `prefix`, without the prefix and
// the line end; empty when there is none.
std::string TextAfter(const RecordingServer& server, const std::string& prefix) {
  for (const std::string& text : server.verboseTexts) {
    if (text.rfind(prefix, 0) == 0) {
      std::string rest = text.substr(prefix.size());
      if (!rest.empty() && rest.back() == '\n') rest.pop_back();
      return rest;
    }
  }
  return "";
}

class SrvLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Valid());
    // The shell stays until it is stopped.
    for (const char* program : {"zynbShell", "zyngui", "zynguiSca", "mygui"}) {
      const auto file = dir_.Path() / program;
      {
        std::ofstream script(file);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << (dir_.Path() / program).string() << ".args\n";
        if (std::string(program) == "zynbShell") script << "exec sleep 600\n";
      }
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    // The terminal program runs its window's words once it has written them.
    zynbStandInTerminal(dir_.Path(), "printf '%s\\n' \"$@\" > " + (dir_.Path() / "xterm.args").string());
  }

  // A new server (the one before is destroyed first): parses "-v 1 -pm 0
  // -inst <unique>" and `words` (which name the port; without "-cfg" the
  // empty system configuration), initialises, expecting `initResult`, and
  // runs the part of the main loop before the loop.
  ::testing::AssertionResult Launch(const std::vector<std::string>& words, int expected = 1, int initResult = 0) {
    server_.reset();
    server_ = std::make_unique<RecordingServer>();
    RecordingServer& server = *server_;
    instance_ = UniqueInstance();
    std::vector<std::string> all{"-v", "1", "-pm", "0", "-inst", instance_};
    if (std::find(words.begin(), words.end(), "-cfg") == words.end()) all.insert(all.end(), {"-cfg", EmptySystemCfg()});
    all.insert(all.end(), words.begin(), words.end());
    if (ParseWords(server, all) != 0) return ::testing::AssertionFailure() << server.ErrMsg();
    KeepDataAside(server);
    if (const int got = server.Initialize(); got != initResult)
      return ::testing::AssertionFailure() << "Initialize returned " << got << ": " << server.ErrMsg();
    server.ForgetRecords();
    if (const int got = server.InMainLoop(); got != expected)
      return ::testing::AssertionFailure() << "InMainLoop returned " << got;
    return ::testing::AssertionSuccess();
  }

  // Waits for the GUI process the log names and returns the words it got.
  std::string GuiWords(const std::string& program) {
    const int pid = std::atoi(TextAfter(*server_, "zyndcsSRV: PID = ").c_str());
    if (pid <= 0) return "(no PID logged)";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "(not our child)";
    return FileText(dir_.Path() / (program + ".args"));
  }

  // A dictionary for -ld.
  std::string Dictionary() const {
    const auto file = dir_.Path() / "extra.did";
    std::ofstream(file) << "DICTIONARY \"test\"\nKEYWORD DET.TEST.X\n";
    return file.string();
  }

  std::string Port() const { return std::to_string(server_->SrvCmdPort()); }

  // The text a stand-in wrote, once it holds `expected` (the stand-in runs
  // on its own; the wait ends after 20 s of real time).
  std::string WrittenText(const std::string& name, const std::string& expected) {
    std::string text;
    for (int i = 0; i < 20000 && (text = FileText(dir_.Path() / name)) != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return text;
  }

  zynbScopedVirtualClock clock_;  // the GUI start check waits 100 ms
  ServerEnv env_;
  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.Path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  ScopedEnv display_{"DISPLAY", ":77"};
  std::unique_ptr<RecordingServer> server_;
  std::string instance_;
};

TEST_F(SrvLaunch, WithoutDisplayNothingStartsAndTheServerRuns) {
  ScopedEnv noDisplay("DISPLAY", std::nullopt);
  ASSERT_TRUE(Launch({"-port", "0", "-ishell", "-gui"}));
  const std::vector<std::string> expected = {
      "zyndcsSRV: launching command shell\n",
      "zyndcsSRV: command shell not launched - no DISPLAY!\n",
      "zyndcsSRV: launching GUI\n",
      "zyndcsSRV: GUI not launched - no DISPLAY!\n",
  };
  EXPECT_EQ(server_->verboseTexts, expected);
  EXPECT_EQ(RunLine(*server_, "ping").reply, "OK");
  server_->Abort();
  EXPECT_FALSE(server_->Said("zyndcsSRV: shutdown command shell"));
}

// The command shell lives in a terminal window: where none can open (no
// display, or no terminal program on PATH), or where its terminal program
// fails before the shell started, it is not started, the log says why (a
// failed start in the log ring too), and the server runs on.
TEST_F(SrvLaunch, ShellWithoutAWindowIsNotStarted) {
  TempDir bare;  // a PATH without the terminal program
  ASSERT_TRUE(bare.Valid());
  TempDir failing;  // a terminal program that exits at once
  ASSERT_TRUE(failing.Valid());
  std::ofstream(failing.Path() / "xterm") << "#!/bin/sh\nexit 1\n";
  std::filesystem::permissions(failing.Path() / "xterm", std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    std::optional<std::string> display;
    std::string path;
    std::string said;  // after "zyndcsSRV: command shell not launched - ", "<port>" for the port
    bool ring;         // a line in the log ring too
  };
  const std::vector<Case> cases = {
      {"DISPLAY empty", "", dir_.Path().string(), "no DISPLAY!", false},
      {"no terminal program", ":77", bare.Path().string(),
       "cannot start <zynbShell -port <port> -protocol 2> in a terminal window - terminal program <xterm> not found "
       "on PATH",
       true},
      {"a terminal program that exits at once", ":77", failing.Path().string(),
       "cannot start <zynbShell -port <port> -protocol 2> in a terminal window - terminal program <xterm> exited "
       "with status 1 before <zynbShell> started",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv path("PATH", c.path);
    ASSERT_TRUE(Launch({"-port", "0", "-ishell"}));
    std::string said = c.said;
    if (const size_t at = said.find("<port>"); at != std::string::npos) said.replace(at, 6, Port());
    EXPECT_TRUE(server_->Said("zyndcsSRV: command shell not launched - " + said + "\n"))
        << ::testing::PrintToString(server_->verboseTexts);
    const std::string ring = RunLine(*server_, "catlog").reply;
    EXPECT_EQ(ring.find(": zyndcsSRV: command shell not launched - " + said + "\n") != std::string::npos, c.ring)
        << ring;
    EXPECT_EQ(RunLine(*server_, "ping").reply, "OK");
    server_->Abort();
    EXPECT_FALSE(server_->Said("zyndcsSRV: shutdown command shell"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "xterm.args"));
  }
}

TEST_F(SrvLaunch, CoreShellStartsNeitherShellNorGui) {
  ASSERT_TRUE(Launch({"-port", "0", "-bshell", "-ishell", "-gui"}, 0));
  EXPECT_FALSE(server_->Said("launching"));
  server_->Abort();
}

struct GuiCase {
  std::vector<std::string> words;
  std::string program;
  std::string options;  // after "<program> -norql -port <n|-n>"
  bool negativePort;
  // The Sidecar ASIC preset does not build here (the ASIC module class is
  // not part of this build): the server runs on in the error sub-state,
  // and its GUI is started all the same.
  int initResult = 0;
};

TEST_F(SrvLaunch, GuiCommandLine) {
  const std::vector<GuiCase> cases = {
      {{"-port", "0", "-gui"}, "zyngui", " -inst I -verbose 1", false},
      {{"-port", "0", "-gui", "-online"}, "zyngui", " -inst I -verbose 1 -online", false},
      {{"-port", "0:ascii0", "-gui", "mygui", "-local", "-xterm", "-start", "-log", "2"},
       "mygui",
       " -host localhost -inst I -verbose 1 -log 2 -xterm -start",
       true},
      {{"-port", "0:bin", "-gui", "mygui extra words"}, "mygui", " -inst I -verbose 1", true},
      // The Sidecar ASIC preset has a GUI of its own.
      {{"-port", "0", "-cfg", "asic", "-gui"}, "zynguiSca", " -inst I -verbose 1", false},
      {{"-port", "0", "-cfg", "asic", "-gui", "mygui"}, "mygui", " -inst I -verbose 1", false},
      // The dictionaries that -ld loaded come last.
      {{"-port", "0", "-gui", "-ld", Dictionary()}, "zyngui", " -inst I -verbose 1 -ld " + Dictionary(), false},
  };
  for (const GuiCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ASSERT_TRUE(Launch(c.words, 1, c.initResult));
    std::string options = c.options;
    options.replace(options.find(" I"), 2, " " + instance_);
    const std::string line = c.program + " -norql -port " + (c.negativePort ? "-" : "") + Port() + options;
    EXPECT_EQ(TextAfter(*server_, "zyndcsSRV: executing <"), line + ">");

    std::string words;
    std::istringstream split(line.substr(c.program.size()));
    for (std::string word; split >> word;) words += word + "\n";
    EXPECT_EQ(GuiWords(c.program), words);
    server_->Abort();
  }
}

TEST_F(SrvLaunch, ShellRunsInATerminalWindowAndStopsWithTheServer) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "-local" : "this host");
    std::vector<std::string> words{"-port", "0", "-ishell", "-gui"};
    if (local) words.push_back("-local");
    ASSERT_TRUE(Launch(words));
    const std::string shell = "zynbShell -port " + Port() + " -protocol 2";
    EXPECT_TRUE(server_->Said("zyndcsSRV: executing <" + shell + ">" + (local ? " on localhost" : "") + "\n"));
    EXPECT_TRUE(server_->Said(" -shell")) << "the GUI is told about the shell";
    // The window titled after the shell; the shell with its words in it.
    const std::string xtermWords = "-T\nzynbShell\n-geometry\n75x15+0+0\n-e\n";
    EXPECT_EQ(FileText(dir_.Path() / "xterm.args").substr(0, xtermWords.size()), xtermWords);
    const std::string shellWords = "-port\n" + Port() + "\n-protocol\n2\n";
    EXPECT_EQ(WrittenText("zynbShell.args", shellWords), shellWords);
    GuiWords("zyngui");

    server_->Abort();  // stops and reaps the shell's process
    EXPECT_TRUE(server_->Said("zyndcsSRV: shutdown command shell\n"));
    std::filesystem::remove(dir_.Path() / "xterm.args");
    std::filesystem::remove(dir_.Path() / "zynbShell.args");
  }
}

}  // namespace
}  // namespace zyndcs_test

// A program's start in a terminal window, told by the window's start mark,
// against stand-in terminal programs first on PATH: one that runs its
// window's words gets the program started with its words untouched (none
// read as shell text) and the program's own answer on the same pipe behind
// the mark; one that exits, is killed, hangs with a child of its own,
// closes the start descriptor or writes something else there is named with
// how it failed, and afterwards neither it nor its child runs and no zombie
// is left.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbExec.h"
#include "zynb/zynbTermWindow.h"
#include "zynbScopedEnv.h"
#include "zynbStandInTerminal.h"
#include "zynbTempDir.h"

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether process `pid` runs (exists and is no zombie).
bool ProcessRunning(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A SIGKILL is delivered on its own time: a killed process is awaited
// (bounded, the outcome does not depend on it).
bool EndsSoon(int pid) {
  for (int i = 0; i < 10000 && ProcessRunning(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !ProcessRunning(pid);
}

// The line the stand-in program writes on descriptor 3 once it runs.
constexpr const char* kProgramAnswer = "program here";

class TermWindow : public ::testing::Test {
 protected:
  // The stand-in terminal program on PATH, running the shell lines `before`
  // first.
  void Terminal(const std::string& before) const { zynbStandInTerminal(dir_.Dir(), before); }

  // Starts `words` in a window as the roads do; the read end of the start
  // pipe in `fd`.
  int Start(const std::vector<std::string>& words, int& fd) const {
    std::array<int, 2> pipe{-1, -1};
    EXPECT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
    zynbSpawnSetup setup;
    setup.fd3 = pipe[1];
    setup.closeOthers = true;
    setup.newGroup = true;
    setup.searchPath = true;
    int pid = 0;
    EXPECT_EQ(zynbSpawn(zynbTermWindowStartWords(words, "prog", "75x15+0+0"), setup, pid), 0);
    ::close(pipe[1]);
    fd = pipe[0];
    return pid;
  }

  // A program that writes its words to a file and answers on descriptor 3.
  void SetUp() override {
    program_ = dir_.Write("prog", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir_.Path("words") + "\necho '" +
                                      kProgramAnswer + "' >&3\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }

  zynbTempDir dir_;
  zynbScopedEnv path_{"PATH", dir_.Dir().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  std::string program_;
};

TEST_F(TermWindow, AStartedProgramGetsItsWordsAndAnswersBehindTheMark) {
  Terminal("");
  const std::string marker = dir_.Path("interpreted");
  int fd = -1;
  const int pid = Start({program_, "a b", "$(touch " + marker + ")", "it's;x", "*"}, fd);
  const zynbTermStart start = zynbTermWindowAwait(pid, fd, "prog", 20000);
  EXPECT_EQ(start.failure, "");
  EXPECT_GT(start.leftMs, 0);
  EXPECT_LE(start.leftMs, 20000);
  std::string answer;
  for (char c = 0; ::read(fd, &c, 1) == 1 && c != '\n';) answer += c;
  EXPECT_EQ(answer, kProgramAnswer);
  ::close(fd);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(FileText(dir_.Path("words")), "a b\n$(touch " + marker + ")\nit's;x\n*\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TermWindow, ATerminalProgramThatFailsIsNamedAndLeavesNothing) {
  struct Case {
    const char* what;
    std::string before;  // the stand-in's lines before it runs the window's words
    int timeoutMs;       // long where the terminal program fails by itself
    std::string failure;
  };
  const std::string child = dir_.Path("child");
  const std::vector<Case> cases = {
      {"exits at once", "exit 1", 20000, "terminal program <xterm> exited with status 1 before <prog> started"},
      {"killed", "kill -9 $$", 20000, "terminal program <xterm> was killed by signal 9 before <prog> started"},
      {"hangs with a child", "sleep 600 & echo $! > " + child + "; wait", 100,
       "terminal program <xterm> did not start <prog> within 0.1 s"},
      {"closes the start descriptor and goes on", "exec 3>&-; sleep 600 & echo $! > " + child + "; wait", 100,
       "terminal program <xterm> did not start <prog> within 0.1 s"},
      {"writes something else there", "echo hello >&3; sleep 600 & echo $! > " + child + "; wait", 20000,
       "terminal program <xterm> did not start <prog> (descriptor 3 carried no start mark)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(child);
    Terminal(c.before);
    int fd = -1;
    const int pid = Start({program_}, fd);
    // A hanging stand-in has started its child before it is judged.
    for (int i = 0; i < 10000 && c.timeoutMs < 1000 && !std::filesystem::exists(child); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(zynbTermWindowAwait(pid, fd, "prog", c.timeoutMs).failure, c.failure);
    ::close(fd);
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the terminal program is collected";
    EXPECT_EQ(errno, ECHILD);
    if (const std::string text = FileText(child); !text.empty()) {
      EXPECT_TRUE(EndsSoon(std::stoi(text))) << "the terminal program's child was left running";
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("words"))) << "the program never ran";
  }
}

}  // namespace

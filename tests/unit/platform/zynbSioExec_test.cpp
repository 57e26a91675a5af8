// Processes of the socket server (start, stop, reaping, descriptors a child
// must not inherit) and the answer to the starting process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zynbScopedEnv.h"
#include "zynbStandInTerminal.h"
#include "zynbSioTestKit.h"
#include "zynbVirtualClock.h"

namespace {

using ::testing::HasSubstr;

// True when pid is no child of this process any more (reaped), checked
// without reaping it here.
bool Reaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

std::string SioExecReadAll(int fd) {
  std::string bytes;
  std::string chunk(4096, '\0');
  for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;) bytes.append(chunk.data(), got);
  return bytes;
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SioExec : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zynbSioExec." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(SioExec, ExecReplyAnswersOnceAndForgetsTheDescriptor) {
  struct Case {
    int ok;
    std::string text;
    std::string frame;
  };
  const std::vector<Case> cases = {{1, "ready", "+5\nready"}, {0, "bad port", "-8\nbad port"}, {1, "", "+0\n"}};
  siotest::RecordingServer server;
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int answer = fds[1];
    server.ExecReply(answer, c.ok, c.text);
    EXPECT_EQ(answer, -1);
    server.ExecReply(answer, 1, "again");  // nothing: already answered
    // The frame, then the end: the descriptor was closed.
    EXPECT_EQ(SioExecReadAll(fds[0]), c.frame);
    close(fds[0]);
  }
}

TEST_F(SioExec, KillStopsTheProcessGroupAndReapsIt) {
  std::string own(256, '\0');
  ASSERT_EQ(gethostname(own.data(), own.size()), 0);
  own.resize(std::strlen(own.c_str()));
  struct Case {
    const char* host;
    const char* command;
  };
  const std::vector<Case> cases = {
      {nullptr, "sleep 30"},
      {"", "sleep 30"},
      {"localhost", "sleep 30"},
      {own.c_str(), "sleep 30"},
      // A background process of the shell is in the group as well.
      {nullptr, "sleep 30 & sleep 30"},
  };
  siotest::RecordingServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host != nullptr ? c.host : "(null)") + ": " + c.command);
    const int pid = server.Exec(c.host, c.command);
    ASSERT_GT(pid, 0) << server.SioErrMsg();
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_EQ(server.Kill(c.host, pid), 0) << server.SioErrMsg();
    EXPECT_TRUE(Reaped(pid));
    EXPECT_TRUE(siotest::Eventually([&] { return kill(-pid, 0) != 0 && errno == ESRCH; }));
  }
}

TEST_F(SioExec, Errors) {
  siotest::RecordingServer server;
  EXPECT_EQ(server.Exec(nullptr, ""), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot start a process - no command");
  EXPECT_EQ(server.Kill(nullptr, 0), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot stop process 0 - no process id");

  // The id of a process that is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(server.Kill(nullptr, gone), -1);
  EXPECT_THAT(server.SioErrMsg(), HasSubstr("No such process"));
}

TEST_F(SioExec, ChildInheritsNoDescriptorsAboveTwo) {
  // A descriptor without close-on-exec, as a careless library might leave.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GT(leaked, 2);
  const auto listing = dir_ / "fds";
  siotest::RecordingServer server;
  const int pid = server.Exec(nullptr, ("ls /proc/$$/fd > " + listing.string()).c_str());
  ASSERT_GT(pid, 0) << server.SioErrMsg();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(leaked);
  std::vector<int> fds;
  std::istringstream text(FileText(listing));
  for (int fd; text >> fd;) fds.push_back(fd);
  EXPECT_THAT(fds, ::testing::Contains(0));
  EXPECT_THAT(fds, ::testing::Not(::testing::Contains(leaked)));
}

TEST_F(SioExec, RemoteHostGoesThroughTheRemoteShell) {
  const auto output = dir_ / "remote";
  siotest::RecordingServer server;
  // A stand-in for ssh that writes its arguments, one per line.
  server.RemoteShell("printf '%s\\n' >> " + output.string());
  const int pid = server.Exec("far-away-host", "echo 'a b'; exit 3");
  ASSERT_GT(pid, 0) << server.SioErrMsg();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Host and command arrive as one word each, untouched by the local shell.
  EXPECT_EQ(FileText(output), "far-away-host\necho 'a b'; exit 3\n");
}

// The terminal-window start runs "xterm -T <name> -geometry <g> -e ...":
// a stand-in xterm first on PATH writes the words it receives and runs the
// window's words, which run the command as shell text.
TEST_F(SioExec, ExecXtStartsTheCommandInATerminalWindow) {
  const auto output = dir_ / "xterm.args";
  const auto ran = dir_ / "ran";
  zynbStandInTerminal(dir_, "printf '%s\\n' \"$@\" > " + output.string());
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  zynbScopedEnv withTerminal("PATH", (dir_.string() + ":" + path).c_str());
  zynbScopedEnv display("DISPLAY", ":77");

  struct Case {
    const char* geometry;
    std::string options;  // the words before the window's own
  };
  const std::vector<Case> cases = {
      {"75x15+0+0", "-T\necho\n-geometry\n75x15+0+0\n-e\n"},
      {"", "-T\necho\n-e\n"},
      {nullptr, "-T\necho\n-e\n"},
  };
  siotest::RecordingServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry ? c.geometry : "(null)");
    std::filesystem::remove(output);
    std::filesystem::remove(ran);
    const int pid = server.ExecXt(nullptr, ("echo 'a b' > " + ran.string()).c_str(), c.geometry);
    ASSERT_GT(pid, 0) << server.SioErrMsg();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(FileText(output).substr(0, c.options.size()), c.options);
    EXPECT_EQ(FileText(ran), "a b\n");
  }
  EXPECT_EQ(server.ExecXt(nullptr, "", "75x15+0+0"), -1);
  EXPECT_EQ(server.SioErrMsg(), "cannot start a process - no command");
}

// A terminal program that ends before the command started is named with
// its exit status, and nothing of it is left.
TEST_F(SioExec, ExecXtNamesATerminalProgramThatFails) {
  zynbStandInTerminal(dir_, "exit 1");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  zynbScopedEnv withTerminal("PATH", (dir_.string() + ":" + path).c_str());
  zynbScopedEnv display("DISPLAY", ":77");
  siotest::RecordingServer server;
  EXPECT_EQ(server.ExecXt(nullptr, "zynbShell -port 5000", "75x15+0+0"), -1);
  EXPECT_EQ(server.SioErrMsg(),
            "cannot start <zynbShell -port 5000> in a terminal window - terminal program <xterm> exited with status 1 "
            "before <zynbShell> started");
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
  EXPECT_EQ(errno, ECHILD);
}

// Where no terminal window can open, nothing starts and the text says why:
// no display (DISPLAY unset or empty), no terminal program on PATH.
TEST_F(SioExec, ExecXtWithoutAWindowStartsNothing) {
  const auto output = dir_ / "xterm.args";
  zynbStandInTerminal(dir_, "touch " + output.string());
  const auto bare = dir_ / "bare";
  std::filesystem::create_directories(bare);
  struct Case {
    const char* display;
    std::string path;
    std::string why;
  };
  const std::vector<Case> cases = {
      {nullptr, dir_.string(), "no display (DISPLAY is not set)"},
      {"", dir_.string(), "no display (DISPLAY is empty)"},
      {":77", bare.string(), "terminal program <xterm> not found on PATH"},
  };
  siotest::RecordingServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zynbScopedEnv display("DISPLAY", c.display);
    zynbScopedEnv path("PATH", c.path.c_str());
    EXPECT_EQ(server.ExecXt(nullptr, "zynbShell -port 5000", "75x15+0+0"), -1);
    EXPECT_EQ(server.SioErrMsg(), "cannot start <zynbShell -port 5000> in a terminal window - " + c.why);
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(SioExec, MainLoopReapsFinishedProcesses) {
  // The loop looks for finished processes every second: virtual seconds.
  zynbScopedVirtualClock clock;
  siotest::RecordingServer server;
  siotest::LoopThread loop(server);
  const int pid = server.Exec(nullptr, "exit 0");
  ASSERT_GT(pid, 0) << server.SioErrMsg();
  EXPECT_TRUE(siotest::Eventually([&] { return Reaped(pid); }));
  EXPECT_EQ(loop.Stop(), 0);
}

}  // namespace

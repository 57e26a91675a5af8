// The watchdog's reaper is a real process: these tests fork a stand-in
// server that opens a watchdog, registers work and then dies, and watch what
// the reaper does. The test process makes itself a subreaper so that the
// orphans of the stand-in server (the reaper, the registered processes)
// become its children and their endings can be collected and checked.
#include "zynb/zynbWatchdog.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The reaper works in real time (two seconds of grace before SIGKILL);
// this bounds every wait for it.
constexpr auto kPatience = std::chrono::seconds(15);

std::string HostName() {
  std::vector<char> name(HOST_NAME_MAX + 1, '\0');
  gethostname(name.data(), name.size() - 1);
  return name.data();
}

// Waits for `pid` to end and returns its wait status, or nothing after
// kPatience. An orphan is not our child until its parent has died, so
// ECHILD just means "keep polling".
std::optional<int> WaitEnd(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool EndedBy(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

bool ExitedCleanly(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Runs `/bin/sh -c script`, in a process group of its own when asked. When
// `firstLine` is given, waits for the script's first line of output (scripts
// report readiness or pids that way).
pid_t StartShell(const std::string& script, bool ownGroup = false, std::string* firstLine = nullptr) {
  std::array<int, 2> out{};
  if (pipe2(out.data(), O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (ownGroup && pid > 0) setpgid(pid, pid);  // whichever side runs first
  close(out[1]);
  if (firstLine) {
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') firstLine->push_back(c);
  }
  close(out[0]);
  return pid;
}

enum class End { Exit, Kill };

void PrintTo(End end, std::ostream* os) { *os << (end == End::Exit ? "Exit" : "SigKill"); }

using Scenario = std::function<void(zynbWATCHDOG&, std::vector<pid_t>&)>;

struct ServerRun {
  std::vector<pid_t> pids;  // the reaper first, then what the scenario reported
  int status = 0;           // how the stand-in server ended
};

// Forks a stand-in server that opens a watchdog, runs `scenario` (which
// reports pids of interest) and then dies as `end` says, without ever
// closing the watchdog.
ServerRun RunServer(const Scenario& scenario, End end) {
  ServerRun run;
  std::array<int, 2> report{};
  if (pipe2(report.data(), O_CLOEXEC) != 0) return run;
  const pid_t server = fork();
  if (server == 0) {
    close(report[0]);
    std::string error;
    auto watchdog = zynbWatchdogOpen(0, error);
    if (!watchdog) _exit(2);
    std::vector<pid_t> pids{watchdog->ReaperPid()};
    scenario(*watchdog, pids);
    const ssize_t size = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
    if (write(report[1], pids.data(), static_cast<size_t>(size)) != size) _exit(3);
    if (end == End::Kill) raise(SIGKILL);
    _exit(0);
  }
  close(report[1]);
  pid_t pid;
  while (read(report[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) run.pids.push_back(pid);
  close(report[0]);
  waitpid(server, &run.status, 0);
  return run;
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    std::string pattern = (fs::temp_directory_path() / "zynwd_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    // Whatever a failed test left running and is ours to end.
    for (pid_t pid : leftovers_) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& file) const { return (fs::path(dir_) / file).string(); }
  std::string Touch(const std::string& file) const { return "touch " + Path(file); }

  ServerRun Run(const Scenario& scenario, End end) {
    ServerRun run = RunServer(scenario, end);
    leftovers_.insert(leftovers_.end(), run.pids.begin(), run.pids.end());
    return run;
  }

  std::string dir_;
  std::vector<pid_t> leftovers_;
};

// ---------------------------------------------------------------------------
// The server dies: registered processes end, registered commands run.

class WatchdogDeathTest : public WatchdogTest, public ::testing::WithParamInterface<End> {};

TEST_P(WatchdogDeathTest, TerminatesRegisteredProcessesAndRunsCommands) {
  const ServerRun run = Run(
      [this](zynbWATCHDOG& watchdog, std::vector<pid_t>& pids) {
        // All started after the watchdog opened: none may keep its socket
        // open, or the reaper would never notice the server's death.
        std::string memberPid;
        const pid_t leader = StartShell("sleep 60 & echo $!; exec sleep 60", true, &memberPid);
        const pid_t plain = StartShell("exec sleep 60");
        const pid_t spared = StartShell("exec sleep 60");
        watchdog.AddProc("", leader);
        watchdog.AddProc("", plain);
        watchdog.AddProc("", spared);
        watchdog.RemoveProc("", spared);
        watchdog.AddCmd("", Touch("empty-host"));
        watchdog.AddCmd("localhost", Touch("localhost"));
        watchdog.AddCmd(HostName(), Touch("own-name"));
        pids.insert(pids.end(), {leader, std::atoi(memberPid.c_str()), plain, spared});
      },
      GetParam());
  ASSERT_EQ(run.pids.size(), 5u);
  const pid_t reaper = run.pids[0], leader = run.pids[1], member = run.pids[2], plain = run.pids[3],
              spared = run.pids[4];

  EXPECT_TRUE(ExitedCleanly(WaitEnd(reaper)));
  EXPECT_TRUE(EndedBy(WaitEnd(leader), SIGTERM));
  EXPECT_TRUE(EndedBy(WaitEnd(member), SIGTERM)) << "the leader's group is terminated too";
  EXPECT_TRUE(EndedBy(WaitEnd(plain), SIGTERM));
  int status;
  EXPECT_EQ(waitpid(spared, &status, WNOHANG), 0) << "a removed process is left alone";
  // The reaper waits for each command before it exits.
  for (const char* file : {"empty-host", "localhost", "own-name"}) EXPECT_TRUE(fs::exists(Path(file))) << file;
}

INSTANTIATE_TEST_SUITE_P(ServerEnd, WatchdogDeathTest, ::testing::Values(End::Exit, End::Kill),
                         [](const ::testing::TestParamInfo<End>& info) {
                           return ::testing::PrintToString(info.param);
                         });

TEST_F(WatchdogTest, ProcessIgnoringTermIsKilledAfterGrace) {
  const ServerRun run = Run(
      [](zynbWATCHDOG& watchdog, std::vector<pid_t>& pids) {
        std::string ready;  // the trap is in place once the line arrives
        const pid_t stubborn = StartShell("trap '' TERM; echo ready; exec sleep 60", false, &ready);
        watchdog.AddProc("", stubborn);
        pids.push_back(stubborn);
      },
      End::Exit);
  ASSERT_EQ(run.pids.size(), 2u);
  EXPECT_TRUE(EndedBy(WaitEnd(run.pids[1]), SIGKILL));
  EXPECT_TRUE(ExitedCleanly(WaitEnd(run.pids[0])));
}

TEST_F(WatchdogTest, CommandsRunInOrderAndRemovalTakesOneMatch) {
  const std::string log = Path("log");
  const auto echo = [&](const std::string& word) { return "echo " + word + " >> " + log; };
  const ServerRun run = Run(
      [&](zynbWATCHDOG& watchdog, std::vector<pid_t>&) {
        watchdog.AddCmd("", echo("first"));
        watchdog.AddCmd("", echo("gone"));
        watchdog.AddCmd("", echo("twice"));
        watchdog.AddCmd("", echo("twice"));
        watchdog.AddCmd("", echo("last"));
        watchdog.RemoveCmd("", echo("gone"));
        watchdog.RemoveCmd("", echo("twice"));
        watchdog.RemoveCmd("elsewhere", echo("last"));  // other host: no match
        watchdog.RemoveCmd("", echo("never-added"));
      },
      End::Exit);
  ASSERT_EQ(run.pids.size(), 1u);
  ASSERT_TRUE(ExitedCleanly(WaitEnd(run.pids[0])));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first\ntwice\nlast\n");
}

// What the reaper ignores for itself (a terminal's signals, a lost reader,
// a file size limit) is not passed on: a command starts with every signal
// at its default action.
TEST_F(WatchdogTest, CommandsStartWithTheDefaultSignalActions) {
  const std::string masks = Path("masks");
  const ServerRun run = Run(
      [&](zynbWATCHDOG& watchdog, std::vector<pid_t>&) {
        watchdog.AddCmd("", "grep -E '^Sig(Ign|Blk):' /proc/self/status > " + masks);
      },
      End::Kill);
  ASSERT_EQ(run.pids.size(), 1u);
  ASSERT_TRUE(ExitedCleanly(WaitEnd(run.pids[0])));
  std::ifstream in(masks);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A reaper killed before its server takes the clean-up list with it; the
// one that Restart starts in its place knows everything still registered
// (and nothing removed) and does the clean-up when the server dies.
TEST_F(WatchdogTest, RestartedReaperKnowsEverythingRegistered) {
  const ServerRun run = Run(
      [this](zynbWATCHDOG& watchdog, std::vector<pid_t>& pids) {
        const pid_t spared = StartShell("exec sleep 60");
        const pid_t ended = StartShell("exec sleep 60");
        watchdog.AddCmd("", Touch("kept"));
        watchdog.AddCmd("", Touch("removed"));
        watchdog.RemoveCmd("", Touch("removed"));
        watchdog.AddProc("", spared);
        watchdog.RemoveProc("", spared);
        watchdog.AddProc("", ended);
        const pid_t first = watchdog.ReaperPid();
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        watchdog.AddCmd("", Touch("while-gone"));  // fails now, kept for the new reaper
        std::string error;
        if (watchdog.Restart(error) != 0) _exit(4);
        watchdog.AddCmd("", Touch("later"));
        pids.insert(pids.end(), {watchdog.ReaperPid(), spared, ended});
      },
      End::Kill);
  ASSERT_EQ(run.pids.size(), 4u);
  const pid_t first = run.pids[0], second = run.pids[1], spared = run.pids[2], ended = run.pids[3];
  EXPECT_NE(second, first);
  EXPECT_TRUE(ExitedCleanly(WaitEnd(second)));
  EXPECT_TRUE(EndedBy(WaitEnd(ended), SIGTERM));
  int status;
  EXPECT_EQ(waitpid(spared, &status, WNOHANG), 0) << "a removed process is left alone";
  for (const char* file : {"kept", "while-gone", "later"}) EXPECT_TRUE(fs::exists(Path(file))) << file;
  EXPECT_FALSE(fs::exists(Path("removed")));
}

// ---------------------------------------------------------------------------
// The server closes the watchdog, or the reaper is gone.

TEST_F(WatchdogTest, NormalCloseRunsNothing) {
  std::string error;
  auto watchdog = zynbWatchdogOpen(0, error);
  ASSERT_TRUE(watchdog) << error;
  const pid_t reaper = watchdog->ReaperPid();
  const pid_t child = StartShell("exec sleep 60");
  leftovers_.push_back(child);
  ASSERT_EQ(watchdog->AddProc("", child), 0);
  ASSERT_EQ(watchdog->AddCmd("", Touch("cleaned")), 0);

  watchdog.reset();  // returns once the reaper has exited

  int status;
  EXPECT_EQ(waitpid(reaper, &status, WNOHANG), -1) << "the reaper was collected";
  EXPECT_FALSE(fs::exists(Path("cleaned")));
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the registered child still runs";
}

TEST_F(WatchdogTest, DeadReaperMakesRegistrationFail) {
  std::string error;
  auto watchdog = zynbWatchdogOpen(0, error);
  ASSERT_TRUE(watchdog) << error;
  ASSERT_EQ(kill(watchdog->ReaperPid(), SIGKILL), 0);
  int status;
  ASSERT_EQ(waitpid(watchdog->ReaperPid(), &status, 0), watchdog->ReaperPid());

  // Writing to the closed socket must not raise SIGPIPE in this process.
  EXPECT_EQ(watchdog->AddCmd("", Touch("x")), -1);
  EXPECT_EQ(watchdog->RemoveCmd("", Touch("x")), -1);
  EXPECT_EQ(watchdog->AddProc("", getpid()), -1);
  EXPECT_EQ(watchdog->RemoveProc("", getpid()), -1);
  watchdog.reset();  // must not hang on the reaper that is already collected
}

TEST_F(WatchdogTest, InvalidTextsAreRefused) {
  std::string error;
  auto watchdog = zynbWatchdogOpen(0, error);
  ASSERT_TRUE(watchdog) << error;
  struct Case {
    const char* host;
    const char* command;
  };
  const std::vector<Case> cases = {
      {"", ""},                     // empty command
      {"", "true\ntrue"},           // line end in the command
      {"a\tb", "true"},             // tab in the host splits host and command
      {"a\nb", "true"},             // line end in the host
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watchdog->AddCmd(c.host, c.command), -1) << c.host << "|" << c.command;
    EXPECT_EQ(watchdog->RemoveCmd(c.host, c.command), -1) << c.host << "|" << c.command;
  }
  // A tab inside a command is harmless: the host ends at the first tab.
  EXPECT_EQ(watchdog->AddCmd("", "printf 'a\tb'"), 0);
  EXPECT_EQ(watchdog->RemoveCmd("", "printf 'a\tb'"), 0);
  // 0 and -1 would address process groups or everything; 1 is init.
  for (pid_t pid : {0, -1, 1, -42}) {
    EXPECT_EQ(watchdog->AddProc("", pid), -1) << pid;
    EXPECT_EQ(watchdog->RemoveProc("", pid), -1) << pid;
  }
  EXPECT_EQ(watchdog->AddProc("a\tb", getpid()), -1);
}

TEST_F(WatchdogTest, RefusedTextsNeverReachTheReaper) {
  const ServerRun run = Run(
      [this](zynbWATCHDOG& watchdog, std::vector<pid_t>&) {
        watchdog.AddCmd("", Touch("bad1") + "\n" + Touch("bad2"));
        watchdog.AddCmd("x\t" + Touch("bad3"), Touch("bad4"));
        watchdog.AddCmd("", Touch("good"));
      },
      End::Kill);
  ASSERT_EQ(run.pids.size(), 1u);
  ASSERT_TRUE(ExitedCleanly(WaitEnd(run.pids[0])));
  EXPECT_TRUE(fs::exists(Path("good")));
  for (const char* file : {"bad1", "bad2", "bad3", "bad4"}) EXPECT_FALSE(fs::exists(Path(file))) << file;
}

// The reaper keeps nothing of the server but its socket, lives in a session
// of its own and ignores the signals a terminal, a lost reader or a file
// size limit would send.
TEST_F(WatchdogTest, ReaperIsDetachedFromTheServer) {
  // A descriptor the reaper inherits, placed above every other one: its
  // end-of-file tells that the reaper's final sweep of descriptors has run.
  std::array<int, 2> probe{};
  ASSERT_EQ(pipe(probe.data()), 0);
  const int highEnd = fcntl(probe[1], F_DUPFD, 500);
  ASSERT_GE(highEnd, 500);
  close(probe[1]);
  probe[1] = highEnd;
  std::string error;
  auto watchdog = zynbWatchdogOpen(0, error);
  close(probe[1]);
  ASSERT_TRUE(watchdog) << error;
  const pid_t reaper = watchdog->ReaperPid();
  pollfd wait{probe[0], POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
  char byte;
  EXPECT_EQ(read(probe[0], &byte, 1), 0);
  close(probe[0]);

  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(reaper) + "/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    const std::string fd = entry.path().filename().string();
    if (fd == "0" || fd == "1" || fd == "2")
      EXPECT_EQ(target, "/dev/null") << fd;
    else
      targets.push_back(target);
  }
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].rfind("socket:", 0), 0u) << targets[0];

  EXPECT_EQ(getsid(reaper), reaper);
  std::ifstream status("/proc/" + std::to_string(reaper) + "/status");
  std::string line;
  unsigned long long ignored = ~0ULL, blocked = ~0ULL;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  const auto bit = [](int sig) { return 1ULL << (sig - 1); };
  EXPECT_EQ(ignored, bit(SIGINT) | bit(SIGHUP) | bit(SIGPIPE) | bit(SIGXFSZ));
  EXPECT_EQ(blocked, 0u);
}

}  // namespace

// Starting a program by argument words: what the child gets (descriptors,
// process group, signal state, environment), start failures, and the
// program look-up with the bare-name fallback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zynb/zynbExec.h"
#include "zynbTempDir.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;

std::string ReadAll(int fd) {
  std::string bytes;
  std::string chunk(4096, '\0');
  for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;) bytes.append(chunk.data(), static_cast<size_t>(got));
  return bytes;
}

struct Outcome {
  int rc = -1;          // zynbSpawn's answer
  std::string out;      // what the child wrote to its standard output
  int pid = 0;
};

// Runs /bin/sh -c `script` with `setup` (its standard output a pipe read
// here) to its end.
Outcome RunShell(const std::string& script, zynbSpawnSetup setup) {
  Outcome o;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return o;
  setup.out = fds[1];
  o.rc = zynbSpawn({"/bin/sh", "-c", script}, setup, o.pid);
  close(fds[1]);
  if (o.rc == 0) {
    o.out = ReadAll(fds[0]);
    waitpid(o.pid, nullptr, 0);
  }
  close(fds[0]);
  return o;
}

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> n;
  std::istringstream in(text);
  for (int v; in >> v;) n.push_back(v);
  return n;
}

// Sets an environment variable for one scope.
class ScopedVar {
 public:
  ScopedVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVar() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Whether this process has descriptor `fd` open: the test runs wherever it
// is started (a terminal, a background job, ctest), each with its own set.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Spawn, ChildDescriptorsAndProcessGroup) {
  // A descriptor without close-on-exec, as a careless library might leave,
  // placed above every descriptor the child is given (0..3), and one given
  // to the child as descriptor 3.
  const int opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = fcntl(opened, F_DUPFD, 10);
  close(opened);
  ASSERT_GE(leaked, 10);
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);

  struct Case {
    const char* what;
    zynbSpawnSetup setup;
    std::string extra;     // run after the report
    std::vector<int> fds;  // the child's open descriptors; empty: not checked
    bool ownGroup;
    std::string input;     // what the child's standard input is
  };
  zynbSpawnSetup closed;
  closed.in = zynbSpawnSetup::kNull;
  closed.closeOthers = true;
  closed.newGroup = true;
  zynbSpawnSetup withReady = closed;
  withReady.fd3 = ready[1];
  withReady.newGroup = false;
  // Input and output are given; the error output is shared with this
  // process, so the child has it when this process has it.
  std::vector<int> given = {0, 1};
  if (IsOpen(2)) given.push_back(2);
  std::vector<int> givenAndReady = given;
  givenAndReady.push_back(3);
  std::error_code noInput;  // a closed input reads as nothing in the child too
  const std::string ownInput = std::filesystem::read_symlink("/proc/self/fd/0", noInput).string();
  const std::vector<Case> cases = {
      {"inherits", zynbSpawnSetup{}, "", {}, false, ownInput},
      {"closed, own group", closed, "", given, true, "/dev/null"},
      {"ready descriptor", withReady, "echo ready >&3", givenAndReady, false, "/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Descriptors, '|', process group, '|', input (no command substitution:
    // it would open a descriptor in the shell being listed).
    const Outcome o = RunShell(
        "ls /proc/$$/fd; echo '|'; cut -d' ' -f5 /proc/$$/stat; echo '|'; readlink /proc/$$/fd/0; " + c.extra,
        c.setup);
    ASSERT_EQ(o.rc, 0);
    const size_t bar1 = o.out.find('|');
    const size_t bar2 = o.out.find('|', bar1 + 1);
    ASSERT_NE(bar2, std::string::npos) << o.out;
    std::vector<int> fds = Numbers(o.out.substr(0, bar1));
    std::sort(fds.begin(), fds.end());
    const std::vector<int> group = Numbers(o.out.substr(bar1 + 1, bar2 - bar1 - 1));
    std::string input = o.out.substr(bar2 + 1);
    input.erase(0, input.find_first_not_of(" \n"));
    input.erase(input.find_last_not_of(" \n") + 1);
    if (c.fds.empty()) {
      EXPECT_THAT(fds, Contains(leaked));
    } else {
      EXPECT_THAT(fds, ElementsAreArray(c.fds));
    }
    ASSERT_EQ(group.size(), 1U) << o.out;
    EXPECT_EQ(group[0] == o.pid, c.ownGroup);
    EXPECT_EQ(input, c.input);
  }
  close(ready[1]);
  EXPECT_EQ(ReadAll(ready[0]), "ready\n");
  close(ready[0]);
  close(leaked);
}

// The signal state the spawned program itself starts with: grep reads its
// own status, so no shell in between adds a mask or a disposition of its
// own. Whatever this process blocks or ignores (its own set-up below, or
// what the shell that started the test left, such as an ignored SIGINT in
// a background job), the program starts with nothing blocked and nothing
// ignored.
TEST(Spawn, SignalMaskEmptyAndDefaultsRestored) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int s : {SIGUSR1, SIGTERM, SIGCHLD}) sigaddset(&blocked, s);
  sigset_t oldMask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  const std::vector<int> ignoredHere = {SIGPIPE, SIGINT, SIGHUP, SIGTERM, SIGUSR2};
  std::vector<struct sigaction> old(ignoredHere.size());
  for (size_t i = 0; i < ignoredHere.size(); ++i) ASSERT_EQ(sigaction(ignoredHere[i], &ignore, &old[i]), 0);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  zynbSpawnSetup setup;
  setup.out = fds[1];
  setup.searchPath = true;
  int pid = 0;
  const int rc = zynbSpawn({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, setup, pid);
  close(fds[1]);
  const std::string out = rc == 0 ? ReadAll(fds[0]) : std::string();
  close(fds[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);

  for (size_t i = 0; i < ignoredHere.size(); ++i) sigaction(ignoredHere[i], &old[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

  ASSERT_EQ(rc, 0);
  std::istringstream lines(out);
  std::string label;
  std::string blockedText;
  std::string ignoredText;
  lines >> label >> blockedText >> label >> ignoredText;
  ASSERT_FALSE(ignoredText.empty()) << out;
  // The C library keeps a few signals below SIGRTMIN for itself and
  // decides their state in a new program; no program can use them.
  unsigned long long usable = 0;
  for (int s = 1; s <= 64; ++s)
    if (s < 32 || s >= SIGRTMIN) usable |= 1ULL << (s - 1);
  EXPECT_EQ(std::strtoull(blockedText.c_str(), nullptr, 16) & usable, 0U) << out;
  EXPECT_EQ(std::strtoull(ignoredText.c_str(), nullptr, 16) & usable, 0U) << out;
}

TEST(Spawn, EnvironmentAndProgramLookUp) {
  const std::vector<std::string> env = {"ZYN_SPAWN_TEST=one two"};
  zynbSpawnSetup setup;
  setup.env = &env;
  Outcome o = RunShell("echo \"${ZYN_SPAWN_TEST}|${HOME}\"", setup);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.out, "one two|\n");

  // A bare name runs only when it is looked up.
  zynbSpawnSetup search;
  int pid = 0;
  EXPECT_EQ(zynbSpawn({"true"}, search, pid), ENOENT);
  search.searchPath = true;
  ASSERT_EQ(zynbSpawn({"true"}, search, pid), 0);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Spawn, StartFailuresAreReportedAtOnce) {
  zynbTempDir dir;
  const std::string plain = dir.Write("plain", "not a program\n");
  struct Case {
    std::vector<std::string> words;
    int error;
  };
  const std::vector<Case> cases = {
      {{}, EINVAL}, {{""}, EINVAL}, {{dir.Path("missing")}, ENOENT}, {{plain}, EACCES}};
  for (const Case& c : cases) {
    int pid = -7;
    EXPECT_EQ(zynbSpawn(c.words, zynbSpawnSetup{}, pid), c.error) << (c.words.empty() ? "" : c.words[0]);
    EXPECT_EQ(pid, -7);
  }
}

TEST(FindProgram, PathThenNameFallback) {
  zynbTempDir dir;
  const std::string tool = dir.Write("zynSpawnTool", "#!/bin/sh\n");
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  const std::string plain = dir.Write("zynSpawnPlain", "data\n");
  ScopedVar path("PATH", dir.Dir().string() + ":/bin:/usr/bin");
  struct Case {
    std::string name;
    std::string found;   // zynbFindProgram
    std::string orName;  // zynbFindProgramOrName
  };
  const std::vector<Case> cases = {
      {"zynSpawnTool", tool, tool},
      {tool, tool, tool},
      {"zynSpawnPlain", "", "zynSpawnPlain"},  // not executable
      {plain, "", plain},
      {"zynSpawnNowhere", "", "zynSpawnNowhere"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zynbFindProgram(c.name), c.found);
    EXPECT_EQ(zynbFindProgramOrName(c.name), c.orName);
  }
}

}  // namespace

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

std::string SpawnReadAll(int fd) {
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
    o.out = SpawnReadAll(fds[0]);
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

TEST(Spawn, ChildDescriptorsAndProcessGroup) {
  // A descriptor without close-on-exec, as a careless library might leave,
  // and one given to the child as descriptor 3.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GT(leaked, 3);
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
  std::error_code noInput;  // a closed input reads as nothing in the child too
  const std::string ownInput = std::filesystem::read_symlink("/proc/self/fd/0", noInput).string();
  const std::vector<Case> cases = {
      {"inherits", zynbSpawnSetup{}, "", {}, false, ownInput},
      {"closed, own group", closed, "", {0, 1, 2}, true, "/dev/null"},
      {"ready descriptor", withReady, "echo ready >&3", {0, 1, 2, 3}, false, "/dev/null"},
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
  EXPECT_EQ(SpawnReadAll(ready[0]), "ready\n");
  close(ready[0]);
  close(leaked);
}

TEST(Spawn, SignalMaskEmptyAndDefaultsRestored) {
  // This process blocks SIGUSR1 and ignores SIGPIPE while the child starts.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t oldMask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &oldMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);

  struct Case {
    std::vector<int> defaults;
    bool pipeIgnored;
  };
  const std::vector<Case> cases = {{{SIGPIPE}, false}, {{}, true}};
  for (const Case& c : cases) {
    zynbSpawnSetup setup;
    setup.defaultSignals = c.defaults;
    const Outcome o = RunShell("grep -E '^Sig(Blk|Ign)' /proc/$$/status", setup);
    ASSERT_EQ(o.rc, 0);
    std::istringstream lines(o.out);
    std::string label;
    std::string blocked;
    std::string ignored;
    lines >> label >> blocked >> label >> ignored;
    EXPECT_EQ(std::strtoull(blocked.c_str(), nullptr, 16), 0U) << o.out;
    const bool pipeIgnored = ((std::strtoull(ignored.c_str(), nullptr, 16) >> (SIGPIPE - 1)) & 1U) != 0;
    EXPECT_EQ(pipeIgnored, c.pipeIgnored) << o.out;
  }
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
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

// Configuration reference to command line through the outside program
// "zyndcsCfg2ArgSh".
#include "zyn/core/zyndcsCfg2Arg.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "zynb/zynbExec.h"

namespace {

constexpr size_t kArgMaxOutput = 1024;

// One word for /bin/sh: the program receives each word exactly as given.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Runs `command` through /bin/sh and collects the first kArgMaxOutput
// characters of its standard output (the rest is read and dropped, so the
// program never blocks on a full pipe). 0 when it ran and exited with 0.
// Started as every program of ours is (zynbSpawn): with the default signal
// actions, not with what this process ignores (a server ignores SIGPIPE).
int RunCaptured(const std::string& command, std::string& output) {
  output.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    output = "cannot run zyndcsCfg2ArgSh - " + std::string(std::strerror(errno));
    return -1;
  }
  zynbSpawnSetup setup;
  setup.out = ends[1];
  int pid = 0;
  const int spawnError = zynbSpawn({"/bin/sh", "-c", command}, setup, pid);
  ::close(ends[1]);
  if (spawnError != 0) {
    ::close(ends[0]);
    output = "cannot run zyndcsCfg2ArgSh - " + std::string(std::strerror(spawnError));
    return -1;
  }
  std::vector<char> chunk(4096);
  for (;;) {
    const ssize_t got = ::read(ends[0], chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t n = static_cast<size_t>(got);
    if (output.size() < kArgMaxOutput) output.append(chunk.data(), std::min(n, kArgMaxOutput - output.size()));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace

int zyndcsCfg2Arg(int argc, const char* const* argv, std::string& out) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  out = program;
  if (argc < 2) return 0;

  if (argv[1][0] == '-') {
    for (int i = 1; i < argc; ++i) {
      out += ' ';
      out += argv[i];
    }
    return 0;
  }

  std::string command = "zyndcsCfg2ArgSh";
  for (int i = 1; i < argc; ++i) {
    command += ' ';
    command += ShellQuote(argv[i]);
  }
  std::string output;
  if (RunCaptured(command, output) != 0) {
    out = output;
    return -1;
  }
  if (!output.empty() && output.back() == '\n') output.pop_back();
  const size_t blank = output.find(' ');
  if (blank != std::string::npos && blank + 1 < output.size()) out = program + output.substr(blank);
  return 0;
}

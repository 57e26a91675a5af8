// The core shell: an interactive command loop on the terminal that replaces
// the socket-server loop (-bshell).
//
// The shell is the server's main loop, so its dialogue on standard output
// never waits for the reader (zynbOutput.h): a terminal held by XOFF or a
// pipe whose reader stopped reading costs the dialogue lines, while the
// shell goes on taking commands and still ends on "exit" or a signal.
// Nothing waits in a stdio buffer either, so the output of a "!" command
// follows the shell's lines before it without a flush.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbChildren.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kShellPollMs = 200;
constexpr size_t kMaxMacroName = 255;

// Reads one line from standard input. The shell stands in for the
// socket-server loop: while it waits it does the loop's own work
// (zynbSIO::AwaitInput) - an exposure's events, device events, the timer,
// the processes the server started collected once they end - so that an
// exposure ends, a merge process leaves no zombie and its end is reported
// while the operator types. It waits in steps, so that a stop of the server
// (a signal or "exit") ends the wait. 0 a line, 1 stopped, -1 end of input
// (or the wait failed).
int ReadTerminalLine(zynbSIO& server, std::string& line) {
  line.clear();
  for (;;) {
    if (server.Stopping()) return 1;
    const int ready = server.AwaitInput(STDIN_FILENO, kShellPollMs);
    if (ready < 0) return -1;
    if (ready == 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? -1 : 0;
    if (c == '\n') return 0;
    line.push_back(c);
  }
}

// Copies the macro file to the shell's own name in /tmp. Another local user
// may have put a file or a symbolic link there: the stale name is removed
// (a link, not what it points to) and the copy is created exclusively and
// never through a link, so nothing outside the copy is ever written. The
// macro itself is read only as a regular file: a FIFO would hold the server.
bool CopyMacro(const std::string& from, const std::string& to) {
  std::string text;
  std::string error;
  if (zynbLoadRegularFile(from, text, error) != 0) return false;
  if (unlink(to.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(to.c_str());
  return ok;
}

// Runs `command` through /bin/sh on the shell's terminal and waits for it,
// as system(3) does: the server ignores SIGINT and SIGQUIT meanwhile, so
// that an interrupt typed at the terminal ends the command, not the server.
// Unlike system(3) the command starts with the default signal actions
// (zynbSpawn), not with what the server ignores (SIGPIPE). Its wait status,
// or -1 when it cannot start.
int RunShellCommand(const std::string& command) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInt {};
  struct sigaction oldQuit {};
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int status = -1;
  int pid = 0;
  if (zynbSpawn({"/bin/sh", "-c", command}, zynbSpawnSetup{}, pid) == 0) {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return status;
}

int ChangeDir(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) {
    zynbPrintNoWait(STDOUT_FILENO, "%s\n", std::strerror(errno));
    return -1;
  }
  zynbPrintNoWait(STDOUT_FILENO, "OK\n");
  return 0;
}

}  // namespace

int zyndcsSRV::CoreShell() {
  // The shell is the main loop: it holds the loop's lock as MainLoop does,
  // let go only while it waits for input, so that a thread that uses the
  // server (LockService) never runs beside a command of the shell.
  zynbSIO::Lock();
  const bool haveSystemShell = access("/bin/sh", X_OK) == 0;
  zynbPrintNoWait(STDOUT_FILENO, "\n<ZYN_CoreShell>\n\n");
  const int savedVerbose = verboseLevel_;
  verboseLevel_ = 0;
  AlignLogging_();
  std::string macroFile = zynbFmt("/tmp/zynbmacro_%d.cmd", static_cast<int>(getpid()));

  std::unique_ptr<std::ifstream> macro;
  int result = 0;
  while (!Stopping()) {
    zynbPrintNoWait(STDOUT_FILENO, "# ");
    std::string line;
    if (macro) {
      zynbChildrenReap();  // a long macro, line after line
      if (!std::getline(*macro, line)) {
        macro.reset();
        std::filesystem::remove(macroFile);
        zynbPrintNoWait(STDOUT_FILENO, "\n");
        continue;
      }
    } else {
      const int status = ReadTerminalLine(*this, line);
      if (status == 1) break;
      if (status < 0) {
        zynbPrintNoWait(STDOUT_FILENO, "end of input\n");
        result = 1;
        break;
      }
    }
    CleanupCmd(line);
    if (line.empty()) continue;
    if (zynbStrLower(line).rfind("ldmacro ", 0) == 0) {
      std::string file;
      std::string error;
      std::string name;
      const std::string refusal = zyndcsFileArg(std::string_view(line).substr(8), name, kMaxMacroName);
      zynbPrintNoWait(STDOUT_FILENO, "cmd = <%s>\n\n", line.c_str());
      // The name is one word, taken whole: a cut name would run another file.
      if (!refusal.empty()) {
        zynbPrintNoWait(STDOUT_FILENO, "cannot open macro file: %s\n", refusal.c_str());
        continue;
      }
      if (zynbReplaceEnv(name, file, error) != 0 || !zynbReadPerm(file)) {
        zynbPrintNoWait(STDOUT_FILENO, "cannot open macro file: %s\n", file.empty() ? name.c_str() : file.c_str());
        continue;
      }
      if (!CopyMacro(file, macroFile)) {
        zynbPrintNoWait(STDOUT_FILENO, "cannot execute macro file: %s\n", file.c_str());
        continue;
      }
      macro = std::make_unique<std::ifstream>(macroFile);
      continue;
    }
    ShellLine_(line, haveSystemShell);
  }
  if (macro) {
    macro.reset();
    std::filesystem::remove(macroFile);
  }

  zynbPrintNoWait(STDOUT_FILENO, "\n</ZYN_CoreShell>\n\n");
  verboseLevel_ = savedVerbose;
  AlignLogging_();
  zynbSIO::Unlock();
  return result;
}

// One line of the core shell other than "ldmacro".
int zyndcsSRV::ShellLine_(const std::string& line, bool haveSystemShell) {
  zynbPrintNoWait(STDOUT_FILENO, "cmd = <%s>\n\n", line.c_str());
  const std::string lower = zynbStrLower(line);
  int result = 0;
  if (lower == "path" || lower == "pwd") {
    std::error_code error;
    const std::string cwd = std::filesystem::current_path(error).string();
    if (error || cwd.size() > 4096)
      zynbPrintNoWait(STDOUT_FILENO, "path is too long!\n");
    else
      zynbPrintNoWait(STDOUT_FILENO, "%s\n", cwd.c_str());
  } else if (lower == "cd") {
    const char* home = std::getenv("HOME");
    result = ChangeDir(home ? home : "/");
  } else if (lower.rfind("cd ", 0) == 0) {
    result = ChangeDir(zynbStrTrim(std::string_view(line).substr(3)));
  } else if (lower.rfind("sh ", 0) == 0 || lower.rfind("!", 0) == 0) {
    std::string command = line.substr(lower.front() == '!' ? 1 : 3);
    if (lower.front() == '!' && !command.empty() && command.front() == ' ') command.erase(0, 1);
    if (!haveSystemShell) {
      zynbPrintNoWait(STDOUT_FILENO, "system commands not available!\n");
    } else if (command == "cd") {
      const char* home = std::getenv("HOME");
      result = ChangeDir(home ? home : "/");
    } else if (command.rfind("cd ", 0) == 0) {
      result = ChangeDir(zynbStrTrim(std::string_view(command).substr(3)));
    } else {
      result = RunShellCommand(command);
      zynbPrintNoWait(STDOUT_FILENO, "\n");
    }
  } else {
    std::string commandLine = line;
    if (lower.front() == '?') commandLine = "help" + line.substr(1);
    zynbReply reply(kReplySize);
    result = Execute(commandLine, reply, 0, -2);
    if (result == 0) {
      zynbPrintNoWait(STDOUT_FILENO, "%s\n\n", reply.c_str());
      if (commandLine == "help")
        zynbPrintNoWait(STDOUT_FILENO,
                        "special commands:\npwd        - get current path\n!<command> - execute shell command\n\n");
    } else {
      zynbPrintNoWait(STDOUT_FILENO, "error: %s\n\n", reply.c_str());
    }
  }
  return result;
}

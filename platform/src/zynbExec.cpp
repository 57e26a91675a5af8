// Programs run to their end by argument words. The child gets /dev/null as
// input and output and a pipe as its error output; its last non-empty line
// becomes the failure text, since that is where a program says why it
// failed. Children start through zynbSpawn (zynbSpawn.cpp).
#include "zynb/zynbExec.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "zynb/zynbStr.h"

// Runs a program to its end on this machine or, through the remote shell, on another, and reports
// success or one line of failure text. zynbExec compares the host with this machine, resolves the
// program to a path, spawns it, drains the error pipe to its end and only then reaps the child.
// The look-ups build on each other: PATH first, then the bin directory beside the library's own.
// The remote shell's name is shared between calls and guarded by shellLock.
extern char** environ;

namespace {

constexpr size_t kMaxErrorOutput = 65536;  // only the tail matters

std::mutex shellLock;
std::string remoteShell = "ssh";

bool Executable(const std::string& path) {
  struct stat st {};
  // The regular file test is needed because X_OK also succeeds on a directory that may be
  // searched. stat follows symbolic links, so a link to a program counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ShortName(const std::string& s) { return s.substr(0, s.find('.')); }

std::string OwnHost() {
  std::array<char, 256> name{};
  // The last byte stays zero, so a name cut to the buffer's size is still terminated.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return zynbStrLower(name.data());
}

bool IsOwnHost(const std::string& lowered) {
  // An empty host means this machine. The caller must pass lower case.
  if (lowered.empty() || lowered == "localhost" || lowered.rfind("127.", 0) == 0 || lowered == "::1") return true;
  const std::string own = OwnHost();
  return !own.empty() && (lowered == own || ShortName(lowered) == ShortName(own));
}

// One word for a POSIX shell, whatever it contains.
std::string Quote(const std::string& word) {
  std::string q = "'";
  // A quote inside the word closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The last non-empty line of `text`.
std::string LastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  // For "a\nfail \n" end is 5 and begin is 1, so the result is the 4 characters from index 2,
  // "fail".
  const size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

}  // namespace

// Returns 0 for the same host and 1 otherwise; it gives no ordering. A short name matches its full
// form, as node3 and node3.example do.
int zynbHostCompare(const std::string& a, const std::string& b) {
  const std::string la = zynbStrLower(a), lb = zynbStrLower(b);
  if (la == lb) return 0;
  if (IsOwnHost(la) && IsOwnHost(lb)) return 0;
  return ShortName(la) == ShortName(lb) && !ShortName(la).empty() ? 0 : 1;
}

std::string zynbFindOnPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return Executable(name) ? name : std::string();
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      // An empty PATH entry, as in "/bin::/usr/bin", stands for the current directory.
      std::string candidate = dir.empty() ? std::string(".") : dir;
      candidate += '/';
      candidate += name;
      if (Executable(candidate)) return candidate;
    }
  }
  return {};
}

std::string zynbFindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return zynbFindOnPath(name);
  if (std::string found = zynbFindOnPath(name); !found.empty()) return found;
  Dl_info info{};
  // dladdr gives the file this function was loaded from: with /opt/x/lib/libz.so the candidate is
  // /opt/x/lib/../bin/ plus the name.
  if (::dladdr(reinterpret_cast<void*>(&zynbFindProgram), &info) != 0 && info.dli_fname != nullptr) {
    const std::string lib(info.dli_fname);
    const size_t slash = lib.rfind('/');
    std::string candidate = slash == std::string::npos ? std::string(".") : lib.substr(0, slash);
    candidate += "/../bin/";
    candidate += name;
    if (Executable(candidate)) return candidate;
  }
  return {};
}

std::string zynbFindProgramOrName(const std::string& name) {
  std::string path = zynbFindProgram(name);
  return path.empty() ? name : path;
}

std::vector<std::string> zynbEnvironmentWith(const std::string& name, const std::string& value) {
  // The "=" belongs to the comparison, so replacing HOME leaves HOMEDIR alone.
  const std::string assignment = name + "=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, assignment.c_str(), assignment.size()) != 0) env.emplace_back(*e);
  env.push_back(assignment + value);
  return env;
}

void zynbExecRemoteShell(const std::string& shell) {
  std::lock_guard<std::mutex> guard(shellLock);
  remoteShell = shell;
}

// Blocks until the child has ended. Returns 0 only for exit code 0 and leaves error untouched
// then; otherwise returns -1 with the reason.
int zynbExec(const std::string& host, const std::vector<std::string>& words, std::string& error) {
  if (words.empty() || words[0].empty()) {
    error = "no program to run";
    return -1;
  }
  std::vector<std::string> argv;
  if (zynbHostCompare(host, "localhost") == 0) {
    const std::string program = zynbFindProgram(words[0]);
    if (program.empty()) {
      error = zynbFmt("program <%s> not found", words[0].c_str());
      return -1;
    }
    argv = words;
    argv[0] = program;
  } else {
    // The remote shell joins its arguments into one command line: each
    // word goes quoted, so the other host's shell sees the same words.
    std::string command;
    for (const std::string& w : words) {
      if (!command.empty()) command += ' ';
      command += Quote(w);
    }
    {
      std::lock_guard<std::mutex> guard(shellLock);
      // Copied under the lock, which is released before the child runs. The shell is a single word
      // and is not split at blanks.
      argv = {remoteShell, host, command};
    }
    const std::string program = zynbFindProgram(argv[0]);
    if (program.empty()) {
      error = zynbFmt("program <%s> not found", argv[0].c_str());
      return -1;
    }
    argv[0] = program;
  }

  int pipeFd[2] = {-1, -1};
  // Close-on-exec keeps the write end out of programs other threads start meanwhile; a stray copy
  // there would delay end of file.
  if (::pipe2(pipeFd, O_CLOEXEC) != 0) {
    error = zynbFmt("cannot run <%s> - %s", words[0].c_str(), std::strerror(errno));
    return -1;
  }
  zynbSpawnSetup setup;
  setup.in = zynbSpawnSetup::kNull;
  setup.out = zynbSpawnSetup::kNull;
  setup.err = pipeFd[1];
  int pid = 0;
  // The result is itself an error number. The parent's write end is closed next, or the loop below
  // would never see end of file.
  const int rc = zynbSpawn(argv, setup, pid);
  ::close(pipeFd[1]);
  if (rc != 0) {
    ::close(pipeFd[0]);
    error = zynbFmt("cannot run <%s> - %s", words[0].c_str(), std::strerror(rc));
    return -1;
  }
  std::string errOut;
  std::array<char, 4096> chunk{};
  for (;;) {
    // Reading comes before waitpid: a child that fills the pipe would otherwise block while the
    // parent waits for it.
    const ssize_t n = ::read(pipeFd[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    errOut.append(chunk.data(), static_cast<size_t>(n));
    // With 65536 bytes held and 4096 more read, the oldest 4096 go.
    if (errOut.size() > kMaxErrorOutput) errOut.erase(0, errOut.size() - kMaxErrorOutput);
  }
  ::close(pipeFd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = zynbFmt("cannot wait for <%s> - %s", words[0].c_str(), std::strerror(errno));
      return -1;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  const std::string last = LastLine(errOut);
  // Error output takes precedence over the status, even after a signal.
  if (!last.empty()) {
    error = last;
  } else if (WIFSIGNALED(status)) {
    error = zynbFmt("program <%s> killed by signal %d", words[0].c_str(), WTERMSIG(status));
  } else {
    error = zynbFmt("program <%s> failed (exit code %d)", words[0].c_str(), WEXITSTATUS(status));
  }
  return -1;
}

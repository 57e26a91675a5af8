// Starting a child without waiting for it (zynbSpawn), the one start of
// every child of the process.
//
// Through vfork and a set-up of its own rather than posix_spawn: besides its
// descriptors, process group and signal actions the child gets back the
// descriptor limit the process was started with (zynbFdLimit.h), which
// posix_spawn cannot set. Like posix_spawn the start copies nothing of the
// process (its memory, its attached shared segments: no segment counts one
// attachment more while a child starts), and a program that cannot be
// executed is reported by the start itself, not by a child that ends at once.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zynb/zynbExec.h"
#include "zynb/zynbFdLimit.h"

extern char** environ;

namespace {

// Copies of the descriptors a child is given, where a source is at or
// below 3: moved above the numbers the child's descriptors go to, so that no
// copy overwrites another's source and a copy to its own number is a real
// one (without close-on-exec). Closed whatever happens.
class GivenCopies {
 public:
  GivenCopies() = default;
  ~GivenCopies() {
    for (const int fd : copies_) ::close(fd);
  }
  GivenCopies(const GivenCopies&) = delete;
  GivenCopies& operator=(const GivenCopies&) = delete;

  // `from` as the child's source in `source`: itself, a copy above 3, or
  // the marks kKeep and kNull. 0, or the errno value when no copy could be
  // made.
  int Source(int from, int& source) {
    source = from;
    if (from == zynbSpawnSetup::kKeep || from == zynbSpawnSetup::kNull || from > 3) return 0;
    source = ::fcntl(from, F_DUPFD_CLOEXEC, 10);
    if (source < 0) return errno;
    copies_.push_back(source);
    return 0;
  }

 private:
  std::vector<int> copies_;
};

// Everything a child needs, made ready before it starts. From its start to
// the exec of its program the child borrows this process's memory and the
// calling thread's stack (vfork: nothing is copied, whatever this process
// holds or has attached), so it only makes system calls: nothing allocated,
// no lock taken, no return from the function that started it.
struct ChildPlan {
  int source[4] = {zynbSpawnSetup::kKeep, zynbSpawnSetup::kKeep, zynbSpawnSetup::kKeep, zynbSpawnSetup::kKeep};
  int nullMode[4] = {O_RDONLY, O_WRONLY, O_WRONLY, O_RDWR};  // a /dev/null given as 0..3
  int closeFrom = -1;  // the child keeps nothing from here on; -1 keeps all
  bool newGroup = false;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* const* programs = nullptr;  // the paths tried in turn, as execvp tries PATH
  size_t programCount = 0;
  volatile int error = 0;  // why the child could not run its program
};

[[noreturn]] void ChildFails(ChildPlan& plan, int error) {
  plan.error = error;
  ::_exit(127);
}

// The child's own set-up, then its program. Every signal is still blocked
// here (zynbSpawn blocked them before the start): a handler of this process
// must never run in the borrowed memory, so every signal goes back to its
// default action first (an ignored one would stay ignored across the exec
// too), and only then is the mask emptied.
[[noreturn]] __attribute__((noinline)) void RunChild(ChildPlan& plan) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);  // SIGKILL, SIGSTOP and the C library's own refuse
  if (plan.newGroup && ::setpgid(0, 0) != 0) ChildFails(plan, errno);
  for (int to = 0; to < 4; ++to) {
    const int from = plan.source[to];
    if (from == zynbSpawnSetup::kKeep) continue;
    if (from != zynbSpawnSetup::kNull) {
      if (::dup2(from, to) < 0) ChildFails(plan, errno);
      continue;
    }
    const int null = ::open("/dev/null", plan.nullMode[to]);
    if (null < 0) ChildFails(plan, errno);
    if (null != to) {
      if (::dup2(null, to) < 0) ChildFails(plan, errno);
      ::close(null);
    }
  }
  if (plan.closeFrom >= 0) ::closefrom(plan.closeFrom);
  zynbFdLimitInChild();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As execvp goes through PATH: a missing or inaccessible candidate passes
  // on to the next, any other failure ends the search, and an inaccessible
  // one is the reason when none ran.
  int error = ENOENT;
  bool denied = false;
  for (size_t i = 0; i < plan.programCount; ++i) {
    ::execve(plan.programs[i], plan.argv, plan.envp);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      ChildFails(plan, error);
    }
  }
  ChildFails(plan, denied ? EACCES : error);
}

// Kept apart so that the function that calls vfork (which returns twice)
// holds nothing the child could change under it.
pid_t StartChild(ChildPlan& plan) {
  const pid_t pid = ::vfork();
  if (pid == 0) RunChild(plan);
  return pid;
}

// The paths a child tries for `name`: itself when it has a slash or is not
// to be looked up, else each directory of PATH (an empty entry is the
// working directory; without PATH the system's default directories).
std::vector<std::string> ProgramCandidates(const std::string& name, bool searchPath) {
  if (!searchPath || name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/bin:/usr/bin");
  std::vector<std::string> candidates;
  for (std::string dir; std::getline(dirs, dir, ':');) candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
  if (path != nullptr && *path != '\0' && path[std::strlen(path) - 1] == ':') candidates.push_back("./" + name);
  return candidates;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  p.reserve(words.size() + 1);
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

int zynbSpawn(const std::vector<std::string>& words, const zynbSpawnSetup& setup, int& pid) {
  if (words.empty() || words[0].empty()) return EINVAL;
  GivenCopies copies;
  ChildPlan plan;
  const int given[4] = {setup.in, setup.out, setup.err, setup.fd3};
  for (int to = 0; to < 4; ++to) {
    if (const int rc = copies.Source(given[to], plan.source[to]); rc != 0) return rc;
  }
  if (setup.closeOthers) plan.closeFrom = setup.fd3 == zynbSpawnSetup::kKeep ? 3 : 4;
  plan.newGroup = setup.newGroup;

  std::vector<std::string> argv = words;
  std::vector<char*> args = Pointers(argv);
  plan.argv = args.data();
  std::vector<std::string> envCopy;
  std::vector<char*> envPtr;
  plan.envp = environ;
  if (setup.env != nullptr) {
    envCopy = *setup.env;
    envPtr = Pointers(envCopy);
    plan.envp = envPtr.data();
  }
  const std::vector<std::string> candidates = ProgramCandidates(words[0], setup.searchPath);
  std::vector<const char*> programs;
  for (const std::string& candidate : candidates) programs.push_back(candidate.c_str());
  plan.programs = programs.data();
  plan.programCount = programs.size();

  // No signal reaches the child before it has put back the default actions.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = StartChild(plan);
  const int startError = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return startError;
  // The parent goes on once the child ran its program or gave up.
  if (const int error = plan.error; error != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = static_cast<int>(child);
  return 0;
}

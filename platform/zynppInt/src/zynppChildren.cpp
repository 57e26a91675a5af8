// The processes this library started: which command link each answers on,
// and collecting them once they have ended.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "zynb/zynbChildren.h"
#include "zynppCall.h"

namespace zynpp::detail {

namespace {

std::mutex childMutex;
std::map<int, int> childOfLink;  // command descriptor -> process id
// Process ids we started and have not collected, each with whether others
// may collect it: a process whose start is still being judged belongs to
// the launcher alone, which reads its exit status for the failure text.
std::map<int, bool> children;

void SleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

}  // namespace

void ReapChildren() {
  std::lock_guard<std::mutex> lock(childMutex);
  for (auto it = children.begin(); it != children.end();) {
    if (!it->second) {
      ++it;
      continue;
    }
    int status = 0;
    const pid_t rc = ::waitpid(it->first, &status, WNOHANG);
    if (rc == it->first || (rc < 0 && errno == ECHILD)) {
      it = children.erase(it);
    } else {
      ++it;
    }
  }
}

void AddChild(int pid, int fd, bool settled) {
  std::lock_guard<std::mutex> lock(childMutex);
  children[pid] = settled;
  if (fd >= 0) childOfLink[fd] = pid;
}

int TakeChildOfLink(int fd) {
  std::lock_guard<std::mutex> lock(childMutex);
  const auto it = childOfLink.find(fd);
  if (it == childOfLink.end()) return 0;
  const int pid = it->second;
  childOfLink.erase(it);
  return pid;
}

void LeaveToReaper(int pid) {
  {
    std::lock_guard<std::mutex> lock(childMutex);
    if (children.erase(pid) == 0) return;  // not ours, or collected meanwhile
  }
  // Its end may have come since the last look: collected at once then.
  zynbChildCollectKilled(pid, 0);
}

bool WaitGone(int pid, int ms) {
  if (pid <= 0) return true;
  bool ours;
  {
    std::lock_guard<std::mutex> lock(childMutex);
    ours = children.count(pid) != 0;
  }
  for (int waited = 0;; waited += 5) {
    if (ours) {
      int status = 0;
      const pid_t rc = ::waitpid(pid, &status, WNOHANG);
      if (rc == pid || (rc < 0 && errno == ECHILD)) {
        std::lock_guard<std::mutex> lock(childMutex);
        children.erase(pid);
        return true;
      }
    } else if (::kill(pid, 0) < 0 && errno == ESRCH) {
      return true;
    }
    if (waited >= ms) return false;
    SleepMs(5);
  }
}

}  // namespace zynpp::detail

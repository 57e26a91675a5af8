// The registry of children nobody waits for, and its reaping point. A map
// from process id to owner and report; one waitpid(WNOHANG) per entry on
// each reap, which stays cheap while a program has a handful of children.
#include "zynb/zynbChildren.h"

#include <poll.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The owner of the killed children left to the registry.
const char kLeftToReaper = 0;

struct Watched {
  const void* owner = nullptr;
  zynbChildEnd onEnd;
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<int, Watched>& Registry() {
  static std::map<int, Watched> registry;
  return registry;
}

}  // namespace

bool zynbIsZombie(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may hold blanks and parentheses: the state
  // follows the last ')'.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string zynbChildEndText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

void zynbChildWatch(int pid, const void* owner, zynbChildEnd onEnd) {
  if (pid <= 0) return;
  std::lock_guard<std::mutex> guard(RegistryLock());
  Registry()[pid] = Watched{owner, std::move(onEnd)};
}

bool zynbChildForget(int pid) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return Registry().erase(pid) != 0;
}

void zynbChildrenForgetOwner(const void* owner) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  std::erase_if(Registry(), [owner](const auto& entry) { return entry.second.owner == owner; });
}

bool zynbChildWatched(int pid) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return Registry().count(pid) != 0;
}

int zynbChildrenCount() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  return static_cast<int>(Registry().size());
}

bool zynbChildCollectKilled(int pid, int ms, int* status) {
  if (pid <= 0) return false;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  constexpr int kStepMs = 5;
  for (;;) {
    int got = 0;
    const pid_t reaped = ::waitpid(pid, &got, WNOHANG);
    if (reaped == pid) {
      if (status != nullptr) *status = got;
      return true;
    }
    if (reaped < 0 && errno == ECHILD) return false;  // someone else collected it
    if (reaped < 0 && errno == EINTR) continue;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waitedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waitedMs >= ms) break;
    ::poll(nullptr, 0, kStepMs);
  }
  zynbChildWatch(pid, &kLeftToReaper);
  return false;
}

int zynbChildrenReap() {
  std::vector<std::pair<int, int>> ended;  // pid, wait status
  std::vector<zynbChildEnd> reports;
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end();) {
      int status = 0;
      pid_t reaped;
      do {
        reaped = ::waitpid(it->first, &status, WNOHANG);
      } while (reaped < 0 && errno == EINTR);
      if (reaped == it->first) {
        ended.emplace_back(it->first, status);
        reports.push_back(std::move(it->second.onEnd));
        it = registry.erase(it);
      } else if (reaped < 0 && errno == ECHILD) {
        it = registry.erase(it);  // collected by someone else: not ours to report
      } else {
        ++it;
      }
    }
  }
  // Outside the lock: a report may register the child that replaces the
  // one that ended.
  for (size_t i = 0; i < ended.size(); ++i)
    if (reports[i]) reports[i](ended[i].first, ended[i].second);
  return static_cast<int>(ended.size());
}

// The descriptor limit: raised once at a server's start, given back to the
// programs it starts, and split between the clients and the reserve.
#include "zynb/zynbFdLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zynb/zynbStr.h"

namespace {

// Descriptors kept for the server's own work, beside its clients. What that
// work holds at once: the simulated demo system (one acquisition module)
// holds 21 online - standard descriptors, ports, wake-up and event pipes,
// the watchdog's socket, key files, the interface, the module's process
// pipes and data connection -, 29 at an exposure's peak (the receiver's
// connection and pipes, the FITS file being written) and 27 during a merge
// (the list, the merge process's pipes). A system of the eight modules a
// configuration may have adds about 8 per further module to the exposure,
// some 80 at most; a launch holds three pipes and a /dev/null per process
// while it starts; a configuration, setup, macro or dictionary file being
// read, a library being loaded or the debug stream add a few more. That is
// about 130 at the worst moment; 256 leaves room for what a new module kind
// or a driver interface adds. It costs 256 client connections: nothing where
// the hard limit is in the hundreds of thousands (as most systems set it), a
// quarter of them where it is 1024.
constexpr long kReserve = 256;

// A small limit (a service manager's LimitNOFILE=256) still leaves a
// working server with clients: at most half of it is kept, and half goes to
// the clients.
constexpr long kReserveShare = 2;

std::once_flag raiseOnce;
zynbFdLimitOutcome outcome;
// What a child gets back: written once before the first child starts and
// only read afterwards, in children too (atomic loads, no lock).
std::atomic<bool> raised{false};
std::atomic<rlim_t> startSoft{0};
std::atomic<rlim_t> startHard{0};

long AsLong(rlim_t value) { return value == RLIM_INFINITY || value > static_cast<rlim_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(value); }

// The most descriptors the kernel lets a process have: the ceiling of an
// unlimited hard limit. 0 when it cannot be read.
rlim_t KernelCeiling() {
  std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "re");
  if (file == nullptr) return 0;
  unsigned long long value = 0;
  const bool read = std::fscanf(file, "%llu", &value) == 1;
  std::fclose(file);
  return read ? static_cast<rlim_t>(value) : 0;
}

void Raise() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    outcome.failure = zynbFmt("cannot read the descriptor limit - %s", std::strerror(errno));
    return;
  }
  outcome.before = outcome.now = AsLong(limit.rlim_cur);
  outcome.hard = AsLong(limit.rlim_max);
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY) {
    target = KernelCeiling();
    if (target == 0) {
      outcome.failure = zynbFmt("cannot raise the descriptor limit from %ld - the kernel's ceiling "
                                "(/proc/sys/fs/nr_open) cannot be read", outcome.before);
      return;
    }
    outcome.hard = AsLong(target);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= target) return;
  const rlimit raisedLimit{target, limit.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &raisedLimit) != 0) {
    outcome.failure = zynbFmt("cannot raise the descriptor limit from %ld to %ld - %s", outcome.before,
                              AsLong(target), std::strerror(errno));
    return;
  }
  startSoft = limit.rlim_cur;
  startHard = limit.rlim_max;
  raised = true;
  outcome.now = AsLong(target);
}

}  // namespace

const zynbFdLimitOutcome& zynbFdLimitRaise() {
  std::call_once(raiseOnce, Raise);
  return outcome;
}

long zynbFdLimitNow() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return AsLong(limit.rlim_cur);
}

void zynbFdLimitInChild() {
  if (!raised.load(std::memory_order_acquire)) return;
  const rlimit limit{startSoft.load(std::memory_order_relaxed), startHard.load(std::memory_order_relaxed)};
  // A refusal leaves the child with the raised limit: it runs all the same.
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

long zynbFdReserve(long limit) { return std::min(kReserve, std::max(limit, 0L) / kReserveShare); }

long zynbFdClientBound(long limit) { return std::max(limit, 0L) - zynbFdReserve(limit); }

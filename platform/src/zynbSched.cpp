// Priority and processor binding of the calling thread; a refusal for lack
// of privilege is reported once per helper and tolerated (see the header).
#include "zynb/zynbSched.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kIsolatedList = "/sys/devices/system/cpu/isolated";

// Reports the refusal of `what` on standard error, once per flag for the
// life of the process.
void ReportOnce(std::atomic<bool>& reported, const char* what, int error) {
  if (reported.exchange(true)) return;
  zynbWriteNoWait(STDERR_FILENO, zynbFmt("%s refused (%s) - the thread keeps running without it\n", what,
                                         std::strerror(error)));
}

std::atomic<bool> prioReported{false};
std::atomic<bool> niceReported{false};
std::atomic<bool> cpuReported{false};

// The nice value of the calling thread only (Linux keeps it per thread).
void SetNice(int nice) {
  if (nice < -20 || nice > 19) return;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0) {
    ReportOnce(niceReported, ("zynbSetPrio: nice value " + std::to_string(nice)).c_str(), errno);
  }
}

}  // namespace

int zynbSetPrio(int priority, int policy, int nice) {
  int kernelPolicy = SCHED_OTHER;
  switch (policy) {
    case ZYNB_PRIO_NORMAL: {
      sched_param normal{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);  // leaving real time needs no privilege
      SetNice(nice);
      return 0;
    }
    case ZYNB_PRIO_FIFO:
    case ZYNB_PRIO_FIFO_NOFORK:
      kernelPolicy = SCHED_FIFO;
      break;
    case ZYNB_PRIO_RR:
      kernelPolicy = SCHED_RR;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  sched_param param{};
  const int low = sched_get_priority_min(kernelPolicy);
  const int high = sched_get_priority_max(kernelPolicy);
  param.sched_priority = priority < low ? low : (priority > high ? high : priority);
  if (policy == ZYNB_PRIO_FIFO_NOFORK) kernelPolicy |= SCHED_RESET_ON_FORK;
  const int error = pthread_setschedparam(pthread_self(), kernelPolicy, &param);
  if (error == 0) return 0;
  ReportOnce(prioReported, ("zynbSetPrio: real-time priority " + std::to_string(param.sched_priority)).c_str(),
             error);
  SetNice(nice);
  return 1;
}

int zynbCpuAssign(int cpu, int count) {
  if (cpu < 0 || count < 1 || cpu >= CPU_SETSIZE || count > CPU_SETSIZE - cpu) {
    errno = EINVAL;
    return -1;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = cpu; i < cpu + count; ++i) CPU_SET(static_cast<unsigned>(i), &set);
  const int error = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (error == 0) return 0;
  ReportOnce(cpuReported, ("zynbCpuAssign: processor " + std::to_string(cpu)).c_str(), error);
  return 1;
}

int zynbCpuListFirst(std::string_view list) {
  int first = 0;
  const char* end = list.data() + list.size();
  const auto [next, error] = std::from_chars(list.data(), end, first);
  if (error != std::errc() || first < 0) return 0;
  // The number must end at a separator of the list format.
  if (next != end && *next != '-' && *next != ',' && *next != '\n') return 0;
  return first;
}

int zynbCpuRT() {
  std::ifstream in(kIsolatedList);
  std::string list;
  if (!in || !std::getline(in, list)) return 0;
  return zynbCpuListFirst(list);
}

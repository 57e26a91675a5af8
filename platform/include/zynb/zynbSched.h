// Priority and processor of the calling thread, for the threads that must
// keep pace with a detector (frame receivers, simulators, burst copies).
//
// Real-time scheduling and processor binding need a privilege that many
// processes lack (CAP_SYS_NICE, an RLIMIT_RTPRIO above 0, a cpuset that
// holds the processor). Acquisition must run without it, only with less
// regular timing, so a refusal is not an error: the helper returns 1, the
// thread keeps its scheduling, and the first refusal of each helper in the
// process is written as one line to standard error so the operator learns
// why the timing is loose (a receiver started per acquisition would
// otherwise repeat it for ever). A result of -1 is a caller's mistake
// (errno EINVAL), never a missing privilege.
#pragma once

#include <string_view>

// Scheduling policies of zynbSetPrio.
enum : int {
  ZYNB_PRIO_NORMAL = 0,      // normal time sharing, only the nice value
  ZYNB_PRIO_FIFO = 1,        // SCHED_FIFO
  ZYNB_PRIO_RR = 2,          // SCHED_RR
  ZYNB_PRIO_FIFO_NOFORK = 3  // SCHED_FIFO; processes the thread starts begin at normal priority
};

// Sets the calling thread's scheduling. The real-time policies take
// `priority`, clamped to the policy's range (1..99 on Linux). `nice`
// (-20..19) is the thread's nice value under ZYNB_PRIO_NORMAL and the fall
// back when real-time scheduling is refused; values outside -20..19 leave
// the nice value alone. Returns 0 when applied, 1 when refused for lack of
// privilege (see above), -1 for an unknown policy.
int zynbSetPrio(int priority, int policy, int nice);

// Binds the calling thread to the `count` processors cpu .. cpu+count-1.
// Returns 0 when bound, 1 when the system refuses (no privilege, or none of
// the processors is available to the process; the thread stays where it
// was), -1 for cpu < 0, count < 1 or a processor beyond CPU_SETSIZE.
int zynbCpuAssign(int cpu, int count);

// The processor reserved for real-time threads: the first processor the
// kernel isolates from general scheduling (/sys/devices/system/cpu/isolated,
// the isolcpus= boot option), or 0 when none is isolated. Callers bind only
// to a number above 0, so 0 means "no binding".
int zynbCpuRT();

// The first processor number of a kernel processor list ("2-3,7"), or 0
// for an empty or malformed list.
int zynbCpuListFirst(std::string_view list);

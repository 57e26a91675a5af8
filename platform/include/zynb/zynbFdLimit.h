// The process's descriptor limit (RLIMIT_NOFILE), and the share of it that
// the clients of a socket server may take.
//
// A server holds one descriptor per connected client, and an idle client
// costs it nothing else; its own work - an exposure's receivers and files,
// a merge, the launch of its processes - needs descriptors at the moment it
// runs. The soft limit a login shell or a service manager hands down (often
// 1024) guards programs written for select(); for a server it is only a
// number its clients could use up. So a server raises its soft limit to the
// hard one once at start (zynbFdLimitRaise) and lets its clients take all
// but a reserve (zynbFdClientBound): a connection beyond that is refused,
// never the server's own work.
//
// The programs the process starts get the soft limit it was started with
// back (zynbFdLimitInChild, called by zynbSpawn and the watchdog's reaper
// between the start of the child and its program): a program written for
// select() must not meet descriptors above 1024 because the server raised
// its own limit.
#pragma once

#include <string>

struct zynbFdLimitOutcome {
  long before = 0;      // the soft limit the process was started with
  long now = 0;         // the soft limit in force afterwards
  long hard = 0;        // the hard limit (the kernel's nr_open where it is unlimited)
  std::string failure;  // empty, or why the soft limit could not be raised
};

// Raises the soft limit to the hard one, once per process: later calls
// change nothing and answer what the first one did. A failed raise leaves
// the limit as it was (the process goes on with what there is) and says
// why, for one log line.
const zynbFdLimitOutcome& zynbFdLimitRaise();

// The soft limit in force now.
long zynbFdLimitNow();

// In a child between its start (fork, vfork) and the exec of its program:
// puts back the soft limit the process was started with when
// zynbFdLimitRaise raised it, else nothing. One system call, nothing
// allocated or locked: safe in the child of a process with threads.
void zynbFdLimitInChild();

// Descriptors kept free for the process's own work under a soft limit of
// `limit`, and the number of clients that may be connected at once: the
// limit minus that reserve.
long zynbFdReserve(long limit);
long zynbFdClientBound(long limit);

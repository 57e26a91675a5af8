// The children a program started and does not wait for itself: one registry
// per process, one reaping point.
//
// A child that nobody waits for stays a zombie until someone collects it,
// and a child that dies unexpectedly goes unnoticed unless someone looks.
// Whoever starts such a child registers it here; the owner of the main loop
// (the socket server) calls zynbChildrenReap() now and then, which collects
// every registered child that has ended and tells its owner how it ended.
//
// Only registered children are ever waited for here (one waitpid per
// registered id, never waitpid(-1)), so a child that another part of the
// program starts and waits for synchronously (a program run to its end, a
// script task, a pipe) is never taken from it. A registered child that its
// owner wants to stop and wait for itself is first taken back with
// zynbChildForget(); from then on it is the owner's again and no report
// follows. A child that someone else collected all the same (waitpid gives
// ECHILD) is dropped without a report.
//
//   const int pid = ...start...;
//   zynbChildWatch(pid, this, [this](int pid, int status) { ...ended... });
//   ...
//   zynbChildForget(pid);     // before stopping and waiting for it here
//   kill(pid, SIGTERM); waitpid(pid, ...);
//
// The reports run on the thread that calls zynbChildrenReap(), outside the
// registry's lock: a report may start and register a new child.
#pragma once

#include <functional>
#include <string>

// Process `pid` has ended and waits for its parent to collect it (its state
// in /proc/<pid>/stat is "Z"). A zombie no longer runs: it has let go of
// its memory, descriptors and semaphore adjustments. False for a process
// that runs, is gone, or whose state cannot be read.
bool zynbIsZombie(int pid);

// How a child ended (wait status `status`): "exit status 1", "killed by
// signal 9", "ended".
std::string zynbChildEndText(int status);

// A report: the child's id and its wait status.
using zynbChildEnd = std::function<void(int pid, int status)>;

// Registers child `pid` of this process for `owner` (any address that
// identifies the registering object; see zynbChildrenForgetOwner). An empty
// `onEnd` only collects it. Registering a pid again replaces its entry.
void zynbChildWatch(int pid, const void* owner, zynbChildEnd onEnd = {});

// Takes `pid` back from the registry; true when it was registered.
bool zynbChildForget(int pid);

// Takes back every child registered for `owner` (an owner that goes away).
void zynbChildrenForgetOwner(const void* owner);

// True while `pid` is registered.
bool zynbChildWatched(int pid);

// Number of registered children.
int zynbChildrenCount();

// How long a child sent SIGKILL is waited for before it is left to the
// registry (zynbChildCollectKilled).
constexpr int kZynbKilledWaitMs = 2000;

// Collects child `pid`, which was just sent SIGKILL, waiting up to `ms` of
// real time for its end. SIGKILL ends a process, but its parent may learn
// of the end much later: a tracer holds it back until it has looked, a
// process that dumps core or has a task stuck in the kernel takes its time.
// A child not collected by then is registered without owner or report, so
// that the reaping point collects it whenever its end comes: a killed child
// never stays a zombie, and no caller waits without bound. True, with
// `status` (when not null) set, when it was collected here; false when it
// was left to the registry or someone else had collected it.
bool zynbChildCollectKilled(int pid, int ms = kZynbKilledWaitMs, int* status = nullptr);

// Collects every registered child that has ended and runs its report.
// Returns the number of children collected.
int zynbChildrenReap();

// Running an outside program to its end: on this host directly, by
// argument words (never through a shell, so no word is ever interpreted),
// on another host through the remote shell with every word quoted.
//
// A program name without a slash is looked up on PATH, then in the bin
// directory next to the directory of the base library (where the build
// and the installation put the project's own programs).
#pragma once

#include <string>
#include <vector>

// 0 when `a` and `b` name the same host (case ignored, a short name equals
// its qualified form, every name of this host - its name, "localhost",
// 127.x.x.x, empty - counts as this host), 1 when they differ.
int zynbHostCompare(const std::string& a, const std::string& b);

// The path of program `name` as described above; empty when none.
std::string zynbFindProgram(const std::string& name);

// The path of program `name` on PATH alone (a name with a slash: itself
// when it is an executable file); empty when none.
std::string zynbFindOnPath(const std::string& name);

// zynbFindProgram's path, else `name` itself: for callers whose start then
// reports the system's reason for a missing program.
std::string zynbFindProgramOrName(const std::string& name);

// How zynbSpawn sets up a child besides its argument words.
struct zynbSpawnSetup {
  static constexpr int kKeep = -1;  // the child shares this process's descriptor
  static constexpr int kNull = -2;  // the child gets /dev/null
  // The child's standard input, output and error output: kKeep, kNull or a
  // descriptor of this process (copied; this process keeps its own).
  int in = kKeep;
  int out = kKeep;
  int err = kKeep;
  // A descriptor of this process the child finds as descriptor 3 (kKeep:
  // none).
  int fd3 = kKeep;
  // The child keeps nothing above 2 (above 3 with fd3), whether or not it
  // is marked close-on-exec here.
  bool closeOthers = false;
  // The child leads a process group of its own (its id is the group's),
  // which exists when zynbSpawn returns, so that the whole group can be
  // signalled at once.
  bool newGroup = false;
  // A program name without a slash is looked up on PATH.
  bool searchPath = false;
  // The child's environment ("NAME=value"); null: this process's.
  const std::vector<std::string>* env = nullptr;
};

// This process's environment with variable `name` set to `value` (ours of
// that name left out), for zynbSpawnSetup::env: how the server tells a
// program it starts something beside its command line.
std::vector<std::string> zynbEnvironmentWith(const std::string& name, const std::string& value);

// Starts program words[0] (a path unless searchPath) with `words` as its
// arguments, never through a shell, and does not wait for it. 0 with `pid`
// set, or the errno value of the failure (EINVAL for no words); a program
// that cannot be executed is reported here, not by a child that ends at
// once.
//
// Whatever this process inherited or set up for itself (signals blocked in
// the calling thread, signals ignored, as a shell does for a background job
// or a server does for SIGPIPE), the child starts with an empty signal mask
// and the default action for every signal: a program that inherited a
// blocked or ignored SIGTERM would outlive the stop that sends it.
// It starts with the soft descriptor limit this process was started with,
// too, when the process raised its own (zynbFdLimit.h).
int zynbSpawn(const std::vector<std::string>& words, const zynbSpawnSetup& setup, int& pid);

// Runs `words` (program, then its arguments) on `host` and waits for it.
// 0 when it exits with 0; -1 otherwise, with `error` holding the program's
// last non-empty line of error output, or "program <%s> failed (exit code
// %d)", "program <%s> killed by signal %d", "program <%s> not found".
// Standard output is discarded; standard input is /dev/null.
int zynbExec(const std::string& host, const std::vector<std::string>& words, std::string& error);

// The remote shell used for another host ("ssh" unless changed).
void zynbExecRemoteShell(const std::string& shell);

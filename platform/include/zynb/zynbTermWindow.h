// Terminal windows for the processes a server starts: those the x-terminal
// flag puts in a window of their own (acquisition processes, the
// data-transfer program, a driver interface process) and the external
// command shell, which lives in one.
//
// A window needs a display (DISPLAY set and not empty) and the terminal
// program on PATH. Every road that opens one asks zynbTermWindowLack first:
// where a window cannot open, a process the x-terminal flag would put in
// one starts without it, and its starter logs the reason; a program that
// is of no use without a window (the command shell) is not started, and
// the reason names what is missing. A start that fails all the same names
// the program that did not start: the terminal program when the window's
// words were run.
//
// A terminal program can also start and then fail: it exits at once when
// its display is gone, or hangs on a display that does not answer. Seen
// from the starter, both look like the program inside failing, unless the
// starter knows whether the program inside was started at all. On this
// host a window therefore runs its program through a start shell
// (zynbTermWindowStartWords) that writes a start mark on descriptor 3, a
// pipe of the starter's, and then becomes the program; the starter waits
// for the mark (zynbTermWindowAwait) before it waits for the program's own
// answer, within the same time:
//
//   words = zynbTermWindowStartWords(words, name, geometry);
//   spawn words in a process group of their own, a pipe's write end as
//     descriptor 3 (then closed here); register the child with nobody yet
//   const zynbTermStart start = zynbTermWindowAwait(pid, readEnd, name, ms);
//   if (!start.failure.empty()) fail with start.failure (the terminal
//     program is gone and collected);
//   register the child; wait start.leftMs for the program's own answer
//
// So a terminal program that fails is named with its exit status or its
// time-out, and nothing of it is left running. A window on another host
// cannot pass a descriptor back: its words carry no mark
// (zynbTermWindowWords), and its start is seen as before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The terminal program that opens the windows.
inline constexpr const char* kZynbTermProgram = "xterm";

// The descriptor on which the start shell of a window writes its mark: the
// descriptor on which the acquisition process and the data-transfer program
// also give their answer, so that one pipe carries both, the mark first.
inline constexpr int kZynbTermStartFd = 3;

// Whether DISPLAY names a display: set and not empty.
bool zynbHaveDisplay();

// Empty when a terminal window can open here; else why not: "no display
// (DISPLAY is not set)", "no display (DISPLAY is empty)" or "terminal
// program <xterm> not found on PATH".
std::string zynbTermWindowLack();

// The words that start `words` (a program and its arguments) in a terminal
// window: the terminal program by name (to be found on PATH), "-T <title>"
// when `title` is not empty, "-geometry <geometry>" when `geometry` is not
// empty, "-e", then `words`. For a window on another host.
std::vector<std::string> zynbTermWindowWords(const std::vector<std::string>& words, std::string_view title,
                                             std::string_view geometry);

// The words that start `words` in a terminal window on this host, titled
// `name` (the program's name as the texts show it), through the start
// shell: "xterm -T <name> [-geometry <geometry>] -e /bin/sh -c <script>
// <name> <words...>", where the script writes the start mark on descriptor
// kZynbTermStartFd and then executes `words`, none of them interpreted.
std::vector<std::string> zynbTermWindowStartWords(const std::vector<std::string>& words, std::string_view name,
                                                  std::string_view geometry);

// What came of a start in a terminal window.
struct zynbTermStart {
  // Empty when the program inside was started; else why not, naming the
  // terminal program: "terminal program <xterm> exited with status 1
  // before <zynppSim> started", "... was killed by signal 9 before ...",
  // "terminal program <xterm> did not start <zynppSim> within 20 s".
  std::string failure;
  // Of the time given, what is left for the program's own answer (ms).
  int leftMs = 0;
};

// Waits at most `timeoutMs` for the start mark on `fd`, the read end of the
// pipe whose write end the terminal program `terminal` got as descriptor
// kZynbTermStartFd (the caller has closed its own write end). `terminal` is
// a child of this process that leads a process group of its own and that
// nothing else collects meanwhile, so that its end can be read here. On a
// failure the terminal program's group has been killed and the terminal
// program collected: no process and no zombie is left. `fd` stays open
// either way; after the mark it carries what the program writes there.
//
// A real child is awaited, so this wait runs in real time whatever clock is
// installed (a virtual one would end it before any program could answer).
zynbTermStart zynbTermWindowAwait(int terminal, int fd, std::string_view name, int timeoutMs);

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
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The terminal program that opens the windows.
inline constexpr const char* kZynbTermProgram = "xterm";

// Whether DISPLAY names a display: set and not empty.
bool zynbHaveDisplay();

// Empty when a terminal window can open here; else why not: "no display
// (DISPLAY is not set)", "no display (DISPLAY is empty)" or "terminal
// program <xterm> not found on PATH".
std::string zynbTermWindowLack();

// The words that start `words` (a program and its arguments) in a terminal
// window: the terminal program by name (to be found on PATH), "-T <title>"
// when `title` is not empty, "-geometry <geometry>" when `geometry` is not
// empty, "-e", then `words`.
std::vector<std::string> zynbTermWindowWords(const std::vector<std::string>& words, std::string_view title,
                                             std::string_view geometry);

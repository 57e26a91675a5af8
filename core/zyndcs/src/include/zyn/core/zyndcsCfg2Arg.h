// Turns a configuration reference given on a command line into the server's
// own command line, for host programs that accept either form.
#pragma once

#include <string>

// With fewer than two words `out` is argv[0]. When argv[1] is an option (it
// begins with "-") `out` is all words joined by single blanks. Otherwise the
// outside program "zyndcsCfg2ArgSh" (found on PATH) receives the words from
// argv[1] on and prints a command line; `out` is argv[0] followed by that
// line from its first blank on (a line without a blank, or with nothing
// after it, gives argv[0] alone). Results: 0, or -1 when the program cannot
// run or fails; `out` then holds what it printed (at most 1024 characters),
// or the reason it could not run.
int zyndcsCfg2Arg(int argc, const char* const* argv, std::string& out);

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

// Runs `words` (program, then its arguments) on `host` and waits for it.
// 0 when it exits with 0; -1 otherwise, with `error` holding the program's
// last non-empty line of error output, or "program <%s> failed (exit code
// %d)", "program <%s> killed by signal %d", "program <%s> not found".
// Standard output is discarded; standard input is /dev/null.
int zynbExec(const std::string& host, const std::vector<std::string>& words, std::string& error);

// The remote shell used for another host ("ssh" unless changed).
void zynbExecRemoteShell(const std::string& shell);

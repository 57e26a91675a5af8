// Starting the outside merger programs. The merge process gets a list-file
// name that any client may choose, so it is started from argument words
// and never through a shell; a program is looked up as
// zynbFindProgram does (PATH, else the project's bin directory).
#pragma once

#include <string>
#include <vector>

// zynbFindProgramOrName(name). (Kept for the merge start's callers.)
std::string zyndcsMergeFindProgram(const std::string& name);

// Starts words[0] (a path) with the words as its arguments, in a process
// group of its own, with descriptors above 2 closed, and the data directory
// `dataDir` named in its environment (zyndcsMrgDataDir.h). The process id, or -1
// with `err` ("cannot start <program> - <reason>"); a program that cannot
// be executed is reported here, not by a process that ends at once. The
// caller registers the process with the registry of children (the server's
// main loop reaps it).
int zyndcsMergeSpawn(const std::vector<std::string>& words, const std::string& dataDir, std::string& err);

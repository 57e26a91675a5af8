// Program look-up and shell-free start of the merger programs, through the
// platform's process start (which reports a program that cannot be
// executed at once).
#include "zyndcsMrgExec.h"

#include <cstring>

#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"

std::string zyndcsMergeFindProgram(const std::string& name) { return zynbFindProgramOrName(name); }

int zyndcsMergeSpawn(const std::vector<std::string>& words, std::string& err) {
  if (words.empty() || words[0].empty()) {
    err = "cannot start a process - no command";
    return -1;
  }
  zynbSpawnSetup setup;
  setup.closeOthers = true;
  setup.newGroup = true;
  int pid = 0;
  if (const int rc = zynbSpawn(words, setup, pid); rc != 0) {
    err = zynbFmt("cannot start %s - %s", words[0].c_str(), std::strerror(rc));
    return -1;
  }
  return pid;
}

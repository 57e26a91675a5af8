// Program look-up and shell-free start of the merger programs, through the
// platform's process start (which reports a program that cannot be
// executed at once), with the data directory in the merge's environment.
#include "zyndcsMrgExec.h"

#include <cstring>

#include "zyn/core/zyndcsMrgDataDir.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"

std::string zyndcsMergeFindProgram(const std::string& name) { return zynbFindProgramOrName(name); }

int zyndcsMergeSpawn(const std::vector<std::string>& words, const std::string& dataDir, std::string& err) {
  if (words.empty() || words[0].empty()) {
    err = "cannot start a process - no command";
    return -1;
  }
  zynbSpawnSetup setup;
  setup.closeOthers = true;
  setup.newGroup = true;
  const std::vector<std::string> env = zynbEnvironmentWith(kZyndcsMergeDataDirVar, dataDir);
  setup.env = &env;
  int pid = 0;
  if (const int rc = zynbSpawn(words, setup, pid); rc != 0) {
    err = zynbFmt("cannot start %s - %s", words[0].c_str(), std::strerror(rc));
    return -1;
  }
  return pid;
}

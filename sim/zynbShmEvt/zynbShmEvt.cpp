// zynbShmEvt: the shared-memory event dispatcher.
//
//   zynbShmEvt <name> <fd>        dispatcher for a process in dispatcher mode
//   zynbShmEvt <name> -update     clean-up of the registry <name> (watchdog)
#include <csignal>
#include <cstdio>
#include <string>

#include "ShmEvt.h"
#include "zynb/zynbStr.h"

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zynbShmEvt <name> <fd>\n       zynbShmEvt <name> -update\n");
    return 1;
  }
  const std::string name = argv[1];
  const std::string what = argv[2];
  if (what == "-update") return ShmEvtUpdate(name);
  int fd = -1;
  if (zynbStr2Int(what, fd) != 0 || fd < 0) {
    std::fprintf(stderr, "zynbShmEvt: invalid descriptor \"%s\"\n", what.c_str());
    return 1;
  }
  return ShmEvtDispatch(name, fd);
}

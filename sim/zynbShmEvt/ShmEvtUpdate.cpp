// The watchdog role: removes a registry that no live process uses any more.
#include <cstdio>
#include <string>

#include "ShmEvt.h"
#include "zynb/zynbSHM.h"

int ShmEvtUpdate(const std::string& name) {
  std::string error;
  if (zynbSHM::RemoveUnused(name.c_str(), error) < 0) {
    std::fprintf(stderr, "zynbShmEvt: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Link packet headers and the verbose printout of the zynbMod functions.
#include "zynbModPacket.h"

#include <unistd.h>

#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

namespace zynbmod {

std::vector<uint32_t> Route(const zynb_mod_t& handle) {
  if (handle.module <= 0) return {kHopSimBoard};
  std::vector<uint32_t> route(static_cast<size_t>(handle.module - 1), kHopPass);
  route.push_back(kHopAccess);
  return route;
}

void Print(const std::string& text) { zynbWriteNoWait(STDOUT_FILENO, text); }

std::string HexWords(const uint32_t* words, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += zynbFmt("0x%08x ", words[i]);
  return text;
}

}  // namespace zynbmod

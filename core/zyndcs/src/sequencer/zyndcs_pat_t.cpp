// Rules of the clock-pattern records shared by the module and the clock
// files: the dwell-time range of the RAM and the binary word form.
#include "zyn/core/zyndcs_pat_t.h"

#include "zynb/zynbStr.h"

std::string zyndcsPatDwellError(const std::string& name, int address, int state, long long scaled) {
  if (scaled > zyndcs_pat_st_t::kDwellMax)
    return zynbFmt("dwell-time out of range in pattern %s (address %d) state %d", name.c_str(), address, state);
  if (scaled < zyndcs_pat_st_t::kDwellMin)
    return zynbFmt("pattern <%s> state %d dwell-time is below limit (2 ticks)", name.c_str(), state);
  return {};
}

std::string zyndcsPatBin(uint32_t word) {
  std::string out(32, '0');
  for (int bit = 0; bit < 32; ++bit) {
    if ((word >> bit) & 1u) out[static_cast<size_t>(31 - bit)] = '1';
  }
  return out;
}

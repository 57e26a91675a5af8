// Defaults and copying of the detector configuration record. The defaults
// live in the member initialisers of the header; the constructor is out of
// line so that the large record is made in one place.
#include "zyn/core/zyndcs_detcfg_t.h"

zyndcs_detcfg_t::zyndcs_detcfg_t() = default;
zyndcs_detcfg_t::zyndcs_detcfg_t(const zyndcs_detcfg_t&) = default;
zyndcs_detcfg_t& zyndcs_detcfg_t::operator=(const zyndcs_detcfg_t&) = default;

void zyndcs_detcfg_t::ResetFileSettings() {
  readMode.fill(zyndcs_readmode_t{});
  numReadMode = 0;
  defReadMode = 0;
  chipsIndexed = 0;
  dsup.clear();
  win = zyndcs_detwin_t{};
  acqWin.fill(zyndcs_acqwin_t{});
}

// The clock map and default-setup key of the boards without clocks.
#include "zyn/core/zyndcsNoClk.h"

#include <string>
#include <vector>

#include "zynb/zynbKey.h"

// Marks every clock level as unconnected and unused, and turns a default-setup key into a DC entry
// number.
void zyndcsNoClk::ClkMap(zyndcs_clk_t* table) {
  if (table == nullptr) return;
  for (int c = 0; c < zyndcsCLDC0::kMaxClk; ++c) {
    for (zyndcs_dc_t& level : table[c].level) {
      level.dacChan = level.telChan = -1;
      level.used = 0;
    }
    table[c].used = 0;
  }
}

int zyndcsNoClk::DefaultKeyEntry(const char* key, int count) {
  if (key == nullptr || *key == '\0') return 0;
  std::string name;
  std::vector<int> indexes;
  std::string error;
  // Zero means no entry. Numbers start at 1 and the last index counts: with count 8, index 8 is
  // accepted and 9 gives 0.
  if (zynbKeyIdx(key, name, indexes, error) != 0 || indexes.empty()) return 0;
  const int n = indexes.back();
  return (name == "DC" || name == "DCX") && n >= 1 && n <= count ? n : 0;
}

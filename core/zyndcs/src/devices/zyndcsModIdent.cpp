// The identity status keywords shared by the device kinds of this folder.
#include "zyndcsModIdent.h"

#include "zynb/zynbStr.h"

namespace zyndcs_ident {

// Compares the suffix with four fixed words and formats the matching module property. The answer
// is written only on a match; otherwise it stays untouched and false is returned. Hop codes 1, 2
// and 3 give "1,2,3", and a route without hops gives empty quotes.
bool Answer(const zynbMOD& mod, const std::string& suffix, std::string& answer) {
  if (suffix == "DEVIDX") {
    answer = zynbFmt("%d", mod.Dev() != nullptr ? mod.Dev()->Instance() + 1 : 0);
    return true;
  }
  if (suffix == "NAME") {
    answer = "\"" + mod.Name() + "\"";
    return true;
  }
  if (suffix == "BOARDID") {
    answer = zynbFmt("%d", mod.Board());
    return true;
  }
  if (suffix == "ROUTE") {
    std::string hops;
    for (int h = 0; h < mod.Route().Hops(); ++h) {
      if (h > 0) hops += ",";
      hops += zynbFmt("%d", mod.Route().hop[static_cast<size_t>(h)]);
    }
    answer = "\"" + hops + "\"";
    return true;
  }
  return false;
}

}  // namespace zyndcs_ident

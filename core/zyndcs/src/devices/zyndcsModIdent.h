// The identity status keywords that every front-end device kind answers
// alike (DEVIDX, NAME, BOARDID, ROUTE), for the kinds whose keyword tables
// live in this folder.
#pragma once

#include <string>

#include "zyn/dfe/zynbMOD.h"

namespace zyndcs_ident {

// The answer to `suffix` ("DEVIDX", "NAME", "BOARDID" or "ROUTE") for
// `mod`: true with `answer` set, false for any other suffix.
//   DEVIDX   "%d", the interface's instance number plus one (0 without one)
//   NAME     the module name in double quotes
//   BOARDID  "%d", zynbMOD::Board()
//   ROUTE    the route's hop codes joined by "," in double quotes
bool Answer(const zynbMOD& mod, const std::string& suffix, std::string& answer);

}  // namespace zyndcs_ident

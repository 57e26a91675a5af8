/*
 * Builds the shared record on first use, thread-safely, as a function-local static.
 */
#include "zyndtt/zyndttWcs.h"

namespace zyn::gateway::base {

Wcs& Wcs::Instance() {
  static Wcs record;
  return record;
}

}  // namespace zyn::gateway::base

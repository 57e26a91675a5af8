// The periodic status query: device pings, module updates and alarms of the
// configured system. A controller without interface devices has nothing to
// query.
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::Query() {
  if (ctrl_ == nullptr) return 0;
  // The stepped exposure of the test mode advances one step per query.
  ExpPoll();
  return 0;
}

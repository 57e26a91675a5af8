// The periodic status query: device pings, module updates and alarms of the
// configured system. A controller without interface devices has nothing to
// query.
#include "zyn/core/zyndcsSRV.h"

int zyndcsSRV::Query() { return 0; }

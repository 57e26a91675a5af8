// What every clock/bias board without clocks shares (the bias generators,
// the firmware bias boards, the APD, AO camera and ZODU bias boards): the
// clearing of the clock map and the entry that a default-setup key names.
#pragma once

#include "zyn/core/zyndcsCLDC0.h"

namespace zyndcsNoClk {

// Every one of the zyndcsCLDC0::kMaxClk clock records of `table`: DAC and
// telemetry channel -1 on both levels, both level used flags and the
// clock's used flag 0. A null table (a board built without clocks has
// none) is left alone.
void ClkMap(zyndcs_clk_t* table);

// The entry number (from 1) that a "DC<n>" or "DCX<n>" key names when n
// lies within 1..count; 0 for any other key, a null or an empty one.
int DefaultKeyEntry(const char* key, int count);

}  // namespace zyndcsNoClk

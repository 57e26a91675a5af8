// Procedure replies as text, for the layouts other than the telemetry
// description (which the clock/bias report decodes): monitor information
// and thresholds, channel count, build text, port, signal and DAC name
// lists, and a hexadecimal dump of anything else. Only items the reply
// holds whole are shown; 32-bit fields are swapped when `swap` is non-zero.
#pragma once

#include <cstddef>

#include "zynb/zynbReply.h"

namespace zyndcs_rpc {

// Appends the text of a reply of `length` bytes of procedure `code`.
void OtherText(const unsigned char* bytes, size_t length, int code, int swap, zynbReply& out);

}  // namespace zyndcs_rpc

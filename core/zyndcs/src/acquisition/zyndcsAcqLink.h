// The failure of a call through the acquisition-process interface (zynpp*),
// shared by the proxy's operations.
#pragma once

#include <string_view>

#include "zyn/core/zyndcsACQ.h"

// A non-zero interface result goes through CheckResult_ first (an i/o
// error marks the link broken and reports the error state); then the
// operation fails with `text` in the calling thread's error text.
inline int zyndcsAcqLinkFail(zyndcsACQ& acq, const char* file, int line, int result, std::string_view text) {
  acq.CheckResult_(result);
  acq.SetErr(text);
  return acq.BailOut(file, line);
}

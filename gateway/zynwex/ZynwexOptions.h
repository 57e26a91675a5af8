// The gateway program's own options, and the logger and publisher they
// choose.
//
//   -nbuf <n>   display buffers; 0 (default) means 2 when nx x ny <= 2048 x 2048, else 1
//   -nx, -ny    frame size, only for the default of -nbuf
//   -type <t>   "wex" (default), "ipc", "template"; lower-cased, at most 63
//               characters; anything else: no publisher
//   -verbose, -v <n>   read, not used
//   -log <n>    for "wex": 1 or more creates the middleware logger "zynwex"
//               at level 4 (n = 1), 2 (n = 2), 1 (n = 3) or 0 (n >= 4)
//
// Each option takes the next argument as its value and is ignored when it
// stands last; other arguments are skipped (they are the framework's). A
// value that is not a number counts as 0; numbers beyond the int range are
// clamped.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "wex/WexLogger.h"
#include "zyndtt/zyndttPUBLISH.h"

namespace zyn::gateway::wex {

struct ZynwexOptions {
  int nbuf = 0;
  int nx = 0;
  int ny = 0;
  std::string type = "wex";
  int verbose = 0;
  int log = 0;
};

// Reads the options; nbuf holds the default when none (or 0) was given.
ZynwexOptions ReadZynwexOptions(int argc, const char* const* argv);
// Display buffers for frames of nx x ny pixels.
int DefaultDisplayBuffers(int nx, int ny);
// Middleware log level of -log n (n >= 1).
int ZynwexLogLevel(int log);
// The logger for the options (null unless type "wex" and -log >= 1).
std::unique_ptr<::wex::WexLogger> MakeZynwexLogger(const ZynwexOptions& options);
// The publisher for the options (null for an unknown type).
std::unique_ptr<zyndttPUBLISH> MakeZynwexPublisher(const ZynwexOptions& options, std::mutex& mutex,
                                                   ::wex::WexLogger* logger);

}  // namespace zyn::gateway::wex

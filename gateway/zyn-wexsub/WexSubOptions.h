// The subscriber tool's command line.
//
// Arguments after the program name go in pairs, an option and its value:
//   -u, --uri <address>          broker (default: $PYX_WEX, else the local broker)
//   -s, --datastream <name>      stream (default "ds1")
//   -l, --log-level <level>      middleware log level, upper-cased (default "OFF")
//   -t, --test <n>               end after n samples; 0 = never
//   -h, --help                   usage on the standard output
// An option standing last without a value is ignored. Any other word, and a
// -t value that is not a decimal int, is a bad command line.
#pragma once

#include <string>

namespace zyn::gateway::wexsub {

inline constexpr const char* kDefaultBroker = "tcp://127.0.0.1:5010";

struct Options {
  std::string uri;
  std::string stream = "ds1";
  std::string logLevel = "OFF";
  int test = 0;
};

enum class Parsed { kRun, kHelp, kBad };

// Reads the arguments into `options` (uri starts as `environmentUri` when
// given, else the default broker).
Parsed ReadOptions(int argc, const char* const* argv, const char* environmentUri, Options& options);
// The usage text, every line ending in a line feed, then an empty line.
std::string Usage();
// Middleware level of an upper-cased level name: FATAL 5, ERROR 4, WARN 3,
// INFO 2, DEBUG 1, TRACE and ALL 0, any other 6.
int LogLevelOf(const std::string& name);

}  // namespace zyn::gateway::wexsub

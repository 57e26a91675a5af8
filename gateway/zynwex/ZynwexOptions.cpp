/*
 * Reads the gateway program's own options and builds the logger and publisher they select.
 * ReadZynwexOptions passes over words it does not know, so the same argument list can also go to
 * the framework. Its result feeds MakeZynwexLogger first, then MakeZynwexPublisher, which takes
 * the logger as a plain pointer.
 */
#include "ZynwexOptions.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "zyn/gateway/wex/Publisher.h"
#include "zyndtt/zyndttIPC.h"

namespace zyn::gateway::wex {
namespace {

constexpr long long kLargestDoubleBufferedFrame = 2048LL * 2048LL;
constexpr std::size_t kMaxTypeLength = 63;

int ToInt(const char* text) {
  errno = 0;
  char* end = nullptr;
  // strtoll stops at the first non-digit, so "12abc" gives 12. Beyond its own range it returns the
  // nearest long long limit, which the tests below clamp to int.
  const long long value = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string LowerType(const char* text) {
  std::string type = std::string(text).substr(0, kMaxTypeLength);
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type;
}

}  // namespace

int DefaultDisplayBuffers(int nx, int ny) {
  // The 64-bit product avoids int overflow. 2048 x 2048 still gets 2 buffers and 2049 x 2048 gets
  // 1; with no size given, 0 x 0 gives 2.
  return static_cast<long long>(nx) * ny <= kLargestDoubleBufferedFrame ? 2 : 1;
}

ZynwexOptions ReadZynwexOptions(int argc, const char* const* argv) {
  ZynwexOptions options;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string word = argv[i];
    const char* value = argv[i + 1];
    if (word == "-nbuf") {
      options.nbuf = ToInt(value);
    } else if (word == "-nx") {
      options.nx = ToInt(value);
    } else if (word == "-ny") {
      options.ny = ToInt(value);
    } else if (word == "-type") {
      options.type = LowerType(value);
    } else if (word == "-verbose" || word == "-v") {
      options.verbose = ToInt(value);
    } else if (word == "-log") {
      options.log = ToInt(value);
    } else {
      continue;
    }
    // Steps over the value so that it is not read as an option. Unknown words skip this and
    // advance by one, so their values are examined as words too.
    ++i;
  }
  // Resolved after the loop because -nx and -ny may follow -nbuf on the command line.
  if (options.nbuf == 0) options.nbuf = DefaultDisplayBuffers(options.nx, options.ny);
  return options;
}

int ZynwexLogLevel(int log) {
  switch (log) {
    case 1: return 4;
    case 2: return 2;
    case 3: return 1;
    default: return 0;
  }
}

std::unique_ptr<::wex::WexLogger> MakeZynwexLogger(const ZynwexOptions& options) {
  if (options.type != "wex" || options.log < 1) return nullptr;
  const std::string name = "zynwex";
  auto logger = std::make_unique<::wex::WexLogger>(name, "zynwex");
  logger->Configure("zynwex");
  logger->SetLogLevel(ZynwexLogLevel(options.log));
  return logger;
}

std::unique_ptr<zyndttPUBLISH> MakeZynwexPublisher(const ZynwexOptions& options, std::mutex& mutex,
                                                   ::wex::WexLogger* logger) {
  if (options.type == "ipc") return std::make_unique<zyndttIPC>(options.nbuf);
  if (options.type == "template") return std::make_unique<zyndttPUBLISH>(options.nbuf);
  // Only this type uses the mutex and logger. The publisher keeps references to both and owns
  // neither, so the caller must destroy it before them.
  if (options.type == "wex") return std::make_unique<Publisher>(mutex, options.nbuf, logger);
  return nullptr;
}

}  // namespace zyn::gateway::wex

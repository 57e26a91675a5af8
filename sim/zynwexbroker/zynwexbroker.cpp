// zynwexbroker: the display middleware's broker as a program.
//
//   zynwexbroker [-u <endpoint>]
//
// Binds the request-reply endpoint (default "tcp://127.0.0.1:5010"; port 0
// takes a free port), prints the endpoint as bound as its first line and
// serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>

#include "wex/WexBroker.h"

namespace {

std::atomic<bool> stopRequested{false};

void OnSignal(int) { stopRequested = true; }

int Usage(std::FILE* out, int code) {
  std::fprintf(out, "usage: zynwexbroker [-u <endpoint>]   (default %s; port 0 takes a free port)\n",
               wex::WexBroker::kDefaultUri);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string uri = wex::WexBroker::kDefaultUri;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "-u" || word == "--uri") && i + 1 < argc) {
      uri = argv[++i];
    } else if (word == "-h" || word == "--help") {
      return Usage(stdout, 0);
    } else {
      std::fprintf(stderr, "zynwexbroker: invalid argument \"%s\"\n", word.c_str());
      return Usage(stderr, 1);
    }
  }
  wex::WexBroker broker(uri);
  if (!broker.Ok()) {
    std::fprintf(stderr, "zynwexbroker: %s\n", broker.ErrText().c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("%s\n", broker.Endpoint().c_str());
  std::fflush(stdout);
  broker.Run(stopRequested);
  return 0;
}

// zynbFe2Sim: the stand-in second-generation front-end server as a
// program. "zynbFe2Sim [-port N] [-boards N]" listens on 127.0.0.1 (port 0:
// a free one), writes the port as the first line of its standard output,
// logs every request and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zynbFe2Srv.h"

namespace {

bool Number(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int boards = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "-port" && i + 1 < argc && Number(argv[i + 1], 0, 65535, port)) {
      ++i;
    } else if (opt == "-boards" && i + 1 < argc && Number(argv[i + 1], 1, 8, boards)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: zynbFe2Sim [-port 0..65535] [-boards 1..8] (bad argument %s)\n", argv[i]);
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server thread inherits it

  zynbFE2SRV server;
  server.Echo(true);
  std::string error;
  if (server.Start(port, boards, error) != 0) {
    std::fprintf(stderr, "zynbFe2Sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%d\n", server.Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}

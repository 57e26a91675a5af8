// The host program of the detector control server: builds the server, hands
// it the command line, initialises it and runs its main loop.
#include <csignal>
#include <cstdio>

#include "zyn/core/zyndcsSRV.h"

int main(int argc, char** argv) {
  int result = 0;
  {
    zyndcsSRV server;
    if (server.ParseArguments(argc, argv) != 0) {
      if (server.ErrMsg()[0] != '\0') std::fprintf(stderr, "%s\n", server.ErrMsg());
      server.PrintUsage();
      return 1;
    }
    std::signal(SIGUSR1, zyndcsSrvBreakHandler);
    if (server.Initialize() == -1) {
      std::fprintf(stderr, "%s\n", server.ErrMsg());
      return 1;
    }
    result = server.MainLoop();
  }
  return result;
}

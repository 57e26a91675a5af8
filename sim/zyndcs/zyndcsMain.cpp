// The host program of the detector control server: builds the server, hands
// it the command line, initialises it and runs its main loop.
//
// SIGPIPE is ignored: the reader of the server's standard output (a logger,
// a supervisor's pipe) or of its debug stream may go away at any time, and
// that must cost the server its lines, not its life. SIGXFSZ is ignored
// too: under a file size limit (ulimit -f, a service manager's LimitFSIZE)
// a write past it fails with EFBIG, so the exposure, merge or save that
// wrote fails with "File too large" and the server goes on. The programs
// the server starts get the default actions back before they run (each of
// this project's programs ignores SIGXFSZ again in its own main).
#include <csignal>
#include <cstdio>

#include "zyn/core/zyndcsSRV.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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

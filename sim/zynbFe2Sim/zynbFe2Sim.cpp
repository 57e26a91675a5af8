// zynbFe2Sim: the stand-in second-generation front-end server as a
// program. "zynbFe2Sim [-port N] [-boards N] [-fw MODULE:KIND ...]" listens
// on 127.0.0.1 (port 0: a free one), writes the port as the first line of its
// standard output, logs every request and runs until SIGINT or SIGTERM.
// "-fw 1:C24" puts a firmware board model (B24, C20B20 or C24) on module 1,
// "-fw 0:ZYNII-SS" a basic module (ZYNII-SS single-supply, ZYNII-DS
// dual-supply) on module 0.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "zynbFe2Fw.h"
#include "zynbFe2Srv.h"
#include "zynbFe2Zyn2.h"

namespace {

bool Number(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// "MODULE:KIND" as a firmware board or basic-module model on that module.
bool Firmware(const std::string& text, zynbFE2SRV& server) {
  const size_t colon = text.find(':');
  int module = 0;
  if (colon == std::string::npos || !Number(text.substr(0, colon).c_str(), 0, 255, module)) return false;
  const std::string kind = text.substr(colon + 1);
  if (kind == "C24") {
    server.SetModel(module, std::make_unique<zynbFE2C24>());
  } else if (kind == "B24" || kind == "C20B20") {
    server.SetModel(module, std::make_unique<zynbFE2FW>(kind == "B24" ? zynbFE2FW::Board::B24
                                                                       : zynbFE2FW::Board::C20B20));
  } else if (kind == "ZYNII-SS" || kind == "ZYNII-DS") {
    server.SetModel(module, std::make_unique<zynbFE2ZYN2>(kind == "ZYNII-DS"));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  int port = 0;
  int boards = 4;
  zynbFE2SRV server;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "-port" && i + 1 < argc && Number(argv[i + 1], 0, 65535, port)) {
      ++i;
    } else if (opt == "-boards" && i + 1 < argc && Number(argv[i + 1], 1, 8, boards)) {
      ++i;
    } else if (opt == "-fw" && i + 1 < argc && Firmware(argv[i + 1], server)) {
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: zynbFe2Sim [-port 0..65535] [-boards 1..8] "
                   "[-fw 0..255:B24|C20B20|C24|ZYNII-SS|ZYNII-DS] "
                   "(bad argument %s)\n",
                   argv[i]);
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server thread inherits it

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

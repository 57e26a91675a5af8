// zynwex: publishes the frames of the detector server's shared-memory
// export on a display-data stream. Its own options choose the publisher
// (ZynwexOptions.h); the gateway framework reads the rest of the command
// line and runs the main loop.
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "ZynwexApp.h"
#include "ZynwexOptions.h"

namespace {

void Report(const char* text) {
  std::fprintf(stderr, "zynwex: %s\n", text);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zyn::gateway::wex;
  const ZynwexOptions options = ReadZynwexOptions(argc, argv);
  std::mutex middlewareMutex;  // every use of the middleware publisher, for the whole run
  std::unique_ptr<::wex::WexLogger> logger;
  std::unique_ptr<zyndttPUBLISH> publisher;
  std::unique_ptr<App> app;
  // The application first, then its publisher, then the logger they use.
  const auto finish = [&](int code) {
    app.reset();
    publisher.reset();
    logger.reset();
    return code;
  };
  try {
    logger = MakeZynwexLogger(options);
    publisher = MakeZynwexPublisher(options, middlewareMutex, logger.get());
    app = std::make_unique<App>(publisher.get());
  } catch (const std::exception& e) {
    Report((std::string("cannot create the publisher - ") + e.what()).c_str());
    return finish(1);
  }
  if (app->ParseArguments(argc, argv) != 0) {
    if (*app->ErrMsg() == '\0') {
      app->PrintUsage(argv[0]);
      return finish(0);
    }
    Report(app->ErrMsg());
  }
  app->InstallSignalHandlers();
  if (app->Initialize() != 0) {
    Report(app->ErrMsg());
    return finish(1);
  }
  const int result = app->MainLoop();
  if (result != 0) Report(app->ErrMsg());
  return finish(result);
}

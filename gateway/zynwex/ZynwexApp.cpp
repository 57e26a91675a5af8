#include "ZynwexApp.h"

namespace zyn::gateway::wex {
namespace {

void AddProgramUsage(base::App& app) {
  app.AddUsage("  -nbuf <n>            display buffers (default 2, 1 above 2048 x 2048 pixels)");
  app.AddUsage("  -nx <n>, -ny <n>     frame size, for the default of -nbuf");
  app.AddUsage("  -type <type>         publisher: wex (default), ipc, template");
  app.AddUsage("  -verbose <n>, -v <n> verbose level");
  app.AddUsage("  -log <n>             middleware log: 0 off, 1 errors, 2 info, 3 debug, 4 all");
}

}  // namespace

App::App() : App(nullptr) {}

App::App(zyndttPUBLISH* publisher) : base::App(publisher) {
  lockBuffers = 0;
  AddProgramUsage(*this);
}

App::~App() = default;

}  // namespace zyn::gateway::wex

#include "ZynwexApp.h"

namespace zyn::gateway::wex {
namespace {

// The program's options (ZynwexOptions.h), named to the framework so that
// it refuses any other word, and their usage lines.
void AddProgramOptions(base::App& app) {
  for (const char* word : {"-nbuf", "-nx", "-ny", "-type", "-verbose", "-v", "-log"}) app.AddOption(word);
  app.AddUsage("  -nbuf <n>            display buffers (default 2, 1 above 2048 x 2048 pixels)");
  app.AddUsage("  -nx <n>, -ny <n>     frame size, for the default of -nbuf");
  app.AddUsage("  -type <type>         publisher: wex (default), ipc, template");
  app.AddUsage("  -verbose <n>, -v <n> read, not used by the program");
  app.AddUsage("  -log <n>             middleware log: 0 off, 1 errors, 2 info, 3 debug, 4 all");
}

}  // namespace

App::App() : App(nullptr) {}

App::App(zyndttPUBLISH* publisher) : base::App(publisher) {
  lockBuffers = 0;
  AddProgramOptions(*this);
}

App::~App() = default;

}  // namespace zyn::gateway::wex

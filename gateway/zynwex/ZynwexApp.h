// The gateway program's application: the framework's application over the
// chosen publisher. It adds no state; it tells the framework that the
// publisher does not use the display-buffer protocol, and names the
// program's options to the framework (which then refuses any other word)
// and in the usage text.
#pragma once

#include "zyndtt/zyndttApp.h"

namespace zyn::gateway::wex {

class App : public base::App {
 public:
  App();
  explicit App(zyndttPUBLISH* publisher);
  ~App() override;
};

}  // namespace zyn::gateway::wex

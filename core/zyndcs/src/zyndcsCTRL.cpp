// The controller's life cycle. The device tables are filled by the system
// build-up; an empty controller has nothing to bring up or down.
#include "zyn/core/zyndcsCTRL.h"

zyndcsCTRL::zyndcsCTRL() { ClassName("zyndcsCTRL"); }

zyndcsCTRL::~zyndcsCTRL() { Shutdown(); }

int zyndcsCTRL::Initialize() { return Success(); }

int zyndcsCTRL::Abort() { return Success(); }

int zyndcsCTRL::Reset() { return Success(); }

// The interfaces and modules switch with the controller once the system
// build-up has entered them; an empty controller only records the mode.
int zyndcsCTRL::Sim(int mode) {
  sim_ = mode;
  return Success();
}

void zyndcsCTRL::Shutdown() { numDev_ = 0; }

void zyndcsCTRL::UpdateLogging() {}

// The acquisition placeholder module: only log lines, no hardware.
#include "zyn/core/zyndcsTCCD.h"

zyndcsTCCD::zyndcsTCCD() {
  ClassName("zyndcsTCCD");
  Init_();
}

zyndcsTCCD::~zyndcsTCCD() {
  Say_("zyndcsTCCD%d: terminating\n");
  Say_("zyndcsTCCD%d: down\n");
}

// `format` must hold exactly one %d, filled with the 1-based instance number; it is formatted
// twice, for Verbose and for Log.
void zyndcsTCCD::Say_(const char* format) {
  Verbose(0, format, Instance() + 1);
  Log(0, format, Instance() + 1);
}

// The argument is ignored and success is unconditional.
int zyndcsTCCD::Enable(int /*check*/) {
  Say_("zyndcsTCCD%d: operational\n");
  return Success();
}

int zyndcsTCCD::Reset() {
  Say_("zyndcsTCCD%d: reset\n");
  return Success();
}

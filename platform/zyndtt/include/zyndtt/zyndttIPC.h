// The framework's shared-memory publisher variant: it keeps each frame in
// its display buffer for readers inside the process and sends nothing out.
#pragma once

#include "zyndtt/zyndttPUBLISH.h"

class zyndttIPC : public zyndttPUBLISH {
 public:
  explicit zyndttIPC(int nbuf);
};

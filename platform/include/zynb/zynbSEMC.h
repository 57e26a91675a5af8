// The lock type of the acquisition side: a zynbSEM in its mutex form
// (initially free, Lock/Unlock), with a virtual destructor so that owners
// may hold it through a pointer to a derived lock.
#pragma once

#include "zynb/zynbSEM.h"

class zynbSEMC : public zynbSEM {
 public:
  zynbSEMC() : zynbSEM(kMutex, 1) {}
  virtual ~zynbSEMC();
  zynbSEMC(const zynbSEMC&) = delete;
  zynbSEMC& operator=(const zynbSEMC&) = delete;
};

// The AO gain-calibration driver's factory: makes the driver for the name
// "aocal" alone (AO camera 1) or followed by the AO camera number.
#pragma once

#include <memory>

#include "zyn/core/zyndcsFACTORY.h"

class zyndcsAOCAL_FACTORY : public zyndcsFACTORY {
 public:
  zyndcsAOCAL_FACTORY() : zyndcsFACTORY("aocal") {}
  // Null with errText: "no controller instance" (the system has none),
  // "AO camera instance out of range [1,%d]" (the number is not one of the
  // controller's AO cameras).
  std::unique_ptr<zyndcsEXPDRV> Make(const char* name, const zyndcs_system_t& system, const zynb_fb_t& fb) override;
};

// The library's factory, named "aocal"; the server registers it at start-up.
extern zyndcsAOCAL_FACTORY zyndcsAoCal;

// The instruction-file lists a DADI camera keeps (kept out of the public
// header, which only names them).
#pragma once

#include "zyn/core/zyndcsDADI.h"
#include "zyndcsCamKeys.h"

struct zyndcsDADI::Files {
  zyndcs_dev::FileList init;  // run by Enable
  zyndcs_dev::FileList rst;   // run by Disable
};

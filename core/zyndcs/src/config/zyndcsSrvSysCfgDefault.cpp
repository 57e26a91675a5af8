// Defaults of the system configuration that the server supplies: the
// default frame types and the configuration name used without -cfg.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

// Frame types 1 to 9 carry these names; the others stay unnamed.
constexpr const char* kDefaultFrameNames[] = {
    "DIT", "INT", "STDEV", "INTERM-INT", "HCYCLE1", "HCYCLE2", "SAMPLE", "INTERM-DIT", "APP",
};

}  // namespace

void zyndcsSRV::DefaultFrames_(zyndcs_syscfg_t* cfg) {
  if (cfg == nullptr) return;
  int number = 1;
  for (zyndcs_frame_cfg_t& frame : cfg->frame) {
    frame = zyndcs_frame_cfg_t{};
    frame.param = zynbStrCut("DET.FRAM" + std::to_string(number++), zyndcs_frame_cfg_t::kMaxText);
  }
  int index = 0;
  for (const char* name : kDefaultFrameNames) cfg->frame[index++].name = name;
}

void zyndcsSRV::SysCfgDefault(const char* name) {
  // Kept whole: ParseArguments refuses a name beyond the record's field.
  sysCfgDefault_ = name != nullptr ? std::string(name) : std::string();
}

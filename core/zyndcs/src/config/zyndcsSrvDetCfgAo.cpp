// The AO camera heads' part of a detector configuration: their present
// settings are read into the working copy before the file is loaded over
// it, and the current configuration's settings are handed to the heads
// afterwards. Init-file names are resolved against the configuration
// directory; a name that does not resolve is dropped.
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_detcfg_t.h"

void zyndcsSRV::DetCfgReadAo_(zyndcs_detcfg_t& cfg) {
  for (int i = 0; ctrl_ != nullptr && i < ctrl_->ao.Count() && i < zyndcs_detcfg_t::kMaxAo; ++i)
    if (const auto* ao = dynamic_cast<const zyndcsAO*>(ctrl_->ao.Mod(i)))
      ao->ReadBack(cfg.ao[static_cast<size_t>(i)]);
}

void zyndcsSRV::DetCfgApplyAo_() {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < ctrl_->ao.Count() && i < zyndcs_detcfg_t::kMaxAo; ++i) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl_->ao.Mod(i));
    if (ao == nullptr) continue;
    zyndcs_detao_t e = detCfg_->ao[static_cast<size_t>(i)];
    for (std::string& file : e.initFile) {
      std::string path;
      file = !file.empty() && CfgPath(path, file) == 0 ? path : std::string();
    }
    ao->Preset(e);
  }
}

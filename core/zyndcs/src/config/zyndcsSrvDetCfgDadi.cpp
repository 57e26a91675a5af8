// The DADI cameras' part of a detector configuration (LISAi): their present
// settings are read into the working copy before the file is loaded over
// it, and the current configuration's settings are handed to the cameras
// afterwards. They only store there; the camera sends them (and reads its
// gain-map file) at its next Enable. A file name that cannot be kept (it
// does not resolve, or resolves too long) is logged and leaves the entry
// as it was.
#include <string>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsDADI.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcs_detcfg_t.h"

void zyndcsSRV::DetCfgReadDadi_(zyndcs_detcfg_t& cfg) {
  for (int i = 0; ctrl_ != nullptr && i < ctrl_->dadi.Count() && i < zyndcs_detcfg_t::kMaxDadi; ++i) {
    const auto* cam = dynamic_cast<const zyndcsDADI*>(ctrl_->dadi.Mod(i));
    if (cam == nullptr) continue;
    zyndcs_detdadi_t& e = cfg.dadi[static_cast<size_t>(i)];
    for (int f = 0; f < zyndcs_detdadi_t::kMaxInitFile; ++f) e.initFile[static_cast<size_t>(f)] = cam->InitFile(f + 1);
    for (int c = 0; c < zyndcs_detdadi_t::kMaxChan; ++c) e.chan[static_cast<size_t>(c)] = cam->Chan(c + 1);
    e.rgTop = cam->RowGroupTop();
    e.rgBot = cam->RowGroupBottom();
    e.numRg = cam->RowGroups();
    e.gainMap = cam->GainMapFile();
  }
}

void zyndcsSRV::DetCfgApplyDadi_() {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < ctrl_->dadi.Count() && i < zyndcs_detcfg_t::kMaxDadi; ++i) {
    auto* cam = dynamic_cast<zyndcsDADI*>(ctrl_->dadi.Mod(i));
    if (cam == nullptr) continue;
    const zyndcs_detdadi_t& e = detCfg_->dadi[static_cast<size_t>(i)];
    auto report = [this, i, cam](int rc) {
      if (rc != cam->Success()) Verbose("zyndcsSRV: DADI camera %d - %s\n", i + 1, cam->ErrMsg());
    };
    auto name = [](const std::string& file) { return file.empty() ? "none" : file.c_str(); };
    for (int f = 0; f < zyndcs_detdadi_t::kMaxInitFile; ++f)
      report(cam->InitFile(f + 1, name(e.initFile[static_cast<size_t>(f)])));
    for (int c = 0; c < zyndcs_detdadi_t::kMaxChan; ++c) cam->Chan(c + 1, e.chan[static_cast<size_t>(c)]);
    cam->RowGroups(e.rgTop, e.rgBot, e.numRg);
    report(cam->GainMapName(name(e.gainMap)));
  }
}

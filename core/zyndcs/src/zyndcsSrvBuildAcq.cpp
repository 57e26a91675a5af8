// The system build-up, acquisition part: the real-time-display connection
// table in shared memory and the acquisition modules.
//
// The table is optional: a table that cannot be created is logged and the
// build-up goes on without it. Its shared-memory segment, semaphore and key
// file are registered with the watchdog, so that they disappear even when
// the server dies without tearing the system down.
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsRTD.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"

namespace {

// The watchdog's clean-up commands for a shared-memory record.
std::vector<std::string> CleanupCmds(const zynbSHMDB& db) {
  std::vector<std::string> cmds;
  if (db.ShmId() >= 0) cmds.push_back(zynbFmt("ipcrm -m %d", db.ShmId()));
  if (db.SemId() >= 0) cmds.push_back(zynbFmt("ipcrm -s %d", db.SemId()));
  if (!db.KeyFile().empty()) cmds.push_back("rm -f " + db.KeyFile());
  return cmds;
}

}  // namespace

void zyndcsSRV::CreateRtdDb_() {
  const std::string name = instance_.empty() ? std::string("default") : instance_;
  Verbose("zyndcsSRV: creating RTD connection database <%s>\n", name.c_str());
  auto db = std::make_unique<zyndcsRTD>(name);
  if (!db->Valid()) {
    Verbose("zyndcsSRV: RTD connection DB error - %s\n", db->ErrText().c_str());
    return;
  }
  if (watchdog_ && db->Owner())
    for (const std::string& cmd : CleanupCmds(*db)) watchdog_->AddCmd(hostName_, cmd);
  rtdDb_ = std::move(db);
}

void zyndcsSRV::DeleteRtdDb_() {
  if (!rtdDb_) return;
  Verbose("zyndcsSRV: shutdown RTD connection database\n");
  const std::vector<std::string> cmds = CleanupCmds(*rtdDb_);
  rtdDb_.reset();
  if (watchdog_)
    for (const std::string& cmd : cmds) watchdog_->RemoveCmd(hostName_, cmd);
}

int zyndcsSRV::BuildAcquisition_(zyndcs_syscfg_t& cfg) {
  numAcq_ = cfg.numAcq;
  tccd_.clear();
  if (cfg.numAcq < 1) return 0;

  if (cfg.rtdDb && !rtdDb_) CreateRtdDb_();

  errText_.clear();
  for (int k = 0; k < cfg.numAcq; ++k) {
    const zyndcs_acq_cfg_t& e = cfg.acq[static_cast<size_t>(k)];
    Verbose("zyndcsSRV: creating acquisition module instance %d %s\n", k + 1, e.specName.c_str());
    // The acquisition proxy is not part of this build: no entry can be made.
    Shutdown();
    return Err("acquisition module %d - module kind not available in this build", k + 1);
  }
  return 0;
}

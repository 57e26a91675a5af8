// The system build-up, acquisition part: the real-time-display connection
// table in shared memory and the acquisition modules.
//
// The table is optional: a table that cannot be created is logged and the
// build-up goes on without it. Its shared-memory segment, semaphore and key
// file are registered with the watchdog, so that they disappear even when
// the server dies without tearing the system down.
//
// Each acquisition module becomes one proxy (made by the acquisition
// factory), which only remembers its settings: no process starts before
// the system goes online. An acquisition module named "TCCD" also gets a
// zyndcsTCCD module, which the server takes through the transitions.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsRTD.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbWatchdog.h"

namespace {

constexpr int kKindTccd = 14;  // module-kind code of the acquisition placeholder

}  // namespace

void zyndcsSRV::CreateRtdDb_() {
  const std::string name = instance_.empty() ? std::string("default") : instance_;
  Verbose("zyndcsSRV: creating RTD connection database <%s>\n", name.c_str());
  auto db = std::make_unique<zyndcsRTD>(name);
  if (!db->KeyNote().empty()) Verbose("zyndcsSRV: RTD connection database - %s\n", db->KeyNote().c_str());
  if (!db->Valid()) {
    Verbose("zyndcsSRV: RTD connection DB error - %s\n", db->ErrText().c_str());
    return;
  }
  if (watchdog_ && db->Owner())
    for (const std::string& cmd : db->CleanupCommands()) watchdog_->AddCmd(hostName_, cmd);
  rtdDb_ = std::move(db);
}

void zyndcsSRV::DeleteRtdDb_() {
  if (!rtdDb_) return;
  Verbose("zyndcsSRV: shutdown RTD connection database\n");
  const std::vector<std::string> cmds = rtdDb_->CleanupCommands();
  rtdDb_.reset();
  if (watchdog_)
    for (const std::string& cmd : cmds) watchdog_->RemoveCmd(hostName_, cmd);
}

void zyndcsAcqDeleter::operator()(zyndcsACQ* acq) const noexcept { delete acq; }

zyndcsACQ* zyndcsSRV::Acq(int i) const {
  return i >= 0 && i < static_cast<int>(acq_.size()) ? acq_[static_cast<size_t>(i)].get() : nullptr;
}

void zyndcsSRV::AcqOrder_() {
  acqOrder_.clear();
  for (const int connected : {0, 1})
    for (int i = 0; i < static_cast<int>(acq_.size()); ++i)
      if ((acq_[static_cast<size_t>(i)]->connect != 0 ? 1 : 0) == connected) acqOrder_.push_back(i);
}

int zyndcsSRV::BuildAcquisition_(zyndcs_syscfg_t& cfg) {
  numAcq_ = 0;
  acq_.clear();
  acqOrder_.clear();
  tccd_.clear();
  if (cfg.numAcq < 1) return 0;

  if (cfg.rtdDb && !rtdDb_) CreateRtdDb_();

  errText_.clear();
  for (int k = 0; k < cfg.numAcq; ++k) {
    const zyndcs_acq_cfg_t& e = cfg.acq[static_cast<size_t>(k)];
    Verbose("zyndcsSRV: creating acquisition module instance %d %s\n", k + 1, e.specName.c_str());
    std::unique_ptr<zyndcsACQ> made = AcqMod(e.specName.c_str(), e, paramList_.get());
    if (!made) {
      if (errText_.empty()) SetErr("error in acquisition module factory");
      const std::string text = errText_;
      Shutdown();
      return SetErr(text);
    }
    acq_.emplace_back(made.release());
    numAcq_ = k + 1;
    zyndcsACQ* acq = acq_.back().get();
    Verbose(2, "zyndcsSRV: ACQ%d thread-id = 0x%016llX\n", k + 1,
            static_cast<unsigned long long>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    acq->name = zynbStrCut(e.name.empty() ? zynbFmt("Acquisition %d", k + 1) : e.name, zyndcsACQ::kMaxName);
    acq->watchdog = watchdog_.get();
    acq->AttachServices(static_cast<zyndcsACQ_SERVICE*>(this));
    acq->VerboseLevel(verboseLevel_ > 0 ? verboseLevel_ - 1 : 0);
    acq->LogLevel(logLevel_ > 0 ? logLevel_ - 1 : 0);
    acq->Xterm(xterm_);
    acq->cubeCfg = cfg.largeFile;
    acq->cubeSetting = srvSetup_.cubeTimestamps;
    acq->multiAcq = cfg.numAcq > 1 ? 1 : 0;
    acq->rtdDb = rtdDb_.get();
    acq->Instance(k);
    acq->Exposure(exp_.get());
    acq->Dictionary(&dic_);
    acq->threadStack = zyndcsACQ::kDefaultThreadStack;
    if (cfg.opMode != 0) acq->Sim(cfg.opMode);

    if (e.specName == "TCCD") {
      Verbose("zyndcsSRV: creating TCCD module instance %d\n", k + 1);
      auto tccd = std::make_unique<zyndcsTCCD>();
      tccd->Connect(acq);
      tccd->VerboseLevel(verboseLevel_ > 0 ? verboseLevel_ - 1 : 0);
      tccd->LogLevel(logLevel_ > 0 ? logLevel_ - 1 : 0);
      tccd->Instance(NumTccd());
      tccd->ModKind(kKindTccd);
      tccd_.push_back(std::move(tccd));
    }

    if (srvSetup_.testText == "CFG_ERROR1") {
      Shutdown();
      return SetErr("system configuration error test 1");
    }
  }
  AcqOrder_();
  return 0;
}

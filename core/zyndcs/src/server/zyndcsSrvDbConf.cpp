// Configuring the event port: the attribute set is made anew (the old one
// dropped, clients told to forget the voltage entries of the previous
// system), the groups bound in their fixed order (zyndcsSrvDbBinder.h), and
// the whole set broadcast once.
#include <new>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvDbBinder.h"
#include "zynb/zynbStr.h"

namespace {

// The connected-flag reset covers the largest voltage tables a module can
// have, whatever the module holds.
constexpr int kResetClocks = zyndcsCLDC0::kMaxClk;
constexpr int kResetDCs = zyndcsCLDC0::kMaxDC;

}  // namespace

void zyndcsSRV::ConnectedZeroLines_(std::string& out) const {
  for (int m = 1; m <= numCldc_; ++m) {
    for (int c = 1; c <= kResetClocks; ++c) out += zynbFmt("CLDC%d_clk%d_connected 0\n", m, c);
    for (int d = 1; d <= kResetDCs; ++d) out += zynbFmt("CLDC%d_dc%d_connected 0\n", m, d);
  }
}

void zyndcsSRV::DbDetach_() {
  DbLock();
  db_.DelAttr();
  DbUnlock();
}

int zyndcsSRV::DbConfigure() {
  try {
    return DbConfigure_();
  } catch (const std::bad_alloc&) {
    return SetErr("database buffer allocation failed");
  }
}

int zyndcsSRV::DbConfigure_() {
  Verbose("zyndcsSRV: configuring database\n");
  {
    const DbGuard_ lock(*this);
    db_.DelAttr();
    db_.PoolInit();
    db_.WaitState(64);
    db_.WaitTime(5000);
  }

  if (dbMirror_) {
    // Clients drop the voltage entries of the previous system first; the
    // text holds every module's lines whole.
    std::string reset;
    reset.reserve(kDbBuffer);
    ConnectedZeroLines_(reset);
    if (!reset.empty()) {
      const DbGuard_ lock(*this);
      Broadcast(reset);
    }

    DbBinder_ bind(*this);
    bind.System();
    bind.Exposure();
    for (int n = 1; n <= numSeq_; ++n)
      if (zyndcsSEQ0* seq = SeqFn(n - 1)) bind.Sequencer(n, seq);
    if (ctrl_ != nullptr)
      for (int n = 1; n <= ctrl_->seq.Count(); ++n)
        if (const zyndcsSEQ0* seq = ctrl_->seq[n - 1]) bind.SequencerMonitors(n, seq);
    for (int n = 1; n <= numCldc_; ++n)
      if (zyndcsCLDC0* mod = CldcFn(n - 1)) bind.ClockBias(n, mod);
    if (ctrl_ != nullptr) {
      for (int n = 1; n <= ctrl_->cldc.Count(); ++n)
        if (const zyndcsCLDC0* mod = ctrl_->cldc[n - 1]) bind.ClockBiasMonitors(n, mod);
      // The kinds in the order of their groups; each loop runs over the
      // controller's table of that kind.
      for (int n = 1; n <= ctrl_->adc.Count(); ++n)
        if (const zynbMOD* mod = ctrl_->adc[n - 1]) bind.Converter(n, mod);
      for (int n = 1; n <= ctrl_->preamp.Count(); ++n)
        if (const zynbMOD* mod = ctrl_->preamp[n - 1]) bind.Preamplifier(n, mod);
      for (int n = 1; n <= ctrl_->ao.Count(); ++n)
        if (const zynbMOD* mod = ctrl_->ao[n - 1]) bind.AoHead(n, mod);
      for (int n = 1; n <= ctrl_->zodu.Count(); ++n)
        if (const zynbMOD* mod = ctrl_->zodu[n - 1]) bind.ZoduHead(n, mod);
      for (int n = 1; n <= ctrl_->tec.Count(); ++n)
        if (const zynbMOD* mod = ctrl_->tec[n - 1]) bind.TempController(n, mod);
      for (int n = 1; n <= ctrl_->sca.Count(); ++n)
        if (const zynbMOD* mod = ctrl_->sca[n - 1]) bind.Asic(n, mod);
    }
    for (int n = 1; n <= NumAcq(); ++n)
      if (const zyndcsACQ* acq = Acq(n - 1)) bind.Acquisition(n, acq);
    if (bind.Result() != 0) return -1;
  }

  if (DbConfCB() != 0) return -1;

  const DbGuard_ lock(*this);
  Broadcast(db_.Pool());
  return 0;
}

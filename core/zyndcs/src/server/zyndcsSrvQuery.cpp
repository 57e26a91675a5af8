// The periodic status query: device pings, module status reads and alarms
// of the configured system, then the stepped exposure and the event-port
// database. A controller without interface devices has nothing to query.
//
// A failure never stops the query or the timer: it raises its alarm (which
// also becomes the last error) and the query goes on with the next device,
// so a device that keeps failing raises its alarm once per query.
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTEC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zynb/zynbStr.h"

namespace {

// "<name> - <text>" for a named module, else "<kind> module <n> - <text>".
std::string ModuleAlarm(const zynbMOD& mod, const char* kind, int i, const char* text) {
  if (!mod.Name().empty()) return zynbFmt("%s - %s", mod.Name().c_str(), text);
  return zynbFmt("%s module %d - %s", kind, i + 1, text);
}

}  // namespace

int zyndcsSRV::Query() {
  if (ctrl_ == nullptr) return 0;

  // 1. Interfaces: those without a keep-alive keeper are pinged here; the
  // connected ones read their time-stamp unit.
  for (int i = 0; i < ctrl_->NumDev(); ++i) {
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr) continue;
    if (ifc->keepAlive <= 0 && ifc->Ping() != 0)
      BroadcastAlarm(zynbFmt("device %d - ping failed - %s", i + 1, ifc->ErrMsg()));
    if (ifc->Connected() != 0) {
      int state = 0;
      if (ifc->TsuStatus(&state) != 0)
        BroadcastAlarm(zynbFmt("device %d - cannot read tsu - %s", i + 1, ifc->ErrMsg()));
    }
  }

  // 2. AO camera heads with their sensors polled: sensors and the
  // over-illumination detector. A head that latched over-illumination with
  // its protection on aborts a running exposure: the frames it would give
  // are saturated and the detector is at risk.
  for (int i = 0; i < ctrl_->ao.Count(); ++i) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl_->ao[i]);
    if (ao == nullptr || ao->Connected() == 0 || ao->SensEna() == 0) continue;
    if (ao->Update(15, 0) != ao->Success()) {
      BroadcastAlarm(zynbFmt("AO camera %d - %s", i + 1, ao->ErrMsg()));
    } else if (ao->OvrIllum() != 0 && ao->ExpAbort() != 0 && zyndcsExpActive(exp_->status) && ExpAbort(0) != 0) {
      Log("zyndcsSRV: error aborting exposure - %s\n", errText_.c_str());
    }
  }

  // 3. ZODU heads with their sensors polled.
  ZoduQuery_();

  // 4. Temperature controllers: the status read, which also ends a
  // cool-down or warm-up; a controller that fails raises its alarm at every
  // query until it answers again.
  for (int i = 0; i < ctrl_->tec.Count(); ++i) {
    auto* tec = dynamic_cast<zyndcsTEC*>(ctrl_->tec[i]);
    if (tec == nullptr || tec->Connected() == 0) continue;
    if (tec->Update() != tec->Success()) BroadcastAlarm(zynbFmt("TEC%d - %s", i + 1, tec->ErrMsg()));
  }

  // 5. Video converters: the temperature for the event port; no alarm.
  AdcUpdate_();

  // 6. Sequencers.
  for (int i = 0; i < NumSeq(); ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || seq->Connected() == 0) continue;
    int word = 0;
    if (seq->Status(&word) != seq->Success()) BroadcastAlarm(ModuleAlarm(*seq, "sequencer", i, seq->ErrMsg()));
  }

  // 7. Clock and bias modules.
  for (int i = 0; i < NumCldc(); ++i) {
    zyndcsCLDC0* cldc = CldcFn(i);
    if (cldc == nullptr || cldc->Connected() == 0) continue;
    int word = 0;
    if (cldc->VStatus(&word) != cldc->Success()) BroadcastAlarm(ModuleAlarm(*cldc, "CLDC", i, cldc->ErrMsg()));
  }

  // 8. The stepped exposure of the test mode advances one step per query;
  // then changed parameters and the event-port database are pushed.
  ExpPoll();
  Update();
  return 0;
}

int zyndcsSRV::RouteComp(const zynbMOD* a, const zynbMOD* b) {
  if (a == nullptr || b == nullptr || a->Dev() == nullptr || b->Dev() == nullptr) return 0;
  if (a->Dev()->Instance() != b->Dev()->Instance()) return 0;
  const zynb_route_t& ra = a->Route();
  const zynb_route_t& rb = b->Route();
  if (ra.n != rb.n) return 0;
  for (int h = 0; h < ra.Hops(); ++h)
    if (ra.hop[static_cast<size_t>(h)] != rb.hop[static_cast<size_t>(h)]) return 0;
  return 1;
}

// Going online: the acquisition processes are launched, the current read
// mode's default setup is applied, the controller and its modules are
// enabled, the identity of the hardware is checked, the clock/bias outputs
// that enable themselves are switched on, the sequencer programs are loaded
// again, the acquisition processes and the converters' pre-processors get
// the run-time parameters, the ASIC modules their pending readout setup,
// the camera heads read their sensors until the values settle, and the
// clock/bias boards their telemetry for the exposure headers.
//
// The order matters where one step feeds another: the program parameter
// lists go in before the parameters are pushed to the pre-processors and
// the ASIC modules, so that these see what the last program set.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsQuietErr.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

std::vector<int> zyndcsSRV::DevEventFds_() const {
  std::vector<int> fds;
  if (ctrl_ == nullptr) return fds;
  fds.assign(static_cast<size_t>(ctrl_->NumDev()), -1);
  for (int i = 0; i < ctrl_->NumDev(); ++i) {
    // An interface that drives its link in this process has its events
    // polled; its descriptor (0 for a simulated link) is never watched.
    const zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc != nullptr && ifc->InProcess() == 0) fds[static_cast<size_t>(i)] = ifc->Fd();
  }
  return fds;
}

void zyndcsSRV::DetachDevEvents_() {
  for (const int fd : DevEventFds_())
    if (fd >= 0) DelSockCB(fd);
}

void zyndcsSRV::ReattachDevEvents_(const std::vector<int>& before, const char* attachedFormat) {
  const std::vector<int> now = DevEventFds_();
  for (size_t i = 0; i < before.size(); ++i) {
    const int current = i < now.size() ? now[i] : -1;
    if (before[i] >= 0 && before[i] != current) DelSockCB(before[i]);
  }
  // A failed attach leaves the transition's own error text in place.
  const zynbErrHeld keep = ErrHeld();
  for (const int fd : now) {
    if (fd < 0) continue;
    if (AddSockCB(fd) == 0) {
      Verbose(attachedFormat, fd);
    } else {
      Verbose("zyndcsSRV: device events (fd = %d) are not attached - %s\n", fd, errText_.c_str());
    }
  }
  SetErr(keep);
}

namespace {

// Enables the controller: in one go, or in two halves around the start-up
// macro of the system configuration. Empty, or the failure text.
zynbErrHeld EnableController(zyndcsSRV& server, zyndcsCTRL& ctrl, int check, const std::string& macro) {
  if (macro.empty()) return ctrl.Enable(check) == ctrl.Success() ? zynbErrHeld() : ctrl.ErrHeld();
  if (ctrl.Enable1() != ctrl.Success()) return ctrl.ErrHeld();
  // The macro's replies go into a buffer of the whole reply size, taken
  // before the first line runs.
  zynbReply reply(zyndcsSRV::kReplySize);
  try {
    reply.Reserve();
  } catch (const std::bad_alloc&) {
    return zynbErrHeld::Plain("cannot allocate temproray buffer", zyndcsSRV::kErrSize);
  }
  // The configuration's macro: its lines are the configuration's word.
  const zyndcsSRV::VoiceScope voice(server, zyndcsVoice::kServer);
  if (server.Macro(macro, reply, 0) != 0) return zynbErrHeld::Plain(reply.Text(), zyndcsSRV::kErrSize);
  return ctrl.Enable2(check) == ctrl.Success() ? zynbErrHeld() : ctrl.ErrHeld();
}

}  // namespace

int zyndcsSRV::Online_(int publish) {
  // A system that was never built up has nothing to bring online.
  if (!sysConfigured_) return SetErr("system is not properly configured");

  Verbose("zyndcsSRV: going on-line\n");
  paramsChanged_ = 1;
  if (CloseDebugConnection() != 0) return -1;
  RecheckRecords_();  // displays and clients look for them from now on

  // The acquisition processes first: the front ends may send frames as soon
  // as they are enabled.
  if (AcqLaunch_() != 0) return -1;

  for (int i = 0; i < NumTccd(); ++i) {
    zyndcsTCCD* tccd = Tccd(i);
    if (tccd != nullptr && tccd->Enable(1) != tccd->Success())
      return Err("tccd module %d error - %s", i + 1, tccd->ErrMsg());
  }
  if (ReadModeSetup_() != 0) return -1;  // zyndcsSrvReadMode.cpp

  if (ctrl_ == nullptr) {
    State(ZYNDCS_STATE_ONLINE, publish);
    ClearSubState();
    needEnableCycle_ = 0;
    return 0;
  }

  ClearState(0);
  const std::vector<int> before = DevEventFds_();

  // Going online again needs no identity check unless a clock/bias setup
  // failed since.
  const int check = (state_ == ZYNDCS_STATE_ONLINE && outputRecovery_ == 0) ? 0 : integrityCheck_;
  zynbErrHeld failure = EnableController(*this, *ctrl_, check, syscfg_->macro);
  // Enabling the converters switched their LEDs on.
  if (failure.Empty() && srvSetup_.led == 0) AdcLED_(0);

  if (failure.Empty()) {
    outputRecovery_ = 0;
    if (integrityCheck_ && ReferenceCheck_() != 0) failure = ErrHeld().Behind("reference check failed - ", kErrSize);
  }

  for (int i = 0; failure.Empty() && i < NumCldc(); ++i) {
    zyndcsCLDC0* cldc = CldcFn(i);
    if (cldc == nullptr || cldc->AutoEna() == 0 || cldc->CfgFile().empty()) continue;
    if (cldc->OutputEnable() != cldc->Success())
      failure = zynbErrHeld::Plain(zynbFmt("CLDC module %d - %s", i + 1, cldc->ErrMsg()), kErrSize);
  }

  if (!failure.Empty()) {
    // Take the devices back down; what fails there is not the news.
    const int ignore = ctrl_->IgnoreErr();
    ctrl_->IgnoreErr(1);
    if (state_ != ZYNDCS_STATE_LOADED && standbyEnabled_)
      ctrl_->Standby();
    else
      ctrl_->Off();
    ctrl_->IgnoreErr(ignore);
  }

  ReattachDevEvents_(before, "zyndcsSRV: device events (fd = %d) attached\n");
  if (!failure.Empty()) return SetErr(failure);

  State(ZYNDCS_STATE_ONLINE, publish);
  ClearSubState();
  needEnableCycle_ = 0;

  zynbErrHeld presetError;
  ApplyPresets_(presetError);
  if (!presetError.Empty()) return SetErr(presetError);
  // The read mode's setup once more: the presets may have changed its values.
  if (ReadModeSetup_() != 0) return -1;

  for (int i = 0; i < NumSeq(); ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || SeqPrgFile_(seq, nullptr) == 0) continue;
    // A failed load already names the module; a failed setup does not.
    const std::string prefix = zynbFmt("sequencer module %d - ", i + 1);
    if (errText_.rfind(prefix, 0) == 0) return -1;
    return ErrFrom(prefix);
  }

  if (AcqParams_() != 0) return -1;

  // What the programs set for other devices goes in once more, now that
  // every program is loaded and may have changed what an earlier one set.
  for (int i = 0; i < NumSeq(); ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr || seq->PrgFileName().empty()) continue;
    zynbPARAM_LIST keywords = seq->DevParams();  // the transaction consumes its list
    std::optional<VoiceScope> voice;  // a trusted program's script results (SeqPrgFile_)
    if (seq->ScriptBlock().empty()) voice.emplace(*this, zyndcsVoice::kServer);
    if (SetupList(&keywords) != 0) return -1;
  }

  // The converters' pre-processors and the ASIC readout setups made while
  // offline go in last.
  if (ParamList2PP_() != 0) return -1;
  if (SetupSCA_() != 0) return -1;
  ComputeExpTime_();
  if (syscfg_->autoStart && SeqStart(0, nullptr, 0.0) != 0) return -1;

  // The sensors are read until their filters are full, so the first status
  // shows settled values; a head the status query polls fills them there.
  // Failures are no reason to stay offline.
  for (int i = 0; i < ctrl_->ao.Count(); ++i) {
    auto* ao = dynamic_cast<zyndcsAO*>(ctrl_->ao[i]);
    if (ao == nullptr || (polling_ != 0 && ao->SensEna() != 0)) continue;
    zyndcsAO::QuietGuard quiet(*ao);
    (void)ao->Update(15, 1);
  }
  ZoduOnline_();
  CldcTelemetryOnline_();
  return 0;
}

// The telemetry that exposure headers carry is read here, while going
// online, instead of at the first exposure after it: reading a board waits
// 10 ms for every channel (more than half a second for the demo board),
// which the first "start" would otherwise pay. Only the kinds whose reading
// stays valid until a voltage changes are read, and only for the extended
// header that shows it. A failure is no reason to stay offline: the board
// stays stale and the next header reads it.
void zyndcsSRV::CldcTelemetryOnline_() {
  if (!exp_->extHeader) return;
  for (int k = 1; k <= NumCldc(); ++k) {
    zyndcsCLDC0* m = CldcFn(k - 1);
    if (m == nullptr || !m->KeepsTelemetry() || m->Fits() == 0 || m->Connected() == 0 || m->VoltChanged() == 0)
      continue;
    Verbose("zyndcsSRV: reading telemetry of CLDC module %d\n", k);
    zyndcsQuietErr quiet(*m);
    if (m->Snapshot() == m->Success()) m->VoltChanged(0);
  }
}

int zyndcsSRV::Enable(int check) {
  const int saved = integrityCheck_;
  integrityCheck_ = check;
  const int result = Online_(1);
  integrityCheck_ = saved;
  return result != 0 ? -1 : 0;
}

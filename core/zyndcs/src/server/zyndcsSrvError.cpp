// Errors that change the system's condition: the error event, the mapping of
// reported codes, and the device and acquisition errors that interfaces,
// modules and acquisition proxies report through the service interface.
#include <algorithm>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxAlarm = 255;      // alarm text of an error event
constexpr size_t kMaxAcqAlarm = 319;   // alarm text of an acquisition error
constexpr size_t kMaxAcqName = 255;    // the proxy's name word in it

constexpr int kKindStdCldc = 3;
constexpr int kKindAoBias = 9;
constexpr int kKindZoduBias = 11;

// Error codes of the error event.
constexpr int kCodeFatal = 5;
constexpr int kCodeLinkLost = 2;
constexpr int kCodeProtectionTrip = 18;

// The kind code of a reporting object; 0 when it carries none.
int KindOf(const zynbOBJ* source) {
  if (const auto* board = dynamic_cast<const zyndcsCLDC0*>(source)) return board->ModKind();
  return 0;
}

}  // namespace

// ---- serialising the service entries with the main loop ----

zyndcsSRV::ServiceEntry_::ServiceEntry_(zyndcsSRV& server) : server_(server) {
  const std::thread::id self = std::this_thread::get_id();
  if (self == server_.mainThread_.load() || server_.serviceOwner_.load() == self) return;
  server_.LockService();
  locked_ = true;
}

zyndcsSRV::ServiceEntry_::~ServiceEntry_() {
  if (locked_) server_.UnlockService();
}

// ---- the error event ----

void zyndcsSRV::ErrorEvent(int code, const char* text) {
  const std::string what = text != nullptr ? text : "";
  std::string alarm;
  if (code == kCodeFatal) {
    alarm = zynbStrCutUtf8("fatal error - " + what, kMaxAlarm);
    fatalError_ = 1;
    errCause_ = 0;
  } else {
    alarm = zynbStrCutUtf8(what, kMaxAlarm);
    errCause_ = code == 10 || code == 11 ? 1 : 0;
  }
  SubState(ZYNDCS_SUB_ERROR);
  // An exposure under way cannot complete any more: it fails with the text,
  // and event clients learn it now (the alarm follows). Its modules are not
  // stopped from here: this may run on a receiver thread, or on the main
  // loop while a receiver waits for it; their own events end them.
  if (zyndcsExpActive(exp_->status)) {
    expStatusText_ = zynbStrCutUtf8(what, zyndcsEXP::kMaxErrText);
    ExpStatus(ZYNDCS_EXP_FAILED);
  }
  BroadcastAlarm(alarm);
}

// ---- code mapping ----

int zyndcsSRV::MapErrorKind_(int code, int kind) {
  switch (kind & 0xFFFF) {
    case zyndcsACQ::kKind:
      switch (code) {
        case -3: return 14;
        case -2: return 15;
        case -1: return kCodeFatal;
        case 1: return 9;
        case 2: return 10;
        case 3: return 11;
        case 4: return 12;
        default: break;
      }
      break;
    case kKindStdCldc:
      if (code == 1) return kCodeProtectionTrip;
      break;
    case kKindAoBias:
      if (code == 1) return 19;
      break;
    case kKindZoduBias:
      if (code == 1) return 20;
      break;
    default:
      break;
  }
  if (code == 0) return 1;
  if (code == -1) return kCodeFatal;
  return code;
}

int zyndcsSRV::MapError_(int code, const zynbOBJ* source) const { return MapErrorKind_(code, KindOf(source)); }

// ---- device errors ----

void zyndcsSRV::DevError(const char* text, int code, void* pair) {
  ServiceEntry_ entry(*this);
  const auto* devices = static_cast<const zynb_dev_pair_t*>(pair);
  zynbMOD* mod = devices != nullptr ? static_cast<zynbMOD*>(devices->module) : nullptr;
  zynbIFC* ifc = devices != nullptr ? devices->ifc : nullptr;
  DevErrState_(text, code, ifc, mod);
}

void zyndcsSRV::DevErrState_(const char* text, int code, zynbIFC* ifc, zynbMOD* mod) {
  std::string name;
  if (mod != nullptr && !mod->Name().empty())
    name = mod->Name();
  else if (ifc != nullptr)
    name = ifc->Name();
  const std::string alarm =
      zynbStrCutUtf8(zynbFmt("error state <%s> - %s", name.c_str(), text != nullptr ? text : ""), kMaxAlarm);

  if (code == 0) {
    // The interface lost its connection: a link in its error state is
    // closed for good (going online again opens it), any other one only
    // disconnected.
    if (ifc != nullptr) {
      if (ifc->ErrorState() != 0) {
        const int fd = ifc->Fd();
        if (fd >= 0) DelSockCB(fd);
        ifc->Close();
        if (ctrl_ != nullptr) ctrl_->DevErr(1);
      } else {
        ifc->Disconnect();
      }
    }
    code = kCodeLinkLost;
  } else {
    code = MapError_(code, mod);
    if (code == kCodeProtectionTrip) TripGroup_(mod);
  }

  Update();
  if (zynbInSignalHandler == 0) ErrorEvent(code, alarm.c_str());
}

// The boards of a group are powered together: when one trips, the others of
// its group go off too. Only the reporting board's group is touched; boards
// that are off for other reasons do not take their groups down with them.
void zyndcsSRV::TripGroup_(const zynbMOD* tripped) {
  if (ctrl_ == nullptr || tripped == nullptr) return;
  const int count = std::min(ctrl_->cldc.Count(), zyndcs_syscfg_t::kMaxCldc);
  int t = -1;
  for (int i = 0; i < count; ++i) {
    if (ctrl_->cldc[i] == tripped) t = i;
  }
  if (t < 0) return;
  const std::string& group = syscfg_->cldc[static_cast<size_t>(t)].group;
  if (group.empty()) return;

  for (int j = count - 1; j >= 0; --j) {
    zyndcsCLDC0* board = ctrl_->cldc[j];
    if (j == t || board == nullptr || syscfg_->cldc[static_cast<size_t>(j)].group != group) continue;
    const zynbIFC* ifc = board->Dev();
    if (ifc == nullptr || ifc->Connected() == 0 || ifc->ErrorState() != 0) continue;
    if (board->OutputEnabled() == 0) continue;
    const int ignore = board->IgnoreErr();
    board->IgnoreErr(1);
    board->OutputDisable();
    board->IgnoreErr(ignore);
  }
}

// ---- acquisition errors ----

void zyndcsSRV::AcqError(const char* text, int code, void* acq) {
  ServiceEntry_ entry(*this);
  AcqErrState_(text, code, static_cast<zyndcsACQ*>(acq));
}

void zyndcsSRV::AcqErrState_(const char* text, int code, zyndcsACQ* acq) {
  code = MapErrorKind_(code, acq != nullptr ? zyndcsACQ::kKind : 0);
  // The proxy is named by the program it runs (first word, at most
  // kMaxAcqName characters).
  const std::string name = acq != nullptr ? zynbFirstWord(acq->procCmd) : std::string();
  const std::string shown = zynbStrCutUtf8(name, kMaxAcqName);
  const std::string alarm =
      zynbStrCutUtf8(zynbFmt("error state <%s> - %s", shown.c_str(), text != nullptr ? text : ""), kMaxAcqAlarm);
  // A broken or closed command link: the process is gone or unusable. Its
  // descriptors leave the main loop before the proxy closes them.
  if (acq != nullptr && acq->ioError != 0) {
    AcqDetach_(acq);
    acq->Abort();
  }
  Update();
  ErrorEvent(code, alarm.c_str());
}

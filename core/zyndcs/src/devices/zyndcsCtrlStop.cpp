// The controller going down: every module disabled (Abort), then the
// devices switched off or to standby; and the files the modules' Disable
// would read (AbortFiles), which a caller can open before going down.
#include "zyn/core/zyndcsCTRL.h"
#include "zynb/zynbStr.h"

namespace {

// Takes the controller down. StopKinds_ fixes the order of the module kinds; Abort walks it to
// disable the modules, and AbortFiles walks it the same way to list the files involved. Off and
// Standby both go through Down_, which aborts, resets the connected devices and then switches each
// device, carrying on after failures and reporting the first one.
constexpr const char* kCtrlStopUnit = "core/zyndcs/src/zyndcsCTRL";
constexpr int kCtrlStopLineAbort = 1000;
constexpr int kCtrlStopLineDown = 1100;

// The abort message is cut here (and " ..." appended) so that it fits the
// reply with its "error - " in front.
constexpr size_t kMaxAbortList = 234;
constexpr size_t kStopMaxKeptText = 255;

}  // namespace

std::array<zyndcsCTRL::StopKind, 13> zyndcsCTRL::StopKinds_() const {
  // The order of the entries is the order of shutdown. The name labels a kind in messages and file
  // lists, and the flag makes its modules go from last to first.
  return {{{&seq, "SEQ", false},
           {&cldc, "CLDC", true},
           {&adc, "ADC", false},
           {&shutter, "SHUT", false},
           {&preamp, "PA", false},
           {&ao, "AO", false},
           {&dadi, "DADI", false},
           {&zodu, "ZODU", false},
           {&geosnap, "GEOSNAP", false},
           {&tec, "TEC", false},
           {&sca, "SCA", false},
           {&zyn2, "ZYN2", false},
           {&addOn_, "MOD", false}}};
}

std::vector<zyndcsCTRL::ModFile> zyndcsCTRL::AbortFiles() const {
  std::vector<ModFile> files;
  for (const StopKind& kind : StopKinds_()) {
    const int n = kind.table->Count();
    for (int j = 0; j < n; ++j) {
      // With three modules in a reversed kind, j = 0, 1, 2 gives k = 2, 1, 0. Abort uses the same
      // formula, and the two must stay alike for the list to match the shutdown order.
      const int k = kind.reverse ? n - 1 - j : j;
      const zynbMOD* mod = kind.table->Mod(k);
      if (mod == nullptr) continue;
      for (const zynbInstrFile& file : mod->InstrFiles(zynbMOD::InstrWhen::kDisable))
        files.push_back({zynbFmt("%s %d", kind.name, k + 1), file.path});
    }
  }
  return files;
}

int zyndcsCTRL::Abort() {
  Say_("zyndcsCTRL: aborting\n");
  std::string message;
  for (const StopKind& kind : StopKinds_()) {
    const bool addOn = kind.table == &addOn_;
    std::string list;
    const int n = kind.table->Count();
    for (int j = 0; j < n; ++j) {
      const int k = kind.reverse ? n - 1 - j : j;
      zynbMOD* mod = kind.table->Mod(k);
      if (mod == nullptr) continue;
      // Every module is asked, whatever failed before.
      if (addOn) mod->ClearErr();
      // Failures are gathered by kind: sequencer 1 and CLDC modules 1 and 3 failing gives "SEQ 1,
      // CLDC 3 1", as CLDC runs backwards.
      if (mod->Disable() == mod->Success()) continue;
      // An add-on's error was cleared just before, so an empty text means it gave no reason and
      // there is nothing to log.
      if (!addOn || !mod->ErrText().empty()) Say_("zyndcsCTRL: %s\n", mod->ErrMsg());
      list += zynbFmt(" %d", k + 1);
    }
    if (list.empty()) continue;
    if (!message.empty()) message += ", ";
    message += kind.name;
    message += list;
  }
  if (message.empty()) return Success();
  if (message.size() > kMaxAbortList) {
    message = zynbStrCut(message, kMaxAbortList);
    message += " ...";
  }
  SetErr("error - " + message);
  return BailOut(kCtrlStopUnit, kCtrlStopLineAbort);
}

int zyndcsCTRL::Off() { return Down_(false); }

int zyndcsCTRL::Standby() { return Down_(true); }

int zyndcsCTRL::Down_(bool standby) {
  Say_(standby ? "zyndcsCTRL: go standby\n" : "zyndcsCTRL: switch off\n");
  std::string kept;
  bool failed = false;
  if (Abort() != Success()) {
    // The text is copied now because SetErr at the end needs it after the device calls. A failed
    // abort does not keep the devices from going down.
    kept = zynbStrCut(ErrText(), kStopMaxKeptText);
    failed = true;
  }
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    // All connected devices are reset before the first one is switched, hence the two separate
    // loops.
    if (ifc->Connected() != 0) ifc->Reset();
  }
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    if ((standby ? ifc->Standby() : ifc->Off()) == 0) continue;
    if (ifc->ErrorState() != 0) devErr_ = 1;
    // The first failure wins: an abort message is not replaced by a device error, nor an earlier
    // device by a later one.
    if (!failed) kept = zynbFmt("device %d - %s", i + 1, ifc->ErrMsg());
    failed = true;
  }
  if (!failed) {
    devErr_ = 0;
    return Success();
  }
  SetErr(kept);
  return BailOut(kCtrlStopUnit, kCtrlStopLineDown);
}

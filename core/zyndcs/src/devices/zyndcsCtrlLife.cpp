// The controller going online: the devices and board trees (Enable1), the
// modules kind by kind (Enable2), the soft reset of the modules, the reset
// of devices and modules, and the telemetry refresh of the clock/bias
// boards.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsPEER.h"
#include "zynb/zynbStr.h"

namespace {

// Brings devices and modules into operation in two stages. Enable1 takes the links online and,
// when one of them was down, soft-resets the modules and enables the board trees; Enable2 then
// enables the modules kind by kind and relies on that work being done. Reset covers the same links
// and trees but carries on past failures and collects the device numbers. Refresh re-reads the
// telemetry of one clock/bias module or of all. devErr_ remembers a device in error state across
// calls until a later run succeeds.
constexpr const char* kCtrlLifeUnit = "core/zyndcs/src/zyndcsCTRL";
// These numbers are fixed position codes passed to BailOut together with the unit name. They do
// not follow the real source lines, and several failure exits of one operation share a code.
constexpr int kCtrlLifeLineNetEnable = 540;
constexpr int kCtrlLifeLineEnable1 = 600;
constexpr int kCtrlLifeLineEnable2 = 700;
constexpr int kCtrlLifeLineReset = 820;
constexpr int kCtrlLifeLineRefresh = 900;

// Bounds of the texts kept for a failing device or board tree.
constexpr size_t kMaxDevText = 319;
constexpr size_t kMaxNetText = 255;

}  // namespace

// ---- board trees ----

bool zyndcsCTRL::EnableNets_(const std::array<bool, kMaxDevices>* ready, std::string& first, std::string* failedList) {
  // Each selected tree is tried even after another has failed. first keeps only the earliest
  // failure text, for a caller that reports one error; failedList, when given, collects device
  // numbers such as " 1 3" and also turns on the log line per failure. A null ready leaves no
  // device out.
  bool ok = true;
  // Devices reached through a side link come last: their trees hang on
  // the master's.
  for (const int sidePass : {0, 1}) {
    for (int i = 0; i < numDev_; ++i) {
      zynbIFC* ifc = Dev(i);
      zynbNET* net = Network(i);
      // With three devices of which the second has a side link, the two passes give the order 1,
      // 3, 2.
      if ((ifc->sideLink != 0 ? 1 : 0) != sidePass) continue;
      if (ready != nullptr && !(*ready)[static_cast<size_t>(i)]) continue;
      if (net == nullptr || net->Valid() == 0) continue;
      Say_("zyndcsCTRL: enabling network on device %d\n", i + 1);
      std::string msg;
      if (net->Enable(msg) == 0) continue;
      ok = false;
      if (first.empty()) first = zynbFmt("error enabling network for device %d - %s", i + 1, msg.c_str());
      if (failedList != nullptr) {
        Say_("zyndcsCTRL: error enabling network for device %d - %s\n", i + 1, msg.c_str());
        *failedList += zynbFmt(" %d", i + 1);
      }
    }
  }
  return ok;
}

int zyndcsCTRL::NetworkEnable() {
  // Goes in plain index order and stops at the first tree that fails, whereas EnableNets_ tries
  // the remaining ones too.
  for (int i = 0; i < numDev_; ++i) {
    zynbNET* net = Network(i);
    if (net == nullptr || net->Valid() == 0) continue;
    Say_("zyndcsCTRL: enabling network on device %d\n", i + 1);
    std::string msg;
    if (net->Enable(msg) != 0) {
      SetErr(zynbFmt("error enabling network for device %d - %s", i + 1, msg.c_str()));
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineNetEnable);
    }
  }
  return Success();
}

// ---- going online ----

int zyndcsCTRL::Enable(int check) {
  // Enable1 has already recorded its error through BailOut, so only the failure code is handed on.
  if (Enable1() != Success()) return Failure();
  return Enable2(check);
}

int zyndcsCTRL::Enable1() {
  Say_("zyndcsCTRL: enabling\n");
  bool fresh = false;
  std::string devText;
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    // The link state has to be sampled before Online() below, which may change it. One link that
    // was down is enough to make the whole start a fresh one.
    if (ifc->Connected() == 0) fresh = true;
    const zynbNET* net = Network(i);
    // Set again on each call and before Online(), so the interface goes online with the value of
    // the present tree; without a valid tree it is 0.
    ifc->upLinkChain = net != nullptr && net->Valid() != 0 ? net->Skip() : 0;
    if (ifc->Online() != 0) {
      // A failing device does not end the loop, so the others are still brought online. Only the
      // first failure text is kept for the caller.
      if (devText.empty()) devText = zynbStrCut(zynbFmt("device %d - %s", i + 1, ifc->ErrMsg()), kMaxDevText);
      if (ifc->ErrorState() != 0) devErr_ = 1;
      continue;
    }
    Say_("zyndcsCTRL: device %d sw-version v%s\n", i + 1, ifc->SofwVersion().c_str());
  }

  if (fresh) {
    // The modules are soft-reset even when a device failed, because the error exit comes after
    // this call. The board trees are enabled only if all devices came online.
    SoftReset_();
    if (!devText.empty()) {
      SetErr(devText);
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable1);
    }
    std::string netText;
    if (!EnableNets_(nullptr, netText, nullptr)) {
      SetErr(zynbStrCut(netText, kMaxNetText));
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable1);
    }
  } else if (!devText.empty()) {
    // All links were up before this call, so modules and trees are left as they are and just the
    // device error is reported.
    SetErr(devText);
    return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable1);
  }

  // On simulated links the board identities must be written before Enable2, because
  // zynbMOD::Initialize reads them back when a module is enabled.
  if (sim_ > 0) {
    Say_("zyndcsCTRL: configuring board types\n");
    if (ConfigureBoardTypes_() != Success()) return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable1);
  }
  // Reached only when devices, trees and board types all went through, so an earlier device error
  // is cleared by a complete success alone.
  devErr_ = 0;
  return Success();
}

// prefix is a format string with one %d, filled with the one-based slot number. Empty slots are
// skipped but still count: with slot 0 empty, a failure in slot 1 is reported as module 2. The
// first failure ends the walk.
int zyndcsCTRL::EnableKind_(const zyndcsMODLIST& table, int check, const char* prefix) {
  for (int k = 0; k < table.Count(); ++k) {
    zynbMOD* mod = table.Mod(k);
    if (mod == nullptr) continue;
    if (mod->Enable(check) != mod->Success()) {
      // A loader's text keeps its place behind the module's name.
      ErrFrom(zynbFmt(prefix, k + 1), *mod);
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable2);
    }
  }
  return Success();
}

int zyndcsCTRL::Enable2(int check) {
  if (EnableKind_(zyn2, check, "ZYN2 %d - ") != Success()) return Failure();
  if (EnableKind_(ao, check, "AO camera %d - ") != Success()) return Failure();
  if (EnableKind_(dadi, check, "DADI %d - ") != Success()) return Failure();
  if (EnableKind_(zodu, check, "ZODU %d - ") != Success()) return Failure();
  if (EnableKind_(tec, check, "TEC %d - ") != Success()) return Failure();
  if (EnableKind_(geosnap, check, "GEOSNAP %d - ") != Success()) return Failure();
  // The CLDC modules are enabled with check 0 whatever the caller asked for; their check is made
  // at the end of this method, after calibration.
  if (EnableKind_(cldc, 0, "CLDC module %d - ") != Success()) return Failure();

  // The AO heads' high voltages come from their bias boards, which are on
  // only now.
  for (int k = 0; k < ao.Count(); ++k) {
    zynbMOD* mod = ao[k];
    auto* head = dynamic_cast<zyndcsPEER*>(mod);
    // Heads whose class does not implement zyndcsPEER take no part in this step, and neither do
    // empty slots, since dynamic_cast of a null pointer gives null.
    if (head == nullptr) continue;
    if (head->PeerGain(1.0) != 0) {
      SetErr(zynbFmt("AO camera %d - %s", k + 1, mod->ErrMsg()));
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable2);
    }
  }

  if (EnableKind_(preamp, check, "preamplifier module %d - ") != Success()) return Failure();
  if (EnableKind_(adc, check, "ADC module %d - ") != Success()) return Failure();
  if (EnableKind_(shutter, check, "shutter module %d - ") != Success()) return Failure();

  for (int k = 0; k < addOn_.Count(); ++k) {
    zynbMOD* mod = addOn_[k];
    if (mod == nullptr) continue;
    // Clearing first makes sure that a text found after Enable comes from this attempt. If the
    // module leaves none, a general message is used instead.
    mod->ClearErr();
    if (mod->Enable(check) != mod->Success()) {
      SetErr(mod->ErrText().empty() ? zynbFmt("unable to bring add-on module %d to online state", k + 1)
                                    : zynbFmt("add-on module %d - %s", k + 1, mod->ErrMsg()));
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable2);
    }
  }

  // Sequencers and ASIC modules start unsynchronised ("F").
  for (int k = 0; k < seq.Count(); ++k) {
    // Must come before EnableKind_ for the same table, so that each module is already set to
    // unsynchronised when it is enabled.
    if (seq[k] != nullptr) seq[k]->Sync(2);
  }
  if (EnableKind_(seq, check, "sequencer module %d - ") != Success()) return Failure();
  for (int k = 0; k < sca.Count(); ++k) {
    if (sca[k] != nullptr) sca[k]->Sync(2);
  }
  if (EnableKind_(sca, check, "ASIC module %d - ") != Success()) return Failure();

  for (int i = 0; i < numDev_; ++i) {
    zynbNET* net = Network(i);
    if (net == nullptr) continue;
    Say_("zyndcsCTRL: reading board information (device %d)\n", i + 1);
    // Fills the board information that the serial number lookup below takes from net->Info(), so
    // this loop has to run first.
    net->Register();
  }

  for (int k = 0; k < cldc.Count(); ++k) {
    zyndcsCLDC0* mod = cldc[k];
    if (mod == nullptr) continue;
    // Both numbers are emptied first, so a module whose board is not found does not keep those of
    // an earlier board.
    mod->SerialNo("");
    mod->SerialNo2("");
    // The upper half of the module id is the zero-based device index and the lower 16 bits are the
    // lookup key: 0x00020005 means device 2, key 5.
    const int d = mod->ModuleId() >> 16;
    const zynbNET* net = Network(d);
    if (d < 0 || d >= numDev_ || net == nullptr) continue;
    const zynb_board_info_t* info = net->Info().Find(mod->ModuleId() & 0xFFFF);
    if (info == nullptr) continue;
    // Fixed widths give at least twelve hex digits: high 0x12 and low 0x3456 become
    // "001200003456".
    mod->SerialNo(zynbFmt("%04X%08X", info->board.high, info->board.low));
    mod->SerialNo2(zynbFmt("%04X%08X", info->trans.high, info->trans.low));
  }

  for (int k = 0; k < cldc.Count(); ++k) {
    zyndcsCLDC0* mod = cldc[k];
    // Calibration is limited to modules that have both automatic calibration switched on and a
    // configuration file.
    if (mod == nullptr || mod->AutoCal() == 0 || mod->CfgFile().empty()) continue;
    if (mod->Calibrate(1) != mod->Success()) {
      SetErr(zynbFmt("CLDC module %d - %s", k + 1, mod->ErrMsg()));
      return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable2);
    }
  }
  // The check follows the calibration loop, so it sees the modules as calibration left them.
  if (check != 0) {
    for (int k = 0; k < cldc.Count(); ++k) {
      zyndcsCLDC0* mod = cldc[k];
      if (mod == nullptr || mod->CfgFile().empty()) continue;
      if (mod->Check() != mod->Success()) {
        SetErr(zynbFmt("CLDC module %d - %s", k + 1, mod->ErrMsg()));
        return BailOut(kCtrlLifeUnit, kCtrlLifeLineEnable2);
      }
    }
  }
  return Success();
}

// ---- resets ----

void zyndcsCTRL::SoftReset_(int device) {
  const zyndcsMODLIST* tables[] = {&zyn2, &seq,  &cldc, &adc,     &shutter, &preamp, &ao,
                                   &dadi, &zodu, &tec,  &geosnap, &sca,     &addOn_};
  // An index equal to numDev_, one past the last device, stands for all modules. With 3 devices, 3
  // resets everything, while 1 resets just the modules whose device has instance 1.
  const bool all = device == numDev_;
  for (const zyndcsMODLIST* table : tables) {
    for (int k = 0; k < table->Count(); ++k) {
      zynbMOD* mod = table->Mod(k);
      if (mod == nullptr) continue;
      // A module without a device belongs to no single device, so it is reset only in the run over
      // all.
      if (!all && (mod->Dev() == nullptr || mod->Dev()->Instance() != device)) continue;
      mod->Reset();
    }
  }
}

int zyndcsCTRL::Reset() {
  Say_("zyndcsCTRL: resetting\n");
  std::string failed;
  // Starts all false; only devices that get through the loop below have their board trees enabled.
  std::array<bool, kMaxDevices> ready{};
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    if (ifc->Connected() == 0) {
      if (ifc->Connect() != 0) continue;
      // A configuration failure counts only if the interface is also in error state; otherwise the
      // device goes on to its reset.
      if (ifc->Configure() != 0 && ifc->ErrorState() != 0) {
        devErr_ = 1;
        Say_("zyndcsCTRL: error configuring device %d - %s\n", i + 1, ifc->ErrMsg());
        failed += zynbFmt(" %d", i + 1);
        continue;
      }
    }
    ready[static_cast<size_t>(i)] = true;
    if (ifc->Reset() != 0) {
      Say_("zyndcsCTRL: error resetting device %d - %s\n", i + 1, ifc->ErrMsg());
      failed += zynbFmt(" %d", i + 1);
      // Taking the device out of ready keeps its tree from being tried, so its number cannot enter
      // the failed list a second time.
      ready[static_cast<size_t>(i)] = false;
      if (ifc->ErrorState() != 0) devErr_ = 1;
    }
  }

  std::string first;
  // The return value is not needed, because tree failures are added to failed, which decides the
  // result below.
  EnableNets_(&ready, first, &failed);
  // Comes after the trees and runs whether or not a device failed.
  SoftReset_();

  if (failed.empty()) {
    devErr_ = 0;
    return Success();
  }
  SetErr(zynbFmt("error resetting device %s", failed.c_str()));
  return BailOut(kCtrlLifeUnit, kCtrlLifeLineReset);
}

// ---- telemetry ----

int zyndcsCTRL::TelRefresh_(zyndcsCLDC0* mod, int k) {
  Say_("zyndcsCTRL: refreshing telemetry of CLDC module %d\n", k);
  for (int c = 0; c < mod->NumClk(); ++c) {
    // The levels read here are dropped. The loop is run for the reads themselves, and the first
    // one that fails ends the refresh.
    zyndcs_clkv_t levels{};
    if (mod->TelClk(c, &levels) != mod->Success()) return Fail_(kCtrlLifeLineRefresh, mod->ErrText());
  }
  for (int i = 0; i < mod->NumDC(); ++i) {
    double volts = 0.0;
    if (mod->TelDC(i, &volts) != mod->Success()) return Fail_(kCtrlLifeLineRefresh, mod->ErrText());
  }
  // The mark is cleared only after all clock and DC values were read, so a refresh that breaks off
  // leaves it as it was.
  mod->VoltChanged(0);
  return Success();
}

int zyndcsCTRL::Refresh(int n) {
  // An ASIC module is the clock/bias module of its system.
  const bool asic = sca.Count() > 0;
  // n is one-based and 0 selects all modules. With two modules, 0 to 2 are accepted and 3 is
  // refused; with none, 0 succeeds without doing anything.
  const int m = asic ? sca.Count() : cldc.Count();
  if (n < 0 || n > m) return Fail_(kCtrlLifeLineRefresh, zynbFmt("CLDC module index out of range [0,%d]", m));
  for (int k = 1; k <= m; ++k) {
    if (n != 0 && k != n) continue;
    zyndcsCLDC0* mod = asic ? static_cast<zyndcsCLDC0*>(sca[k - 1]) : cldc[k - 1];
    if (mod == nullptr) continue;
    if (TelRefresh_(mod, k) != Success()) return Failure();
  }
  return Success();
}

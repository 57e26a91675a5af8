// The controller's device tree: the device table, the board trees, filing
// the modules into them (board indexes, partner links, ADC order), add-on
// modules, logging levels handed down, and the shutdown of the tree.
#include "zyn/core/zyndcsCTRL.h"

#include <cstdarg>
#include <numeric>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsPEER.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zynb/zynbStr.h"

namespace {

// Holds the controller's interface devices, one network per device and the module tables, and ties
// them together. AddDev collects the devices, then Initialize numbers them, builds their networks
// and files each module, giving it a ModuleId made of device and board. Partner links compare
// these ids, so the tables are filed in a fixed order. AttachMod adds further modules and needs
// the networks that Initialize made. Shutdown takes down the modules first and the networks last,
// and the destructor calls it too.
constexpr const char* kCtrlUnit = "core/zyndcs/src/zyndcsCTRL";
constexpr int kCtrlLineAddDev = 120;
constexpr int kCtrlLineSideLink = 260;
constexpr int kCtrlLineFile = 300;
constexpr int kCtrlLineAttach = 420;

}  // namespace

zyndcsCTRL::zyndcsCTRL() {
  ClassName("zyndcsCTRL");
  Init_();
}

zyndcsCTRL::~zyndcsCTRL() {
  Say_("zyndcsCTRL: terminating\n");
  Shutdown();
  Say_("zyndcsCTRL: down\n");
}

void zyndcsCTRL::Init_() {
  dev_.fill(nullptr);
  numDev_ = 0;
  devErr_ = 0;
  sim_ = 0;
  // Starts as the identity order 0, 1, 2 and so on; OrderAdc_ rearranges it once the ADC modules
  // are filed.
  std::iota(adcOrder_.begin(), adcOrder_.end(), 0);
}

// ---- logging ----

void zyndcsCTRL::Say_(const char* format, ...) {
  // Leaves before any formatting when neither output is on.
  if (VerboseLevel() <= 0 && LogLevel() <= 0) return;
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  if (VerboseLevel() > 0) VerboseCB(text, 0);
  if (LogLevel() > 0) LogCB(text, 0);
}

// An attached service takes the text in place of the base class output, as kind 1; log text goes
// to it as kind 2.
void zyndcsCTRL::VerboseCB(const std::string& text, int level) {
  if (service_ != nullptr) {
    service_->Logger(1, text.c_str());
  } else {
    zynbOBJ::VerboseCB(text, level);
  }
}

void zyndcsCTRL::LogCB(const std::string& text, int /*level*/) {
  // Without a service the log text is dropped, as there is no fallback like the one for verbose
  // text.
  if (service_ != nullptr) service_->Logger(2, text.c_str());
}

int zyndcsCTRL::Fail_(int line) { return BailOut(kCtrlUnit, line); }

int zyndcsCTRL::Fail_(int line, const std::string& text) {
  SetErr(text);
  return BailOut(kCtrlUnit, line);
}

// ---- devices ----

int zyndcsCTRL::AddDev(zynbIFC* ifc) {
  if (ifc == nullptr) return Fail_(kCtrlLineAddDev, "no interface device");
  if (numDev_ >= kMaxDevices)
    return Fail_(kCtrlLineAddDev, zynbFmt("too many interface devices (at most %d)", kMaxDevices));
  // Only the pointer is kept, and ClearDev forgets it without deleting the device. The device gets
  // its number and its network later, in Initialize.
  dev_[static_cast<size_t>(numDev_++)] = ifc;
  return Success();
}

void zyndcsCTRL::ClearDev() {
  // The networks were built on these device pointers, so they go before the pointers are cleared.
  for (std::unique_ptr<zynbNET>& net : net_) net.reset();
  dev_.fill(nullptr);
  numDev_ = 0;
}

zynbIFC* zyndcsCTRL::Dev(int i) const { return i >= 0 && i < numDev_ ? dev_[static_cast<size_t>(i)] : nullptr; }

zynbNET* zyndcsCTRL::Network(int i) const {
  // Tested against the size of the array, not numDev_: a slot without a device simply holds a null
  // network.
  return i >= 0 && i < kMaxDevices ? net_[static_cast<size_t>(i)].get() : nullptr;
}

// Gives the device index of a module, or -1 if it has no device or one that is not in the table.
// It relies on the instance numbers that Initialize sets.
int zyndcsCTRL::DevOf_(const zynbMOD* mod) const {
  const zynbIFC* ifc = mod != nullptr ? mod->Dev() : nullptr;
  if (ifc == nullptr) return -1;
  const int d = ifc->Instance();
  // The instance number alone could name a device the module is not on.
  return Dev(d) == ifc ? d : -1;
}

// ---- filing ----

void zyndcsCTRL::HandDown_(zynbMOD* mod) const {
  // Modules run one level below the controller and interfaces two, so a controller at level 3
  // gives its modules 2 and its interfaces 1.
  mod->VerboseLevel(VerboseLevel() - 1);
  mod->LogLevel(LogLevel() - 1);
  if (auto* board = dynamic_cast<zyndcsCLDC*>(mod)) board->AlarmSink(alarmSink_);
}

void zyndcsCTRL::AlarmSink(zyndcsALARM_SINK* sink) {
  alarmSink_ = sink;
  // Boards already in the table get the sink at once; those filed later receive the stored one
  // through HandDown_.
  for (int k = 0; k < cldc.Count(); ++k) {
    if (auto* board = dynamic_cast<zyndcsCLDC*>(cldc[k])) board->AlarmSink(sink);
  }
}

// Sets levels and instance, then enters the module's route in the network of its device. k counts
// from 0, while the messages count from 1. The network must exist already, which Initialize
// ensures by building all of them before it files any module.
int zyndcsCTRL::FileMod_(zynbMOD* mod, const char* kind, int k) {
  HandDown_(mod);
  mod->Instance(k);
  if (mod->Dev() == nullptr) return Fail_(kCtrlLineFile, zynbFmt("%s module %d has no interface device", kind, k + 1));
  const int d = DevOf_(mod);
  if (d < 0) return Fail_(kCtrlLineFile, zynbFmt("%s module %d is not on a configured device", kind, k + 1));
  std::string msg;
  const int board = net_[static_cast<size_t>(d)]->Add(mod->Route(), msg);
  if (board < 0) return Fail_(kCtrlLineFile, msg);
  // Device in the upper half, board in the lower 16 bits: device 1 with board 3 gives 0x10003.
  // Modules on the same board of the same device thus share one id.
  mod->ModuleId((d << 16) | (board & 0xFFFF));
  return Success();
}

// Looks for the CLDC board or sequencer with the same ModuleId and links the first match. The
// partner must have been filed before, or its id is not set yet; without a match the link is left
// as it was.
void zyndcsCTRL::LinkPeers_(zynbMOD* mod, bool withCldc, bool withSeq) {
  auto* peer = dynamic_cast<zyndcsPEER*>(mod);
  if (peer == nullptr) return;
  if (withCldc) {
    for (int i = 0; i < cldc.Count(); ++i) {
      if (cldc[i] != nullptr && cldc[i]->ModuleId() == mod->ModuleId()) {
        peer->PeerCLDC(cldc[i]);
        break;
      }
    }
  }
  if (withSeq) {
    for (int i = 0; i < seq.Count(); ++i) {
      if (seq[i] != nullptr && seq[i]->ModuleId() == mod->ModuleId()) {
        peer->PeerSEQ(seq[i]);
        break;
      }
    }
  }
}

void zyndcsCTRL::OrderAdc_() {
  std::iota(adcOrder_.begin(), adcOrder_.end(), 0);
  const int n = adc.Count();
  auto hops = [this](int entry) { return adc[adcOrder_[static_cast<size_t>(entry)]]->Route().n; };
  // An exchange also on equal hop counts: the order among equal routes is
  // part of the behaviour (the data chains are reset in this order).
  for (int e = n - 1; e >= 1; --e) {
    for (int k = 0; k < e; ++k) {
      // Sorts by falling hop count and reverses equal ones. With hops 1, 1, 2 the order 0, 1, 2
      // becomes 1, 0, 2, then 1, 2, 0 and at last 2, 1, 0. Using > here would keep equal routes in
      // table order.
      if (hops(k + 1) >= hops(k)) std::swap(adcOrder_[static_cast<size_t>(k)], adcOrder_[static_cast<size_t>(k + 1)]);
    }
  }
}

int zyndcsCTRL::Initialize() {
  devErr_ = 0;
  for (int i = 0; i < kMaxDevices; ++i) {
    const auto slot = static_cast<size_t>(i);
    zynbIFC* ifc = Dev(i);
    // Dropped for unused slots too, so a repeated call starts from empty networks.
    net_[slot].reset();
    if (ifc == nullptr) continue;
    ifc->watchdog = watchdog_;
    ifc->listener = service_;
    ifc->VerboseLevel(VerboseLevel() - 2);
    ifc->LogLevel(LogLevel() - 2);
    ifc->display = Xterm();
    ifc->Instance(i);
    net_[slot] = std::make_unique<zynbNET>(ifc);
  }

  for (int i = 0; i < numDev_; ++i) {
    const zynbIFC* ifc = Dev(i);
    // A second pass, because the master may have a higher index than the device itself and its
    // network must exist by now. Devices without a side link, with a master outside the table or
    // with an empty route are passed over.
    if (ifc->sideLink == 0 || ifc->master < 0 || ifc->master >= numDev_ || ifc->cfgRoute.n < 1) continue;
    std::string msg;
    if (net_[static_cast<size_t>(ifc->master)]->Add(ifc->cfgRoute, msg) < 0) return Fail_(kCtrlLineSideLink, msg);
  }

  struct Kind {
    zyndcsMODLIST* table;
    const char* name;
  };
  // CLDC and sequencer stand before the kinds that are linked to them below; moving them down
  // would leave those modules without partners.
  const Kind kinds[] = {{&zyn2, "ZYN2"}, {&cldc, "CLDC"},       {&seq, "sequencer"},
                        {&adc, "ADC"},   {&shutter, "shutter"}, {&preamp, "preamplifier"},
                        {&ao, "AO"},     {&dadi, "DADI"},       {&zodu, "ZODU"},
                        {&tec, "TEC"},   {&geosnap, "GEOSNAP"}, {&sca, "ASIC"}};
  for (const Kind& kind : kinds) {
    for (int k = 0; k < kind.table->Count(); ++k) {
      zynbMOD* mod = kind.table->Mod(k);
      if (mod == nullptr) continue;
      // The first failure ends the filing; modules filed before it keep their ids.
      if (FileMod_(mod, kind.name, k) != Success()) return Failure();
      if (kind.table == &adc) LinkPeers_(mod, true, false);
      if (kind.table == &ao) LinkPeers_(mod, true, true);
      if (kind.table == &dadi || kind.table == &zodu) LinkPeers_(mod, false, true);
    }
    if (kind.table == &adc) OrderAdc_();
  }
  return Success();
}

// Takes over the module, which is destroyed if it is refused. The check for a full table comes
// before the route is entered, so that no board is put in the network for a module that cannot be
// kept.
int zyndcsCTRL::AttachMod(std::unique_ptr<zynbMOD> mod) {
  if (!mod) return Fail_(kCtrlLineAttach, "no module");
  if (addOn_.Full()) return Fail_(kCtrlLineAttach, "too many modules");
  if (mod->Dev() == nullptr) return Fail_(kCtrlLineAttach, "module has no interface device");
  const int d = DevOf_(mod.get());
  if (d < 0) return Fail_(kCtrlLineAttach, "module is not on a configured device");
  zynbNET* net = Network(d);
  if (net == nullptr) return Fail_(kCtrlLineAttach, "no module network");
  HandDown_(mod.get());
  std::string msg;
  const int board = net->Add(mod->Route(), msg);
  if (board < 0) return Fail_(kCtrlLineAttach, msg);
  mod->ModuleId((d << 16) | (board & 0xFFFF));
  addOn_.Add(std::move(mod));
  return Success();
}

// ---- levels ----

void zyndcsCTRL::UpdateLogging() {
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    ifc->VerboseLevel(VerboseLevel() - 2);
    ifc->LogLevel(LogLevel() - 2);
    ifc->display = Xterm();
  }
  const zyndcsMODLIST* tables[] = {&zyn2, &cldc, &seq, &adc,     &shutter, &preamp, &ao,
                                   &dadi, &zodu, &tec, &geosnap, &sca,     &addOn_};
  for (const zyndcsMODLIST* table : tables) {
    for (int k = 0; k < table->Count(); ++k) {
      if (zynbMOD* mod = table->Mod(k)) HandDown_(mod);
    }
  }
}

// ---- shutdown ----

void zyndcsCTRL::Shutdown() {
  struct Kind {
    zyndcsMODLIST* table;
    const char* line;
  };
  // Modules that may hold a partner link come before the CLDC boards and sequencers they point to.
  // Each text takes exactly one %d, the module number counted from 1.
  const Kind kinds[] = {
      {&ao, "zyndcsCTRL: shutdown AO camera %d\n"},
      {&dadi, "zyndcsCTRL: shutdown DADI camera %d\n"},
      {&zodu, "zyndcsCTRL: shutdown ZODU %d\n"},
      {&geosnap, "zyndcsCTRL: shutdown GEOSNAP %d\n"},
      {&tec, "zyndcsCTRL: shutdown TEC %d\n"},
      {&adc, "zyndcsCTRL: shutdown ADC module %d\n"},
      {&cldc, "zyndcsCTRL: shutdown CLDC module %d\n"},
      {&seq, "zyndcsCTRL: shutdown sequencer module %d\n"},
      {&shutter, "zyndcsCTRL: shutdown shutter module %d\n"},
      {&preamp, "zyndcsCTRL: shutdown preamplifier module %d\n"},
      {&sca, "zyndcsCTRL: shutdown Sidecar ASIC module %d\n"},
      {&zyn2, "zyndcsCTRL: shutdown ZYN2 basic module %d\n"},
      {&addOn_, "zyndcsCTRL: shutdown add-on module %d\n"},
  };
  for (const Kind& kind : kinds) {
    for (int k = 0; k < kind.table->Count(); ++k) {
      if (kind.table->Mod(k) == nullptr) continue;
      Say_(kind.line, k + 1);
      kind.table->Delete(k);
    }
    kind.table->Clear();
  }
  // The tables are empty now, so the old ADC order no longer fits anything.
  std::iota(adcOrder_.begin(), adcOrder_.end(), 0);

  for (int i = 0; i < kMaxDevices; ++i) {
    std::unique_ptr<zynbNET>& net = net_[static_cast<size_t>(i)];
    // Networks are already gone after ClearDev or an earlier Shutdown, so a repeated call passes
    // over them.
    if (!net) continue;
    if (i < numDev_) Say_("zyndcsCTRL: shutdown network on device %d\n", i + 1);
    net.reset();
    if (i < numDev_) Say_("zyndcsCTRL: network %d is down\n", i + 1);
  }
}

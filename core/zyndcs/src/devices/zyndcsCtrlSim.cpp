// The controller's operation mode: switching every interface between
// normal and simulated operation, and giving the modules on simulated links
// the board identities their classes expect.
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsPEER.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kCtrlSimUnit = "core/zyndcs/src/zyndcsCTRL";
constexpr int kCtrlSimLineSim = 1200;
constexpr int kCtrlSimLineBoardType = 1250;

// The board identity register that zynbMOD::Initialize reads back.
constexpr int kRegIdentity = 0x1002;

// Board identities: type, revision, revision tail.
struct Identity {
  int type;
  int revision;
  int tail;
};
constexpr Identity kStandardBoard{1, 7, 2};  // reads back as type 1, revision 7.2.0
constexpr Identity kAdc32Board{5, 3, 0};
constexpr Identity kCameraHead{4, 1, 0};
constexpr Identity kZoduHead{6, 1, 0};
constexpr int kAdc32Channels = 32;

}  // namespace

int zyndcsCTRL::Sim(int mode) {
  for (int i = 0; i < numDev_; ++i) {
    zynbIFC* ifc = Dev(i);
    if (ifc->Sim(mode) != 0) {
      SetErr(zynbFmt("error switching op.-mode on device %d - %s\n", i + 1, ifc->ErrMsg()));
      return BailOut(kCtrlSimUnit, kCtrlSimLineSim);
    }
  }
  sim_ = mode;
  return Success();
}

int zyndcsCTRL::BoardType_(zynbMOD* mod, int type, int revision, int tail) {
  if (mod == nullptr || mod->Dev() == nullptr || mod->Dev()->SimMode() == 0) return Success();
  const int word = (tail << 12) | (revision << 8) | type;
  if (mod->WriteAddr(kRegIdentity, &word, 1) != mod->Success()) {
    SetErr(mod->ErrText());
    return BailOut(kCtrlSimUnit, kCtrlSimLineBoardType);
  }
  return Success();
}

int zyndcsCTRL::ConfigureBoardTypes_() {
  struct Kind {
    const zyndcsMODLIST* table;
    Identity id;
  };
  const Kind kinds[] = {{&zyn2, kStandardBoard},   {&seq, kStandardBoard},     {&cldc, kStandardBoard},
                        {&preamp, kStandardBoard}, {&shutter, kStandardBoard}, {&adc, kStandardBoard},
                        {&ao, kCameraHead},        {&dadi, kCameraHead},       {&zodu, kZoduHead}};
  for (const Kind& kind : kinds) {
    for (int k = 0; k < kind.table->Count(); ++k) {
      zynbMOD* mod = kind.table->Mod(k);
      Identity id = kind.id;
      if (kind.table == &adc) {
        const auto* converter = dynamic_cast<const zyndcsPEER*>(mod);
        if (converter != nullptr && converter->PeerChannels() == kAdc32Channels) id = kAdc32Board;
      }
      if (BoardType_(mod, id.type, id.revision, id.tail) != Success()) return Failure();
    }
  }
  return Success();
}

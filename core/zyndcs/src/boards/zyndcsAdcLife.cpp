// The video converter in operation: Enable pushes every stored setting to
// the identified board; Clear, LED, Update and Status are the quiet
// background accesses that never fail.
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsQuietErr.h"
#include "zynb/zynbStr.h"

namespace {

// Brings the converter from stored settings to a running state and looks after it in the
// background. Enable initializes, resets the data chain, checks the channel count, then sends
// monitors, offset, control word and delay, and on type-5 boards four further registers. ctrl_ is
// the software copy of the control register: LED and Enable build their words from it, and Status
// returns it beside the value read from the board.
constexpr const char* kAdcLifeUnit = "core/zyndcs/src/zyndcsADC";
constexpr int kAdcLifeLineEnable = 500;
constexpr int kChainReset = 0x8000;

}  // namespace

int zyndcsADC::Clear() {
  if (Connected() == 0 || !HasChainReset()) return Success();
  Verbose(0, "zyndcsADC%d: resetting data chain\n", Instance() + 1);
  zyndcsQuietErr quiet(*this);
  const int word = kChainReset;
  // The write result is dropped on purpose of the contract: Clear reports success either way, and
  // Enable does not test it.
  WriteAddr(kRegChainReset, &word, 1);
  return Success();
}

void zyndcsADC::LED(int on) {
  if (Connected() == 0 || !HasClampBits()) return;
  // The bit means LEDs off, so it is cleared for on equal to 1 and set for any other value.
  const unsigned word = on == 1 ? (ctrl_ & ~kBitLedOff) : (ctrl_ | kBitLedOff);
  Verbose(0, on == 1 ? "zyndcsADC%d: LEDs on\n" : "zyndcsADC%d: LEDs off\n", Instance() + 1);
  zyndcsQuietErr quiet(*this);
  if (WriteCtrl_(word) != Success()) Verbose(0, "zyndcsADC%d: %s\n", Instance() + 1, ErrMsg());
}

int zyndcsADC::Update() {
  if (Connected() == 0 || !HasTemperature()) return 0;
  zyndcsQuietErr quiet(*this);
  double celsius = 0.0;
  // A failed reading leaves temperature_ at its last value, yet the return is still 1. A reading
  // of 23.456 is stored as 23.46.
  if (Temperature(&celsius) == Success()) temperature_ = static_cast<double>(zynbRound(celsius * 100.0)) / 100.0;
  return 1;
}

int zyndcsADC::Status(int* hardware, int* software) {
  int hw = 0;
  if (Connected() != 0) {
    Update();
    zyndcsQuietErr quiet(*this);
    // A failed read is forced to 0, so no partial value reaches the caller.
    if (ReadAddr(kRegCtrl, &hw, 1) != Success()) hw = 0;
  }
  if (hardware != nullptr) *hardware = hw;
  if (software != nullptr) *software = static_cast<int>(ctrl_);
  return Success();
}

int zyndcsADC::Enable(int /*on*/) {
  if (Initialize() != Success()) return BailOut(kAdcLifeUnit, kAdcLifeLineEnable);
  Clear();
  // The channels must fill whole words: at two pixels per word, 7 channels leave a remainder of 1
  // and are refused.
  if (channels_ % PixPerWord() != 0) {
    ErrMsg("ADC units must be a multiple of %d", PixPerWord());
    return BailOut(kAdcLifeUnit, kAdcLifeLineEnable);
  }
  if (BoardType() == 5) {
    // Each type-5 monitor serves its own half of the channels. Monitor would silently skip a
    // selection from the wrong half, so such values move to the first channel of the right half.
    if (mon2_ < zyndcsADC::kHalfChannels + 1) mon2_ = zyndcsADC::kHalfChannels + 1;
    if (mon1_ > zyndcsADC::kHalfChannels) mon1_ = 1;
  }
  {
    // Failures of these three calls do not stop Enable; the control word and delay below do.
    zyndcsQuietErr quiet(*this);
    Monitor(1, mon1_);
    Monitor(2, mon2_);
    Offset(offset_);
  }
  unsigned word = ctrl_;
  if (HasClampBits()) {
    // Both bits are cleared first, so a setting switched off since the last write does not linger.
    word &= ~(kBitClamp | kBitFilter);
    if (clamp_ != 0) word |= kBitClamp;
    if (filter_ == 1) word |= kBitFilter;
    if (BoardType() == 5) word = dualLink_ != 0 ? (word | kBitDualLink) : (word & ~kBitDualLink);
  }
  Verbose(0, "zyndcsADC%d: ctrl-register = 0x%08x\n", Instance() + 1, word);
  const int value = static_cast<int>(word);
  if (WriteAddr(kRegCtrl, &value, 1) != Success()) return BailOut(kAdcLifeUnit, kAdcLifeLineEnable);
  // Stored after the write succeeded, so a failure keeps the previous word.
  ctrl_ = word;
  if (Delay(delay_) != Success()) return BailOut(kAdcLifeUnit, kAdcLifeLineEnable);
  if (BoardType() == 5) {
    // The product is formed in long long so it cannot overflow int before the division; 64 by 32
    // gives 64. The last word has inverted bits: Fowler and invert both off give 3, Fowler alone
    // on gives 2.
    const int words[4] = {static_cast<int>((static_cast<long long>(ppNx_) * ppNy_) / 32), Counter_(), ppSamp_,
                          (ppFowler_ != 0 ? 0 : 1) | (ppInvert_ != 0 ? 0 : 2)};
    for (int i = 0; i < 4; ++i) {
      if (WriteAddr(kRegPPDim + i, &words[i], 1) != Success()) return BailOut(kAdcLifeUnit, kAdcLifeLineEnable);
    }
  }
  return Success();
}

// The registers of a simulated video converter that need more than keeping
// a value: the data-chain reset (0x3003), counted on every board, and on
// converter boards (types 2 and 5) the DAC (0x8000), whose words are kept
// per DAC channel as written. The control and pre-processor registers only keep
// their value (zynbSIMTsu.cpp).
#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kRegChainReset = 0x3003;
constexpr uint32_t kRegDac = 0x8000;

bool IsConverter(int type) { return type == 2 || type == 5; }

}  // namespace

int zynbSIM::ConverterDac(int channel) const {
  if (channel < 0 || channel >= kDacChannels) return 0;
  return converterDac_[static_cast<size_t>(channel)];
}

int zynbSIM::AdcRead_(uint32_t a, std::span<int> out) {
  if (a == kRegChainReset) return zynb_sim::ReadOne(out, chainResets_);
  return zynb_sim::kNotMine;
}

int zynbSIM::AdcWrite_(uint32_t a, std::span<const int> in) {
  // Any board may carry the converter (the standard board does in the
  // simulated chain), so every board counts the resets.
  if (a == kRegChainReset) {
    ++chainResets_;
    return zynb_sim::OneWord(in.size());
  }
  if (a == kRegDac && IsConverter(boardType_)) {
    for (const int word : in) {
      // The 16-bit DAC (type 5, type 2 from revision 3) takes the channel
      // from bits 16-19, the 14-bit one from bits 16-21.
      const bool wide = boardType_ == 5 || revMajor_ >= 3;
      const int channel = wide ? (word >> 16) & 0xF : (word >> 16) & (kDacChannels - 1);
      converterDac_[static_cast<size_t>(channel)] = word;
    }
    return zynb_sim::OneWord(in.size());
  }
  return zynb_sim::kNotMine;
}

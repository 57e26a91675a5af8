// The DADI camera registers of a simulated board, and the bias-generator
// commands of a ZODU head.
//
// The DADI addresses overlap registers that other boards use differently
// (the ASIC memory at 0x9C00 and 0xA100, the sinks at 0x9B00 and 0xA001),
// so the camera model only takes over once the board received the camera's
// reset word: every other board keeps the general behaviour.
#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kReset = 0x3003;
constexpr int kResetWord = 0xFFFF;
constexpr uint32_t kBiasGen = 0x8000;
constexpr uint32_t kCommandBits = 0x30F00000u;  // chip 28-29, command 20-23

bool IsDadi(uint32_t a) {
  return a == 0x3007 || a == 0xA001 || a == 0x9B00 || zynb_sim::In(a, 0x9C00, 0x9C13) ||
         zynb_sim::In(a, 0x9C20, 0x9C33) || zynb_sim::In(a, 0xA100, 0xA29B);
}

// Words of a request that stay inside the camera's register runs.
size_t Inside(uint32_t a, size_t count) {
  size_t n = 0;
  while (n < count && IsDadi(a + static_cast<uint32_t>(n))) ++n;
  return n;
}

}  // namespace

int zynbSIM::BiasGenCount(int chip, int command) const {
  const auto it = biasGen_.find({chip, command});
  return it != biasGen_.end() ? it->second : 0;
}

int zynbSIM::DadiRead_(uint32_t a, std::span<int> out) {
  if (dadi_.resets == 0 || !IsDadi(a)) return zynb_sim::kNotMine;
  const size_t n = Inside(a, out.size());
  for (size_t i = 0; i < n; ++i) {
    const auto it = dadi_.regs.find(a + static_cast<uint32_t>(i));
    out[i] = it != dadi_.regs.end() ? it->second : 0;
  }
  return n == out.size() ? zynb_sim::kDone : zynb_sim::kAckOnly;
}

int zynbSIM::DadiWrite_(uint32_t a, std::span<const int> in) {
  if (a == kBiasGen && !HasDacs_() && (static_cast<uint32_t>(in[0]) & ~kCommandBits) == 0) {
    ++biasGen_[{(in[0] >> 28) & 3, (in[0] >> 20) & 0xF}];
    return zynb_sim::kNotMine;  // the DAC model still sees the word
  }
  if (a == kReset && in[0] == kResetWord) {
    ++dadi_.resets;
    return zynb_sim::kNotMine;
  }
  if (dadi_.resets == 0 || !IsDadi(a)) return zynb_sim::kNotMine;
  const size_t n = Inside(a, in.size());
  for (size_t i = 0; i < n; ++i) dadi_.regs[a + static_cast<uint32_t>(i)] = in[i];
  return n == in.size() ? zynb_sim::kDone : zynb_sim::kAckOnly;
}

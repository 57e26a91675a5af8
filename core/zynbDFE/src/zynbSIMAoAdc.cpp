// The four ADC chips of the simulated VIDAR camera head and its delay
// registers.
//
// The head talks to each chip through a pair of registers: the command
// data register takes a word (chip register in bits 0-7, 12-bit value in
// bits 8-19, select in bits 20-23) and a write of a value with bit 1 set to
// the control register sends it. The model keeps what each chip received
// per select and register, which is all a test needs to see what the head
// programmed; what the chips do with it is not modelled.
//
// The delay registers share their addresses with the ASIC memory of the
// detector boards, so the model keeps them only on a board that identifies
// itself as a camera head; every other board keeps its memory there.
#include <cstdint>
#include <span>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kData0 = 0xA701;  // chip k: 0xA701 - 0x100 k
constexpr uint32_t kCtrl0 = 0xA700;  // chip k: 0xA700 - 0x100 k
constexpr uint32_t kDelayFirst = 0xA200;
constexpr uint32_t kDelayLast = 0xA20C;
constexpr int kChips = 4;
constexpr int kCameraHeadType = 4;  // board type in the identity word

// The chip whose data (data = true) or control register is `a`; -1 for none.
int Chip(uint32_t a, bool data) {
  for (int k = 0; k < kChips; ++k)
    if (a == (data ? kData0 : kCtrl0) - 0x100u * static_cast<uint32_t>(k)) return k;
  return -1;
}

int Key(int adc, int select, int reg) { return adc << 12 | select << 8 | reg; }

}  // namespace

int zynbSIM::AoAdcReg(int adc, int select, int reg) const {
  if (adc < 0 || adc >= kChips || select < 0 || select > 15 || reg < 0 || reg > 255) return -1;
  const auto it = aoAdcRegs_.find(Key(adc, select, reg));
  return it == aoAdcRegs_.end() ? -1 : it->second;
}

void zynbSIM::AoAdcClear() { aoAdcRegs_.clear(); }

int zynbSIM::AoAdcRead_(uint32_t a, std::span<int> out) {
  if (boardType_ == kCameraHeadType && zynb_sim::In(a, kDelayFirst, kDelayLast))
    return zynb_sim::ReadOne(out, aoDelay_[a - kDelayFirst]);
  if (const int k = Chip(a, true); k >= 0) return zynb_sim::ReadOne(out, aoAdcData_[static_cast<size_t>(k)]);
  if (Chip(a, false) >= 0) return zynb_sim::ReadOne(out, 0);
  return zynb_sim::kNotMine;
}

int zynbSIM::AoAdcWrite_(uint32_t a, std::span<const int> in) {
  if (boardType_ == kCameraHeadType && zynb_sim::In(a, kDelayFirst, kDelayLast))
    return zynb_sim::WriteOne(in, aoDelay_[a - kDelayFirst]);
  if (const int k = Chip(a, true); k >= 0) return zynb_sim::WriteOne(in, aoAdcData_[static_cast<size_t>(k)]);
  if (const int k = Chip(a, false); k >= 0) {
    if ((in[0] & 2) != 0) {
      const auto word = static_cast<uint32_t>(aoAdcData_[static_cast<size_t>(k)]);
      const int reg = static_cast<int>(word & 0xFFu);
      const int value = static_cast<int>((word >> 8) & 0xFFFu);
      const int select = static_cast<int>((word >> 20) & 0xFu);
      aoAdcRegs_[Key(k, select, reg)] = value;
    }
    return zynb_sim::OneWord(in.size());
  }
  return zynb_sim::kNotMine;
}

// The readout map of the VIDAR head's four ADC chips and the ADC command
// interface that carries it.
//
// A command word holds the ADC register in bits 0-7, a 12-bit value in bits
// 8-19 and a select field in bits 20-23; it is sent by writing it to the
// ADC's data register and 2 to its control register. Map values wider than
// 12 bits are split: the low 12 bits go to the value's own register, the
// high bits of all values of one kind are packed into shared registers
// (103 region rows, 120-124 region columns, 136 mask rows, 141 pattern
// columns, 143 polarities), which are rebuilt from the stored map each time.
//
// A setter stores first and writes after; when the low-bit write fails the
// old value comes back, when the high-bit write fails the stored value
// keeps its old high bits with the new low bits, which is what the chip
// then holds.
#include <algorithm>

#include "zyn/core/zyndcsAO.h"

namespace {

constexpr int kRegMapClear = 76;
constexpr int kRegRegionEndY = 96;      // + region
constexpr int kRegRegionHighY = 103;
constexpr int kRegRegionStartX = 104;   // + 2 region; end column + 1
constexpr int kRegRegionHighX = 120;    // 120..124
constexpr int kRegTc = 126;             // 126..128 pairs, 129 region 7
constexpr int kRegMaskStartY = 130;     // + 2 mask; end row + 1
constexpr int kRegMaskHighY = 136;
constexpr int kRegPatStartX = 137;
constexpr int kRegPatEndX = 138;
constexpr int kRegPatHighX = 141;
constexpr int kRegPol = 143;
constexpr int kSelectAll = 15;

constexpr int kMaxRow = 8191;
constexpr int kMaxCol = 65535;
constexpr int kMaxTc = 31;

int Limit(int value, int low, int high) { return std::clamp(value, low, high); }

}  // namespace

int zyndcsAO::WrAdc_(int adc, int select, int reg, int value) {
  if (adc < 0 || adc >= kAdcs) return ErrMsg("invalid ADC (%d)", adc);
  const unsigned word = ((static_cast<unsigned>(value) << 8) & 0xFFF00u) | (static_cast<unsigned>(reg) & 0xFFu) |
                        ((static_cast<unsigned>(select) << 20) & 0xF00000u);
  if (vidar_ == 0) return Success();
  const int data = kRegAdcData0 - 0x100 * adc;
  if (Write1_(data, word) != Success()) return Fail_(__LINE__);
  adcWord_[static_cast<size_t>(adc)] = word;
  if (Write1_(kRegAdcCtrl0 - 0x100 * adc, 2u) != Success()) return Fail_(__LINE__);
  Say_("zyndcsAO%d: ADC 0x%04X = 0x%08x \n", Number(), data, word);
  return Success();
}

int zyndcsAO::WrAdc_(int reg, int value) {
  for (int adc = 0; adc < kAdcs; ++adc)
    if (WrAdc_(adc, kSelectAll, reg, value) != Success()) return Fail_(__LINE__);
  return Success();
}

// ---- words of the shared registers, from the stored map ----

int zyndcsAO::HighRowWord_(bool region) const {
  int word = 0;
  if (region) {
    for (int r = 0; r < zyndcsAO_RMP::kRegions; ++r)
      word |= ((rmp_.region[static_cast<size_t>(r)].endY >> 12) & 1) << r;
  } else {
    for (int m = 0; m < zyndcsAO_RMP::kMasks; ++m) {
      const auto& mask = rmp_.mask[static_cast<size_t>(m)];
      word |= ((mask.startY >> 12) & 1) << (2 * m);
      word |= ((mask.endY >> 12) & 1) << (2 * m + 1);
    }
  }
  return word;
}

int zyndcsAO::HighColWord_(int reg) const {
  // The 14 column values in the order start 1, end 1, ..., start 7, end 7;
  // value v has its bits 12-15 in register 120 + v / 3 at 4 * (v % 3).
  int word = 0;
  for (int v = 0; v < 2 * zyndcsAO_RMP::kRegions; ++v) {
    if (kRegRegionHighX + v / 3 != reg) continue;
    const auto& region = rmp_.region[static_cast<size_t>(v / 2)];
    const int col = v % 2 == 0 ? region.startX : region.endX;
    word |= ((col >> 12) & 0xF) << (4 * (v % 3));
  }
  return word;
}

int zyndcsAO::PolWord_() const {
  int word = 1 << 7;
  for (int r = 0; r < zyndcsAO_RMP::kRegions; ++r) word |= (rmp_.region[static_cast<size_t>(r)].pol & 1) << r;
  word |= (rmp_.pat.pol & 1) << 8;
  for (int m = 0; m < zyndcsAO_RMP::kMasks; ++m) word |= (rmp_.mask[static_cast<size_t>(m)].pol & 1) << (9 + m);
  return word;
}

int zyndcsAO::TcWord_(int region) const {
  if (region >= zyndcsAO_RMP::kRegions - 1) return rmp_.region[6].tc & 31;
  const int first = region - region % 2;
  return (rmp_.region[static_cast<size_t>(first)].tc & 31) | ((rmp_.region[static_cast<size_t>(first + 1)].tc & 31) << 5);
}

static int PatHighWord(const zyndcsAO_PAT& pat) { return ((pat.startX >> 12) & 0xF) | (((pat.endX >> 12) & 0xF) << 4); }

// ---- whole map ----

int zyndcsAO::AlInitRMP_() {
  Say_("zyndcsAO%d: initializing regions, patterns, masks \n", Number());
  if (WrAdc_(kRegMapClear, 0) != Success()) return Fail_(__LINE__);
  for (int r = 0; r < zyndcsAO_RMP::kRegions; ++r) {
    const auto& region = rmp_.region[static_cast<size_t>(r)];
    if (WrAdc_(kRegRegionEndY + r, region.endY & 0xFFF) != Success()) return Fail_(__LINE__);
    if (WrAdc_(kRegRegionStartX + 2 * r, region.startX & 0xFFF) != Success()) return Fail_(__LINE__);
    if (WrAdc_(kRegRegionStartX + 2 * r + 1, region.endX & 0xFFF) != Success()) return Fail_(__LINE__);
  }
  if (WrAdc_(kRegRegionHighY, HighRowWord_(true)) != Success()) return Fail_(__LINE__);
  for (int reg = kRegRegionHighX; reg <= kRegRegionHighX + 4; ++reg)
    if (WrAdc_(reg, HighColWord_(reg)) != Success()) return Fail_(__LINE__);
  for (int r = 0; r < zyndcsAO_RMP::kRegions; r += 2)
    if (WrAdc_(kRegTc + r / 2, TcWord_(r)) != Success()) return Fail_(__LINE__);
  for (int m = 0; m < zyndcsAO_RMP::kMasks; ++m) {
    const auto& mask = rmp_.mask[static_cast<size_t>(m)];
    if (WrAdc_(kRegMaskStartY + 2 * m, mask.startY & 0xFFF) != Success()) return Fail_(__LINE__);
    if (WrAdc_(kRegMaskStartY + 2 * m + 1, mask.endY & 0xFFF) != Success()) return Fail_(__LINE__);
  }
  if (WrAdc_(kRegMaskHighY, HighRowWord_(false)) != Success()) return Fail_(__LINE__);
  if (WrAdc_(kRegPatStartX, rmp_.pat.startX & 0xFFF) != Success()) return Fail_(__LINE__);
  if (WrAdc_(kRegPatEndX, rmp_.pat.endX & 0xFFF) != Success()) return Fail_(__LINE__);
  if (WrAdc_(kRegPatHighX, PatHighWord(rmp_.pat)) != Success()) return Fail_(__LINE__);
  if (WrAdc_(kRegPol, PolWord_()) != Success()) return Fail_(__LINE__);
  return Success();
}

// ---- setters ----

// Stores `value` in `field`, then writes its low 12 bits to `lowReg` and
// the recomputed high-bit word `high()` to `highReg`; `highBits` are the
// bits of the field that live in the shared register.
template <class HighWord>
static int SplitWrite(zyndcsAO& ao, int& field, int value, int lowReg, int highReg, int highBits, HighWord high) {
  const int old = field;
  field = value;
  if (ao.Connected() == 0) return ao.Success();
  if (ao.WrAdc_(lowReg, value & 0xFFF) != ao.Success()) {
    field = old;
    return ao.Failure();
  }
  if (ao.WrAdc_(highReg, high()) != ao.Success()) {
    field = (old & highBits) | (value & 0xFFF);
    return ao.Failure();
  }
  return ao.Success();
}

int zyndcsAO::RowWrite_(int lowReg, int& field, int value, int highReg, bool region) {
  return SplitWrite(*this, field, Limit(value, 0, kMaxRow), lowReg, highReg, 0x1000,
                    [this, region] { return HighRowWord_(region); });
}

int zyndcsAO::ColWrite_(int lowReg, int& field, int value, int valueNumber) {
  const int highReg = kRegRegionHighX + valueNumber / 3;
  return SplitWrite(*this, field, Limit(value, 0, kMaxCol), lowReg, highReg, 0xF000,
                    [this, highReg] { return HighColWord_(highReg); });
}

int zyndcsAO::PolWrite_(int& field, int value) {
  const int old = field;
  field = value & 1;
  if (Connected() != 0 && WrAdc_(kRegPol, PolWord_()) != Success()) {
    field = old;
    return Fail_(__LINE__);
  }
  return Success();
}

int zyndcsAO::RcpEndY_(int region, int value) {
  const int r = Limit(region, 0, zyndcsAO_RMP::kRegions - 1);
  return RowWrite_(kRegRegionEndY + r, rmp_.region[static_cast<size_t>(r)].endY, value, kRegRegionHighY, true);
}

int zyndcsAO::RcpStartX_(int region, int value) {
  const int r = Limit(region, 0, zyndcsAO_RMP::kRegions - 1);
  return ColWrite_(kRegRegionStartX + 2 * r, rmp_.region[static_cast<size_t>(r)].startX, value, 2 * r);
}

int zyndcsAO::RcpEndX_(int region, int value) {
  const int r = Limit(region, 0, zyndcsAO_RMP::kRegions - 1);
  return ColWrite_(kRegRegionStartX + 2 * r + 1, rmp_.region[static_cast<size_t>(r)].endX, value, 2 * r + 1);
}

int zyndcsAO::RcpTC_(int region, int value) {
  const int r = Limit(region, 0, zyndcsAO_RMP::kRegions - 1);
  int& field = rmp_.region[static_cast<size_t>(r)].tc;
  const int old = field;
  field = Limit(value, 0, kMaxTc);
  if (Connected() != 0 && WrAdc_(kRegTc + r / 2, TcWord_(r)) != Success()) {
    field = old;
    return Fail_(__LINE__);
  }
  return Success();
}

int zyndcsAO::RcpPol_(int region, int value) {
  const int r = Limit(region, 0, zyndcsAO_RMP::kRegions - 1);
  return PolWrite_(rmp_.region[static_cast<size_t>(r)].pol, value);
}

int zyndcsAO::MaskStartY_(int mask, int value) {
  const int m = Limit(mask, 0, zyndcsAO_RMP::kMasks - 1);
  return RowWrite_(kRegMaskStartY + 2 * m, rmp_.mask[static_cast<size_t>(m)].startY, value, kRegMaskHighY, false);
}

int zyndcsAO::MaskEndY_(int mask, int value) {
  const int m = Limit(mask, 0, zyndcsAO_RMP::kMasks - 1);
  return RowWrite_(kRegMaskStartY + 2 * m + 1, rmp_.mask[static_cast<size_t>(m)].endY, value, kRegMaskHighY, false);
}

int zyndcsAO::MaskPol_(int mask, int value) {
  const int m = Limit(mask, 0, zyndcsAO_RMP::kMasks - 1);
  return PolWrite_(rmp_.mask[static_cast<size_t>(m)].pol, value);
}

int zyndcsAO::PatStartX_(int value) {
  return SplitWrite(*this, rmp_.pat.startX, Limit(value, 0, kMaxCol), kRegPatStartX, kRegPatHighX, 0xF000,
                    [this] { return PatHighWord(rmp_.pat); });
}

int zyndcsAO::PatEndX_(int value) {
  return SplitWrite(*this, rmp_.pat.endX, Limit(value, 0, kMaxCol), kRegPatEndX, kRegPatHighX, 0xF000,
                    [this] { return PatHighWord(rmp_.pat); });
}

int zyndcsAO::PatPol_(int value) { return PolWrite_(rmp_.pat.pol, value); }

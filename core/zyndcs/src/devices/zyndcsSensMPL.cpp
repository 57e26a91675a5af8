// Freescale pressure chips: the MPL3115A2 (pressure and temperature bytes as
// the chip sends them) and the MPL115A (raw conversions and compensation
// coefficients, compensated here in the chip maker's fixed-point steps).
#include <cstdint>
#include <cstdio>

#include "zyn/core/zyndcsSENS.h"
#include "zyndcsSensRound.h"

namespace {

// The double nearest 65/1023: kPa per count of the compensated pressure.
constexpr double kKpaPerCount = 65.0 / 1023.0;
constexpr double kMaxKpa = 200.0;

int16_t High16(uint32_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word >> 16)); }
int16_t Low16(uint32_t word) { return static_cast<int16_t>(static_cast<uint16_t>(word & 0xFFFFu)); }

}  // namespace

zyndcsMPL3115A2_TEMP::zyndcsMPL3115A2_TEMP(int filterLength) : zyndcsSENS(filterLength) {
  name = "temperature";
  unit = "degC";
  prefix = "PTEMP";
  format = "%.4f";
}

int zyndcsMPL3115A2_TEMP::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  const int m = zyndcsSensByte(raw[4]);
  const int l = zyndcsSensByte(raw[5]);
  if ((m & 0x80) == 0) {
    *result = m + (l >> 4) * 0.0625;
    return 0;
  }
  // Two's complement of the 8.8 value: magnitude in whole and 1/16 degrees.
  const int u = (65536 - (m * 256 + l)) % 65536;
  *result = -((u >> 8) + ((u & 0xFF) >> 4) * 0.0625);
  return 0;
}

zyndcsMPL3115A2_PRESSURE::zyndcsMPL3115A2_PRESSURE(int filterLength) : zyndcsSENS(filterLength) {
  name = "pressure";
  unit = "kPa";
  prefix = "PRESSURE";
  format = "%.2f";
}

int zyndcsMPL3115A2_PRESSURE::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  const int b3 = zyndcsSensByte(raw[3]);
  const int w = zyndcsSensByte(raw[1]) << 16 | zyndcsSensByte(raw[2]) << 8 | b3;
  const double pascal = (w >> 6) + ((b3 >> 4) & 3) * 0.25;
  *result = pascal / 1000.0;
  return 0;
}

zyndcsMPL115A::zyndcsMPL115A(int filterLength) : zyndcsSENS(filterLength) {
  name = "pressure";
  unit = "kPa";
  prefix = "PRESSURE";
  format = "%.2f";
}

int zyndcsMPL115A::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  const uint32_t w0 = static_cast<uint32_t>(raw[0]);
  const uint32_t w1 = static_cast<uint32_t>(raw[1]);
  const uint32_t w2 = static_cast<uint32_t>(raw[2]);
  const uint32_t w3 = static_cast<uint32_t>(raw[3]);
  char line[96];
  if (valid == 1) {
    // A coefficient that changes between readings points at a bad bus
    // transfer; the reading is still computed with the new words.
    const uint32_t kept[3] = {coeff1, coeff2, coeff3};
    const uint32_t now[3] = {w1, w2, w3};
    for (int i = 0; i < 3; ++i) {
      if (kept[i] == now[i]) continue;
      std::snprintf(line, sizeof line, "coeff.-%d error - 0x%08x / 0x%08x", i + 1, kept[i], now[i]);
      OpsLog(line);
    }
  }
  const int32_t padc = static_cast<int32_t>(w0 >> 22);
  const int32_t tadc = static_cast<int32_t>((w0 & 0xFFFFu) >> 6);
  const int32_t a0 = High16(w1);
  const int32_t b1 = Low16(w1);
  const int32_t b2 = High16(w2);
  const int32_t c12 = Low16(w2 & ~0x3u);
  const int32_t c11 = High16(w3 & ~(0x1Fu << 16));
  const int32_t c22 = Low16(w3 & ~0x1Fu);
  // Every intermediate stays within 31 bits for any coefficient words, so the
  // 32-bit steps cannot overflow. Left shifts are written as products (the
  // same for negative values); right shifts of negative values are
  // arithmetic.
  const int32_t a11 = (b1 * (1 << 14) + c11 * padc) >> 14;
  const int32_t a1 = (a11 * (1 << 11) + c12 * tadc) >> 11;
  const int32_t a2 = (b2 * (1 << 15) + ((c22 * tadc) >> 1)) >> 16;
  const int32_t y1 = (a0 * (1 << 10) + a1 * padc) & ~0x3FF;
  const int32_t pcomp = Low16(static_cast<uint32_t>((y1 + a2 * tadc) >> 13));
  const double kpa = zyndcsSensRound2(pcomp * kKpaPerCount + 50.0);
  *result = kpa;
  if (kpa < 0.0 || kpa > kMaxKpa) {
    std::snprintf(line, sizeof line, "sensor registers: 0x%08x 0x%08x 0x%08x 0x%08x", w0, w1, w2, w3);
    Message_(line);
    OpsLog(message);
    std::snprintf(line, sizeof line, "sensor out of range: %.2f kPa", kpa);
    Message_(line);
    return 1;
  }
  coeff1 = w1;
  coeff2 = w2;
  coeff3 = w3;
  return 0;
}

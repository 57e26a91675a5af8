// Sensirion humidity/temperature chips: the SHTx (one register word holds
// both readings) and the SHT31 (bytes as the chip sends them).
#include "zyn/core/zyndcsSENS.h"

#include "zyndcsSensRound.h"

namespace {

// Relative humidity is physical only within 0..100 %; the chips' formulas
// leave it at both ends.
double Percent(double rh) {
  // The clamp runs on the already rounded value, so a result just past either end prints as
  // exactly 0 or 100.
  if (rh > 100.0) return 100.0;
  if (rh < 0.0) return 0.0;
  return rh;
}

}  // namespace

zyndcsSHTx_TEMP::zyndcsSHTx_TEMP(int filterLength) : zyndcsSENS(filterLength) {
  name = "temperature";
  unit = "degC";
  prefix = "TEMP";
  format = "%.2f";
}

int zyndcsSHTx_TEMP::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  // The temperature count is the low 14 bits; the mask drops the humidity count in the upper half
  // of the same word. A count of 6465 gives -39.65 + 64.65 = 25.00.
  const unsigned s = static_cast<unsigned>(raw[0]) & 0x3FFFu;
  *result = zyndcsSensRound2(-39.65 + 0.01 * s);
  return 0;
}

zyndcsSHTx_RHUM::zyndcsSHTx_RHUM(int filterLength) : zyndcsSENS(filterLength) {
  name = "relative humidity";
  unit.assign(1, '%');
  prefix = "RHUM";
  format = "%.2f";
}

int zyndcsSHTx_RHUM::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  // The humidity count is bits 16 to 27 of the shared word. A count of 1500 gives -4 + 60.75 - 6.3
  // = 50.45, while 0 gives -4, which Percent lifts to 0.
  const double s = static_cast<double>((static_cast<unsigned>(raw[0]) >> 16) & 0xFFFu);
  *result = Percent(zyndcsSensRound2(-4.0 + 0.0405 * s - 2.8e-6 * s * s));
  return 0;
}

zyndcsSHT31_TEMP::zyndcsSHT31_TEMP(int filterLength) : zyndcsSENS(filterLength) {
  name = "temperature";
  unit = "degC";
  prefix = "TEMP";
  format = "%.2f";
}

int zyndcsSHT31_TEMP::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  // High byte first. Bytes 0x66 0x66 make 26214, which is 0.4 of full scale: 70 - 45 = 25.00.
  const double s = zyndcsSensByte(raw[0]) * 256 + zyndcsSensByte(raw[1]);
  *result = zyndcsSensRound2(175.0 * s / 65535.0 - 45.0);
  return 0;
}

zyndcsSHT31_RHUM::zyndcsSHT31_RHUM(int filterLength) : zyndcsSENS(filterLength) {
  name = "relative humidity";
  unit.assign(1, '%');
  prefix = "RHUM";
  format = "%.2f";
}

int zyndcsSHT31_RHUM::Value(const int* raw, double* result) {
  if (raw == nullptr) return NoRaw_();
  // Humidity starts at word 3, so raw must hold at least five words; word 2 is skipped.
  const double s = zyndcsSensByte(raw[3]) * 256 + zyndcsSensByte(raw[4]);
  *result = Percent(zyndcsSensRound2(100.0 * s / 65535.0));
  return 0;
}

// The pixel pattern of the simulated acquisition process, so that a client
// can check every pixel it receives.
//
// For frame counter c, frame width W (pixels per row of the whole frame) and
// the 1-based pixel position (x, y) in the frame (y counts over all chip
// bands):
//
//   i     = (x - 1) + (y - 1) * W + c * 7919
//   value = ((i mod 65521) * 40503) mod 65521        (0 .. 65520)
//
// 65521 is prime, so the value runs through a permutation of 0..65520 along
// the rows and changes from frame to frame. The value is stored by data type:
// 16-bit types as the 16-bit pattern of the value, 32-bit integers as the
// value, floats as the value converted to float.
//
// The value depends on i mod 65521 only, so a frame is a contiguous slice of
// the sequence (j mod 65521) * 40503 mod 65521, starting at
// (c * 7919) mod 65521: the process precomputes that sequence once and sends
// frames straight out of it.
//
// Calibration. While the process applies calibration frames (a dark frame,
// a flat field, a bad-pixel mask; docs/acquisition-protocol.md says which
// frames and when), a pixel of such a frame is, from its pattern value v as
// the frame's type holds it (an int16 frame: the signed 16-bit value):
//
//   0                            where the mask is not zero
//   (v - dark) / flat            otherwise (dark 0 and flat 1 when not in use),
//                                in double; 0 when that is no finite number
//
// stored in the frame's type: integers rounded to the nearest (halves to the
// even one) and clipped to the type's range, floats clipped to +-FLT_MAX and
// rounded to float. zynppCalibrated and zynppCalibStore compute it.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

inline constexpr std::uint32_t kZynppPatternPeriod = 65521;
inline constexpr std::uint64_t kZynppPatternCounterStep = 7919;
inline constexpr std::uint64_t kZynppPatternMultiplier = 40503;

// Value of element j of the pattern sequence.
constexpr std::uint32_t zynppPatternAt(std::uint64_t j) {
  return static_cast<std::uint32_t>(((j % kZynppPatternPeriod) * kZynppPatternMultiplier) % kZynppPatternPeriod);
}

// Where frame `counter` starts in the pattern sequence.
constexpr std::uint64_t zynppPatternStart(std::uint32_t counter) {
  return (static_cast<std::uint64_t>(counter) * kZynppPatternCounterStep) % kZynppPatternPeriod;
}

// Value of pixel (x, y) (from 1) of frame `counter` of width `frameWidth`.
constexpr std::uint32_t zynppPixelValue(std::uint32_t counter, int x, int y, int frameWidth) {
  const std::uint64_t i = static_cast<std::uint64_t>(x - 1) +
                          static_cast<std::uint64_t>(y - 1) * static_cast<std::uint64_t>(frameWidth) +
                          static_cast<std::uint64_t>(counter) * kZynppPatternCounterStep;
  return zynppPatternAt(i);
}

static_assert(zynppPixelValue(0, 1, 1, 10) == 0);
static_assert(zynppPixelValue(0, 2, 1, 10) == 40503);
static_assert(zynppPixelValue(1, 1, 1, 10) == zynppPatternAt(7919));

// The calibrated value of a pixel of pattern value `value` (as its frame's
// type holds it), before it is stored.
inline double zynppCalibrated(double value, double dark, double flat, bool bad) {
  if (bad) return 0.0;
  const double v = (value - dark) / flat;
  return std::isfinite(v) ? v : 0.0;
}

// A calibrated value as a pixel of type T (std::uint16_t, std::int16_t,
// std::int32_t or float).
template <typename T>
T zynppCalibStore(double v) {
  if (std::isnan(v)) return T{0};
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v < -FLT_MAX ? -FLT_MAX : (v > FLT_MAX ? FLT_MAX : v));
  } else {
    const double r = std::nearbyint(v);
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(r < low ? low : (r > high ? high : r));
  }
}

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
#pragma once

#include <cstdint>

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

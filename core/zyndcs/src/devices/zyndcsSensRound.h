// Number helpers of the sensor conversions.
#pragma once

#include "zynb/zynbStr.h"

// `x` rounded to 0.01 (halves away from zero).
inline double zyndcsSensRound2(double x) { return static_cast<double>(zynbRound(x * 100.0)) / 100.0; }

// The low 8 bits of a raw word: the chips deliver one byte per word.
inline int zyndcsSensByte(int word) { return static_cast<int>(static_cast<unsigned>(word) & 0xFFu); }

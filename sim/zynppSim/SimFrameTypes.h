// The frame types the simulated process declares.
#pragma once

#include <cstdint>
#include <vector>

#include "SimAo.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

inline constexpr std::uint32_t kTypeDit = 0x2;      // integration result, always generated
inline constexpr std::uint32_t kTypeAo = 0x4;       // AO camera model: integration result in place of DIT
inline constexpr std::uint32_t kTypeStdev = 0x20;   // standard deviation
inline constexpr std::uint32_t kTypeSample = 0x40;  // intermediate sample
inline constexpr std::uint32_t kTypeOffset = 0x200; // guiding offsets: three floats

inline constexpr const char* kStdevParam = "DET.FRAM.STDEV";
inline constexpr const char* kSampleParam = "DET.FRAM.SAMPLE";
inline constexpr const char* kOffsetParam = "DET.FRAM.OFFSET";

// Types generated without a parameter.
inline std::uint32_t FixedTypes() { return AoMode() ? kTypeAo : kTypeDit; }

inline const std::vector<zynpp_typedef_t>& DeclaredTypes() {
  static const std::vector<zynpp_typedef_t> types = {
      {kTypeDit, "DIT", ""},
      {kTypeStdev, "STDEV", kStdevParam},
      {kTypeSample, "SAMPLE", kSampleParam},
      {kTypeOffset, "OFFSET", kOffsetParam},
  };
  static const std::vector<zynpp_typedef_t> ao = {
      {kTypeAo, "INT", ""},
      {kTypeStdev, "STDEV", kStdevParam},
      {kTypeSample, "SAMPLE", kSampleParam},
      {kTypeOffset, "OFFSET", kOffsetParam},
  };
  return AoMode() ? ao : types;
}

}  // namespace zynppsim

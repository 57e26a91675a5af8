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
inline constexpr std::uint32_t kTypeDump = 0x400;   // a queue dump (-dump): the queued frames' block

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

// The types a process declares to its clients: those it generates per
// cycle, and with -dump the dump, which comes once at an exposure's end.
inline std::vector<zynpp_typedef_t> TypeDefs(bool dump) {
  std::vector<zynpp_typedef_t> defs = DeclaredTypes();
  if (dump) defs.push_back({kTypeDump, "DUMP", ""});
  return defs;
}

// The type a frame queue holds: the samples when they are generated, else
// the integration result (DIT, or INT of the AO camera model); 0: none.
inline std::uint32_t QueuedType(std::uint32_t generated) {
  for (const std::uint32_t type : {kTypeSample, kTypeDit, kTypeAo})
    if ((generated & type) != 0) return type;
  return 0;
}

}  // namespace zynppsim

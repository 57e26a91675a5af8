// Filling the pattern tables.
#include "SimPattern.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zynpp/zynppPattern.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

namespace {

template <typename T>
void Fill(std::vector<std::uint8_t>& bytes, std::size_t n) {
  bytes.resize(n * sizeof(T));
  // The sequence repeats with the pattern's period: compute one period, copy the rest.
  const std::size_t period = kZynppPatternPeriod;
  std::uint8_t* out = bytes.data();
  for (std::size_t j = 0; j < n && j < period; ++j) {
    const T v = static_cast<T>(zynppPatternAt(j));
    std::memcpy(out + j * sizeof(T), &v, sizeof(T));
  }
  // Each copy reads the first period, which is complete by now, and the last one may be shorter: n
  // of two and a half periods takes one full copy and one half.
  for (std::size_t j = period; j < n; j += period) {
    const std::size_t count = std::min(period, n - j);
    std::memcpy(out + j * sizeof(T), out, count * sizeof(T));
  }
}

}  // namespace

PatternTable::PatternTable(std::int32_t dataType, std::size_t pixels)
    : dataType_(dataType), datum_(static_cast<std::size_t>(zynppDatumSize(dataType))) {
  // One period more than the frame, so that a slice starting anywhere in the first period still
  // has all its pixels in the table.
  const std::size_t n = pixels + kZynppPatternPeriod;
  switch (dataType) {
    case ZYNPP_TYPE_FLOAT: Fill<float>(bytes_, n); break;
    case ZYNPP_TYPE_INT32: Fill<std::int32_t>(bytes_, n); break;
    case ZYNPP_TYPE_INT16: Fill<std::int16_t>(bytes_, n); break;
    default: Fill<std::uint16_t>(bytes_, n); break;
  }
}

PatternTable::PatternTable(std::int32_t dataType, std::vector<std::uint8_t> bytes)
    : dataType_(dataType),
      datum_(static_cast<std::size_t>(zynppDatumSize(dataType))),
      bytes_(std::move(bytes)),
      fixed_(true) {}

// Another counter only moves the start of the slice, so frames share one table; a fixed image has
// no spare period and ignores the counter. The caller keeps index within the frame, as nothing is
// checked here.
const std::uint8_t* PatternTable::At(std::uint32_t counter, std::size_t index) const {
  if (fixed_) return bytes_.data() + index * datum_;
  const std::size_t start = static_cast<std::size_t>(zynppPatternStart(counter));
  return bytes_.data() + (start + index) * datum_;
}

}  // namespace zynppsim

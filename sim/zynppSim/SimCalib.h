// Calibration frames of the simulated process: a dark frame, a flat field
// and a bad-pixel mask, applied to the integration result (the DIT frames,
// INT of the AO camera model) while they are in use. Samples are raw reads
// and a standard deviation is a spread, so those types stay as they are.
//
// An upload carries bytes only, neither a type nor a shape. A buffer is
// used when its size is the frame's pixel count (nx x ny x ndet) times an
// element size the process takes, and that size says the type:
//
//   2 bytes  16-bit signed integers (every buffer)
//   4 bytes  single-precision floats for the dark frame and the flat field
//            (the server sends integer ones as floats); for the mask 32-bit
//            words, integers or floats alike, where a pixel is bad when any
//            bit is set (so a float -0.0 is bad as well)
//
// More than 4 bytes per pixel cannot arrive: the process reserves 4
// (Uploads, SimUploads.h), so a BITPIX -64 frame of the frame's size is
// refused there with 402. A plane of other dimensions whose byte count
// happens to match is taken as the frame's: nothing on the link says
// otherwise.
//
// The arithmetic is zynppCalibrated / zynppCalibStore of zynpp/zynppPattern.h,
// which clients use to check the pixels. A calibrated frame is computed per
// cycle into a table of its own: one pass over the frame, and the memory of
// its pixels for as long as the frame is held (the ring of -q cycles
// included). Without calibration frames stay slices of the pattern table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "SimPattern.h"

namespace zynppsim {

inline constexpr std::int32_t kFlatBuffer = 1;
inline constexpr std::int32_t kMaskBuffer = 2;
inline constexpr std::int32_t kDarkBuffer = 4;

// "dark frame", "flat field", "bad-pixel mask"; empty for another buffer.
const char* CalibName(std::int32_t id);

// Element size (2 or 4) of a buffer of `bytes` for a frame of `pixels`;
// 0 when it fits none.
std::size_t CalibElementSize(std::size_t bytes, std::size_t pixels);

// The element type of buffer `id` with elements of `size` bytes, for texts.
const char* CalibElementName(std::int32_t id, std::size_t size);

class Calibration {
 public:
  // The buffers in use: null when a buffer is not; each one given must fit
  // `pixels` (CalibElementSize not 0).
  Calibration(std::size_t pixels, const std::vector<std::uint8_t>* dark, const std::vector<std::uint8_t>* flat,
              const std::vector<std::uint8_t>* mask);

  // Pixels the mask marks bad.
  std::size_t BadPixels() const;
  // Frame `counter` of `base` calibrated, as a table of one fixed image;
  // `base` itself when its data type is none of 1, 3, 4 and 7.
  PatternPtr Frame(const PatternPtr& base, std::uint32_t counter) const;

 private:
  template <typename T>
  void Apply(const std::uint8_t* in, std::uint8_t* out) const;

  std::size_t pixels_;
  std::vector<float> dark_;        // empty: no dark frame
  std::vector<float> flat_;        // empty: no flat field
  std::vector<std::uint8_t> bad_;  // empty: no mask; else 1 for a bad pixel
};

using CalibPtr = std::shared_ptr<const Calibration>;

}  // namespace zynppsim

// Calibrated frames: the buffers decoded once, applied per frame.
#include "SimCalib.h"

#include <algorithm>
#include <cstring>

#include "zynpp/zynppPattern.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

namespace {

// Dark and flat values: 16-bit integers or floats, by element size.
std::vector<float> CalibValues(const std::vector<std::uint8_t>& bytes, std::size_t pixels) {
  std::vector<float> values(pixels);
  // Relies on the constructor's rule that each buffer fits: the loop tells only 2 from anything
  // else, so a misfit would be read as 4-byte floats.
  const std::size_t size = CalibElementSize(bytes.size(), pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (size == 2) {
      std::int16_t v = 0;
      // memcpy reads the value without requiring the bytes to be aligned for it; every 16-bit
      // integer is exact as a float.
      std::memcpy(&v, bytes.data() + i * 2, 2);
      values[i] = static_cast<float>(v);
    } else {
      std::memcpy(&values[i], bytes.data() + i * 4, 4);
    }
  }
  return values;
}

std::vector<std::uint8_t> CalibBadPixels(const std::vector<std::uint8_t>& bytes, std::size_t pixels) {
  std::vector<std::uint8_t> bad(pixels);
  const std::size_t size = CalibElementSize(bytes.size(), pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* e = bytes.data() + i * size;
    // Looks at bytes, not values, so that one test serves both element sizes and either number
    // format. The result is exactly 0 or 1, and BadPixels counts the ones.
    bad[i] = std::any_of(e, e + size, [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
  }
  return bad;
}

}  // namespace

const char* CalibName(std::int32_t id) {
  switch (id) {
    case kDarkBuffer: return "dark frame";
    case kFlatBuffer: return "flat field";
    case kMaskBuffer: return "bad-pixel mask";
    default: return "";
  }
}

// Compares exact sizes: for 1000 pixels, 2000 bytes give 2, 4000 give 4 and 3999 give 0. Zero
// pixels are sorted out first, because an empty buffer would otherwise match the 2-byte case.
std::size_t CalibElementSize(std::size_t bytes, std::size_t pixels) {
  if (pixels == 0) return 0;
  if (bytes == pixels * 2) return 2;
  if (bytes == pixels * 4) return 4;
  return 0;
}

const char* CalibElementName(std::int32_t id, std::size_t size) {
  if (size == 2) return "16-bit integers";
  return id == kMaskBuffer ? "32-bit words" : "32-bit floats";
}

Calibration::Calibration(std::size_t pixels, const std::vector<std::uint8_t>* dark,
                         const std::vector<std::uint8_t>* flat, const std::vector<std::uint8_t>* mask)
    : pixels_(pixels) {
  // A buffer that is not in use leaves its vector empty, and Apply then takes a dark of 0 or a
  // flat of 1.
  if (dark != nullptr) dark_ = CalibValues(*dark, pixels);
  if (flat != nullptr) flat_ = CalibValues(*flat, pixels);
  if (mask != nullptr) bad_ = CalibBadPixels(*mask, pixels);
}

std::size_t Calibration::BadPixels() const {
  return static_cast<std::size_t>(std::count(bad_.begin(), bad_.end(), std::uint8_t{1}));
}

template <typename T>
void Calibration::Apply(const std::uint8_t* in, std::uint8_t* out) const {
  for (std::size_t i = 0; i < pixels_; ++i) {
    T v;
    std::memcpy(&v, in + i * sizeof(T), sizeof(T));
    const double dark = dark_.empty() ? 0.0 : static_cast<double>(dark_[i]);
    const double flat = flat_.empty() ? 1.0 : static_cast<double>(flat_[i]);
    const bool bad = !bad_.empty() && bad_[i] != 0;
    const T r = zynppCalibStore<T>(zynppCalibrated(static_cast<double>(v), dark, flat, bad));
    std::memcpy(out + i * sizeof(T), &r, sizeof(T));
  }
}

// Picks the instantiation of Apply that matches the table's type. The result holds a single image,
// computed for `counter`, while `base` is only read and can serve further frames.
PatternPtr Calibration::Frame(const PatternPtr& base, std::uint32_t counter) const {
  const std::int32_t type = base->DataType();
  // This test comes before the switch below, whose default can then only mean 16-bit unsigned
  // pixels.
  if (type != ZYNPP_TYPE_FLOAT && type != ZYNPP_TYPE_INT32 && type != ZYNPP_TYPE_INT16 && type != ZYNPP_TYPE_UINT16) {
    return base;
  }
  // A frame is a contiguous slice of its table.
  const std::uint8_t* in = base->At(counter, 0);
  std::vector<std::uint8_t> out(pixels_ * base->DatumSize());
  switch (type) {
    case ZYNPP_TYPE_FLOAT: Apply<float>(in, out.data()); break;
    case ZYNPP_TYPE_INT32: Apply<std::int32_t>(in, out.data()); break;
    case ZYNPP_TYPE_INT16: Apply<std::int16_t>(in, out.data()); break;
    default: Apply<std::uint16_t>(in, out.data()); break;
  }
  return std::make_shared<const PatternTable>(type, std::move(out));
}

}  // namespace zynppsim

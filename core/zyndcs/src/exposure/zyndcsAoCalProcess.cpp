// The AO gain-calibration driver's frame processing: the working images
// (bias, gain 1, point), and the calibration step that measures each
// quadrant's gain ratio and corrects its voltage.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"

namespace {

template <class T>
void ConvertAs(const unsigned char* data, std::vector<float>& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    T value{};
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));
    out[i] = static_cast<float>(value);
  }
}

// 64-bit floats (sums scaled to reals) as floats. A finite value beyond
// what a float holds has no float to become (the conversion is undefined):
// the index of the first such pixel, or out.size() when there is none.
// NaN and the infinities carry over.
size_t ConvertDoubles(const unsigned char* data, std::vector<float>& out) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  for (size_t i = 0; i < out.size(); ++i) {
    double value = 0.0;
    std::memcpy(&value, data + i * sizeof value, sizeof value);
    if (std::isfinite(value) && std::fabs(value) > kFloatMax) return i;
    out[i] = static_cast<float>(value);
  }
  return out.size();
}

// The shortest text that reads back as `value`.
std::string NumberText(double value) {
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} ? std::string(text.data(), end) : std::to_string(value);
}

// Replaces the frame's pixels by the image as 32-bit floats.
void PutFloats(const std::vector<float>& image, void* frame, zyndcs_finfo_t* finfo) {
  std::memcpy(frame, image.data(), image.size() * sizeof(float));
  finfo->bitpix = -32;
}

}  // namespace

double zyndcsAOCAL::LowerMedian(std::vector<float>& values) {
  if (values.empty()) return 0.0;
  const auto rank = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), rank, values.end());
  return *rank;
}

int zyndcsAOCAL::Convert_(const void* frame, int bitpix, std::vector<float>& out) {
  const auto* data = static_cast<const unsigned char*>(frame);
  switch (bitpix) {
    case 16:
      ConvertAs<int16_t>(data, out);
      break;
    case -16:
      ConvertAs<uint16_t>(data, out);
      break;
    case 32:
      ConvertAs<int32_t>(data, out);
      break;
    case -32:
      ConvertAs<float>(data, out);
      break;
    case -64:
      if (const size_t i = ConvertDoubles(data, out); i < out.size()) {
        double value = 0.0;
        std::memcpy(&value, data + i * sizeof value, sizeof value);
        const size_t w = static_cast<size_t>(width_ > 0 ? width_ : 1);
        return ErrMsg("pixel (%zu, %zu) value %s is beyond the range of a float", i % w + 1, i / w + 1,
                      NumberText(value).c_str());
      }
      break;
    default:
      std::fill(out.begin(), out.end(), 0.0F);
      break;
  }
  return Success();
}

int zyndcsAOCAL::Process(void* frame, zyndcs_finfo_t* finfo) {
  // Only images of this sequence's own exposures count: a frame taken
  // before the present setup was applied would be measured at the wrong
  // gain and steer the voltages wrongly.
  if (frame == nullptr || finfo == nullptr || finfo->type != 4 || finfo->setupMatch != 1) return -3;
  const std::lock_guard<std::mutex> lock(work_);
  if (finfo->nx != width_ || finfo->ny != height_) return SetErr("frame dimension mismatch");
  switch (step) {
    case 1:
      FeedBack("processing bias image\n");
      return Convert_(frame, finfo->bitpix, bias_);
    case 2: {
      FeedBack("processing gain x1 image\n");
      if (Convert_(frame, finfo->bitpix, gain1_) != Success()) return Failure();
      for (size_t i = 0; i < gain1_.size(); ++i) {
        const float raw = gain1_[i];
        const bool outside = (thrMin_ > 0.0 && raw < thrMin_) || (thrMax_ > 0.0 && raw > thrMax_);
        gain1_[i] = pixMask_[i] == 0 || outside ? 0.0F : raw - bias_[i];
      }
      PutFloats(gain1_, frame, finfo);
      return Success();
    }
    case 3:
    case 4: {
      const int point = step == 3 ? 2 : 3;
      FeedBack("processing gain x%d image (loop=%d)\n", point == 2 ? gain2_ : gain3_, loop_ + 1);
      if (Convert_(frame, finfo->bitpix, pointImg_) != Success()) return Failure();
      for (size_t i = 0; i < pointImg_.size(); ++i) pointImg_[i] -= bias_[i];
      PutFloats(pointImg_, frame, finfo);
      return Calibrate_(point) == Success() ? Success() : Failure();
    }
    default:
      return Success();
  }
}

int zyndcsAOCAL::Calibrate_(int point) {
  if (AnyUsed_() == 0) return SetErr("all channels disabled");
  const int gain = point == 2 ? gain2_ : gain3_;
  const size_t k = point == 2 ? 1 : 2;
  std::array<double, kQuads>& volts = point == 2 ? volt2_ : volt3_;
  const std::array<double, kQuads>& start = point == 2 ? start2_ : start3_;
  std::array<double, kQuads>& dev = point == 2 ? dev2_ : dev3_;
  const double limit = point == 2 ? limit2_ : limit3_;

  std::vector<float> ratios;
  try {
    ratios.reserve(static_cast<size_t>(width_ / 2) * static_cast<size_t>(height_ / 2));
  } catch (const std::bad_alloc&) {
    return SetErr("allocation error");
  }
  const int w2 = width_ / 2;
  const int h2 = height_ / 2;
  const int w4 = width_ / 4;
  // Start (row, column) of quadrants 1..4: the head's revision 0 reads its
  // quadrants in another order than the later ones.
  using Corner = std::array<int, 2>;
  const std::array<Corner, kQuads> corners = camera_->Rev() == 0
                                                 ? std::array<Corner, kQuads>{{{h2, w2}, {0, w2}, {h2, 0}, {0, 0}}}
                                                 : std::array<Corner, kQuads>{{{0, w2}, {h2, w2}, {0, 0}, {h2, 0}}};
  int used = 0;
  int within = 0;
  for (int q = 1; q <= kQuads; ++q) {
    const size_t i = static_cast<size_t>(q - 1);
    if (!Used_(q)) {
      FeedBack("quadrant%d disabled\n", q);
      continue;
    }
    ++used;
    const int mask = chanMask_[i];
    if (mask == 1) FeedBack("quadrant%d channel 2 disabled\n", q);
    if (mask == 2) FeedBack("quadrant%d channel 1 disabled\n", q);
    if (mask == 3) FeedBack("quadrant%d two channels enabled\n", q);

    ratios.clear();
    for (int r = 0; r < h2; ++r) {
      for (int c = 0; c < w2; ++c) {
        if ((mask & (c < w4 ? 1 : 2)) == 0) continue;
        const size_t idx = static_cast<size_t>(corners[i][0] + r) * static_cast<size_t>(width_) +
                           static_cast<size_t>(corners[i][1] + c);
        if (pixMask_[idx] == 0 || gain1_[idx] == 0.0F) continue;
        // A float frame may carry NaN or infinities; they have no rank.
        const float ratio = pointImg_[idx] / gain1_[idx];
        if (std::isfinite(ratio)) ratios.push_back(ratio);
      }
    }
    const int n = static_cast<int>(ratios.size());
    if (n < minPix_) return ErrMsg("quadrant %d - not enough valid pixels (n = %d)", q, n);
    double stat = 0.0;
    if (filter_ == kFilterMean) {
      for (float ratio : ratios) stat += ratio;
      stat /= n;
    } else {
      stat = LowerMedian(ratios);
    }
    const double d = 1.0 - stat;
    FeedBack("quadrant%d %.2f %c\n", q, d * 100.0, '%');
    dev[i] = d;
    if (std::fabs(d) <= camera_->Cal(q).hvprc[k] / 100.0) {
      ++within;
      continue;
    }
    if (loop_ + 1 >= maxLoop_) continue;
    const double corrected = volts[i] + gain * d * camera_->Cal(q).hvsty[k];
    const double excess = corrected - start[i];
    if (excess > limit) return ErrMsg("voltage correction %.3f V exceeds DV%d limit", excess, point);
    volts[i] = corrected;
  }
  if (used > 0 && within == used) (point == 2 ? done2_ : done3_) = 1;
  return Success();
}

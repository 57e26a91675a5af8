// Readout geometry and timing of the AO camera head: the image dimension of
// the standard head, the programmable delays of both variants, the VIDAR
// delay calibration and shaper width, and the frame counter and rate.
//
// Standard head: delays 1-15 are bytes of 0x8300-0x8303 (6 bits each),
// delays 5 and 6 reach 189 through the extension register 0x8304 (bytes
// c and c+2 carry what exceeds 63 and 126), delay 16 is the parallel-phases
// delay in bits 0-3 of 0x8202. Changing one delay rewrites its register
// from the image, so the image must follow the hardware: it is stored only
// after the write succeeded (or while the head is not connected, when the
// next Enable writes it).
//
// VIDAR head: delays 1-24 are 16-bit halves of 0xA200-0xA20B, delay 25 the
// delay line of 0xA20C, delays 26-41 the front-end delay pairs of the four
// ADC chips, sent with commands 0x90, 0x95 and 0x91 (the last also carries
// the shaper width).
#include <algorithm>
#include <climits>

#include "zyn/core/zyndcsAO.h"

namespace {

constexpr int kCmdDelayPair = 0x90;
constexpr int kCmdDelayPair2 = 0x95;
constexpr int kCmdShaper = 0x91;

}  // namespace

// ---- image dimension ----

int zyndcsAO::Dim(int width, int height) {
  // A size the head cannot take must not reach the stored settings: the
  // next Enable would fail on it again (and the register word overflow).
  const long long pixels = static_cast<long long>(width) * height;
  if (width < 1 || height < 1 || pixels / 2 > INT_MAX)
    return ErrMsg("image dimension out of range (%dx%d)", width, height);
  if (Connected() != 0 && !Vidar()) {
    if (pixels % 2 != 0) return ErrMsg("number of pixels is not a multiple of 2");
    const unsigned word = static_cast<unsigned>(pixels / 2 - 1);
    if (Write1_(kRegDim, word) != Success()) return Fail_(__LINE__);
    Wait_(10);
    Say_("zyndcsAO%d: dimension-register = 0x%08x\n", Number(), word);
  }
  width_ = width;
  height_ = height;
  Say_("zyndcsAO%d: image dimension = %dx%d\n", Number(), width, height);
  return Success();
}

// ---- delays ----

int zyndcsAO::Delay(int n, int value) { return Vidar() ? DelayVidar_(n, value) : DelayStd_(n, value); }

int zyndcsAO::DelayVidar_(int n, int value) {
  if (n < 1 || n > kDelays) return ErrMsg("delay index out of range [1, 42]");
  value = std::max(value, 0);
  value = std::min(value, n <= 24 ? 4095 : n == 25 ? 7 : 63);
  auto stored = [this](int k) { return static_cast<unsigned>(delay_[static_cast<size_t>(k - 1)]); };

  if (Connected() != 0 && vidar_ != 0) {
    const unsigned v = static_cast<unsigned>(value);
    if (n <= 25) {
      const int reg = n == 25 ? kRegVidarCalib : kRegVidarDelay + (n - 1) / 2;
      const unsigned word = n == 25 ? v : n % 2 != 0 ? (v & 0xFFFFu) | (stored(n + 1) << 16)
                                                      : (stored(n - 1) & 0xFFFFu) | (v << 16);
      if (Write1_(reg, word) != Success()) return Fail_(__LINE__);
      Say_("zyndcsAO%d: delay-register 0x%04X = 0x%08x\n", Number(), reg, word);
    } else if (n <= 41) {
      const int adc = (n - 26) / 4;
      const int select = ((n - 26) / 2) % 2;
      const unsigned first = n % 2 == 0 ? v : stored(n - 1);
      const unsigned second = n % 2 == 0 ? stored(n + 1) : v;
      const int pair = static_cast<int>((first & 63u) | ((second & 63u) << 6));
      const int shaper = static_cast<int>((static_cast<unsigned>(shpWidth_) & 63u) | ((second & 63u) << 6));
      if (WrAdc_(adc, select, kCmdDelayPair, pair) != Success()) return Fail_(__LINE__);
      if (WrAdc_(adc, select, kCmdDelayPair2, pair) != Success()) return Fail_(__LINE__);
      if (WrAdc_(adc, select, kCmdShaper, shaper) != Success()) return Fail_(__LINE__);
    }
  }
  delay_[static_cast<size_t>(n - 1)] = value;
  return Success();
}

int zyndcsAO::DelayStd_(int n, int value) {
  int reg = 0;
  int byte = 0;
  unsigned ext = delayExtImg_;
  if (n == 16) {
    if (value < 0 || value > 7) return ErrMsg("parallel-phases delay out of range [0, 7]");
    reg = kRegPhaseCtrl;
  } else if (n == 5 || n == 6) {
    if (value < 0 || value > 189) return ErrMsg("delay out of range [0, %d]", 189);
    reg = kRegDelay + 1;
    byte = n - 5;
    ext &= ~((0xFFu << (8 * byte)) | (0xFFu << (8 * (byte + 2))));
    if (value > 126) {
      ext |= 63u << (8 * byte);
      ext |= static_cast<unsigned>(value - 126) << (8 * (byte + 2));
    } else if (value > 63) {
      ext |= static_cast<unsigned>(value - 63) << (8 * byte);
    }
  } else {
    if (value < 0 || value > 63) return ErrMsg("delay out of range [0, %d]", 63);
    if (n >= 1 && n <= 15) {
      reg = kRegDelay + (n - 1) / 4;
      byte = (n - 1) % 4;
    } else {
      return ErrMsg("delay index out of range [1, 16]");
    }
  }

  unsigned image = 0;
  if (n == 16) {
    image = (phaseCtrlImg_ & ~0xFu) | static_cast<unsigned>(value);
  } else {
    const unsigned old = delayImg_[static_cast<size_t>(reg - kRegDelay)];
    image = (old & ~(0xFFu << (8 * byte))) | (static_cast<unsigned>(std::min(value, 63)) << (8 * byte));
  }

  int stored = value;
  if (Connected() != 0) {
    if (Write1_(reg, image) != Success()) return Fail_(__LINE__);
    if (n == 5 || n == 6) {
      QuietGuard quiet(*this);
      if (Write1_(kRegDelayExt, ext) == Success()) {
        Say_("zyndcsAO%d: delay-register 0x%04X = 0x%08x\n", Number(), kRegDelayExt, ext);
      } else {
        // Without the extension the head runs the delay at 63; the image
        // keeps no extension for it either.
        stored = std::min(value, 63);
        ext &= ~((0xFFu << (8 * byte)) | (0xFFu << (8 * (byte + 2))));
      }
    }
    Wait_(10);
    if (n == 16)
      Say_("zyndcsAO%d: phase-control register = 0x%08x\n", Number(), image);
    else
      Say_("zyndcsAO%d: delay-register 0x%04X = 0x%08x\n", Number(), reg, image);
  }
  if (n == 16)
    phaseCtrlImg_ = image;
  else
    delayImg_[static_cast<size_t>(reg - kRegDelay)] = image;
  if (n == 5 || n == 6) delayExtImg_ = ext;
  delay_[static_cast<size_t>(n - 1)] = stored;
  return Success();
}

int zyndcsAO::CalibDelays_() {
  if (Connected() == 0 || !Vidar() || vidar_ == 0) return Success();
  Say_("zyndcsAO%d: calibrating clock delays\n", Number());
  if (Write1_(kRegVidarCalib, (static_cast<unsigned>(delay_[24]) & 0xFFu) | 0x100u) != Success())
    return Fail_(__LINE__);
  Wait_(10);
  return Success();
}

int zyndcsAO::ShaperWidth(int width) {
  width = std::clamp(width, 0, 63);
  if (Vidar() && Connected() != 0 && width != shpWidth_) {
    shpWidth_ = width;
    for (int n = 26; n <= 40; n += 2)
      if (Delay(n, delay_[static_cast<size_t>(n - 1)]) != Success()) return Fail_(__LINE__);
    return Success();
  }
  shpWidth_ = width;
  return Success();
}

// ---- frame counter and rate ----

unsigned zyndcsAO::FrameCnt() {
  if (Connected() == 0 || Vidar()) return 0;
  QuietGuard quiet(*this);
  int word = 0;
  if (ReadAddr(kRegFrameCnt, &word, 1) != Success()) return 0;
  return static_cast<unsigned>(word);
}

double zyndcsAO::FrameRate() {
  if (Connected() == 0 || Vidar()) return 0.0;
  QuietGuard quiet(*this);
  int word = 0;
  if (ReadAddr(kRegFrameRate, &word, 1) != Success()) return 0.0;
  return static_cast<double>(static_cast<unsigned>(word));
}

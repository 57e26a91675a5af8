// The pre-processor of type-5 converter boards: frame dimension,
// integration frame counter, sub-sampling and the Fowler/invert mode word.
// Registers are written only on a connected type-5 board; otherwise the
// operations only store. A failed write leaves the setting unchanged.
#include "zyn/core/zyndcsADC.h"

namespace {

constexpr const char* kAdcPPUnit = "core/zyndcs/src/zyndcsAdcPP";
constexpr int kAdcPPLinePP = 100;

}  // namespace

// Gives the counter value that fits the stored state: 0 while the pre-processor is off, the frame
// is empty, or integration, sub-sampling and Fowler are all neutral, otherwise ppInt_. With ppInt_
// 1 and ppSamp_ 4 on a non-empty frame it is 1. The setters below work out their own value because
// they write before they store.
int zyndcsADC::Counter_() const {
  const long long frame = static_cast<long long>(ppNx_) * ppNy_;
  if (ppOn_ == 0 || frame == 0) return 0;
  if (ppInt_ <= 1 && ppSamp_ <= 1 && ppFowler_ == 0) return 0;
  return ppInt_;
}

// Without a connected type-5 board this reports success, so the callers go on and store the
// setting. Both a and b go to the format even when it prints just one of them.
int zyndcsADC::WritePP_(int addr, int value, const char* format, int a, int b) {
  if (Connected() == 0 || BoardType() != 5) return Success();
  Verbose(0, format, Instance() + 1, a, b);
  if (WriteAddr(addr, &value, 1) != Success()) return BailOut(kAdcPPUnit, kAdcPPLinePP);
  return Success();
}

namespace {
constexpr const char* kLogDim = "zyndcsADC%d: pre-processor frame dimension = %dx%d\n";
constexpr const char* kLogCount = "zyndcsADC%d: integration frame counter = %d\n";
constexpr const char* kLogSamp = "zyndcsADC%d: pre-processor sub-sampling = %d\n";
constexpr const char* kLogMode = "zyndcsADC%d: pre-processor Fowler mode = 0x%08x\n";
}  // namespace

int zyndcsADC::PPDim(int nx, int ny) {
  if (nx < 0) nx = 0;
  // The product in 64 bits: a wrapped product would pass the range test.
  if (ny < 0) {
    ny = 0;
  } else if (static_cast<long long>(nx) * ny > kMaxFrame) {
    ErrMsg("frame size out of range [0,%d]", kMaxFrame);
    return BailOut(kAdcPPUnit, kAdcPPLinePP);
  }
  // The register takes the pixel product divided by 32, with the remainder dropped: 1024x1024
  // gives 32768.
  const int dim = static_cast<int>((static_cast<long long>(nx) * ny) >> 5);
  if (WritePP_(kRegPPDim, dim, kLogDim, nx, ny) != Success()) return Failure();
  // Must be taken before ppNx_ and ppNy_ change. The counter is started here when the old frame
  // was empty; with a non-empty old frame it was already written by an earlier setter.
  const bool wasEmpty = static_cast<long long>(ppNx_) * ppNy_ == 0;
  if (dim == 0) {
    if (WritePP_(kRegPPCount, 0, kLogCount, 0) != Success()) return Failure();
  } else if (wasEmpty && ppOn_ != 0 && (ppInt_ > 1 || ppSamp_ > 1 || ppFowler_ != 0)) {
    if (WritePP_(kRegPPCount, ppInt_, kLogCount, ppInt_) != Success()) return Failure();
  }
  ppNx_ = nx;
  ppNy_ = ny;
  return Success();
}

int zyndcsADC::PPNumInt(int n) {
  const int value = n < 1 ? 1 : n;
  // While the pre-processor is off no counter is written; PPEnable later derives it from the
  // stored values. While on, n = 1 with sub-sampling 4 gives 1, but n = 1 with sub-sampling 1 and
  // no Fowler gives 0.
  if (ppOn_ != 0) {
    int counter = 0;
    if (static_cast<long long>(ppNx_) * ppNy_ == 0)
      counter = 0;
    else if (n > 1)
      counter = n;
    else if (ppSamp_ == 1)
      counter = ppFowler_ != 0 ? 1 : 0;
    else
      counter = 1;
    if (WritePP_(kRegPPCount, counter, kLogCount, counter) != Success()) return Failure();
  }
  ppInt_ = value;
  return Success();
}

int zyndcsADC::PPNumSamp(int n) {
  const bool frame = static_cast<long long>(ppNx_) * ppNy_ != 0;
  if (n >= 2) {
    if (WritePP_(kRegPPSamp, n, kLogSamp, n) != Success()) return Failure();
    // These conditions describe a counter that has been 0 until now because nothing needed it. In
    // other states it already holds the right value, so it is left alone.
    if (ppInt_ == 1 && ppSamp_ == 1 && ppFowler_ == 0 && frame && ppOn_ != 0) {
      if (WritePP_(kRegPPCount, ppInt_, kLogCount, ppInt_) != Success()) return Failure();
    }
  } else {
    // The counter is stopped before the sub-sampling register goes back to 1, the reverse of the
    // order used when sub-sampling starts.
    if (ppInt_ == 1 && ppFowler_ == 0 && WritePP_(kRegPPCount, 0, kLogCount, 0) != Success()) return Failure();
    if (WritePP_(kRegPPSamp, 1, kLogSamp, 1) != Success()) return Failure();
  }
  ppSamp_ = n < 1 ? 1 : n;
  return Success();
}

int zyndcsADC::PPEnable() {
  if (ppOn_ == 0) {
    int counter = ppInt_;
    if (static_cast<long long>(ppNx_) * ppNy_ == 0)
      counter = 0;
    else if (ppInt_ == 1 && ppSamp_ == 1)
      counter = ppFowler_ != 0 ? ppInt_ : 0;
    if (WritePP_(kRegPPCount, counter, kLogCount, counter) != Success()) return Failure();
  }
  ppOn_ = 1;
  return Success();
}

int zyndcsADC::PPDisable() {
  if (ppOn_ != 0 && WritePP_(kRegPPCount, 0, kLogCount, 0) != Success()) return Failure();
  ppOn_ = 0;
  return Success();
}

int zyndcsADC::PPFowler(int on) {
  // Both mode bits are inverted: bit 0 set means Fowler off, bit 1 set means invert off. Fowler on
  // without invert gives 2, both on give 0, both off give 3.
  const int mode = (ppInvert_ != 0 ? 0 : 2) | (on != 0 ? 0 : 1);
  if (WritePP_(kRegPPMode, mode, kLogMode, mode) != Success()) return Failure();
  // With more than one integration frame or sub-sample the counter runs regardless of Fowler, so
  // it changes here just when both are 1.
  if (ppInt_ == 1 && ppSamp_ == 1) {
    if (on == 0) {
      if (WritePP_(kRegPPCount, 0, kLogCount, 0) != Success()) return Failure();
    } else if (ppFowler_ == 0 && static_cast<long long>(ppNx_) * ppNy_ != 0 && ppOn_ != 0) {
      if (WritePP_(kRegPPCount, ppInt_, kLogCount, ppInt_) != Success()) return Failure();
    }
  }
  ppFowler_ = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsADC::PPInvert(int on) {
  // The mode word is shared with PPFowler, so the Fowler bit has to be rebuilt from the stored
  // flag or this write would reset it. The counter does not depend on invert.
  const int mode = (ppFowler_ != 0 ? 0 : 1) | (on != 0 ? 0 : 2);
  if (WritePP_(kRegPPMode, mode, kLogMode, mode) != Success()) return Failure();
  ppInvert_ = on != 0 ? 1 : 0;
  return Success();
}

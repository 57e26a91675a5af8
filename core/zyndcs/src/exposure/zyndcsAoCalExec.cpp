// The AO gain-calibration driver's step machine: the start of a sequence,
// the setup of each image, the voltage compensation between the images of
// a point and the completion with the new calibration voltages.
#include <algorithm>
#include <climits>
#include <cmath>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zynb/zynbStr.h"

namespace {

// `value` rounded and brought into lo..hi.
int RoundIn(double value, int lo, int hi) {
  // std::clamp hands a NaN back unchanged, and converting NaN to int is undefined, so it becomes
  // the lower bound here.
  if (std::isnan(value)) return lo;
  // The clamp comes before the conversion because a double beyond the int range has no defined int
  // value; infinities end at a bound.
  const double clamped = std::clamp(value, static_cast<double>(lo), static_cast<double>(hi));
  return static_cast<int>(zynbRound(clamped));
}

constexpr int kImageDelayMs = 1000;
constexpr int kRepeatDelayMs = 2000;

}  // namespace

// Runs one step per call, under the same lock as Process(), so a step and a frame's evaluation
// never overlap. The step left behind tells Process() what the next frame is: 1 bias, 2 gain x1, 3
// point 2, 4 point 3. A failed start leaves step at 0.
int zyndcsAOCAL::Exec() {
  const std::lock_guard<std::mutex> lock(work_);
  if (camera_ == nullptr) return SetErr("no AO camera");
  switch (step) {
    case 0:
      if (Start_() != Success()) return Failure();
      step = 1;
      return Success();
    case 1:
      Gain1Image_();
      step = 2;
      return Success();
    case 2:
      if (point_ != gain3_) {
        PointImage_(gain2_);
        step = 3;
        return Success();
      }
      // Point 3 alone: point 2 counts as done and step 3 runs at once.
      done2_ = 1;
      step = 3;
      [[fallthrough]];
    case 3:
      // Counts the images of this point. With maxLoop_ = 3 the third image brings loop_ to 3 and
      // ends the point, which is why Calibrate_() makes no correction on that image.
      ++loop_;
      // Running out of loops does not stop the sequence: point 3 is still measured, and
      // Complete_() reports the miss through done2_.
      if (done2_ != 0 || loop_ >= maxLoop_) {
        if (point_ == gain2_) {
          // Point 3 was not asked for, so it counts as done and the result rests on done2_ alone.
          done3_ = 1;
          return Complete_();
        }
        // Must precede PointImage_(), which numbers the file by loop_ + 1; point 3 thus starts
        // again at 1.
        loop_ = 0;
        PointImage_(gain3_);
        step = 4;
        return Success();
      }
      return Repeat_(2);
    case 4:
      ++loop_;
      if (done3_ != 0 || loop_ >= maxLoop_) return Complete_();
      return Repeat_(3);
    default:
      return Success();
  }
}

int zyndcsAOCAL::Start_() {
  // Skip time as a number of bias frames of DIT 0.001: a skipTime_ of 0.5 gives 500.
  biasSkip_ = RoundIn(skipTime_ / 0.001, 1, INT_MAX);
  if (AnyUsed_() == 0) return SetErr("cannot start calibration - all channels disabled");
  FeedBack("starting calibration sequence\n");
  FeedBack("sequence will terminate after %d loops\n", maxLoop_);
  if (!target_.empty()) FeedBack("TARGET = %s\n", target_.c_str());

  savedExpAbort_ = camera_->ExpAbort();
  camera_->ExpAbort(1);
  loop_ = 0;
  done2_ = done3_ = 0;
  // A value matching neither gain becomes 0, with which Exec() runs both points.
  if (point_ != gain2_ && point_ != gain3_) point_ = 0;
  for (int q = 1; q <= kQuads; ++q) {
    const size_t i = static_cast<size_t>(q - 1);
    // Calibrate_() moves volt2_ and volt3_ from loop to loop, while the start values stay fixed as
    // the reference for the voltage limit.
    volt2_[i] = start2_[i] = camera_->Cal(q).hvcal[1];
    volt3_[i] = start3_[i] = camera_->Cal(q).hvcal[2];
    dev2_[i] = dev3_[i] = 0.0;
  }
  OpenLog_();
  if (LoadPixelMask() != Success()) return Failure();

  std::string text;
  if (Lookup_("DET.FRAM.NAMING", text) == 0) savedNaming_ = zynbStrCut(text, kMaxName);
  if (Lookup_("DET.FRAM.FORMAT", text) == 0) savedFormat_ = zynbStrCut(text, kMaxName);
  // Yields -1 for a keyword that is absent, unreadable or not finite; Complete_() then leaves that
  // keyword alone.
  auto number = [&](const std::string& key, double& out) {
    double value = 0.0;
    out = Lookup_(key.c_str(), text) == 0 && zynbStr2Double(text, value) == 0 && std::isfinite(value) ? value : -1.0;
  };
  double value = 0.0;
  number("DET.NDIT", value);
  savedNdit_ = value < 0.0 ? -1 : RoundIn(value, 0, INT_MAX);
  number("DET.NDITSKIP", value);
  savedSkip_ = value < 0.0 ? -1 : RoundIn(value, 0, INT_MAX);
  number(zynbFmt("DET.SEQ%d.DIT", camNum_), savedDit_);

  nextSetup.Add("DET.FRAM.NAMING", "request");
  nextSetup.Add("DET.FRAM.FORMAT", "single");
  nextSetup.Add(zynbFmt("DET.ACQ%d.QUEUE", camNum_), 0);
  // Full, unbinned frames are needed because Process() refuses any size other than width_ by
  // height_.
  nextSetup.Add(zynbFmt("DET.SEQ%d.WIN.STRX", camNum_), 1);
  nextSetup.Add(zynbFmt("DET.SEQ%d.WIN.STRY", camNum_), 1);
  nextSetup.Add(zynbFmt("DET.SEQ%d.WIN.NX", camNum_), width_);
  nextSetup.Add(zynbFmt("DET.SEQ%d.WIN.NY", camNum_), height_);
  nextSetup.Add("DET.BINX", 1);
  nextSetup.Add("DET.BINY", 1);
  BiasImage_();
  return Success();
}

void zyndcsAOCAL::SetImage_(const Image& image) {
  FeedBack("%s", image.feedback.c_str());
  nextSetup.Add(zynbFmt("DET.SEQ%d.DIT", camNum_), image.dit);
  nextSetup.Add("DET.NDIT", image.ndit);
  nextSetup.Add("DET.NDITSKIP", image.skip);
  // Gain 0 adds no gain keyword, so the gain x1 image keeps the gain of 1 requested for the bias
  // image.
  if (image.gain > 0) nextSetup.Add(zynbFmt("DET.AO%d.GAIN", camNum_), image.gain);
  nextSetup.Add("DET.FRAM.FILENAME", image.file);
  delayMs = kImageDelayMs;
}

void zyndcsAOCAL::BiasImage_() {
  SetImage_({"recording bias image\n", 0.001, camera_->Sim() != 0 ? 4 : 100, biasSkip_, 1, "CalBias"});
}

void zyndcsAOCAL::Gain1Image_() {
  const double dit = gain3_ / fps_;
  SetImage_({"recording gain x1 image\n", dit, RoundIn(10.0 / dit, 5, 500), RoundIn(skipTime_, 1, INT_MAX), 0, "CalX1"});
}

// Gain times DIT stays at gain3_ / fps_ for all images, so the ratio to the gain x1 image should
// be 1. With gains 100 and 600 and fps_ = 1000, the DITs are 0.6 (gain x1), 0.006 and 0.001, each
// product being 0.6. The frame count aims at a total of 10 in DIT units, within 5 to 500: here 17
// for gain x1 and 500 for both points.
void zyndcsAOCAL::PointImage_(int gain) {
  const bool two = gain == gain2_;
  const double dit = two ? gain3_ / (gain2_ * fps_) : 1.0 / fps_;
  const int ndit = RoundIn(two ? 10.0 / dit : 10.0 * fps_, 5, 500);
  SetImage_({zynbFmt("recording gain x%d images\n", gain), dit, ndit, RoundIn(gain * skipTime_, 1, INT_MAX), gain,
             zynbFmt("CalX%d_%d", gain, loop_ + 1)});
}

// Requests another image of the same point, renewing only the file name and the voltages
// Calibrate_() corrected. Exec() has already raised loop_, so the first repeat is numbered 2.
int zyndcsAOCAL::Repeat_(int point) {
  const int gain = point == 2 ? gain2_ : gain3_;
  const std::array<double, kQuads>& volts = point == 2 ? volt2_ : volt3_;
  nextSetup.Add("DET.FRAM.FILENAME", zynbFmt("CalX%d_%d", gain, loop_ + 1));
  FeedBack("voltage compensation\n");
  zyndcsCLDC0* bias = camera_->BiasModule();
  for (int q = 1; q <= kQuads; ++q) {
    if (!Used_(q)) continue;
    const double v = volts[static_cast<size_t>(q - 1)];
    FeedBack("V[%d] = %.3f V\n", q, v);
    if (bias == nullptr) return SetErr("no bias module");
    if (bias->VoltageDC(camera_->HvChannel(q), v, 1) != bias->Success()) return SetErr(bias->ErrText());
  }
  delayMs = kRepeatDelayMs;
  return Success();
}

std::string zyndcsAOCAL::Keyword_(int point, int q) const {
  return zynbFmt("DET.AO%d.QUAD%d.HVCAL%d", camNum_, q, point);
}

// Ends the sequence whether or not the precision was reached: the saved setup is put back and a
// log line written either way, but only points that are done pass on their voltages.
int zyndcsAOCAL::Complete_() {
  const bool done = done2_ != 0 && done3_ != 0;
  if (done) FeedBack("calibration sequence completed\n");
  for (int q = 1; q <= kQuads; ++q) {
    if (!Used_(q)) continue;
    for (int point : {2, 3}) {
      if (!PointSelected_(point) || (point == 2 ? done2_ : done3_) == 0) continue;
      const double v = Voltage(point, q);
      FeedBack("%s = %.3f\n", Keyword_(point, q).c_str(), v);
      if (zynbPARAM* p = nextSetup.Add(Keyword_(point, q), "", zynbPARAM::kDouble); p != nullptr) {
        p->Format("%.3f");
        p->Set(v);
      }
    }
  }
  nextSetup.Add("DET.FRAM.NAMING", savedNaming_);
  nextSetup.Add("DET.FRAM.FORMAT", savedFormat_);
  if (savedNdit_ >= 0) nextSetup.Add("DET.NDIT", savedNdit_);
  if (savedSkip_ >= 0) nextSetup.Add("DET.NDITSKIP", savedSkip_);
  if (savedDit_ >= 0.0) nextSetup.Add(zynbFmt("DET.SEQ%d.DIT", camNum_), savedDit_);
  step = 0;
  // A target file that cannot be written is only reported; the calibration still counts as
  // successful.
  if (done && !target_.empty() && WriteTarget_() != Success()) FeedBack("%s\n", ErrMsg());
  LogLine_();
  if (done) return Success();
  std::string text = "precision not reached -";
  for (int point : {2, 3}) {
    // Points left out of the sequence were marked done by Exec(), so only measured points are
    // named here.
    if ((point == 2 ? done2_ : done3_) != 0) continue;
    const int gain = point == 2 ? gain2_ : gain3_;
    text += zynbFmt(" gain x%d", gain);
    FeedBack("gain x%d precision not reached!\n", gain);
  }
  return SetErr(text);
}

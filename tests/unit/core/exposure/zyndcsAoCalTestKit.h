// The rig of the AO gain-calibration tests: an AO camera head whose gain
// follows a known law of the high voltage on its bias module's channels,
// and a stand-in for the server's sequence loop that applies each step's
// setup, exposes 240 x 240 frames of the gain the voltages give, hands
// them to the driver and ends the sequence the way the server does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynbVirtualClock.h"

namespace aocaltest {

constexpr int kSize = 240;
constexpr double kBias = 1000.0;
constexpr double kOnVolts = 10.0;  // below: the detector does not amplify
constexpr double kHvMax = 60.0;    // top of the bias board's high-voltage outputs

// The head's own model puts gain 10 at 30 V and gain 1000 at 40 V on every
// quadrant; the detector really reaches them at 30 + 0.25 q and 40 + 0.2 q
// volts (quadrant q), which the calibration has to find.
inline double TrueV2(int q) { return 30.0 + 0.25 * q; }
inline double TrueV3(int q) { return 40.0 + 0.2 * q; }

class GainCamera : public zyndcsAO {
 public:
  GainCamera(zynbIFC* ifc, zyndcsCLDC0* bias) : zyndcsAO(ifc, zynb_route_t(1)) {
    PeerCLDC(bias);
    for (int q = 1; q <= kQuads; ++q) {
      // The high voltages lie far above a plain bias entry's default range;
      // the head sets them with the range check on, as on a real AO bias
      // board whose high-voltage outputs span 0 to kHvMax volts.
      zyndcs_dc_t& hv = (*bias->DC())[static_cast<size_t>(HvChannel(q))];
      hv.minimum = 0.0;
      hv.maximum = kHvMax;
      Cal(q).hvcal = {0.0, 30.0, 40.0};
      Cal(q).eqOffset = 20.0;
      Cal(q).eqSlope = 3.0;
    }
  }

  double Volts(int q) const { return (*BiasModule()->DC())[static_cast<size_t>(HvChannel(q))].value; }

  // The law: 20 * 3 ^ ((V - V2) / (V3 - V2)) dB with the true V2 and V3.
  double TrueGain(int q) const {
    const double v = Volts(q);
    if (v < kOnVolts) return 1.0;
    const double dB = 20.0 * std::pow(3.0, (v - TrueV2(q)) / (TrueV3(q) - TrueV2(q)));
    return std::pow(10.0, dB / 20.0);
  }

  // The quadrant (1..4) a pixel belongs to in this head's readout.
  int QuadrantOf(int row, int col) const {
    const bool top = row >= kSize / 2;
    const bool right = col >= kSize / 2;
    if (Rev() == 0) return top ? (right ? 1 : 3) : (right ? 2 : 4);
    return top ? (right ? 2 : 4) : (right ? 1 : 3);
  }

  // Raw 16-bit frame of integration time `dit`: bias plus a flux of about
  // 15000 ADU per second (uneven over the pixels) times the gain.
  std::vector<int16_t> Expose(double dit) const {
    std::vector<int16_t> frame(static_cast<size_t>(kSize) * kSize);
    for (int r = 0; r < kSize; ++r)
      for (int c = 0; c < kSize; ++c) {
        const double flux = 13000.0 + 40.0 * ((r * 7 + c * 3) % 100);
        const double value = kBias + flux * dit * TrueGain(QuadrantOf(r, c));
        frame[static_cast<size_t>(r) * kSize + static_cast<size_t>(c)] =
            static_cast<int16_t>(std::lround(std::min(value, 32767.0)));
      }
    return frame;
  }
};

// One exposure as the rig took it.
struct Shot {
  std::string file;
  double dit = 0.0;
  int ndit = 0;
  int skip = 0;
  int gain = 0;
};

class Rig {
 public:
  Rig() {
    EXPECT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    bias_ = std::make_unique<zyndcsCLDC0>(&ifc_, zynb_route_t(1), 0, 16);
    camera_ = std::make_unique<GainCamera>(&ifc_, bias_.get());
    feed_ = std::tmpfile();
    NewDriver();
  }
  ~Rig() {
    driver_.reset();
    if (feed_ != nullptr) std::fclose(feed_);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void NewDriver() {
    driver_.reset();
    zynb_fb_t fb;
    fb.stream = feed_;
    driver_ = std::make_unique<zyndcsAOCAL>(camera_.get(), fb);
    driver_->serverParams = &params_;
    params_.Clear();
    params_.Add("DET.FRAM.NAMING", "auto");
    params_.Add("DET.FRAM.FORMAT", "cube");
    params_.Add("DET.NDIT", 7);
    params_.Add("DET.NDITSKIP", 2);
    params_.Add("DET.SEQ1.DIT", 0.5);
  }

  // Configures from "KEY value" pairs; the driver's result.
  int Configure(const std::string& pairs) {
    zynbPARAM_LIST list;
    std::string error;
    EXPECT_EQ(list.LoadText(pairs, error), 0) << error;
    return driver_->Configure(&list);
  }

  // Runs a sequence as the server does: Exec, apply the setup, expose,
  // Process every frame; a stale frame (setupMatch 0, another gain) goes
  // before every real one when `stale`. 0 completed, else the failing
  // result. `last` keeps the final step's setup.
  int Run(bool stale = false) {
    shots.clear();
    driver_->step = 0;
    driver_->active = 1;
    int result = 0;
    for (int guard = 0; guard < 100; ++guard) {
      driver_->nextSetup.Clear();
      driver_->delayMs = 0;
      result = driver_->Exec();
      if (result != 0) break;
      last = driver_->nextSetup;
      Apply(driver_->nextSetup);
      if (driver_->step == 0) break;
      if (stale) {
        std::vector<int16_t> junk(static_cast<size_t>(kSize) * kSize, 20000);
        EXPECT_EQ(Deliver(junk, 0), -3);
      }
      result = Deliver(camera_->Expose(Dit()), 1);
      if (result != 0) break;
    }
    driver_->active = 0;
    driver_->Exit(result == 0 ? 0 : -1);
    return result;
  }

  // Hands a frame to the driver in a buffer of 4 bytes per pixel.
  int Deliver(const std::vector<int16_t>& pixels, int setupMatch, int type = 4, int nx = kSize) {
    buffer.assign(pixels.size() * 2, 0);
    std::copy(pixels.begin(), pixels.end(), buffer.begin());
    finfo = zyndcs_finfo_t{};
    finfo.type = static_cast<uint32_t>(type);
    finfo.setupMatch = setupMatch;
    finfo.nx = nx;
    finfo.ny = kSize;
    finfo.bitpix = 16;
    return driver_->Process(buffer.data(), &finfo);
  }

  double Dit() const {
    double dit = 0.0;
    params_.ValDouble("DET.SEQ1.DIT", dit);
    return dit;
  }

  std::string Feed() const {
    std::fflush(feed_);
    std::string text;
    std::rewind(feed_);
    for (int c = std::fgetc(feed_); c != EOF; c = std::fgetc(feed_)) text.push_back(static_cast<char>(c));
    return text;
  }

  zyndcsAOCAL& Driver() { return *driver_; }
  GainCamera& Camera() { return *camera_; }
  zynbPARAM_LIST& Params() { return params_; }

  std::vector<Shot> shots;
  zynbPARAM_LIST last;
  std::vector<int16_t> buffer;
  zyndcs_finfo_t finfo;

 private:
  // The server's part: every keyword into its parameters, the gain to the
  // head, and an exposure recorded when a file name is set.
  void Apply(const zynbPARAM_LIST& setup) {
    for (const zynbPARAM& p : setup) {
      if (params_.Set(p.Name(), p.Get()) != 0) params_.Add(p);
      if (p.Name() == "DET.AO1.GAIN") {
        EXPECT_EQ(camera_->Gain(p.ValInt()), 0) << camera_->ErrMsg();
      }
    }
    const zynbPARAM* file = setup.Get("DET.FRAM.FILENAME");
    if (file == nullptr || driver_->step == 0) return;
    Shot shot;
    shot.file = file->Get();
    shot.dit = Dit();
    params_.ValInt("DET.NDIT", shot.ndit);
    params_.ValInt("DET.NDITSKIP", shot.skip);
    params_.ValInt("DET.AO1.GAIN", shot.gain);
    shots.push_back(shot);
  }

  zynbScopedVirtualClock clock_;
  zynbIFC ifc_;
  std::unique_ptr<zyndcsCLDC0> bias_;
  std::unique_ptr<GainCamera> camera_;
  FILE* feed_ = nullptr;
  std::unique_ptr<zyndcsAOCAL> driver_;
  zynbPARAM_LIST params_;
};

}  // namespace aocaltest

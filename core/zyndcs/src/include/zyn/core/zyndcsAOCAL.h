// The AO gain-calibration exposure driver and its factory.
//
// The driver calibrates the gain of a four-quadrant AO camera head
// (zyndcsAO): each quadrant's gain follows the high voltage of a DC channel
// of the head's bias module, through a model resting on two points per
// quadrant, HVCAL2 and HVCAL3, whose gains follow from the equalisation
// values (EQOFFSET, EQSLOPE). A sequence records a bias image, an image at
// gain 1 and then, for each point, images at the point's gain with the
// integration time divided by that gain, so every image expects the same
// signal. Per quadrant the median (or mean) of the pixel ratios point /
// gain 1 is compared with 1 and the voltage corrected by the deviation
// (times the gain and the quadrant's slope) until it lies within the
// quadrant's precision or MAXLOOP images were taken. The results become
// DET.AO<n>.QUAD<q>.HVCAL2/HVCAL3 setup values (nextSetup), may be written
// into a target file of setup keywords, and are appended to a log file.
//
// The head is reached only through Gain(1), its calibration values (Cal),
// the high-voltage channels (HvChannel), the revision, the pixel-mask file
// name, the exposure-abort and over-illumination flags, and its bias
// module's VoltageDC.
//
// Steps (`step`): 0 start and bias image, 1 gain-1 image, 2 first point-2
// image, 3 point-2 images, 4 point-3 images; completion puts step back to 0.
//
// Frames: Process takes frames of type bit 4 that were taken with the
// present setup (setupMatch 1); everything else gives -3 and is left
// alone, so a frame that arrives between the exposures of a sequence never
// counts as a calibration image. Frames of steps 2 to 4 are replaced by
// width x height 32-bit floats (BITPIX -32): the buffer must hold 4 bytes
// per pixel.
//
// Threads: Process runs on a receiver thread (under the server's exposure
// lock), everything else on the main loop; one lock of the driver's own
// guards the working state they share.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zyn/core/zyndcsFACTORY.h"

class zyndcsAO;

class zyndcsAOCAL : public zyndcsEXPDRV {
 public:
  static constexpr int kQuads = 4;
  static constexpr int kMinPix = 40;
  static constexpr size_t kMaxPath = 255;
  static constexpr size_t kMaxComment = 255;
  static constexpr int kFilterMedian = 1;
  static constexpr int kFilterMean = 2;

  // Defaults, then "AO GAIN CALIBRATION - exposure driver installed\n";
  // `ready` 0 with "allocation error" when the working images cannot be
  // had, or "no AO camera" for a null camera.
  zyndcsAOCAL(zyndcsAO* camera, const zynb_fb_t& fb);
  // Verbose "zyndcsAOCAL: deleting exposure driver"; closes the log file.
  ~zyndcsAOCAL() override;

  // Keys as they come ("MAXLOOP") or behind "DET.AO<n>." of this camera.
  // MAXLOOP, POINT, QUADRANT, TARGET and every number are checked before
  // anything changes; a refusal (-1, ErrMsg()) changes nothing.
  int Configure(zynbPARAM_LIST* list) override;
  // TARGET (written, CfgFile) and LOG (written, MiscFile) name output,
  // PIXMASK (read, CfgFile) a file to read; plain or behind this camera's
  // prefix.
  bool FileKey(const std::string& key, const std::string& value, zyndcsRoad& road, std::string& path) const override;
  // -3 for a frame not of type 4 or not of the present setup; -1 with
  // "frame dimension mismatch", or the calibration step's text.
  int Process(void* frame, zyndcs_finfo_t* finfo) override;
  // One step of the sequence: 0, or -1 with ErrMsg().
  int Exec() override;
  // Restores the exposure-abort flag and gain 1, closes the log file.
  void Exit(int status) override;
  // The configuration keys in their fixed order, with units and formats.
  void CfgStatus(zynbPARAM_LIST* list) override;

  // ---- path resolution (public for the tests) ----
  // "", "none", "NONE", "None": empty. A name starting with "." or "/": the
  // name. Else the configuration directory + name, or without one
  // <prefix>/COMMON/CONFIGFILES/<name>; the prefix is $INS_ROOT/$INS_USER
  // (INS_USER "SYSTEM" when unset), "./" without INS_ROOT. Whole: Configure
  // refuses a path beyond kMaxPath.
  std::string CfgFile(const std::string& name) const;
  // <prefix>/MISC/<name> with the same special cases.
  std::string MiscFile(const std::string& name) const;

  // ---- state, read by the tests and the server's status ----
  zyndcsAO* Camera() const { return camera_; }
  int Quadrant() const { return quadrant_; }
  int Point() const { return point_; }
  int MaxLoop() const { return maxLoop_; }
  int Point2Gain() const { return gain2_; }
  int Point3Gain() const { return gain3_; }
  int Point2Done() const { return done2_; }
  int Point3Done() const { return done3_; }
  int Loop() const { return loop_; }
  int MinPix() const { return minPix_; }
  double ThrMin() const { return thrMin_; }
  double ThrMax() const { return thrMax_; }
  int Filter() const { return filter_; }
  int ChannelMask(int q) const { return chanMask_[static_cast<size_t>(q - 1)]; }  // 1..4
  double Voltage(int point, int q) const;        // point 2 or 3, q 1..4
  double Deviation(int point, int q) const;      // point 2 or 3, q 1..4
  const std::string& Target() const { return target_; }
  const std::string& LogPath() const { return logPath_; }
  const std::string& Comment() const { return comment_; }
  const std::vector<uint8_t>& PixelMask() const { return pixMask_; }
  // Loads the pixel mask named by the camera (all pixels used when it
  // names none): 0, or -1 with the text.
  int LoadPixelMask();

  // The lower median (rank floor((n-1)/2)) by in-place selection; 0 for none.
  static double LowerMedian(std::vector<float>& values);

 private:
  struct Image {
    std::string feedback;
    double dit;
    int ndit;
    int skip;
    int gain;  // 0: DET.AO<n>.GAIN not set
    std::string file;
  };

  bool Used_(int q) const { return chanMask_[static_cast<size_t>(q - 1)] != 0 && (quadrant_ == 0 || quadrant_ == q); }
  int AnyUsed_() const;
  std::string Prefix_() const;
  // 0 with the value, or -1 with "unknown parameter".
  int Lookup_(const char* key, std::string& value);
  int CheckTarget_(const std::string& path);

  // Exec's parts (zyndcsAoCalExec.cpp).
  int Start_();
  void SetImage_(const Image& image);
  void BiasImage_();
  void Gain1Image_();
  void PointImage_(int gain);
  int Repeat_(int point);
  int Complete_();
  bool PointSelected_(int point) const { return point_ == 0 || point_ == (point == 2 ? gain2_ : gain3_); }

  // Process's parts (zyndcsAoCalProcess.cpp).
  // The frame as floats by its BITPIX (an image of zeros for a BITPIX
  // without a rule); a 64-bit float beyond the float range is refused,
  // naming the pixel and its value.
  int Convert_(const void* frame, int bitpix, std::vector<float>& out);
  int Calibrate_(int point);

  // Files (zyndcsAoCalFiles.cpp).
  void OpenLog_();
  void LogHeader_();
  void LogLine_();
  int WriteTarget_();
  int UpdateTarget_(const std::string& text);
  int CreateTarget_();
  // Writes the target file's new text: replaces it, or, for a target a
  // client without login named, writes the next free version and says so.
  int PutTarget_(const std::string& text, std::string& error);
  std::string KeyLine_(int point, int q) const;
  std::string Keyword_(int point, int q) const;

  // ---- members in the order of the driver's data model ----
  zyndcsAO* camera_ = nullptr;
  int quadrant_ = 0;
  int point_ = 0;
  int maxLoop_ = 1;
  double skipTime_ = 4.0;
  int savedExpAbort_ = 0;
  std::string savedNaming_ = "request";
  std::string savedFormat_ = "extension";
  double savedDit_ = -1.0;
  int savedNdit_ = -1;
  int savedSkip_ = -1;
  int width_ = 240;
  int height_ = 240;
  int camNum_ = 1;
  int done2_ = 0;
  int done3_ = 0;
  int gain2_ = 10;
  int gain3_ = 1000;
  double fps_ = 1000.0;
  double limit2_ = 1.5;
  double limit3_ = 0.25;
  int loop_ = 0;
  std::array<double, kQuads> volt2_{};
  std::array<double, kQuads> volt3_{};
  std::array<double, kQuads> start2_{};
  std::array<double, kQuads> start3_{};
  std::array<double, kQuads> dev2_{};
  std::array<double, kQuads> dev3_{};
  std::array<int, kQuads> chanMask_{3, 3, 3, 3};
  std::vector<uint8_t> pixMask_;
  int minPix_ = kMinPix;
  double thrMin_ = 2000.0;
  double thrMax_ = 8000.0;
  int filter_ = kFilterMedian;
  std::vector<float> bias_;
  std::vector<float> gain1_;
  std::vector<float> pointImg_;
  std::string target_;
  std::string logPath_;
  int targetNew_ = 0;  // TARGET and LOG were named by a client without login
  int logNew_ = 0;     // (zyndcsEXPDRV::newFilesOnly)
  std::string comment_;
  FILE* logFile_ = nullptr;

  // Not in the data model: the skip count of the bias image and the lock
  // of the state that Process (receiver thread) and Exec (main loop) share.
  int biasSkip_ = 1;
  std::mutex work_;
};

class zyndcsAOCAL_FACTORY : public zyndcsFACTORY {
 public:
  zyndcsAOCAL_FACTORY() : zyndcsFACTORY("aocal") {}
  // Null with errText: "no controller instance" (the system has none),
  // "AO camera instance out of range [1,%d]" (the number is not one of the
  // controller's AO cameras). A driver whose `ready` is 0 is returned too:
  // the caller checks.
  std::unique_ptr<zyndcsEXPDRV> Make(const char* name, const zyndcs_system_t& system, const zynb_fb_t& fb) override;
};

// The library's factory, named "aocal"; the server registers it at start-up.
extern zyndcsAOCAL_FACTORY zyndcsAoCal;

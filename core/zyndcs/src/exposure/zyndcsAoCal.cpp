// The AO gain-calibration driver: construction, configuration and its
// report, path resolution, the end of a sequence.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbStr.h"

namespace {

// Decides how Configure checks a value: kDouble must parse and be finite, while kInt and kBool
// both go through ValInt.
enum class Kind { kInt, kDouble, kBool };

struct NumKey {
  std::string name;
  Kind kind;
};

// Every numeric key Configure takes, so that a value that is not a finite
// number is refused before anything changes.
const std::vector<NumKey>& NumKeys() {
  // Built once, on the first call, and constant from then on. A numeric key that Configure reads
  // but this list lacks would be skipped silently when its value is bad, since Double and Int then
  // just return false.
  static const std::vector<NumKey> keys = [] {
    std::vector<NumKey> out;
    for (const char* k : {"QUADRANT", "POINT", "MAXLOOP", "MINPIX"}) out.push_back({k, Kind::kInt});
    for (const char* k : {"FPS", "SKIPTIME", "THRMIN", "THRMAX", "DV2", "DV3", "DV", "HVSTY", "HVSTY2", "HVSTY3", "HVPRC",
                          "HVPRC2", "HVPRC3"})
      out.push_back({k, Kind::kDouble});
    for (int q = 1; q <= zyndcsAOCAL::kQuads; ++q) {
      for (const char* k : {"HVSTY2", "HVPRC2", "HVSTY3", "HVPRC3", "HVSTY", "HVPRC"})
        out.push_back({zynbFmt("QUAD%d.%s", q, k), Kind::kDouble});
      for (const char* k : {"CHAN1", "CHAN2"}) out.push_back({zynbFmt("QUAD%d.%s", q, k), Kind::kBool});
    }
    return out;
  }();
  return keys;
}

// True only when the key is present and its value parses; ValDouble reports success with 0. A
// missing key therefore leaves the setting alone.
bool Double(const zynbPARAM_LIST& list, const std::string& key, double& out) {
  const zynbPARAM* p = list.Get(key);
  return p != nullptr && p->ValDouble(out) == 0;
}

bool Int(const zynbPARAM_LIST& list, const std::string& key, int& out) {
  const zynbPARAM* p = list.Get(key);
  return p != nullptr && p->ValInt(out) == 0;
}

void AddDouble(zynbPARAM_LIST* list, const std::string& key, double value, const char* unit, const char* format) {
  zynbPARAM* p = list->Add(key, "", zynbPARAM::kDouble);
  if (p == nullptr) return;
  p->Format(format);
  p->Unit(unit);
  p->Set(value);
}

// The rounded gain of `dB`, or `keep` when it is no usable gain.
int GainOf(double dB, int keep) {
  // 20 dB gives a gain of 10, and 30 dB gives 31.6, which rounds to 32. The lower bound stops a
  // gain that would round to 0, and the upper one keeps the result within an int.
  const double gain = std::pow(10.0, dB / 20.0);
  if (!std::isfinite(gain) || gain < 0.5 || gain > 1.0e9) return keep;
  return static_cast<int>(zynbRound(gain));
}

}  // namespace

// Without a camera, or when the images cannot be allocated, the object still exists but has
// `ready` at 0 and an error text set.
zyndcsAOCAL::zyndcsAOCAL(zyndcsAO* camera, const zynb_fb_t& fb) : zyndcsEXPDRV(fb), camera_(camera) {
  ClassName("zyndcsAOCAL");
  if (camera_ == nullptr) {
    SetErr("no AO camera");
    ready = 0;
    return;
  }
  camNum_ = camera_->Number();
  // Remembered so that Exit can give the camera its abort setting back.
  savedExpAbort_ = camera_->ExpAbort();
  if (camera_->Sim() != 0) {
    thrMin_ = 10000.0;
    thrMax_ = 32000.0;
  }
  try {
    const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    pixMask_.assign(pixels, 0);
    bias_.assign(pixels, 0.0F);
    gain1_.assign(pixels, 0.0F);
    pointImg_.assign(pixels, 0.0F);
  } catch (const std::bad_alloc&) {
    // Some images may have been sized before the allocation failed; all four are emptied so that
    // none is left usable on its own.
    pixMask_ = {};
    bias_ = gain1_ = pointImg_ = {};
    SetErr("allocation error");
    ready = 0;
    return;
  }
  FeedBack("AO GAIN CALIBRATION - exposure driver installed\n");
}

zyndcsAOCAL::~zyndcsAOCAL() {
  Verbose("zyndcsAOCAL: deleting exposure driver\n");
  // Closes a log that Exit has not closed; Exit sets the pointer to null, so the file is not
  // closed twice.
  if (logFile_ != nullptr) std::fclose(logFile_);
}

double zyndcsAOCAL::Voltage(int point, int q) const {
  // Every point other than 2 reads the values of point 3. Quadrants count from 1, and `q` must lie
  // between 1 and kQuads, as it is not checked.
  return (point == 2 ? volt2_ : volt3_)[static_cast<size_t>(q - 1)];
}

double zyndcsAOCAL::Deviation(int point, int q) const { return (point == 2 ? dev2_ : dev3_)[static_cast<size_t>(q - 1)]; }

int zyndcsAOCAL::AnyUsed_() const {
  for (int q = 1; q <= kQuads; ++q)
    if (Used_(q)) return 1;
  return 0;
}

// The server's parameters come before the service's. The two calls signal success in opposite
// ways: ValString with 0, ParamLookup with non-zero.
int zyndcsAOCAL::Lookup_(const char* key, std::string& value) {
  if (serverParams != nullptr && serverParams->ValString(key, value) == 0) return 0;
  if (service != nullptr && service->ParamLookup(key, value, 0) != 0) return 0;
  return SetErr("unknown parameter");
}

// ---- paths ----

std::string zyndcsAOCAL::Prefix_() const {
  // With INS_ROOT at /data and INS_USER unset, the prefix is /data/SYSTEM. Without INS_ROOT, paths
  // start from the working directory and INS_USER is not consulted.
  const char* root = std::getenv("INS_ROOT");
  if (root == nullptr) return "./";
  const char* user = std::getenv("INS_USER");
  return std::string(root) + "/" + (user != nullptr ? user : "SYSTEM");
}

// Resolves a configuration file name. An empty result means no file, and a name starting with a
// dot or slash is used as given.
std::string zyndcsAOCAL::CfgFile(const std::string& name) const {
  if (name.empty() || zyndcsIsNone(name)) return "";
  if (name[0] == '.' || name[0] == '/') return name;
  // No separator is added here, so cfgDir has to end with a slash.
  if (!cfgDir.empty()) return cfgDir + name;
  return Prefix_() + "/COMMON/CONFIGFILES/" + name;
}

// Follows the rules of CfgFile, except that cfgDir plays no part and the directory is MISC.
std::string zyndcsAOCAL::MiscFile(const std::string& name) const {
  if (name.empty() || zyndcsIsNone(name)) return "";
  if (name[0] == '.' || name[0] == '/') return name;
  return Prefix_() + "/MISC/" + name;
}

int zyndcsAOCAL::CheckTarget_(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link counts as a link and is refused even when it
  // points to a plain file.
  if (::lstat(path.c_str(), &st) == 0) {
    // The file is rewritten whole later: only a plain file may be replaced.
    if (!S_ISREG(st.st_mode)) return ErrMsg("invalid target file - not a regular file");
    if (::access(path.c_str(), R_OK | W_OK) != 0) return SetErr("no permission to write to target file");
    return Success();
  }
  // Made and removed again, beneath the data directory when it lies there.
  std::string taken = path;
  std::string error;
  const int fd = zynbCreateNewFileIn(dataDir, taken, error);
  if (fd < 0) return ErrMsg("invalid target file - %s", error.c_str());
  ::close(fd);
  zynbRemoveFileIn(dataDir, taken);
  return Success();
}

// ---- configuration ----

bool zyndcsAOCAL::FileKey(const std::string& key, const std::string& value, zyndcsRoad& road,
                          std::string& path) const {
  std::string plain = key;
  const std::string own = zynbFmt("DET.AO%d.", camNum_);
  // The strict size test makes sure something is left after the prefix. For camera 1,
  // DET.AO1.TARGET becomes TARGET; a key with another camera's prefix stays whole and matches
  // nothing below.
  if (plain.size() > own.size() && plain.compare(0, own.size(), own) == 0) plain.erase(0, own.size());
  if (value.empty() || zyndcsIsNone(value)) return false;
  if (plain == "TARGET" || plain == "PIXMASK") {
    // The target is written and the mask is read. The resolution must match Configure, which also
    // uses MiscFile for LOG and CfgFile for these two, or the path reported here would differ from
    // the one used.
    road = plain == "TARGET" ? zyndcsRoad::kWrite : zyndcsRoad::kRead;
    path = CfgFile(value);
    return true;
  }
  if (plain == "LOG") {
    road = zyndcsRoad::kWrite;
    path = MiscFile(value);
    return true;
  }
  return false;
}

// Works in two stages: every check that can refuse comes first, and only then are settings stored.
// A refused list thus leaves the driver and camera settings unchanged. A new check belongs ahead
// of the first store, the one to target_.
int zyndcsAOCAL::Configure(zynbPARAM_LIST* in) {
  if (camera_ == nullptr) return SetErr("no AO camera");
  if (in == nullptr) return Success();
  // Keys behind this camera's prefix count as plain keys unless the plain
  // key is given too. The caller's list stays as it was.
  zynbPARAM_LIST list(*in);
  const std::string own = zynbFmt("DET.AO%d.", camNum_);
  // The loop runs over the caller's list because entries are added to the copy meanwhile.
  for (const zynbPARAM& p : *in) {
    if (p.Name().size() <= own.size() || p.Name().compare(0, own.size(), own) != 0) continue;
    const std::string rest = p.Name().substr(own.size());
    if (list.Get(rest) != nullptr) continue;
    if (zynbPARAM* added = list.Add(p); added != nullptr) added->Name(rest);
  }

  for (const NumKey& key : NumKeys()) {
    const zynbPARAM* p = list.Get(key.name);
    if (p == nullptr) continue;
    double value = 0.0;
    int integer = 0;
    // Flags are checked as integers, the way the CHAN keys are read further down.
    const bool ok = key.kind == Kind::kDouble ? p->ValDouble(value) == 0 && std::isfinite(value) : p->ValInt(integer) == 0;
    if (!ok) return ErrMsg("invalid value for %s (%s)", key.name.c_str(), zynbStrCut(p->Get(), 64).c_str());
  }
  // The driver and the camera keep these paths: one longer than they hold
  // would name another file.
  for (const char* key : {"TARGET", "LOG", "PIXMASK"}) {
    const zynbPARAM* p = list.Get(key);
    if (p == nullptr) continue;
    // The resolved path is measured, since a short name can grow past the limit once its directory
    // is put in front.
    const std::string path = std::string_view(key) == "LOG" ? MiscFile(p->Get()) : CfgFile(p->Get());
    if (path.size() > kMaxPath)
      return ErrMsg("%s: file path is too long (%zu characters, at most %zu)", key, path.size(), kMaxPath);
  }

  // Exit takes the same mutex, so the end of a sequence and a change of settings cannot overlap.
  const std::lock_guard<std::mutex> lock(work_);
  // The locals start from the current settings, so a key that is absent keeps its value when they
  // are stored at the end.
  int maxLoop = maxLoop_;
  int point = point_;
  int quadrant = quadrant_;
  if (Int(list, "MAXLOOP", maxLoop) && maxLoop < 1) return SetErr("number of iterations must be greater than zero");
  // The point is given as a gain, not as 2 or 3: it must be 0 or one of the two gains held on
  // entry. The gains are worked out anew only at the end of this call.
  if (Int(list, "POINT", point) && point != 0 && point != gain2_ && point != gain3_)
    return ErrMsg("invalid calibration point (%d)", point);
  if (Int(list, "QUADRANT", quadrant) && (quadrant < 0 || quadrant > kQuads))
    return ErrMsg("invalid quadrant (%d)", quadrant);
  if (const zynbPARAM* p = list.Get("TARGET"); p != nullptr) {
    const std::string path = CfgFile(p->Get());
    // An empty path clears the target and needs no check.
    if (!path.empty() && CheckTarget_(path) != Success()) return Failure();
    target_ = path;
    // Takes the new-files-only setting as it stands when the path is given; a later change does
    // not affect this target.
    targetNew_ = newFilesOnly;
  }

  double value = 0.0;
  if (const zynbPARAM* p = list.Get("COMMENT"); p != nullptr) comment_ = zynbStrCut(p->Get(), kMaxComment);
  // From here on, numbers out of range are raised to the nearest allowed value instead of being
  // refused; a frame rate of 0 becomes 0.1.
  if (int n = 0; Int(list, "MINPIX", n)) minPix_ = std::max(n, kMinPix);
  if (Double(list, "FPS", value)) fps_ = std::max(value, 0.1);
  if (Double(list, "SKIPTIME", value)) skipTime_ = std::max(value, 0.0);
  if (const zynbPARAM* p = list.Get("LOG"); p != nullptr) {
    logPath_ = MiscFile(p->Get());
    logNew_ = newFilesOnly;
  }
  if (const zynbPARAM* p = list.Get("FILTER"); p != nullptr) {
    // Case does not matter, and any other word keeps the current filter.
    const std::string filter = zynbStrLower(p->Get());
    if (filter == "mean") filter_ = kFilterMean;
    if (filter == "median") filter_ = kFilterMedian;
  }
  if (Double(list, "THRMIN", value)) thrMin_ = std::max(value, 0.0);
  if (Double(list, "THRMAX", value)) thrMax_ = std::max(value, 0.0);
  if (const zynbPARAM* p = list.Get("PIXMASK"); p != nullptr) camera_->PixMask(CfgFile(p->Get()));
  for (int point : {2, 3}) {
    // Points 2 and 3 use elements 1 and 2 of the camera's arrays.
    const size_t k = point == 2 ? 1 : 2;
    for (int q = 1; q <= kQuads; ++q) {
      if (Double(list, zynbFmt("QUAD%d.HVSTY%d", q, point), value)) camera_->Cal(q).hvsty[k] = std::fabs(value);
      if (Double(list, zynbFmt("QUAD%d.HVPRC%d", q, point), value)) camera_->Cal(q).hvprc[k] = std::fabs(value);
    }
  }
  for (int q = 1; q <= kQuads; ++q) {
    for (int chan = 1; chan <= 2; ++chan) {
      int on = 0;
      if (!Int(list, zynbFmt("QUAD%d.CHAN%d", q, chan), on)) continue;
      int& mask = chanMask_[static_cast<size_t>(q - 1)];
      // Channel numbers 1 and 2 double as bits. With both on the mask is 3, and switching channel
      // 1 off leaves 3 & ~1 = 2.
      mask = on != 0 ? mask | chan : mask & ~chan;
    }
  }
  if (Double(list, "DV2", value)) limit2_ = std::fabs(value);
  if (Double(list, "DV3", value)) limit3_ = std::fabs(value);
  // Read last, so DV overrides DV2 and DV3 from the same list.
  if (Double(list, "DV", value)) limit2_ = limit3_ = std::fabs(value);
  // The slopes, then the precisions: all quadrants (both points or one),
  // then one quadrant's both points.
  for (const char* what : {"HVSTY", "HVPRC"}) {
    // The third letter tells the two names apart: S in HVSTY, P in HVPRC.
    const bool slope = what[2] == 'S';
    auto set = [&](int q, size_t k, double v) {
      (slope ? camera_->Cal(q).hvsty : camera_->Cal(q).hvprc)[k] = std::fabs(v);
    };
    // Each form lists the elements it writes. The single-point forms name theirs twice to fill the
    // fixed pair, which merely stores the same value again.
    const std::array<std::pair<const char*, std::array<size_t, 2>>, 3> forms{
        {{"", {1, 2}}, {"2", {1, 1}}, {"3", {2, 2}}}};
    for (const auto& [suffix, ks] : forms) {
      // Later writes win. HVSTY replaces a QUAD1.HVSTY2 stored above, HVSTY2 then replaces point 2
      // in all quadrants, and QUAD1.HVSTY finally replaces both points of quadrant 1.
      if (!Double(list, std::string(what) + suffix, value)) continue;
      for (int q = 1; q <= kQuads; ++q)
        for (size_t k : ks) set(q, k, value);
    }
    for (int q = 1; q <= kQuads; ++q)
      if (Double(list, zynbFmt("QUAD%d.%s", q, what), value)) {
        set(q, 1, value);
        set(q, 2, value);
      }
  }

  maxLoop_ = maxLoop;
  quadrant_ = quadrant;
  point_ = point;
  // Quadrant 0 has no calibration of its own, so the gains are taken from quadrant 1.
  const zyndcs_aocal_t& cal = camera_->Cal(quadrant_ == 0 ? 1 : quadrant_);
  gain2_ = GainOf(cal.eqOffset, gain2_);
  // The second gain's decibels are the offset times the slope: an offset of 20 and a slope of 1.5
  // give 30 dB, a gain of 32, next to 10 for the first.
  gain3_ = GainOf(cal.eqOffset * cal.eqSlope, gain3_);
  return Success();
}

// Reports the settings under the plain key names that Configure reads. Slopes and precisions
// appear per quadrant and point only, whichever form set them.
void zyndcsAOCAL::CfgStatus(zynbPARAM_LIST* list) {
  if (list == nullptr) return;
  list->Add("COMMENT", comment_);
  list->Add("QUADRANT", quadrant_);
  list->Add("POINT", point_);
  list->Add("MAXLOOP", maxLoop_);
  list->Add("MINPIX", minPix_);
  AddDouble(list, "FPS", fps_, "Hz", "%.1f");
  AddDouble(list, "SKIPTIME", skipTime_, "s", "%.1f");
  list->Add("TARGET", target_);
  list->Add("LOG", logPath_);
  list->Add("FILTER", filter_ == kFilterMean ? "MEAN" : "MEDIAN");
  AddDouble(list, "THRMIN", thrMin_, "ADUs", "%.3f");
  AddDouble(list, "THRMAX", thrMax_, "ADUs", "%.3f");
  list->Add("PIXMASK", camera_ != nullptr ? camera_->PixMask() : std::string());
  for (int point : {2, 3}) {
    const size_t k = point == 2 ? 1 : 2;
    for (int q = 1; q <= kQuads; ++q) {
      // Without a camera the entries are still listed, with zeros, so the set of keys stays the
      // same.
      const zyndcs_aocal_t* cal = camera_ != nullptr ? &camera_->Cal(q) : nullptr;
      AddDouble(list, zynbFmt("QUAD%d.HVSTY%d", q, point), cal != nullptr ? cal->hvsty[k] : 0.0, "V/gain", "%.5f");
      AddDouble(list, zynbFmt("QUAD%d.HVPRC%d", q, point), cal != nullptr ? cal->hvprc[k] : 0.0, "%", "%.3f");
    }
  }
  for (int q = 1; q <= kQuads; ++q)
    for (int chan = 1; chan <= 2; ++chan)
      list->Add(zynbFmt("QUAD%d.CHAN%d", q, chan), (chanMask_[static_cast<size_t>(q - 1)] & chan) != 0 ? 'T' : 'F');
  AddDouble(list, "DV2", limit2_, "V", "%.3f");
  AddDouble(list, "DV3", limit3_, "V", "%.3f");
}

// ---- end of a sequence ----

void zyndcsAOCAL::Exit(int status) {
  const std::lock_guard<std::mutex> lock(work_);
  if (camera_ == nullptr) return;
  // Undoes what the sequence may have changed, using the value saved by the constructor.
  camera_->ExpAbort(savedExpAbort_);
  if (camera_->OvrIllum() != 0) FeedBack("over-illumination!\n");
  ReportEnd(status);
  FeedBack("setting gain back to x1\n");
  // A failure here is only reported, so the log is still closed and the sequence still ends.
  if (camera_->Gain(1) != camera_->Success()) FeedBack("%s\n", camera_->ErrMsg());
  FeedBack("terminating calibration sequence\n");
  if (logFile_ != nullptr) std::fclose(logFile_);
  // Cleared so that the destructor, or a second Exit, does not close the file again.
  logFile_ = nullptr;
}

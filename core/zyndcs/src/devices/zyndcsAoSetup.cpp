// The SETUP keywords of the AO camera head (DET.AO...).
//
// Order of the tests: the value is parsed first and the keyword's numbers
// are tested after it, except for INITFILE, RSTFILE, REDELAY and FEDELAY,
// which test their number first; QUAD.EQOFFSET and QUAD.EQSLOPE test the
// value's range before the quadrant. A failure stores nothing beyond what
// the called operation had already written to the hardware.
#include <algorithm>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsAoKeys.h"
#include "zynb/zynbStr.h"

namespace {

// Inclusive upper bound for SENSTIM, in seconds: 3600 is accepted, 3600.5 is refused.
constexpr double kMaxSettleSeconds = 3600.0;

// Status-only keys: accepted by SETUP without effect.
constexpr std::string_view kReadOnly[] = {"NAME", "DEVIDX", "BOARDID", "ROUTE",    "REGCTRL", "FCNT", "FRATE",
                                          "RHUM", "TEMP",   "PRESSURE", "OVRILLUM", "NX",      "NY",   "TC"};

}  // namespace

// Cuts the head's prefix off the key and runs the rest through a chain of comparisons. The branch
// that matches parses the value, checks it and returns, so a keyword is handled at most once.
// Switches, gain, timing and map keys act through the class's own operations, while most other
// keys only store a member for later use. `idx` holds the keyword's numbers, and `found` may be
// null.
int zyndcsAO::SetupKey(std::string_view key, const std::vector<int>& idx, std::string_view value, int* found) {
  // Set before any test, so a known keyword with a bad value still counts as found; the two
  // NotMine exits are handed the pointer as well.
  if (found != nullptr) *found = 1;
  std::string_view k;
  if (!zyndcsAoKeys::Suffix(key, k)) return zyndcsAoKeys::NotMine(*this, found);
  // Counted from 1 where it picks a file, shift, region, mask or quadrant. Each branch tests or
  // adjusts it itself, because the meaning of 0 differs: all quadrants for QUAD.HVCAL, an error
  // for INITFILE.
  const int n = zyndcsAoKeys::Num(idx, 0);

  auto bad = [&]() { return ErrMsg("invalid parameter value"); };
  auto done = [&](int rc) { return rc == Success() ? Success() : Fail_(__LINE__); };
  int flag = 0;
  int number = 0;
  double real = 0.0;
  // Parses into `flag` first, so a value that is not a boolean leaves the field as it was.
  auto boolean = [&](int& field) {
    if (!zyndcsTFValue(value, flag)) return bad();
    field = flag;
    return Success();
  };
  auto integerFmt = [&]() { return zynbCMD_SRV::KeyValFmt(value, &number) != 0; };
  // `out` changes only on success. Three spellings of "none" give an empty path; another mix such
  // as "nOne" is resolved as a file name.
  auto file = [&](std::string& out) {
    if (value == "none" || value == "None" || value == "NONE") {
      out.clear();
      return Success();
    }
    std::string path;
    if (CfgPath(path, value) != Success()) return Fail_(__LINE__);
    // Kept by its path: cut, the path would name another file.
    if (path.size() > kMaxFileName)
      return ErrMsg("file path is too long (%zu characters, at most %zu)", path.size(), kMaxFileName);
    out = std::move(path);
    return Success();
  };

  // Whole names are compared, so "TC" here does not swallow RCPTC below. The value is not even
  // parsed.
  for (std::string_view ro : kReadOnly)
    if (k == ro) return Success();

  // ---- files and plain settings ----
  if (k == "REV") {
    if (!integerFmt()) return bad();
    rev_ = number;
    return Success();
  }
  // With no connection the key succeeds without loading the file, and nothing is kept here to load
  // it later.
  if (k == "REGFILE") {
    if (Connected() == 0) return Success();
    return done(LoadNamed(zynbInstrFile::Named(std::string(value))));
  }
  if (k == "INITFILE" || k == "RSTFILE") {
    if (n < 1 || n > kFiles) return ErrMsg("index out of range [1, %d]", kFiles);
    std::string path;
    if (file(path) != Success()) return Failure();
    if (k == "INITFILE") InitFile(n - 1, path);
    else RstFile(n - 1, path);
    return Success();
  }
  if (k == "PIXMASK") {
    std::string path;
    if (const int rc = file(path); rc != Success()) return rc;
    PixMask(path);  // with the judgement made of it
    return Success();
  }
  if (k == "AUTOSTRT") return boolean(autoStart_);
  if (k == "EXPABORT") return boolean(expAbort_);
  if (k == "SENSENA") return boolean(sensEna_);
  if (k == "SENSFILL") return boolean(sensFill_);
  if (k == "RSTSTART") return boolean(rstStart_);
  // While `vidar_` is 0, WrAdc_ returns success without writing. Map values set before this key is
  // turned on are therefore stored but reach the ADCs only when written again, as AlInitRMP_ does
  // for the whole map.
  if (k == "VIDAR") return boolean(vidar_);
  if (k == "AFE") return boolean(afe_.enable);

  // ---- sensors ----
  if (k == "RHUMCHK") return boolean(rhum_.check);
  if (k == "TEMPCHK") return boolean(temp_.check);
  if (k == "PCHK") return boolean(pressure_.check);
  struct Limit {
    std::string_view key;
    double& field;
  };
  // Holds references to this object's members, so the table is built on each call and cannot be
  // static like the setter tables below.
  const Limit limits[] = {{"RHUMMIN", rhum_.lowLimit},     {"RHUMMAX", rhum_.highLimit},
                          {"TEMPMIN", temp_.lowLimit},     {"TEMPMAX", temp_.highLimit},
                          {"PMIN", pressure_.lowLimit},    {"PMAX", pressure_.highLimit}};
  for (const Limit& limit : limits) {
    if (k != limit.key) continue;
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    limit.field = zyndcsAoKeys::RoundTo(real, 100.0);
    return Success();
  }
  if (k == "SENSTIM") {
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    // The settle time is slept in one piece when the system goes online.
    if (real < 0.0 || real > kMaxSettleSeconds) return ErrMsg("out of range");
    sensTim_ = zyndcsAoKeys::RoundTo(real, 10.0);
    return Success();
  }

  // ---- switches and gain ----
  if (k == "MASTER" || k == "DATALINK" || k == "SERLINK") {
    if (!zyndcsTFValue(value, flag)) return bad();
    return done(k == "MASTER" ? Master(flag) : k == "DATALINK" ? DataLink(flag) : SerialLink(flag));
  }
  if (k == "GAIN") {
    if (zynbCMD_SRV::KeyVal(value, &number) == 0) return bad();
    return done(Gain(number));
  }
  if (k == "MAXGAIN") {
    if (!integerFmt()) return bad();
    if (number < 1 || number > kMaxGain) return ErrMsg("gain limit out of range [%d,%d]", 1, kMaxGain);
    // Only the limit changes; a gain already in force is not applied again here.
    maxGain_ = number;
    return Success();
  }

  // ---- timing ----
  if (k == "SHPWIDTH") {
    if (!integerFmt()) return bad();
    return done(ShaperWidth(number));
  }
  if (k == "DELAY") {
    if (!integerFmt()) return bad();
    if (Delay(n, number) != Success()) return Fail_(__LINE__);
    // Delays up to number 24 are followed by a recalibration, 25 and above are not. If the
    // recalibration fails, the Delay call before it is not undone here.
    return n <= 24 ? done(CalibDelays_()) : Success();
  }
  // These numbers are only stored, and GetClk prints them after the waveform. Moving a clock edge
  // is the work of Shift.
  if (k == "REDELAY" || k == "FEDELAY") {
    if (n < 1 || n > kShifts) return ErrMsg("index out of range [1, 8]");
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    (k == "REDELAY" ? reDelay_ : feDelay_)[static_cast<size_t>(n - 1)] = zyndcsAoKeys::RoundTo(real, 10.0);
    return Success();
  }
  if (k == "IPHLVL" || k == "SPHLVL") {
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    real = zyndcsAoKeys::RoundTo(real, 1000.0);
    return done(k == "IPHLVL" ? VoltageIPhase(n, real) : VoltageSPhase(n, real));
  }

  // ---- readout map ----
  using Setter = int (zyndcsAO::*)(int, int);
  struct MapKey {
    std::string_view key;
    Setter setter;
  };
  static constexpr MapKey kMap[] = {{"RCPENDY", &zyndcsAO::RcpEndY_},      {"RCPSTRX", &zyndcsAO::RcpStartX_},
                                    {"RCPENDX", &zyndcsAO::RcpEndX_},      {"RCPTC", &zyndcsAO::RcpTC_},
                                    {"RCPPOL", &zyndcsAO::RcpPol_},        {"MASKSTRY", &zyndcsAO::MaskStartY_},
                                    {"MASKENDY", &zyndcsAO::MaskEndY_},    {"MASKPOL", &zyndcsAO::MaskPol_}};
  for (const MapKey& map : kMap) {
    if (k != map.key) continue;
    if (!integerFmt()) return bad();
    // The setters count from 0 and clamp instead of refusing: RCPTC number 9 with value 40 arrives
    // as index 8 and is stored as 31 in the last region, index 6. For a wide value, RCPSTRX number
    // 2 with 5000 writes 904 to register 106 and puts the remaining 1 at bit 8 of register 120.
    return done((this->*map.setter)(n - 1, number));
  }
  using PatSetter = int (zyndcsAO::*)(int);
  struct PatKey {
    std::string_view key;
    PatSetter setter;
  };
  static constexpr PatKey kPat[] = {
      {"PATSTRX", &zyndcsAO::PatStartX_}, {"PATENDX", &zyndcsAO::PatEndX_}, {"PATPOL", &zyndcsAO::PatPol_}};
  for (const PatKey& pat : kPat) {
    if (k != pat.key) continue;
    if (!integerFmt()) return bad();
    // There is one pattern, so the keyword's number is ignored. PATPOL keeps only bit 0 of the
    // value: 3 is stored as 1, 2 as 0.
    return done((this->*pat.setter)(number));
  }

  // ---- quadrants ----
  if (k == "QUAD.HVDCNUM") {
    if (!integerFmt()) return bad();
    if (number < 1 || number > 64) return ErrMsg("bias index of range [1, 64]");
    if (n < 1 || n > kQuads) return ErrMsg("quadrant index out of range [1, 4]");
    // Given as 1 to 64, stored as 0 to 63.
    hvChan_[static_cast<size_t>(n - 1)] = number - 1;
    return Success();
  }
  if (k == "QUAD.HVCAL" || k == "QUAD.HVSTY" || k == "QUAD.HVPRC") {
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    if (n < 0 || n > kQuads) return ErrMsg("invalid quadrant");
    const int p = zyndcsAoKeys::Num(idx, 1);
    if (p < 1 || p > 3) return ErrMsg("invalid calibarion point index");
    // Number 0 runs through all quadrants, number 3 only through the third. Every test comes
    // before the loop, so a refused key leaves no quadrant changed.
    for (int q = n == 0 ? 1 : n; q <= (n == 0 ? kQuads : n); ++q) {
      zyndcs_aocal_t& c = cal_[static_cast<size_t>(q - 1)];
      auto& points = k == "QUAD.HVCAL" ? c.hvcal : k == "QUAD.HVSTY" ? c.hvsty : c.hvprc;
      points[static_cast<size_t>(p - 1)] = real;
    }
    return Success();
  }
  if (k == "QUAD.EQOFFSET" || k == "QUAD.EQSLOPE") {
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    if (real <= 0.0) return ErrMsg("out of range");
    if (n > kQuads) return ErrMsg("invalid quadrant");
    // Here a negative number also means all quadrants, whereas the HV keys above refuse it.
    for (int q = n < 1 ? 1 : n; q <= (n < 1 ? kQuads : n); ++q) {
      zyndcs_aocal_t& c = cal_[static_cast<size_t>(q - 1)];
      (k == "QUAD.EQOFFSET" ? c.eqOffset : c.eqSlope) = real;
    }
    return Success();
  }

  // ---- front-end boards ----
  if (k == "AFEGAIN") {
    if (!zyndcsAoKeys::Real(value, real)) return bad();
    return done(AmpGain(std::max(n, 0), zyndcsAoKeys::RoundTo(real, 10000.0)));
  }
  if (k == "AFECLAMP" || k == "AFEIN") {
    if (zynbCMD_SRV::KeyVal(value, &number) == 0) return bad();
    return done(k == "AFECLAMP" ? Clamp(std::max(n, 0), number) : Input(std::max(n, 0), number));
  }
  if (k == "AFECLMPL" || k == "AFECLMPR") {
    if (!zyndcsTFValue(value, flag)) return bad();
    return done(ClampOn(k == "AFECLMPL" ? 1 : 2, flag));
  }
  if (k == "AFEDELAY") {
    if (zynbCMD_SRV::KeyVal(value, &number) == 0) return bad();
    // Negative values become 0 before the mask, otherwise -1 would turn into 15. Larger ones wrap
    // to their low four bits: 15 stays 15, 18 becomes 2.
    afe_.delay = std::max(number, 0) & 15;
    return Success();
  }
  // Reached when the prefix matched but no keyword did; the answer is the same as for a key with a
  // foreign prefix.
  return zyndcsAoKeys::NotMine(*this, found);
}

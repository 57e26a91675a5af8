// The DET.ZYNII keywords of one basic module: setup through the analog
// setters (which decide per variant and connection what happens), status
// from the stored fields, except TEL and PATEL which ask the module.
//
// Values are checked before anything is stored: booleans are exactly "T"
// or "F", numbers must parse and be finite and fit the 32-bit float the
// module takes (a filter bandwidth must not be negative), and file names
// must resolve.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "zyn/core/zyndcsZYN2.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kZyn2KeysUnit = "core/zyndcs/src/zyndcsZYN2";
constexpr std::string_view kZyn2Family = "DET.ZYNII";

// The keyword name after "DET.ZYNII" ("" for DET.ZYNII itself, ".PA",
// ...); false for a keyword of another family.
bool Suffix(std::string_view key, std::string_view* rest) {
  // A key shorter than the family name is compared whole and fails, since substr from position 0
  // does not throw.
  if (key.substr(0, kZyn2Family.size()) != kZyn2Family) return false;
  *rest = key.substr(kZyn2Family.size());
  // The dot is required so that a longer family name is not taken for this one: DET.ZYNIIX.PA
  // leaves "X.PA" and is refused.
  return rest->empty() || rest->front() == '.';
}

}  // namespace

// Strips the family name and goes through the keywords one group at a time. With `found` given, an
// unknown keyword returns success with `*found` at 0; without it, the same keyword is an error.
int zyndcsZYN2::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  if (found != nullptr) *found = 1;
  // Indexes count from 1. A missing index becomes 0, which every range check below refuses.
  const int n = idx != nullptr ? idx[0] : 0;
  const auto inRange = [this, n](int last) {
    return n >= 1 && n <= last ? Success() : Fail_(zynbFmt("index out of range [1, %d]", last), __LINE__);
  };
  const auto badValue = [this] { return Fail_("invalid parameter value", __LINE__); };
  // A number the module can take as a 32-bit float.
  const auto number = [&value](double* v) {
    // KeyVal returns non-zero on success. 1e39 is a finite double but exceeds FLT_MAX, so it is
    // refused here instead of overflowing in the 32-bit float.
    return zynbCMD_SRV::KeyVal(value, v) != 0 && std::isfinite(*v) && std::fabs(*v) <= FLT_MAX;
  };
  const auto setter = [this](int result) { return result == Success() ? Success() : BailOut(kZyn2KeysUnit, __LINE__); };

  std::string_view k;
  // The bare family name can only be queried, so setup treats it as unknown while StatusKey
  // answers it.
  if (!Suffix(key, &k) || k.empty()) {
    if (found != nullptr) {
      *found = 0;
      return Success();
    }
    return Fail_("invalid keyword", __LINE__);
  }

  if (k == ".REGFILE") {
    std::string path;
    // The name is resolved even offline, so a bad one is refused at once. The load needs a
    // connection, and the name is not stored here for a later one.
    if (CfgPath(path, value) != Success()) return BailOut(kZyn2KeysUnit, __LINE__);
    if (Connected() == 0) return Success();
    return LoadNamed(zynbInstrFile::Named(path)) == Success() ? Success() : BailOut(kZyn2KeysUnit, __LINE__);
  }
  if (k == ".FITS") {
    const int flag = zyndcsTFValue(value);
    if (flag < 0) return badValue();
    Fits(flag);
    return Success();
  }
  if (k == ".INITFILE" || k == ".RSTFILE") {
    if (inRange(kFiles) != Success()) return Failure();
    std::string path;
    // A value meaning no file skips the resolution and hands on an empty path.
    if (!zyndcsIsNone(value) && CfgPath(path, value) != Success()) return BailOut(kZyn2KeysUnit, __LINE__);
    return k == ".INITFILE" ? InitFile(n - 1, path) : RstFile(n - 1, path);
  }
  if (k == ".AUTOENA") {
    const int flag = zyndcsTFValue(value);
    if (flag < 0) return badValue();
    autoEnable_ = flag;
    return Success();
  }
  if (k == ".PA" || k == ".PAPOS" || k == ".PANEG") {
    double v = 0.0;
    if (!number(&v)) return badValue();
    if (k == ".PA") return setter(SetPA(v));
    // The dual supply is set as a pair, so the stored other side goes along. With paNeg_ at 0, a
    // .PAPOS of 5 switches the supply on and a .PAPOS of 0 switches it off.
    return setter(k == ".PAPOS" ? SetPA(v, paNeg_) : SetPA(paPos_, v));
  }
  if (k == ".AQOFFSET" || k == ".AQGAIN" || k == ".AQFILTER") {
    if (inRange(2) != Success()) return Failure();
    double v = 0.0;
    if (!number(&v) || (k == ".AQFILTER" && v < 0.0)) return badValue();
    // Works on a copy of the stored pair and changes one element; the member itself is left to the
    // setter. With gains {1, 2} stored, index 2 and value 4 send {1, 4}.
    std::array<double, 2> pair = k == ".AQOFFSET" ? aqOffset_ : k == ".AQGAIN" ? aqGain_ : aqFilter_;
    pair[static_cast<size_t>(n - 1)] = v;
    if (k == ".AQOFFSET") return setter(SetAqOffset(pair[0], pair[1]));
    return setter(k == ".AQGAIN" ? SetAqGain(pair[0], pair[1]) : SetAqFilter(pair[0], pair[1]));
  }
  if (k == ".AQSHORT" || k == ".AQCANCEL" || k == ".AQBYPASS") {
    if (inRange(2) != Success()) return Failure();
    const int flag = zyndcsTFValue(value);
    // A negative result stands for text that is neither of the two booleans.
    if (flag < 0) return badValue();
    std::array<int, 2> pair = k == ".AQSHORT" ? aqShort_ : k == ".AQCANCEL" ? aqCancel_ : aqBypass_;
    pair[static_cast<size_t>(n - 1)] = flag;
    if (k == ".AQSHORT") return setter(SetAqShort(pair[0], pair[1]));
    return setter(k == ".AQCANCEL" ? SetAqCancel(pair[0], pair[1]) : SetAqBypass(pair[0], pair[1]));
  }
  if (k == ".AQCROSS") {
    const int flag = zyndcsTFValue(value);
    if (flag < 0) return badValue();
    return setter(SetAqCross(flag));
  }
  if (k == ".MON.ENA" || k == ".MON.INVERT" || k == ".MON.SIGNAL") {
    if (inRange(kPorts) != Success()) return Failure();
    const size_t port = static_cast<size_t>(n - 1);
    // A copy again, so a setting that SetMon refuses leaves the port as it was. While connected,
    // SetMon refuses a negative signal; a port that still has one needs .MON.SIGNAL before
    // .MON.ENA or .MON.INVERT can succeed.
    zyndcs_fpm_t setting = mon_[port];
    if (k == ".MON.SIGNAL") {
      int signal = 0;
      if (zynbCMD_SRV::KeyValFmt(value, &signal) == 0) return badValue();
      setting.signal = signal;
      if (SetMon(n - 1, setting) != Success()) return BailOut(kZyn2KeysUnit, __LINE__);
      // The port keeps its new setting even when the name cannot be read.
      zyndcs_fpm_t read;
      // The signal's name comes from the module, hence the read back after the write. Offline
      // GetMon succeeds without touching `read`, so the port gets the name of a freshly
      // constructed setting.
      if (GetMon(n - 1, &read) != Success()) return BailOut(kZyn2KeysUnit, __LINE__);
      mon_[port].name = zynbStrCut(read.name, zyndcs_fpm_t::kMaxName);
      return Success();
    }
    const int flag = zyndcsTFValue(value);
    if (flag < 0) return badValue();
    (k == ".MON.ENA" ? setting.enable : setting.invert) = flag;
    return setter(SetMon(n - 1, setting));
  }
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  return Fail_("invalid keyword", __LINE__);
}

// Most answers come from stored fields and so are available offline too. `found` and the index
// follow the same rules as in SetupKey.
int zyndcsZYN2::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  const int n = idx != nullptr ? idx[0] : 0;
  const auto inRange = [this, n](int last) {
    return n >= 1 && n <= last ? Success() : Fail_(zynbFmt("index out of range [1, %d]", last), __LINE__);
  };
  // Falls back to 0 when there is no index, which avoids wrapping below zero. It has no upper
  // limit, so each branch must pass inRange before using it.
  const size_t i = n >= 1 ? static_cast<size_t>(n - 1) : 0;

  std::string_view k;
  if (!Suffix(key, &k)) {
    if (found != nullptr) {
      *found = 0;
      return Success();
    }
    return Fail_("invalid keyword", __LINE__);
  }

  if (k == ".NAME") {
    out = zyndcsQuoted(Name());
  } else if (k == ".DEVIDX") {
    // Instances are reported from 1, which leaves 0 to mean that there is no device.
    out = zynbFmt("%d", Dev() != nullptr ? Dev()->Instance() + 1 : 0);
  } else if (k == ".BOARDID") {
    out = zynbFmt("%d", Board());
  } else if (k == ".ROUTE") {
    std::string hops;
    // Joins the hops with commas and no spaces, such as "1,2,3"; a route without hops gives an
    // empty quoted string.
    for (int h = 0; h < Route().Hops(); ++h) {
      if (h > 0) hops += ',';
      hops += std::to_string(Route().hop[static_cast<size_t>(h)]);
    }
    out = zyndcsQuoted(hops);
  } else if (k == ".FITS") {
    out = zyndcsTF(Fits());
  } else if (k == ".INITFILE" || k == ".RSTFILE") {
    if (inRange(kFiles) != Success()) return Failure();
    out = zyndcsQuoted((k == ".INITFILE" ? initFile_ : rstFile_)[i].path);
  } else if (k == ".REGFILE") {
    // Setup loads a register file without storing its name, so there is none to report.
    out = zyndcsQuoted("");
  } else if (k.empty() || k == ".STATUS") {
    // The bare family name and .STATUS give the same answer.
    out = zyndcsQuoted(outputState_);
  } else if (k == ".AUTOENA") {
    out = zyndcsTF(autoEnable_);
  } else if (k == ".PA" || k == ".PAPOS" || k == ".PANEG") {
    // These are the voltages last set; .PATEL gives the one read back.
    out = zynbFmt("%.6f", k == ".PA" ? pa_ : k == ".PAPOS" ? paPos_ : paNeg_);
  } else if (k == ".PATEL") {
    double volts = 0.0;
    if (GetPA(&volts) != Success()) return BailOut(kZyn2KeysUnit, __LINE__);
    out = zynbFmt("%.6f", volts);
  } else if (k == ".TEL") {
    if (inRange(kTel) != Success()) return Failure();
    // Tel_ refreshes the entry that is printed next. On a simulated module it refreshes the whole
    // snapshot.
    if (Tel_(n - 1) != Success()) return BailOut(kZyn2KeysUnit, __LINE__);
    out = zynbFmt("%.6f", tel_[i].value);
  } else if (k == ".AQOFFSET" || k == ".AQGAIN" || k == ".AQFILTER") {
    if (inRange(2) != Success()) return Failure();
    // Bandwidths are printed with an exponent, so 1 MHz reads 1.000E+06; offsets and gains have
    // six fixed decimals.
    if (k == ".AQFILTER")
      out = zynbFmt("%.3E", aqFilter_[i]);
    else
      out = zynbFmt("%.6f", (k == ".AQOFFSET" ? aqOffset_ : aqGain_)[i]);
  } else if (k == ".AQSHORT" || k == ".AQCANCEL" || k == ".AQBYPASS") {
    if (inRange(2) != Success()) return Failure();
    out = zyndcsTF((k == ".AQSHORT" ? aqShort_ : k == ".AQCANCEL" ? aqCancel_ : aqBypass_)[i]);
  } else if (k == ".AQCROSS") {
    out = zyndcsTF(aqCross_);
  } else if (k == ".MON.ENA" || k == ".MON.INVERT" || k == ".MON.SIGNAL" || k == ".MON.NAME") {
    if (inRange(kPorts) != Success()) return Failure();
    const zyndcs_fpm_t& port = mon_[i];
    // The test is for greater than zero, so an unset -1 reads as F.
    if (k == ".MON.ENA") out = zyndcsTF(port.enable > 0 ? 1 : 0);
    else if (k == ".MON.INVERT") out = zyndcsTF(port.invert > 0 ? 1 : 0);
    else if (k == ".MON.SIGNAL") out = zynbFmt("%d", port.signal);
    else out = zyndcsQuoted(port.name);
  } else if (found != nullptr) {
    *found = 0;
  } else {
    return Fail_("invalid keyword", __LINE__);
  }
  return Success();
}

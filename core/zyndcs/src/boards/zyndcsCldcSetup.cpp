// The DET.CLDC setup keywords: those of the voltage-table model (the entry
// keywords that set one field of a clock level or DC entry, or of all of
// them, and the module-wide settings), which every clock/bias board
// inherits, and those of the standard board (monitors, offsets,
// differential outputs, high-voltage conversion), which it handles before
// handing every other keyword to the model's.
//
// Rules shared by all keywords: a value that does not parse fails with
// "invalid parameter value"; a failing keyword changes nothing of its own
// (a voltage operation that fails leaves what that operation leaves).
#include <cmath>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kCldcSetupUnit = "core/zyndcs/src/zyndcsCldcSetup";

// Failure locations of the module keywords.
constexpr int kCldcSetupLineInitFile = 42;
constexpr int kCldcSetupLineProtectOn = 92;
constexpr int kCldcSetupLineProtectOff = 99;
constexpr int kCldcSetupLineProtectValue = 105;
constexpr int kCldcSetupLineMarginValue = 114;
constexpr int kCldcSetupLineMarginLimit = 121;
constexpr int kCldcSetupLineDacTimeValue = 131;
constexpr int kCldcSetupLineCvgValue = 143;
constexpr int kCldcSetupLineCvOffValue = 154;
constexpr int kCldcSetupLineCalMaxValue = 164;
constexpr int kCldcSetupLineCalMaxLimit = 171;
constexpr int kCldcSetupLineRawValue = 205;
constexpr int kCldcSetupLineEntryValue = 213;
constexpr int kCldcSetupLineKeyword = 578;

// Failure locations of the standard board's keywords.
constexpr int kCldcSetupLineMonValue = 596;
constexpr int kCldcSetupLineMon = 600;
constexpr int kCldcSetupLineClkOffValue = 616;
constexpr int kCldcSetupLineClkOff = 622;
constexpr int kCldcSetupLineDcOffValue = 638;
constexpr int kCldcSetupLineDcOff = 644;
constexpr int kCldcSetupLinePreampValue = 653;
constexpr int kCldcSetupLinePreamp = 657;
constexpr int kCldcSetupLineDiodeValue = 666;
constexpr int kCldcSetupLineDiode = 671;
constexpr int kCldcSetupLineBoardModel = 726;

int FailSetup(zyndcsCLDC0& m, std::string_view text, int line) {
  m.SetErr(text);
  return m.BailOut(kCldcSetupUnit, line);
}

// ---- value forms ----

// N(scale * v) / scale: the value in steps of 1/scale (1 mV for 1000, 0.1 s
// for 10), rounded half away from zero. False when the scaled value is not
// finite. Values too large for the integer rounding are whole steps already.
bool RoundTo(double v, double scale, double& out) {
  const double scaled = v * scale;
  if (!std::isfinite(scaled)) return false;
  constexpr double kExact = 4503599627370496.0;  // 2^52: every double above is an integer
  out = (std::fabs(scaled) < kExact ? static_cast<double>(zynbRound(scaled)) : scaled) / scale;
  return true;
}

// A time in seconds that a board later waits in microseconds (DACTIME,
// DACDELAY). Beyond 2^63 microseconds the wait cannot be counted, so such a
// value is refused as an overflow rather than stored to wrap at its use.
bool FitsMicroseconds(double seconds) {
  constexpr double kMaxSeconds = 9.2e12;  // 9.2e18 microseconds, just below 2^63
  return std::fabs(seconds) < kMaxSeconds;
}

// A decimal number rounded to 1 mV.
bool ParseMilliVolts(std::string_view value, double& out) {
  double v = 0.0;
  return zynbCMD_SRV::KeyVal(value, &v) != 0 && RoundTo(v, 1000.0, out);
}

// "T" or "F" exactly.
bool ParseFlag(std::string_view value, int& out) {
  if (value != "T" && value != "F") return false;
  out = value == "T" ? 1 : 0;
  return true;
}

// A file name as the configuration search path finds it (zynbOBJ::CfgPath:
// the server's search, installed for every object), so that the file read
// at power-up is the one the search found wherever the process runs; the
// resolved path is refused beyond a file-name field, where a cut path
// would name another file.
int ResolveFile(zyndcsCLDC0& m, std::string_view name, std::string& path, std::string& error) {
  std::string resolved;
  if (m.CfgPath(resolved, name) != m.Success()) {
    error = m.ErrText();
    return -1;
  }
  if (resolved.size() > zyndcsCLDC0::kMaxFileName) {
    error = zynbFmt("filename is too long (%zu characters, at most %zu)", resolved.size(), zyndcsCLDC0::kMaxFileName);
    return -1;
  }
  path = std::move(resolved);
  return 0;
}

// ---- module keywords ----

// The T/F settings that are stored only.
struct FlagKey {
  std::string_view key;
  int line;  // failure location of a bad value
  void (*set)(zyndcsCLDC0&, int);
};

const FlagKey kFlagKeys[] = {
    {"DET.CLDC.FITS", 53, [](zyndcsCLDC0& m, int on) { m.Fits(on); }},
    {"DET.CLDC.AUTOCTRL", 63, [](zyndcsCLDC0& m, int on) { m.AutoCtrl(on); }},
    {"DET.CLDC.AUTOENA", 73, [](zyndcsCLDC0& m, int on) { m.AutoEna(on); }},
    {"DET.CLDC.AUTOCAL", 83, [](zyndcsCLDC0& m, int on) { m.AutoCal(on); }},
};

enum class ModuleKey { kNone, kInitFile, kProtect, kMargin, kDacTime, kCvg, kCvOff, kCalMax };

ModuleKey FindModuleKey(std::string_view key) {
  if (key == "DET.CLDC.INITFILE") return ModuleKey::kInitFile;
  if (key == "DET.CLDC.PROTECT") return ModuleKey::kProtect;
  if (key == "DET.CLDC.MARGIN") return ModuleKey::kMargin;
  if (key == "DET.CLDC.DACTIME") return ModuleKey::kDacTime;
  if (key == "DET.CLDC.CVG") return ModuleKey::kCvg;
  if (key == "DET.CLDC.CVOFF") return ModuleKey::kCvOff;
  if (key == "DET.CLDC.CALMAX") return ModuleKey::kCalMax;
  return ModuleKey::kNone;
}

int SetupModuleKey(zyndcsCLDC0& m, ModuleKey which, int index, std::string_view value) {
  switch (which) {
    case ModuleKey::kInitFile: {
      if (zyndcsIsNone(value)) {
        m.InitFile("");
        return m.Success();
      }
      std::string path;
      std::string error;
      if (ResolveFile(m, value, path, error) != 0) return FailSetup(m, error, kCldcSetupLineInitFile);
      m.InitFile(path);
      return m.Success();
    }
    case ModuleKey::kProtect: {
      int on = 0;
      if (!ParseFlag(value, on)) return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineProtectValue);
      // The board writes its control register; its message is kept.
      if (m.Protection(on) != m.Success())
        return m.BailOut(kCldcSetupUnit, on ? kCldcSetupLineProtectOn : kCldcSetupLineProtectOff);
      return m.Success();
    }
    case ModuleKey::kMargin: {
      // The tolerance has no sign; the limit applies to the rounded value.
      double v = 0.0;
      if (!ParseMilliVolts(value, v)) return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineMarginValue);
      v = std::fabs(v);
      if (v > zyndcsCLDC0::kMarginLimit)
        return FailSetup(m, "voltage margin exceeds hard limit", kCldcSetupLineMarginLimit);
      m.Margin(v);
      return m.Success();
    }
    case ModuleKey::kDacTime: {
      double v = 0.0;
      if (zynbCMD_SRV::KeyVal(value, &v) == 0 || !RoundTo(v, 10.0, v) || !FitsMicroseconds(v))
        return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineDacTimeValue);
      m.DacTime(v < 0.0 ? 0.0 : v);
      return m.Success();
    }
    case ModuleKey::kCvg: {
      double v = 0.0;
      if (zynbCMD_SRV::KeyVal(value, &v) == 0) return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineCvgValue);
      // Only two DAC gains exist; other indexes are accepted and ignored.
      if (index == 1) m.Cvg1(v);
      else if (index == 2) m.Cvg2(v);
      return m.Success();
    }
    case ModuleKey::kCvOff: {
      double v = 0.0;
      if (zynbCMD_SRV::KeyVal(value, &v) == 0) return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineCvOffValue);
      m.CvOff(v);
      return m.Success();
    }
    case ModuleKey::kCalMax: {
      double v = 0.0;
      if (!ParseMilliVolts(value, v)) return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineCalMaxValue);
      v = std::fabs(v);
      if (v > zyndcsCLDC0::kCalMaxLimit)
        return FailSetup(m, "calibration range exceeds hard limit", kCldcSetupLineCalMaxLimit);
      m.CalMax(v);
      return m.Success();
    }
    case ModuleKey::kNone:
      break;
  }
  return m.Success();
}

// ---- entry keywords ----

// Which entries a keyword reaches.
enum class SetupTarget {
  kClkLo,  // level 0 of a clock
  kClkHi,  // level 1 of a clock
  kClk,    // both levels of a clock
  kDC,     // a DC entry
  kAll,    // every DC entry and both levels of every clock
};

// Which field it sets.
enum class SetupField {
  kValue,    // voltage, through the board's voltage operation
  kRaw,      // DAC code, through the board's register operation
  kErr,      // error compensation, through the board's operation
  kMargin,   // check tolerance, stored
  kGain,     // output gain, stored
  kTelGain,  // telemetry gain, stored
};

struct SetupKeyRow {
  std::string_view key;
  SetupTarget target;
  SetupField field;
  int lineIndex;  // location of an index error
  int lineOther;  // location of a failed operation, or of a zero gain
};

const SetupKeyRow kSetupKeyRows[] = {
    {"DET.CLDC.CLKHI", SetupTarget::kClkHi, SetupField::kValue, 234, 238},
    {"DET.CLDC.CLKLO", SetupTarget::kClkLo, SetupField::kValue, 246, 250},
    {"DET.CLDC.DC", SetupTarget::kDC, SetupField::kValue, 258, 262},
    {"DET.CLDC.CLKHIX", SetupTarget::kClkHi, SetupField::kRaw, 271, 275},
    {"DET.CLDC.CLKLOX", SetupTarget::kClkLo, SetupField::kRaw, 284, 288},
    {"DET.CLDC.DCX", SetupTarget::kDC, SetupField::kRaw, 297, 301},
    {"DET.CLDC.CLKHIERR", SetupTarget::kClkHi, SetupField::kErr, 309, 313},
    {"DET.CLDC.CLKLOERR", SetupTarget::kClkLo, SetupField::kErr, 321, 325},
    {"DET.CLDC.DCERR", SetupTarget::kDC, SetupField::kErr, 333, 337},
    {"DET.CLDC.DC.MARGIN", SetupTarget::kDC, SetupField::kMargin, 352, 0},
    {"DET.CLDC.CLKHI.MARGIN", SetupTarget::kClkHi, SetupField::kMargin, 369, 0},
    {"DET.CLDC.CLKLO.MARGIN", SetupTarget::kClkLo, SetupField::kMargin, 386, 0},
    {"DET.CLDC.DCGN", SetupTarget::kDC, SetupField::kGain, 408, 396},
    {"DET.CLDC.TELGN", SetupTarget::kAll, SetupField::kTelGain, 0, 419},
    {"DET.CLDC.TELDCGN", SetupTarget::kDC, SetupField::kTelGain, 445, 433},
    {"DET.CLDC.CLKGN", SetupTarget::kClk, SetupField::kGain, 472, 455},
    {"DET.CLDC.TELCLKGN", SetupTarget::kClk, SetupField::kTelGain, 502, 485},
    {"DET.CLDC.CLKHIGN", SetupTarget::kClkHi, SetupField::kGain, 527, 515},
    {"DET.CLDC.CLKLOGN", SetupTarget::kClkLo, SetupField::kGain, 549, 537},
};

const SetupKeyRow* FindSetupKey(std::string_view key) {
  for (const SetupKeyRow& e : kSetupKeyRows) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

bool IsClock(SetupTarget t) { return t == SetupTarget::kClkLo || t == SetupTarget::kClkHi || t == SetupTarget::kClk; }

// The stored field of one voltage record that a keyword sets.
void Store(zyndcs_dc_t& rec, SetupField field, double v) {
  switch (field) {
    case SetupField::kMargin: rec.margin = v; break;
    case SetupField::kGain: rec.gain = v; break;
    case SetupField::kTelGain: rec.telGain = v; break;
    default: break;  // the other fields go through the board's operations
  }
}

// Stores `v` into the levels of clock c that the target names.
void StoreClock(zyndcs_clk_t& clk, SetupTarget t, SetupField field, double v) {
  if (t != SetupTarget::kClkHi) Store(clk.level[0], field, v);
  if (t != SetupTarget::kClkLo) Store(clk.level[1], field, v);
}

// Stores `v` into entry `index` (from 1), or into every entry below the
// count for index 0.
void StoreEntries(zyndcsCLDC0& m, SetupTarget t, SetupField field, int index, double v) {
  if (t == SetupTarget::kAll) {
    StoreEntries(m, SetupTarget::kDC, field, 0, v);
    StoreEntries(m, SetupTarget::kClk, field, 0, v);
    return;
  }
  const int count = IsClock(t) ? m.NumClk() : m.NumDC();
  const int first = index == 0 ? 0 : index - 1;
  const int last = index == 0 ? count : index;
  for (int i = first; i < last; ++i) {
    if (IsClock(t)) StoreClock((*m.Clk())[i], t, field, v);
    else Store((*m.DC())[i], field, v);
  }
}

int SetupEntryKey(zyndcsCLDC0& m, const SetupKeyRow& e, int index, std::string_view value) {
  // Value first: a raw code is hexadecimal, everything else a decimal number.
  int code = 0;
  double v = 0.0;
  if (e.field == SetupField::kRaw) {
    if (zynbCMD_SRV::KeyValHex(value, &code) == 0) return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineRawValue);
  } else if (zynbCMD_SRV::KeyVal(value, &v) == 0) {
    return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineEntryValue);
  }
  const bool isGain = e.field == SetupField::kGain || e.field == SetupField::kTelGain;
  if (isGain) {
    // A zero gain would divide by zero in the conversion and the check.
    if (v == 0.0) return FailSetup(m, "invalid gain value (zero)", e.lineOther);
  } else if (e.field != SetupField::kRaw && !RoundTo(v, 1000.0, v)) {
    return FailSetup(m, kZyndcsInvalidValue, kCldcSetupLineEntryValue);
  }

  // Index: the stored fields take 0 for all entries; one keyword has none.
  if (e.target != SetupTarget::kAll) {
    const bool clock = IsClock(e.target);
    const int count = clock ? m.NumClk() : m.NumDC();
    const int lowest = (e.field == SetupField::kMargin || isGain) ? 0 : 1;
    if (index < lowest || index > count) {
      return FailSetup(m,
                  zynbFmt(clock ? "clock voltage index out of range [1, %d]" : "dc voltage index out of range [1, %d]",
                          count),
                  e.lineIndex);
    }
  }

  const int i = index - 1;
  const int level = e.target == SetupTarget::kClkHi ? 1 : 0;
  int rc = m.Success();
  switch (e.field) {
    case SetupField::kValue:
      rc = e.target == SetupTarget::kDC ? m.VoltageDC(i, v, 1) : m.VoltageClk(i, level, v, 1);
      break;
    case SetupField::kRaw:
      rc = e.target == SetupTarget::kDC ? m.VoltageRegDC(i, code, 1) : m.VoltageRegClk(i, level, code, 1);
      break;
    case SetupField::kErr:
      rc = e.target == SetupTarget::kDC ? m.VoltageErrDC(i, v) : m.VoltageErrClk(i, level, v);
      break;
    case SetupField::kMargin:
    case SetupField::kGain:
    case SetupField::kTelGain:
      StoreEntries(m, e.target, e.field, index, v);
      break;
  }
  // The operation's own message stays.
  if (rc != m.Success()) return m.BailOut(kCldcSetupUnit, e.lineOther);
  return m.Success();
}

}  // namespace

int zyndcsCLDC0::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  if (found != nullptr) *found = 1;
  const int index = idx != nullptr ? idx[0] : 0;

  for (const FlagKey& f : kFlagKeys) {
    if (f.key != key) continue;
    int on = 0;
    if (!ParseFlag(value, on)) return FailSetup(*this, kZyndcsInvalidValue, f.line);
    f.set(*this, on);
    return Success();
  }
  if (const ModuleKey which = FindModuleKey(key); which != ModuleKey::kNone)
    return SetupModuleKey(*this, which, index, value);
  if (const SetupKeyRow* e = FindSetupKey(key)) return SetupEntryKey(*this, *e, index, value);

  if (found == nullptr) return FailSetup(*this, "invalid keyword", kCldcSetupLineKeyword);
  *found = 0;
  return Success();
}

// ---- the standard board ----

namespace {

// The offset keywords ask for the automatic offset with a "not a number".
bool IsNan(std::string_view value) {
  return value == "NAN" || value == "nan" || value == "NaN" || value == "Nan";
}

// The board's stored numbers: parsed, not rounded, stored.
struct StoredKey {
  std::string_view key;
  int line;  // failure location of a bad value
  void (*set)(zyndcsCLDC&, double);
  bool wait = false;  // seconds that the board waits in microseconds
};

const StoredKey kStoredKeys[] = {
    {"DET.CLDC.LBNLGN", 680, [](zyndcsCLDC& b, double v) { b.LbnlGn(v); }},
    {"DET.CLDC.LBNLOFF", 690, [](zyndcsCLDC& b, double v) { b.LbnlOff(v); }},
    {"DET.CLDC.LBNLTGN", 700, [](zyndcsCLDC& b, double v) { b.LbnlTGn(v); }},
    {"DET.CLDC.LBNLTOFF", 710, [](zyndcsCLDC& b, double v) { b.LbnlTOff(v); }},
    {"DET.CLDC.DACDELAY", 720, [](zyndcsCLDC& b, double v) { b.DacDelay(v); }, true},
};

// An offset keyword: 1 mV steps, or -1.0 (automatic) for "NaN".
bool ParseOffset(std::string_view value, double& out) {
  if (IsNan(value)) {
    out = -1.0;
    return true;
  }
  return ParseMilliVolts(value, out);
}

}  // namespace

int zyndcsCLDC::SetupKey(std::string_view key, const int* idx, std::string_view value, int* found) {
  if (found != nullptr) *found = 1;
  const int index = idx != nullptr ? idx[0] : 0;
  double v = 0.0;

  if (key == "DET.CLDC.MON") {
    int clock = 0;
    if (zynbCMD_SRV::KeyVal(value, &clock) == 0) return FailSetup(*this, kZyndcsInvalidValue, kCldcSetupLineMonValue);
    if (Monitor(index, clock) != Success()) return BailOut(kCldcSetupUnit, kCldcSetupLineMon);
    return Success();
  }
  if (key == "DET.CLDC.CLKOFF") {
    if (!ParseOffset(value, v)) return FailSetup(*this, kZyndcsInvalidValue, kCldcSetupLineClkOffValue);
    if (OffsetClk(v) != Success()) return BailOut(kCldcSetupUnit, kCldcSetupLineClkOff);
    return Success();
  }
  if (key == "DET.CLDC.DCOFF") {
    if (!ParseOffset(value, v)) return FailSetup(*this, kZyndcsInvalidValue, kCldcSetupLineDcOffValue);
    if (OffsetDC(v) != Success()) return BailOut(kCldcSetupUnit, kCldcSetupLineDcOff);
    return Success();
  }
  if (key == "DET.CLDC.PREAMP") {
    if (zynbCMD_SRV::KeyVal(value, &v) == 0) return FailSetup(*this, kZyndcsInvalidValue, kCldcSetupLinePreampValue);
    if (PreampOffset(v) != Success()) return BailOut(kCldcSetupUnit, kCldcSetupLinePreamp);
    return Success();
  }
  if (key == "DET.CLDC.DIODE") {
    if (!ParseMilliVolts(value, v)) return FailSetup(*this, kZyndcsInvalidValue, kCldcSetupLineDiodeValue);
    if (DiodeBias(v) != Success()) return BailOut(kCldcSetupUnit, kCldcSetupLineDiode);
    return Success();
  }
  for (const StoredKey& s : kStoredKeys) {
    if (s.key != key) continue;
    if (zynbCMD_SRV::KeyVal(value, &v) == 0 || (s.wait && !FitsMicroseconds(v)))
      return FailSetup(*this, kZyndcsInvalidValue, s.line);
    s.set(*this, v);
    return Success();
  }

  // The table keywords of the model; its message stays.
  if (zyndcsCLDC0::SetupKey(key, idx, value, found) != Success())
    return BailOut(kCldcSetupUnit, kCldcSetupLineBoardModel);
  return Success();
}

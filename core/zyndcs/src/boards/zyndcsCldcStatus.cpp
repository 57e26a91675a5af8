// The DET.CLDC status keywords: those of the voltage-table model (one field
// of a clock level or DC entry, its measured voltage, the module-wide
// settings and identity), which every clock/bias board inherits, and those
// of the standard board (monitors, internal telemetry, offsets,
// differential outputs, high-voltage conversion), which it answers before
// handing every other keyword to the model's.
//
// Only the value is written into `out` (the dispatch writes the keyword);
// texts are given in double quotes. A failing keyword leaves `out` as it was.
#include <string>
#include <string_view>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kCldcStatusUnit = "core/zyndcs/src/zyndcsCldcStatus";

constexpr const char* kBadIndex = "invalid voltage index";

constexpr int kCldcStatusLineStatus = 64;
constexpr int kCldcStatusLineTemperature = 74;
constexpr int kCldcStatusLineIndexBelowOne = 181;
constexpr int kCldcStatusLineKeyword = 445;

// Failure locations of the standard board's keywords.
constexpr int kCldcStatusLineMonIndex = 463;
constexpr int kCldcStatusLineTelIntern = 472;
constexpr int kCldcStatusLineTelIndex = 479;
constexpr int kCldcStatusLineBoardModel = 520;

int FailStatus(zyndcsCLDC0& m, std::string_view text, int line) {
  m.SetErr(text);
  return m.BailOut(kCldcStatusUnit, line);
}

// The hops of a route, "2" or "5,5,2"; empty for a route without hops.
std::string RouteText(const zynb_route_t& route) {
  std::string text;
  for (int h = 0; h < route.Hops(); ++h) text += zynbFmt(h == 0 ? "%d" : ",%d", route.hop[h]);
  return text;
}

// ---- module keywords ----

// Answers a module keyword into `value`; false when `key` is none.
// `rc` carries a failure of the operation the answer needs.
bool StatusModuleKey(zyndcsCLDC0& m, std::string_view key, int index, std::string& value, int& rc) {
  rc = m.Success();
  if (key == "DET.CLDC.INITFILE") value = zyndcsQuoted(m.InitFile());
  else if (key == "DET.CLDC.FITS") value = zyndcsTF(m.Fits());
  else if (key == "DET.CLDC.AUTOCTRL") value = zyndcsTF(m.AutoCtrl());
  else if (key == "DET.CLDC.AUTOENA") value = zyndcsTF(m.AutoEna());
  else if (key == "DET.CLDC.AUTOCAL") value = zyndcsTF(m.AutoCal());
  else if (key == "DET.CLDC.PROTECT") value = zyndcsTF(m.ProtectionSetting());
  else if (key == "DET.CLDC.MARGIN") value = zynbFmt("%.3f", m.Margin());
  else if (key == "DET.CLDC.DACTIME") value = zynbFmt("%.1f", m.DacTime());
  else if (key == "DET.CLDC.CVG")
    value = zynbFmt("%.4f", index == 1 ? m.Cvg1() : (index == 2 ? m.Cvg2() : 1.0));
  else if (key == "DET.CLDC.CVOFF") value = zynbFmt("%.4f", m.CvOff());
  else if (key == "DET.CLDC.CALMAX") value = zynbFmt("%.3f", m.CalMax());
  else if (key == "DET.CLDC.NAME") value = zyndcsQuoted(m.Name());
  else if (key == "DET.CLDC.DEVIDX") value = zynbFmt("%d", m.Dev() != nullptr ? m.Dev()->Instance() + 1 : 0);
  else if (key == "DET.CLDC.BOARDID") value = zynbFmt("%d", m.Board());
  else if (key == "DET.CLDC.ROUTE") value = zyndcsQuoted(RouteText(m.Route()));
  else if (key == "DET.CLDC" || key == "DET.CLDC.STATUS") {
    // A connected board reads its status word first, which may switch its
    // outputs off; the text then says so.
    if (m.Connected() != 0) {
      int status = 0;
      if (m.VStatus(&status) != m.Success()) {
        rc = m.BailOut(kCldcStatusUnit, kCldcStatusLineStatus);
        return true;
      }
    }
    value = zyndcsQuoted(m.VStatusString());
  } else if (key == "DET.CLDC.TEMP") {
    double celsius = 0.0;
    if (m.Temperature(&celsius) != m.Success()) {
      rc = m.BailOut(kCldcStatusUnit, kCldcStatusLineTemperature);
      return true;
    }
    value = zynbFmt("%.2f", celsius);
  } else if (key == "DET.CLDC.FILE") value = zyndcsQuoted(m.CfgFile());
  else if (key == "DET.CLDC.MAXDC") value = zynbFmt("%d", m.NumDC());
  else if (key == "DET.CLDC.MAXCLK") value = zynbFmt("%d", m.NumClk());
  else if (key == "DET.CLDC.ENABLE") value = zyndcsTF(m.OutputEnabled());
  else if (key == "DET.CLDC.ILCK") value = zyndcsTF(m.Ilck());
  else return false;
  return true;
}

// ---- entry keywords ----

enum class StatusTarget { kClkLo, kClkHi, kDC };

enum class StatusField {
  kValue,     // "%.3f"
  kRaw,       // "0x%08x" of the DAC register value
  kErr,       // "%.3f" of the error compensation
  kMeasured,  // "%.3f" of the board's telemetry
  kMargin,    // "%.3f"
  kGain,      // "%.4f"
  kTelGain,   // "%.4f" (clocks: level 0)
  kName,      // in double quotes
  kRange,     // "[min, max]" in double quotes
};

struct StatusKeyRow {
  std::string_view key;
  StatusTarget target;
  StatusField field;
  int line;  // location of an index above the count, or of a failed reading
};

const StatusKeyRow kStatusKeyRows[] = {
    {"DET.CLDC.CLKHI", StatusTarget::kClkHi, StatusField::kValue, 188},
    {"DET.CLDC.CLKLO", StatusTarget::kClkLo, StatusField::kValue, 197},
    {"DET.CLDC.DC", StatusTarget::kDC, StatusField::kValue, 206},
    {"DET.CLDC.CLKHIX", StatusTarget::kClkHi, StatusField::kRaw, 215},
    {"DET.CLDC.CLKLOX", StatusTarget::kClkLo, StatusField::kRaw, 225},
    {"DET.CLDC.DCX", StatusTarget::kDC, StatusField::kRaw, 235},
    {"DET.CLDC.CLKHIERR", StatusTarget::kClkHi, StatusField::kErr, 245},
    {"DET.CLDC.CLKLOERR", StatusTarget::kClkLo, StatusField::kErr, 254},
    {"DET.CLDC.DCERR", StatusTarget::kDC, StatusField::kErr, 263},
    {"DET.CLDC.CLKHIT", StatusTarget::kClkHi, StatusField::kMeasured, 275},
    {"DET.CLDC.CLKLOT", StatusTarget::kClkLo, StatusField::kMeasured, 282},
    {"DET.CLDC.DCT", StatusTarget::kDC, StatusField::kMeasured, 289},
    {"DET.CLDC.CLKHI.MARGIN", StatusTarget::kClkHi, StatusField::kMargin, 297},
    {"DET.CLDC.CLKLO.MARGIN", StatusTarget::kClkLo, StatusField::kMargin, 306},
    {"DET.CLDC.DC.MARGIN", StatusTarget::kDC, StatusField::kMargin, 315},
    {"DET.CLDC.CLKHIGN", StatusTarget::kClkHi, StatusField::kGain, 324},
    {"DET.CLDC.CLKLOGN", StatusTarget::kClkLo, StatusField::kGain, 333},
    {"DET.CLDC.DCGN", StatusTarget::kDC, StatusField::kGain, 342},
    {"DET.CLDC.TELCLKGN", StatusTarget::kClkLo, StatusField::kTelGain, 351},
    {"DET.CLDC.TELDCGN", StatusTarget::kDC, StatusField::kTelGain, 360},
    {"DET.CLDC.CLKHINM", StatusTarget::kClkHi, StatusField::kName, 369},
    {"DET.CLDC.CLKLONM", StatusTarget::kClkLo, StatusField::kName, 378},
    {"DET.CLDC.DCNM", StatusTarget::kDC, StatusField::kName, 387},
    {"DET.CLDC.CLKHIRA", StatusTarget::kClkHi, StatusField::kRange, 396},
    {"DET.CLDC.CLKLORA", StatusTarget::kClkLo, StatusField::kRange, 405},
    {"DET.CLDC.DCRA", StatusTarget::kDC, StatusField::kRange, 414},
};

const StatusKeyRow* FindStatusKey(std::string_view key) {
  for (const StatusKeyRow& e : kStatusKeyRows) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::string FieldText(const zyndcs_dc_t& rec, StatusField field) {
  switch (field) {
    case StatusField::kValue: return zynbFmt("%.3f", rec.value);
    case StatusField::kRaw: return zynbFmt("0x%08x", static_cast<unsigned>(rec.dacReg));
    case StatusField::kErr: return zynbFmt("%.3f", rec.errComp);
    case StatusField::kMargin: return zynbFmt("%.3f", rec.margin);
    case StatusField::kGain: return zynbFmt("%.4f", rec.gain);
    case StatusField::kTelGain: return zynbFmt("%.4f", rec.telGain);
    case StatusField::kName: return zyndcsQuoted(rec.name);
    case StatusField::kRange: return zyndcsQuoted(zynbFmt("[%.3f, %.3f]", rec.minimum, rec.maximum));
    case StatusField::kMeasured: break;  // read from the board
  }
  return std::string();
}

int StatusEntryKey(zyndcsCLDC0& m, const StatusKeyRow& e, int index, std::string& out) {
  if (index < 1) return FailStatus(m, kBadIndex, kCldcStatusLineIndexBelowOne);
  const int i = index - 1;
  const int level = e.target == StatusTarget::kClkHi ? 1 : 0;

  if (e.field == StatusField::kMeasured) {
    // The board reads its hardware and checks the index itself.
    double v = 0.0;
    const int rc = e.target == StatusTarget::kDC ? m.TelDC(i, &v) : m.TelClk(i, level, &v);
    if (rc != m.Success()) return m.BailOut(kCldcStatusUnit, e.line);
    out = zynbFmt("%.3f", v);
    return m.Success();
  }

  const int count = e.target == StatusTarget::kDC ? m.NumDC() : m.NumClk();
  if (index > count) return FailStatus(m, kBadIndex, e.line);
  const zyndcs_dc_t& rec = e.target == StatusTarget::kDC ? (*m.DC())[i] : (*m.Clk())[i].level[level];
  out = FieldText(rec, e.field);
  return m.Success();
}

}  // namespace

int zyndcsCLDC0::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  const int index = idx != nullptr ? idx[0] : 0;

  std::string value;
  int rc = Success();
  if (StatusModuleKey(*this, key, index, value, rc)) {
    if (rc == Success()) out = value;
    return rc;
  }
  if (const StatusKeyRow* e = FindStatusKey(key)) return StatusEntryKey(*this, *e, index, out);

  if (found == nullptr) return FailStatus(*this, "invalid keyword", kCldcStatusLineKeyword);
  *found = 0;
  return Success();
}

// ---- the standard board ----

namespace {

// The board's numbers that are answered as they are held.
struct NumberKey {
  std::string_view key;
  const char* format;
  double (*get)(zyndcsCLDC&);
};

const NumberKey kNumberKeys[] = {
    {"DET.CLDC.CLKOFF", "%.3f", [](zyndcsCLDC& b) { return b.OffsetClk(); }},
    {"DET.CLDC.DCOFF", "%.3f", [](zyndcsCLDC& b) { return b.OffsetDC(); }},
    {"DET.CLDC.PREAMP", "%.3f", [](zyndcsCLDC& b) { return b.Preamp(); }},
    {"DET.CLDC.DIODE", "%.3f", [](zyndcsCLDC& b) { return b.Diode(); }},
    {"DET.CLDC.LBNLGN", "%.4f", [](zyndcsCLDC& b) { return b.LbnlGn(); }},
    {"DET.CLDC.LBNLOFF", "%.3f", [](zyndcsCLDC& b) { return b.LbnlOff(); }},
    {"DET.CLDC.LBNLTGN", "%.4f", [](zyndcsCLDC& b) { return b.LbnlTGn(); }},
    {"DET.CLDC.LBNLTOFF", "%.3f", [](zyndcsCLDC& b) { return b.LbnlTOff(); }},
    {"DET.CLDC.DACDELAY", "%.6f", [](zyndcsCLDC& b) { return b.DacDelay(); }},
};

}  // namespace

int zyndcsCLDC::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  const int index = idx != nullptr ? idx[0] : 0;

  if (key == "DET.CLDC.MON") {
    if (index != 1 && index != 2)
      return FailStatus(*this, "clock monitor index out of range [1, 2]", kCldcStatusLineMonIndex);
    out = zynbFmt("%d", MonSel(index));
    return Success();
  }
  if (key == "DET.CLDC.TEL") {
    if (index < 1 || index > kIntTelEntries || static_cast<size_t>(index) > IntTel().size())
      return FailStatus(*this, zynbFmt("telemetry index out of range [1, %d]", kIntTelEntries),
                        kCldcStatusLineTelIndex);
    if (TelIntern(index - 1) != Success()) return BailOut(kCldcStatusUnit, kCldcStatusLineTelIntern);
    out = zynbFmt("%.3f", IntTel()[static_cast<size_t>(index - 1)].value);
    return Success();
  }
  for (const NumberKey& n : kNumberKeys) {
    if (n.key != key) continue;
    out = zynbFmt(n.format, n.get(*this));
    return Success();
  }

  // The table keywords of the model; its message stays.
  if (zyndcsCLDC0::StatusKey(key, idx, out, found) != Success())
    return BailOut(kCldcStatusUnit, kCldcStatusLineBoardModel);
  return Success();
}

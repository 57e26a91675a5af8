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
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kCldcStatusUnit = "core/zyndcs/src/zyndcsCldcStatus";

constexpr const char* kBadIndex = "invalid voltage index";

constexpr int kLineStatus = 64;
constexpr int kLineTemperature = 74;
constexpr int kLineIndexBelowOne = 181;
constexpr int kLineKeyword = 445;

// Failure locations of the standard board's keywords.
constexpr int kLineMonIndex = 463;
constexpr int kLineTelIntern = 472;
constexpr int kLineTelIndex = 479;
constexpr int kLineBoardModel = 520;

int Fail(zyndcsCLDC0& m, std::string_view text, int line) {
  m.SetErr(text);
  return m.BailOut(kCldcStatusUnit, line);
}

std::string Flag(int on) { return on != 0 ? "T" : "F"; }

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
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
  if (key == "DET.CLDC.INITFILE") value = Quoted(m.InitFile());
  else if (key == "DET.CLDC.FITS") value = Flag(m.Fits());
  else if (key == "DET.CLDC.AUTOCTRL") value = Flag(m.AutoCtrl());
  else if (key == "DET.CLDC.AUTOENA") value = Flag(m.AutoEna());
  else if (key == "DET.CLDC.AUTOCAL") value = Flag(m.AutoCal());
  else if (key == "DET.CLDC.PROTECT") value = Flag(m.ProtectionSetting());
  else if (key == "DET.CLDC.MARGIN") value = zynbFmt("%.3f", m.Margin());
  else if (key == "DET.CLDC.DACTIME") value = zynbFmt("%.1f", m.DacTime());
  else if (key == "DET.CLDC.CVG")
    value = zynbFmt("%.4f", index == 1 ? m.Cvg1() : (index == 2 ? m.Cvg2() : 1.0));
  else if (key == "DET.CLDC.CVOFF") value = zynbFmt("%.4f", m.CvOff());
  else if (key == "DET.CLDC.CALMAX") value = zynbFmt("%.3f", m.CalMax());
  else if (key == "DET.CLDC.NAME") value = Quoted(m.Name());
  else if (key == "DET.CLDC.DEVIDX") value = zynbFmt("%d", m.Dev() != nullptr ? m.Dev()->Instance() + 1 : 0);
  else if (key == "DET.CLDC.BOARDID") value = zynbFmt("%d", m.Board());
  else if (key == "DET.CLDC.ROUTE") value = Quoted(RouteText(m.Route()));
  else if (key == "DET.CLDC" || key == "DET.CLDC.STATUS") {
    // A connected board reads its status word first, which may switch its
    // outputs off; the text then says so.
    if (m.Connected() != 0) {
      int status = 0;
      if (m.VStatus(&status) != m.Success()) {
        rc = m.BailOut(kCldcStatusUnit, kLineStatus);
        return true;
      }
    }
    value = Quoted(m.VStatusString());
  } else if (key == "DET.CLDC.TEMP") {
    double celsius = 0.0;
    if (m.Temperature(&celsius) != m.Success()) {
      rc = m.BailOut(kCldcStatusUnit, kLineTemperature);
      return true;
    }
    value = zynbFmt("%.2f", celsius);
  } else if (key == "DET.CLDC.FILE") value = Quoted(m.CfgFile());
  else if (key == "DET.CLDC.MAXDC") value = zynbFmt("%d", m.NumDC());
  else if (key == "DET.CLDC.MAXCLK") value = zynbFmt("%d", m.NumClk());
  else if (key == "DET.CLDC.ENABLE") value = Flag(m.OutputEnabled());
  else if (key == "DET.CLDC.ILCK") value = Flag(m.Ilck());
  else return false;
  return true;
}

// ---- entry keywords ----

enum class Target { kClkLo, kClkHi, kDC };

enum class Field {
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

struct EntryKey {
  std::string_view key;
  Target target;
  Field field;
  int line;  // location of an index above the count, or of a failed reading
};

const EntryKey kEntryKeys[] = {
    {"DET.CLDC.CLKHI", Target::kClkHi, Field::kValue, 188},
    {"DET.CLDC.CLKLO", Target::kClkLo, Field::kValue, 197},
    {"DET.CLDC.DC", Target::kDC, Field::kValue, 206},
    {"DET.CLDC.CLKHIX", Target::kClkHi, Field::kRaw, 215},
    {"DET.CLDC.CLKLOX", Target::kClkLo, Field::kRaw, 225},
    {"DET.CLDC.DCX", Target::kDC, Field::kRaw, 235},
    {"DET.CLDC.CLKHIERR", Target::kClkHi, Field::kErr, 245},
    {"DET.CLDC.CLKLOERR", Target::kClkLo, Field::kErr, 254},
    {"DET.CLDC.DCERR", Target::kDC, Field::kErr, 263},
    {"DET.CLDC.CLKHIT", Target::kClkHi, Field::kMeasured, 275},
    {"DET.CLDC.CLKLOT", Target::kClkLo, Field::kMeasured, 282},
    {"DET.CLDC.DCT", Target::kDC, Field::kMeasured, 289},
    {"DET.CLDC.CLKHI.MARGIN", Target::kClkHi, Field::kMargin, 297},
    {"DET.CLDC.CLKLO.MARGIN", Target::kClkLo, Field::kMargin, 306},
    {"DET.CLDC.DC.MARGIN", Target::kDC, Field::kMargin, 315},
    {"DET.CLDC.CLKHIGN", Target::kClkHi, Field::kGain, 324},
    {"DET.CLDC.CLKLOGN", Target::kClkLo, Field::kGain, 333},
    {"DET.CLDC.DCGN", Target::kDC, Field::kGain, 342},
    {"DET.CLDC.TELCLKGN", Target::kClkLo, Field::kTelGain, 351},
    {"DET.CLDC.TELDCGN", Target::kDC, Field::kTelGain, 360},
    {"DET.CLDC.CLKHINM", Target::kClkHi, Field::kName, 369},
    {"DET.CLDC.CLKLONM", Target::kClkLo, Field::kName, 378},
    {"DET.CLDC.DCNM", Target::kDC, Field::kName, 387},
    {"DET.CLDC.CLKHIRA", Target::kClkHi, Field::kRange, 396},
    {"DET.CLDC.CLKLORA", Target::kClkLo, Field::kRange, 405},
    {"DET.CLDC.DCRA", Target::kDC, Field::kRange, 414},
};

const EntryKey* FindEntryKey(std::string_view key) {
  for (const EntryKey& e : kEntryKeys) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::string FieldText(const zyndcs_dc_t& rec, Field field) {
  switch (field) {
    case Field::kValue: return zynbFmt("%.3f", rec.value);
    case Field::kRaw: return zynbFmt("0x%08x", static_cast<unsigned>(rec.dacReg));
    case Field::kErr: return zynbFmt("%.3f", rec.errComp);
    case Field::kMargin: return zynbFmt("%.3f", rec.margin);
    case Field::kGain: return zynbFmt("%.4f", rec.gain);
    case Field::kTelGain: return zynbFmt("%.4f", rec.telGain);
    case Field::kName: return Quoted(rec.name);
    case Field::kRange: return Quoted(zynbFmt("[%.3f, %.3f]", rec.minimum, rec.maximum));
    case Field::kMeasured: break;  // read from the board
  }
  return std::string();
}

int StatusEntryKey(zyndcsCLDC0& m, const EntryKey& e, int index, std::string& out) {
  if (index < 1) return Fail(m, kBadIndex, kLineIndexBelowOne);
  const int i = index - 1;
  const int level = e.target == Target::kClkHi ? 1 : 0;

  if (e.field == Field::kMeasured) {
    // The board reads its hardware and checks the index itself.
    double v = 0.0;
    const int rc = e.target == Target::kDC ? m.TelDC(i, &v) : m.TelClk(i, level, &v);
    if (rc != m.Success()) return m.BailOut(kCldcStatusUnit, e.line);
    out = zynbFmt("%.3f", v);
    return m.Success();
  }

  const int count = e.target == Target::kDC ? m.NumDC() : m.NumClk();
  if (index > count) return Fail(m, kBadIndex, e.line);
  const zyndcs_dc_t& rec = e.target == Target::kDC ? (*m.DC())[i] : (*m.Clk())[i].level[level];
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
  if (const EntryKey* e = FindEntryKey(key)) return StatusEntryKey(*this, *e, index, out);

  if (found == nullptr) return Fail(*this, "invalid keyword", kLineKeyword);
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
    if (index != 1 && index != 2) return Fail(*this, "clock monitor index out of range [1, 2]", kLineMonIndex);
    out = zynbFmt("%d", MonSel(index));
    return Success();
  }
  if (key == "DET.CLDC.TEL") {
    if (index < 1 || index > kIntTelEntries || static_cast<size_t>(index) > IntTel().size())
      return Fail(*this, zynbFmt("telemetry index out of range [1, %d]", kIntTelEntries), kLineTelIndex);
    if (TelIntern(index - 1) != Success()) return BailOut(kCldcStatusUnit, kLineTelIntern);
    out = zynbFmt("%.3f", IntTel()[static_cast<size_t>(index - 1)].value);
    return Success();
  }
  for (const NumberKey& n : kNumberKeys) {
    if (n.key != key) continue;
    out = zynbFmt(n.format, n.get(*this));
    return Success();
  }

  // The table keywords of the model; its message stays.
  if (zyndcsCLDC0::StatusKey(key, idx, out, found) != Success()) return BailOut(kCldcStatusUnit, kLineBoardModel);
  return Success();
}

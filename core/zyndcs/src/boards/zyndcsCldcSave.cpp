// The standard clock/bias board: the voltage file writer (SaveCfgFile) and
// the calibration error file writer (SaveErrFile).
//
// SaveCfgFile writes a complete new file when the board holds no voltage
// file text, and otherwise writes the held text again with only the values
// of the voltages, offsets, error compensations and raw DAC codes brought up
// to date, so that a hand-written file keeps its comments and layout. Both
// writers build the whole text first and replace the file as a whole
// through the module's file writer (zyndcsCLDC0::NamedFileWriter): a failed
// write leaves the old file and the held text as they were.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zyn/core/zyndcsCLDC0.h"

namespace {

constexpr const char* kCldcSaveUnit = "core/zyndcs/src/zyndcsCldcSave";

constexpr size_t kVoltMaxUser = 8;
constexpr size_t kVoltDateLength = 10;

const std::string kRule(77, '#');
constexpr const char* kTrailer = "\n#\n# --- oOo ---\n";

// The header block both files begin with: who wrote it and when.
std::string VoltFileHeader() {
  const char* user = std::getenv("USER");
  std::string text = kRule + "\n# O.X.U. - Tarvessen\n#\n";
  // Built in pieces so that version control does not expand the marker here.
  text += std::string("# \"@(#) $") + "Id$\"\n";
  text += "#\n# who       when        what\n";
  text += "# --------  ----------  " + std::string(46, '-') + "\n";
  text += zynbFmt("# %-8s  %-10s  %s\n", zynbStrCut(user != nullptr ? user : "SYSTEM", kVoltMaxUser).c_str(),
                  zynbGetUTC(0).substr(0, kVoltDateLength).c_str(), "created");
  text += "#\n" + kRule + "\n#\n# DESCRIPTION\n";
  return text;
}

const char* const kCfgDescription[] = {
    "# ZYN voltage file. The keywords have to be defined for all used",
    "# clock- and DC-voltages in the follwoing format:",
    "#",
    "#     DET.CLDC.CLKHINMi   - Name of high clock i (optional)",
    "#     DET.CLDC.CLKHIi     - Level of high clock i (mandatory)",
    "#     DET.CLDC.CLKHIGNi   - Gain factor (optional)",
    "#     DET.CLDC.CLKHIERRi  - Error compensation (optional)",
    "#     DET.CLDC.CLKHIRAi   - Range of high clock i (mandatory)",
    "#     DET.CLDC.CLKHIDACi  - DAC channel of high clock i (optional)",
    "#     DET.CLDC.CLKHITELi  - Telemetry channel of high clock i (optional)",
    "#",
    "#     DET.CLDC.CLKLONMi   - Name of low clock i (optional)",
    "#     DET.CLDC.CLKLOi     - Level of low clock i (mandatory)",
    "#     DET.CLDC.CLKLOGNi   - Gain factor (optional)",
    "#     DET.CLDC.CLKLOERRi  - Error compensation (optional)",
    "#     DET.CLDC.CLKLORAi   - Range of low clock i (mandatory)",
    "#     DET.CLDC.CLKLODACi  - DAC channel of low clock i (optional)",
    "#     DET.CLDC.CLKLOTELi  - Telemetry channel of low-clock i (optional)",
    "#",
    "#     DET.CLDC.DCNMi      - Name of DC voltage i (optional)",
    "#     DET.CLDC.DCi        - Level of DC voltage i (mandatory)",
    "#     DET.CLDC.DCGNi      - Gain factor (optional)",
    "#     DET.CLDC.DCERRi     - Error compensation (optional)",
    "#     DET.CLDC.DCRAi      - Range for DC voltage i (mandatory)",
    "#     DET.CLDC.DCDACi     - DAC channel for DC voltage i (optional)",
    "#     DET.CLDC.DCTELi     - Telemetry channel for DC voltage i (optional)",
    "#",
};

// A section heading between two rules.
std::string Heading(const char* title) { return kRule + "\n# " + title + "\n" + kRule + "\n"; }

// The keys whose values the update of a held text rewrites.
bool Rewritten(const std::string& name) {
  for (const char* key : {"DCOFF", "CLKOFF", "DC", "CLKLO", "CLKHI", "DCERR", "CLKLOERR", "CLKHIERR", "DCX", "CLKLOX",
                          "CLKHIX"}) {
    if (name == key) return true;
  }
  return false;
}

// The level keywords of a clock: "CLKHI" for level 1, "CLKLO" for level 0.
const char* LevelWord(int level) { return level == 1 ? "CLKHI" : "CLKLO"; }

}  // namespace

int zyndcsCLDC::SaveName_(const char* file, size_t most, int line) {
  if (file == nullptr || file[0] == '\0') return Fail_(kCldcSaveUnit, "no filename specified", line);
  if (const size_t length = std::strlen(file); length > most)
    return Fail_(kCldcSaveUnit, zynbFmt("filename is too long (%zu characters, at most %zu)", length, most), line);
  Verbose(0, "zyndcsCLDC%d: saving %s\n", Instance() + 1, file);
  return Success();
}

double zyndcsCLDC::RoundedCal_(int chan) const { return chan >= 0 ? zynbRoundMilli(Cal(chan)) : 0.0; }

std::string zyndcsCLDC::NewCfgText_() {
  std::string out = VoltFileHeader();
  for (const char* line : kCfgDescription) out.append(line).append("\n");
  out += kRule + "\n\n";

  out += Heading("Offsets:");
  out += zynbFmt("DET.CLDC.CLKOFF %.3f;\n", OffsetClk());
  out += zynbFmt("DET.CLDC.DCOFF  %.3f;\n\n", OffsetDC());

  out += Heading("Clock Voltages:");
  for (int c = 0; c < nclk_ && clk_ != nullptr; ++c) {
    const zyndcs_clk_t& clk = (*clk_)[static_cast<size_t>(c)];
    for (const int level : {1, 0}) {
      const zyndcs_dc_t& e = clk.level[static_cast<size_t>(level)];
      const char* w = LevelWord(level);
      const int i = c + 1;
      out += zynbFmt("DET.CLDC.%sNM%-3d %s;\n", w, i, zynbKeyQuote(e.name, true).c_str());
      out += zynbFmt("DET.CLDC.%s%-6d %.3f;\n", w, i, e.value);
      out += zynbFmt("DET.CLDC.%sGN%-4d %.4f;\n", w, i, e.gain);
      if (RoundedCal_(e.dacChan) != 0.0) out += zynbFmt("DET.CLDC.%sERR%-3d %.3f;\n", w, i, RoundedCal_(e.dacChan));
      out += zynbFmt("DET.CLDC.%sRA%-3d \"[%.3f, %.3f]\";\n", w, i, e.minimum, e.maximum);
      out += zynbFmt("DET.CLDC.%sDAC%-3d %d;\n", w, i, e.dacChan);
      out += zynbFmt("DET.CLDC.%sTEL%-3d %d;\n\n", w, i, e.telChan);
    }
    out += zynbFmt("DET.CLDC.TELCLKGN%-3d %.4f;\n", c + 1, clk.level[0].telGain);
  }

  out += Heading("DC Voltages:");
  for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) {
    const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(j)];
    const int i = j + 1;
    out += zynbFmt("DET.CLDC.DCNM%-4d %s;\n", i, zynbKeyQuote(e.name, true).c_str());
    out += zynbFmt("DET.CLDC.DC%-7d %.3f;\n", i, e.value);
    out += zynbFmt("DET.CLDC.DCGN%-5d %.4f;\n", i, e.gain);
    out += zynbFmt("DET.CLDC.TELDCGN%-2d %.4f;\n", i, e.telGain);
    if (RoundedCal_(e.dacChan) != 0.0) out += zynbFmt("DET.CLDC.DCERR%-4d %.3f;\n", i, RoundedCal_(e.dacChan));
    out += zynbFmt("DET.CLDC.DCRA%-4d \"[%.3f, %.3f]\";\n", i, e.minimum, e.maximum);
    out += zynbFmt("DET.CLDC.DCDAC%-4d %d;\n", i, e.dacChan);
    out += zynbFmt("DET.CLDC.DCTEL%-4d %d;\n\n", i, e.telChan);
  }
  out += kTrailer;
  return out;
}

int zyndcsCLDC::UpdatedCfgText_(std::string& out) {
  std::vector<int> written(kDacChannels, 0);
  const auto mark = [&written](int d) { written[static_cast<size_t>(d)] = 1; };
  const auto marked = [&written](int d) { return ChanOk_(d) && written[static_cast<size_t>(d)] != 0; };
  const std::string_view text = cfgText_;
  const auto parseError = [this](int line, const std::string& why, int where) {
    return Fail_(kCldcSaveUnit, zynbFmt("CLDC buffer parse error line %d - %s", line + 1, why.c_str()), where);
  };

  std::string result;
  size_t copy = 0;
  size_t pos = 0;
  int line = 0;
  std::string error;
  while (true) {
    zynbKeyStatement st;
    const int rc = zynbKeyScan(text, pos, line, st, error);
    if (rc == 1) break;
    if (rc < 0) return parseError(line, error, __LINE__);
    std::string key;
    if (!zynbKeyMatch(zyndcsCLDC0::kFilePattern, st.keyword, &key)) continue;
    std::string name;
    std::vector<int> indexes;
    if (zynbKeyIdx(key, name, indexes, error) != 0) return parseError(line, error, __LINE__);
    const int idx = indexes.empty() ? 0 : indexes.front();
    const int i = idx - 1;
    if (!Rewritten(name)) continue;

    // The reader checked the indexes of the held text; a text that slipped
    // past it is refused rather than indexed out of the tables.
    const bool dcKey = name == "DC" || name == "DCERR" || name == "DCX";
    const bool clkKey = name != "DCOFF" && name != "CLKOFF" && !dcKey;
    if ((dcKey && (dc_ == nullptr || i < 0 || i >= ndc_)) || (clkKey && (clk_ == nullptr || i < 0 || i >= nclk_)))
      return parseError(line, "index out of range in <" + key + ">", __LINE__);

    // The new value text; empty: the statement is not rewritten.
    std::string value;
    const auto level = [&](int l) -> zyndcs_dc_t& { return (*clk_)[static_cast<size_t>(i)].level[static_cast<size_t>(l)]; };
    const auto entry = [&]() -> zyndcs_dc_t& {
      if (name == "DC" || name == "DCERR" || name == "DCX") return (*dc_)[static_cast<size_t>(i)];
      return level(name.rfind("CLKHI", 0) == 0 ? 1 : 0);
    };
    if (name == "DCOFF") {
      value = zynbFmt(" %.3f", OffsetDC());
    } else if (name == "CLKOFF") {
      value = zynbFmt("%.3f", OffsetClk());
    } else if (name == "DC" || name == "CLKLO" || name == "CLKHI") {
      value = zynbFmt("    %.3f", entry().value);
    } else if (name == "DCERR" || name == "CLKLOERR" || name == "CLKHIERR") {
      const zyndcs_dc_t& e = entry();
      if (e.dacChan < 0) {
        value = zynbFmt(" %.3f", e.errComp);
      } else if (!marked(e.dacChan)) {
        value = zynbFmt(" %.3f", Cal(e.dacChan));
        if (ChanOk_(e.dacChan)) mark(e.dacChan);
      }
    } else if (name == "DCX" || name == "CLKLOX" || name == "CLKHIX") {
      value = zynbFmt("   0x%08x", static_cast<unsigned>(entry().dacReg));
    }
    if (value.empty()) continue;  // an ERR statement of a channel already written stays

    // The statement's own keyword: the last one written before its value.
    const std::string expected = "DET.CLDC." + key;
    const size_t at = text.rfind(st.keyword, st.valueBegin);
    if (st.keyword != expected || at == std::string_view::npos || at < copy) return parseError(line, "", __LINE__);
    const size_t keep = std::min(at + st.keyword.size() + 1, st.valueBegin);
    result.append(text.substr(copy, keep - copy));
    if (idx >= 1 && idx <= 9) result += ' ';
    result += value;
    copy = st.valueEnd;
  }
  result.append(text.substr(copy));

  // Error compensations of the DAC channels the held text did not carry,
  // each on a line of its own: a held text whose last line has no line end
  // gets one first, or the reader would find the statement glued behind
  // the last one.
  const auto append = [&](const char* word, int i, const zyndcs_dc_t& e) {
    if (e.dacChan < 0 || marked(e.dacChan) || RoundedCal_(e.dacChan) == 0.0) return;
    if (!result.empty() && result.back() != '\n') result += '\n';
    result += zynbFmt("DET.CLDC.%sERR%-3d %.3f;\n", word, i, RoundedCal_(e.dacChan));
  };
  for (int c = 0; c < nclk_ && clk_ != nullptr; ++c) {
    for (const int l : {1, 0}) append(LevelWord(l), c + 1, (*clk_)[static_cast<size_t>(c)].level[static_cast<size_t>(l)]);
  }
  for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) append("DC", j + 1, (*dc_)[static_cast<size_t>(j)]);

  out = std::move(result);
  return Success();
}

int zyndcsCLDC::SaveCfgFile(const char* file) {
  // The name is held after the write: no longer than the held name.
  if (SaveName_(file, kMaxFileName, __LINE__) != Success()) return Failure();
  std::string out;
  if (cfgText_.empty()) {
    out = NewCfgText_();
  } else if (UpdatedCfgText_(out) != Success()) {
    return Failure();
  }
  if (out.size() > kMaxCfgText)
    return Fail_(kCldcSaveUnit,
                 zynbFmt("voltage file <%s> would exceed max. buffer size (%zu > %zu bytes)", file, out.size(),
                         kMaxCfgText),
                 __LINE__);
  if (WriteNamedFile_(file, out) != Success()) return BailOut(kCldcSaveUnit, __LINE__);
  cfgText_ = std::move(out);
  HeldCfg_(file, "");
  return Success();
}

int zyndcsCLDC::SaveErrFile(const char* file) {
  if (SaveName_(file, kMaxErrPath, __LINE__) != Success()) return Failure();
  const int module = Instance() + 1;
  std::string out = VoltFileHeader();
  out += "#\n# ZYN voltage error calbration file.\n#\n" + kRule + "\n\n";
  out += zynbFmt("# CLDC SERIAL-NUMBER = {%s}\n\n", SerialNo().c_str());
  for (int c = 0; c < nclk_ && clk_ != nullptr; ++c) {
    for (const int l : {1, 0}) {
      const zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(c)].level[static_cast<size_t>(l)];
      if (e.dacChan >= 0)
        out += zynbFmt("DET.CLDC%d.%sERR%-3d %.3f;\n", module, LevelWord(l), c + 1, RoundedCal_(e.dacChan));
    }
  }
  for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) {
    const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(j)];
    if (e.dacChan >= 0) out += zynbFmt("DET.CLDC%d.DCERR%-6d %.3f;\n", module, j + 1, RoundedCal_(e.dacChan));
  }
  out += kTrailer;
  if (WriteNamedFile_(file, out) != Success()) return BailOut(kCldcSaveUnit, __LINE__);
  return Success();
}

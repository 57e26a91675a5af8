// The detector ASIC module's voltage file: DET.CLDC keywords read on
// working copies of the tables (a faulty file changes nothing), the text
// held for Restore and for saving, and the writer of a new file.
#include <cmath>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSCA.h"
#include "zyndcsScaLines.h"
#include "zyndcsScaParams.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zyn/core/zyndcsCLDC0.h"

namespace {

// Reads voltage settings for the module's DC channels from keyword text into the DC table, puts
// them back on request and writes them out again. A load lets LoadCfg_ parse and check the text
// against a copy of the table, and only after that succeeds is the text kept in heldCfg_. Restore
// replays the held text instead of reading the file again, and falls back to the levels in refDC_
// when nothing is held. Saving patches the current levels into the held text, or composes a new
// file from the table, and the result becomes the held text for later calls.
constexpr const char* kScaCfgUnit = "core/zyndcs/src/zyndcsScaCfg";
constexpr int kTelShiftAbove = 48;
constexpr int kTelShift = 8;

// Infinities and NaN are refused here because the range check at the end of LoadCfg_ could not
// catch a NaN: both of its comparisons would be false. On failure `out` keeps its old value.
bool ParseScaReal(const std::string& text, double& out) {
  double v = 0.0;
  if (zynbStr2Double(text, v) != 0 || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ParseScaInt(const std::string& text, int& out) {
  long long v = 0;
  if (!zyndcs_sca::ParseInt(text, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// "[min, max]" (brackets optional): exactly two numbers.
bool ParseRange(const std::string& text, double& lo, double& hi, std::string& error) {
  // "[0.5, 1.2]" loses its brackets, splits at the comma and gives 0.5 and 1.2. Each bracket is
  // dropped on its own, so one without the other passes too. The order of the two numbers is not
  // checked here; LoadCfg_ refuses a maximum below the minimum.
  std::string t = zynbStrTrim(text);
  if (!t.empty() && t.front() == '[') t.erase(0, 1);
  if (!t.empty() && t.back() == ']') t.pop_back();
  // A second comma is an error, so "1,2,3" is not read as a pair with a tail.
  const size_t comma = t.find(',');
  if (comma == std::string::npos || t.find(',', comma + 1) != std::string::npos) {
    error = "range needs two numbers";
    return false;
  }
  if (!ParseScaReal(zynbStrTrim(t.substr(0, comma)), lo) || !ParseScaReal(zynbStrTrim(t.substr(comma + 1)), hi)) {
    error = "range needs two numbers";
    return false;
  }
  return true;
}

// Splits "DC12" into "DC" and 12 (0 without digits).
bool SplitTrailingIndex(const std::string& key, std::string& name, int& index) {
  // Scans back over the digits: for "DC12" `d` stops at 2, giving the name "DC" and index 12. A
  // key made of digits alone has no name and fails.
  size_t d = key.size();
  while (d > 0 && key[d - 1] >= '0' && key[d - 1] <= '9') --d;
  name = key.substr(0, d);
  index = 0;
  if (name.empty()) return false;
  if (d < key.size()) {
    // At most six digits, so the index stays at or below 999999 and std::stoi cannot throw for
    // overflow. Whether the index fits the table is left to the caller.
    if (key.size() - d > 6) return false;
    index = std::stoi(key.substr(d));
  }
  return true;
}

}  // namespace

// A null name changes nothing, while an empty name drops the held file and returns to the
// reference levels. For a real file, the held text and name are replaced only after LoadCfg_ has
// accepted everything, so a failed load leaves the previous file available to Restore and
// SaveCfgFile.
int zyndcsSCA::LoadCfgFile(const char* name) {
  if (name == nullptr) return Success();
  const std::string file = name;
  const int me = Instance() + 1;
  if (file.size() > kMaxFileName) {
    SetErr("filename is too long");
    return BailOut(kScaCfgUnit, __LINE__);
  }
  if (file.empty()) {
    // The toggle flips only when a file was really held; clearing twice in a row counts as one
    // change.
    if (!cfgFile_.empty()) cfgToggle_ ^= 1;
    HeldCfg_("", "");
    heldCfg_.clear();
    // Only the levels go back to the reference; names, ranges and channels stay as the last file
    // set them.
    for (int i = 0; i < NumDC(); ++i) (*DC())[static_cast<size_t>(i)].value = refDC_[static_cast<size_t>(i)];
    return Success();
  }
  Log(0, "zyndcsCLDC%d: loading %s\n", me, file.c_str());
  std::string path = file;
  std::string text;
  std::string error;
  if (zyndcs_sca::LoadTextFile({"voltage file", kMaxCfgText, false, true}, path, text, error) != 0) {
    SetErr(error);
    return BailOut(kScaCfgUnit, __LINE__);
  }
  // A file without text is accepted but replaces nothing: the table, the held text and the toggle
  // stay as they were.
  if (text.empty()) return Success();
  Log(0, "zyndcsCLDC%d: parsing %s\n", me, file.c_str());
  if (LoadCfg_(text, nullptr, file) != Success()) return BailOut(kScaCfgUnit, __LINE__);
  heldCfg_ = text;
  HeldCfg_(file, path);
  cfgToggle_ ^= 1;
  return Success();
}

// Puts back the whole configuration for a null or empty keyword, or a single setting such as
// "DC3". The keyword is compared with the full key, so "DC3" brings back the level of channel 3
// but not its name or range, which are under DCNM3 and DCRA3.
int zyndcsSCA::Restore(const char* keyword) {
  const std::string key = keyword != nullptr ? zynbStrCut(keyword, kMaxFileName) : std::string();
  // Without held text only levels can be restored, from refDC_. This is also the case after saving
  // a text too large to hold.
  if (cfgFile_.empty() || heldCfg_.empty()) {
    if (key.empty()) {
      for (int i = 0; i < NumDC(); ++i) (*DC())[static_cast<size_t>(i)].value = refDC_[static_cast<size_t>(i)];
      return Success();
    }
    std::string name;
    int index = 0;
    // The index is checked only for plain "DC" keywords, as only they index refDC_ below. Other
    // well-formed names succeed here and change nothing.
    if (!SplitTrailingIndex(key, name, index) || (name == "DC" && (index < 1 || index > NumDC()))) {
      SetErr(zynbFmt("invalid voltage keyword <%s>", key.c_str()));
      return BailOut(kScaCfgUnit, __LINE__);
    }
    if (name == "DC") (*DC())[static_cast<size_t>(index - 1)].value = refDC_[static_cast<size_t>(index - 1)];
    return Success();
  }
  Log(0, "zyndcsCLDC%d: restoring voltage configuration\n", Instance() + 1);
  if (LoadCfg_(heldCfg_, key.empty() ? nullptr : key.c_str(), cfgFile_) != Success()) return BailOut(kScaCfgUnit, __LINE__);
  return Success();
}

// Works in two passes over the same text: the first finds syntax errors and decides whether the
// table starts from defaults, the second applies the values. Each error returns before the copy is
// put back, so the live table changes completely or not at all. With `only` set, the first pass is
// skipped and the other channels keep their current settings.
int zyndcsSCA::LoadCfg_(const std::string& text, const char* only, const std::string& file) {
  DcTable dc = *DC();  // working copy; the ASIC module has no clocks
  std::string key;
  std::string value;
  std::string error;
  size_t pos = 0;
  int line = 0;
  // The next keyword: 1 with `key` and `value`, 0 at the end, -1 with the
  // reader's error set.
  const auto next = [&] {
    // The reader returns 0 for a keyword and a positive code at the end; this is turned round so
    // that the loops can run while the result is not 0. `line` counts from 0, hence the +1 in the
    // messages.
    const int rc = zynbKeyGetNext(text, pos, line, zyndcsCLDC0::kFilePattern, key, value, error);
    if (rc < 0) SetErr(zynbFmt("error parsing %s line %d - %s", file.c_str(), line + 1, error.c_str()));
    return rc < 0 ? -1 : rc == 0 ? 1 : 0;
  };

  if (only == nullptr) {
    bool reset = false;
    for (int rc = next(); rc != 0; rc = next()) {
      if (rc < 0) return BailOut(kScaCfgUnit, __LINE__);
      // The first key starting with "DC" resets the copy, once. A full load therefore does not
      // inherit levels, ranges or names from an earlier file, while a text without such keys
      // leaves the table alone. Gain and the DAC and telemetry channels are not part of the reset.
      if (!reset && key.compare(0, 2, "DC") == 0) {
        reset = true;
        for (int i = 0; i < kMaxDC; ++i) {
          zyndcs_dc_t& e = dc[static_cast<size_t>(i)];
          e.value = 0.0;
          e.minimum = 0.0;
          e.maximum = 3.3;
          e.name = zynbFmt("DC-%d", i + 1);
          e.used = 1;
        }
      }
    }
  }

  // The second pass starts again from the top, with the line count reset so that its messages name
  // the right line.
  pos = 0;
  line = 0;
  for (int rc = next(); rc != 0; rc = next()) {
    if (rc < 0) return BailOut(kScaCfgUnit, __LINE__);
    if (only != nullptr && key != only) continue;
    std::string name;
    int index = 0;
    if (!SplitTrailingIndex(key, name, index)) {
      SetErr(zynbFmt("error parsing %s line %d - invalid key <%s>", file.c_str(), line + 1, key.c_str()));
      return BailOut(kScaCfgUnit, __LINE__);
    }
    // Clock keywords are refused outright, whatever their index, whereas other names that do not
    // start with "DC" are skipped just below.
    if (name.compare(0, 3, "CLK") == 0) {
      SetErr(zynbFmt("clock voltage index out of range [1,%d] - line %d", NumClk(), line + 1));
      return BailOut(kScaCfgUnit, __LINE__);
    }
    if (name.compare(0, 2, "DC") != 0) continue;
    // A key without digits has index 0 and ends here. The check comes before the name is examined,
    // so an unknown DC name with a valid index passes and has no effect.
    if (index < 1 || index > NumDC()) {
      SetErr(zynbFmt("bias voltage index out of range [1,%d] - line %d", NumDC(), line + 1));
      return BailOut(kScaCfgUnit, __LINE__);
    }
    zyndcs_dc_t& e = dc[static_cast<size_t>(index - 1)];
    const auto bad = [&] {
      SetErr(zynbFmt("error parsing %s line %d", file.c_str(), line + 1));
      return BailOut(kScaCfgUnit, __LINE__);
    };
    double v = 0.0;
    int n = 0;
    if (name == "DCNM") {
      e.name = zynbStrCut(value, zyndcs_dc_t::kMaxName);
    } else if (name == "DC") {
      if (!ParseScaReal(value, v)) return bad();
      e.value = zynbRoundMilli(v);
    } else if (name == "DCGN") {
      if (!ParseScaReal(value, v)) return bad();
      // Tested after rounding, so a small gain that rounds to zero is refused as well.
      if (zynbRoundMilli(v) == 0.0) {
        SetErr(zynbFmt("invalid gain (zero) - line %d", line + 1));
        return BailOut(kScaCfgUnit, __LINE__);
      }
      e.gain = zynbRoundMilli(v);
    } else if (name == "DCRA") {
      double lo = 0.0;
      double hi = 0.0;
      if (!ParseRange(value, lo, hi, error)) {
        SetErr(zynbFmt("error parsing %s line %d - %s", file.c_str(), line + 1, error.c_str()));
        return BailOut(kScaCfgUnit, __LINE__);
      }
      e.minimum = zynbRoundMilli(lo);
      e.maximum = zynbRoundMilli(hi);
    } else if (name == "DCDAC") {
      if (!ParseScaInt(value, n)) return bad();
      e.dacChan = n;
      // A negative DAC channel marks the entry as unused; the reset above had set it to used.
      if (n < 0) e.used = 0;
    } else if (name == "DCTEL") {
      if (!ParseScaInt(value, n)) return bad();
      // Channels above 48 are stored 8 lower: 50 becomes 42, while 48 stays 48.
      e.telChan = n > kTelShiftAbove ? n - kTelShift : n;
    }
  }

  // Level and range can be judged only now, because DC3 may come before or after DCRA3 in the
  // text. A channel given the range [0.5, 1.2] but no level still has 0.0 from the reset and is
  // refused.
  for (int d = 1; d <= NumDC(); ++d) {
    const zyndcs_dc_t& e = dc[static_cast<size_t>(d - 1)];
    if (e.maximum < e.minimum) {
      SetErr(zynbFmt("DC-%d value invalid range [%.4f, %.4f]", d, e.minimum, e.maximum));
      return BailOut(kScaCfgUnit, __LINE__);
    }
    if (e.value < e.minimum || e.value > e.maximum) {
      SetErr(zynbFmt("DC-%d value is out of range [%.4f, %.4f]", d, e.minimum, e.maximum));
      return BailOut(kScaCfgUnit, __LINE__);
    }
  }
  *DC() = dc;
  return Success();
}

// Unlike in LoadCfgFile, an empty name is an error here. The text is built completely in `out`
// before anything is written, so a parse error in the held text leaves the target file untouched.
int zyndcsSCA::SaveCfgFile(const char* name) {
  if (name == nullptr || *name == '\0') {
    SetErr("no filename specified");
    return BailOut(kScaCfgUnit, __LINE__);
  }
  const std::string file = name;
  Log(0, "zyndcsCLDC%d: saving %s\n", Instance() + 1, file.c_str());
  std::string out;
  if (heldCfg_.empty()) {
    const std::string rule(77, '#');
    const char* user = std::getenv("USER");
    // Cut to eight characters to fit the "who" column of the header.
    const std::string who = user != nullptr ? std::string(user).substr(0, 8) : std::string("SYSTEM");
    out += rule + "\n#\n";
    out += "# who       when        what\n";
    out += "# --------  ----------  ----------------------------------------------\n";
    out += zynbFmt("# %-8s  %-10s  %s\n", who.c_str(), zynbGetUTC(0).substr(0, 10).c_str(), "created");
    out += "#\n" + rule + "\n#\n# DESCRIPTION\n";
    out += "# ZYN voltage file. The keywords have to be defined for all used\n";
    out += "# clock- and DC-voltages in the follwoing format:\n#\n";
    const auto describe = [&out](const char* key, const char* text) { out += zynbFmt("#     %-20s- %s\n", key, text); };
    describe("DET.CLDC.CLKHINMi", "Name of high clock i (optional)");
    describe("DET.CLDC.CLKHIi", "Level of high clock i (mandatory)");
    describe("DET.CLDC.CLKHIGNi", "Gain factor (optional)");
    describe("DET.CLDC.CLKHIRAi", "Range of high clock i (mandatory)");
    describe("DET.CLDC.CLKHIDACi", "DAC channel of high clock i (optional)");
    describe("DET.CLDC.CLKHITELi", "Telemetry channel of high clock i (optional)");
    out += "#\n";
    describe("DET.CLDC.CLKLONMi", "Name of low clock i (optional)");
    describe("DET.CLDC.CLKLOi", "Level of low clock i (mandatory)");
    describe("DET.CLDC.CLKLOGNi", "Gain factor (optional)");
    describe("DET.CLDC.CLKLORAi", "Range of low clock i (mandatory)");
    describe("DET.CLDC.CLKLODACi", "DAC channel of low clock i (optional)");
    describe("DET.CLDC.CLKLOTELi", "Telemetry channel of low-clock i (optional)");
    out += "#\n";
    describe("DET.CLDC.DCNMi", "Name of DC voltage i (optional)");
    describe("DET.CLDC.DCi", "Level of DC voltage i (mandatory)");
    describe("DET.CLDC.DCGNi", "Gain factor (optional)");
    describe("DET.CLDC.DCRAi", "Range for DC voltage i (mandatory)");
    describe("DET.CLDC.DCDACi", "DAC channel for DC voltage i (optional)");
    describe("DET.CLDC.DCTELi", "Telemetry channel for DC voltage i (optional)");
    out += "#\n" + rule + "\n";
    out += "\n" + rule + "\n# Clock Voltages:\n" + rule + "\n";
    out += "\n" + rule + "\n# DC Voltages:\n" + rule + "\n";
    // Levels and ranges are written with three decimals, and the range in the bracketed form that
    // ParseRange reads back.
    for (int i = 0; i < NumDC(); ++i) {
      const zyndcs_dc_t& e = (*DC())[static_cast<size_t>(i)];
      out += zynbFmt("DET.CLDC.DCNM%-3d \"%s\";\n", i + 1, e.name.c_str());
      out += zynbFmt("DET.CLDC.DC%-6d %.3f;\n", i + 1, e.value);
      out += zynbFmt("DET.CLDC.DCRA%-3d \"[%.3f, %.3f]\";\n", i + 1, e.minimum, e.maximum);
      out += zynbFmt("DET.CLDC.DCDAC%-3d %d;\n\n", i + 1, e.dacChan);
    }
    out += "\n#\n# --- oOo ---\n";
  } else {
    // Only the value of each voltage keyword changes; everything else on
    // its line (the ";", a comment) and every other line stay as written,
    // so the saved file loads as before.
    const std::string& text = heldCfg_;
    // `pos` is where the reader stands, `copied` how much of the held text is already in `out`.
    // Text between two levels is carried over by the next append.
    size_t pos = 0;
    size_t copied = 0;
    int line = 0;
    std::string key;
    std::string value;
    std::string error;
    for (;;) {
      const int rc = zynbKeyGetNext(text, pos, line, zyndcsCLDC0::kFilePattern, key, value, error);
      if (rc < 0) {
        SetErr(zynbFmt("CLDC buffer parse error line %d - %s", line + 1, error.c_str()));
        return BailOut(kScaCfgUnit, __LINE__);
      }
      if (rc > 0) break;
      std::string kname;
      int index = 0;
      if (!SplitTrailingIndex(key, kname, index)) {
        SetErr(zynbFmt("CLDC buffer parse error line %d - invalid key <%s>", line + 1, key.c_str()));
        return BailOut(kScaCfgUnit, __LINE__);
      }
      // Skipped keywords need no copying here: `copied` stays behind, so their lines go out
      // unchanged with the next append.
      if (kname != "DC" || index < 1 || index > NumDC()) continue;
      // The value ends at `pos`; it starts after the keyword and its blanks.
      const size_t at = text.rfind(key, pos);
      // A match before `copied` belongs to a statement already written, so it counts as not found;
      // going on would make the copy length below wrap round.
      if (at == std::string::npos || at < copied) {
        SetErr(zynbFmt("CLDC buffer parse error line %d - keyword <%s> not found", line + 1, key.c_str()));
        return BailOut(kScaCfgUnit, __LINE__);
      }
      // For "DET.CLDC.DC3   1.2;" the key is at 9, so `start` moves from 12 to 15 and `pos` is 18.
      // Characters 0 to 14 are copied, the new level replaces "1.2", and the ";" follows with the
      // next append.
      size_t start = at + key.size();
      while (start < pos && (text[start] == ' ' || text[start] == '\t')) ++start;
      out.append(text, copied, start - copied);
      out += zynbFmt("%.3f", (*DC())[static_cast<size_t>(index - 1)].value);
      copied = pos;
    }
    out.append(text, copied, std::string::npos);
  }
  if (WriteNamedFile_(file, out) != Success()) return BailOut(kScaCfgUnit, __LINE__);
  // The held text follows the saved file only once the write has succeeded. A text above the size
  // limit used for loading is dropped instead, and the next save then composes a new file.
  heldCfg_ = out.size() <= kMaxCfgText ? out : std::string();
  HeldCfg_(file, "");
  return Success();
}

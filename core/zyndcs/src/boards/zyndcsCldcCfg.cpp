// The standard clock/bias board: the voltage configuration file reader.
//
// A voltage file holds one statement per table field ("DET.CLDC.CLKHI3
// 4.5;", "DET.CLDC.DC12.MARGIN 0.1;", "DET.CLDC.CLKOFF NaN;"). The reader
// works on copies of the tables and settings and commits them only when the
// whole text has been read and checked, so that a bad file never leaves a
// half-loaded board behind. It only changes memory; the callers upload the
// result with VSetup when the board can be reached.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFd.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyn/core/zyndcsCLDC0.h"

namespace {

constexpr const char* kCldcCfgUnit = "core/zyndcs/src/zyndcsCldcCfg";

constexpr int kMaxDacChan = 175;
constexpr int kMaxTelChan = 63;

// Voltages, offsets, margins and gains beyond this magnitude are no
// board's; the bound also keeps the rounding to 1 mV exact (a value near
// 1e16 V would overflow it and come back with the wrong sign).
constexpr double kCfgMaxMagnitude = 1e6;
constexpr const char* kOutOfRange = "value out of range [-1e6, 1e6]";

bool Representable(double v) { return std::isfinite(v) && std::fabs(v) <= kCfgMaxMagnitude; }

bool IsNanText(std::string_view v) { return v == "NAN" || v == "nan" || v == "NaN" || v == "Nan"; }

// A file name in normal form: repeated separators, "." components and
// "dir/.." pairs removed. A name given relative to the working directory
// ("./dir/x.v") keeps its leading "./": without it the configuration
// search path would read the name as relative to the configuration's
// directory and put that directory in front of it a second time.
std::string CleanCfgName(const std::string& name) {
  if (name.empty()) return name;
  std::string clean = std::filesystem::path(name).lexically_normal().string();
  if (name.front() == '.' && !clean.empty() && clean.front() != '.' && clean.front() != '/') clean = "./" + clean;
  return clean;
}

// "[a, b, ...]": the numbers of a bracketed list. 0 with the values, or -1
// with the reason in `error`.
int ParseVector(std::string_view text, std::vector<double>& values, std::string& error) {
  const std::string body = zynbStrTrim(text);
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') {
    error = zynbFmt("invalid number list <%s>", std::string(text).c_str());
    return -1;
  }
  std::vector<double> out;
  const std::string_view inner = std::string_view(body).substr(1, body.size() - 2);
  size_t start = 0;
  while (true) {
    const size_t comma = inner.find(',', start);
    const std::string_view item = inner.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                       : comma - start);
    double v = 0.0;
    if (zynbStr2Double(item, v) != 0) {
      error = zynbFmt("invalid number <%s> in <%s>", zynbStrTrim(item).c_str(), std::string(text).c_str());
      return -1;
    }
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  values = std::move(out);
  return 0;
}

// What the reader works on until the commit.
struct Work {
  std::unique_ptr<zyndcsCLDC0::ClkTable> clk = std::make_unique<zyndcsCLDC0::ClkTable>();
  std::unique_ptr<zyndcsCLDC0::DcTable> dc = std::make_unique<zyndcsCLDC0::DcTable>();
  double clkOff = 0.0;
  double dcOff = 0.0;
  int ilck = -1;  // -1: no statement set it
  bool autoClkOff = false;
  bool autoDcOff = false;
};

// The level field names of a clock key: CLKHI... is level 1, CLKLO... level 0.
struct LevelKey {
  int level = -1;             // -1: not a level key
  std::string_view field;     // the key with "CLKHI"/"CLKLO" taken off ("", "NM", "GN", ...)
};

LevelKey SplitLevelKey(std::string_view name) {
  if (name.starts_with("CLKHI")) return {1, name.substr(5)};
  if (name.starts_with("CLKLO")) return {0, name.substr(5)};
  return {};
}

}  // namespace

int zyndcsCLDC::LoadCfgFile(const char* file) { return LoadCfg_(nullptr, file); }

int zyndcsCLDC::Restore(const char* keyword) { return LoadCfg_(keyword, nullptr); }

int zyndcsCLDC::LoadCfg_(const char* keyword, const char* file) {
  // ---- where the text comes from ----
  std::string diskText;
  const std::string* text = nullptr;
  std::string source;  // the name messages give
  const bool fromDisk = file != nullptr;

  if (file != nullptr) {
    if (std::strlen(file) > kMaxFileName) return Fail_(kCldcCfgUnit, "filename is too long", __LINE__);
    if (file[0] == '\0') {
      if (!cfgFile_.empty()) cfgToggle_ = (cfgToggle_ + 1) % 2;
      HeldCfg_("", "");
      cfgText_.clear();
      DefaultSetup(nullptr);
      return Success();
    }
    source = file;
    Verbose(0, "zyndcsCLDC%d: loading %s\n", Instance() + 1, file);
    // One descriptor for the size and the text (zynbDataRead.h: a regular
    // file, never waiting, the file judged for this name when one was).
    std::string error;
    const int fd = zynbOpenRegularFile(source, error);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
      return Fail_(kCldcCfgUnit, zynbFmt("cannot access voltage file <%s>", file), __LINE__);
    if (fd < 0) {
      if (error.rfind(source, 0) != 0) error = zynbFmt("cannot open %s: %s", source.c_str(), error.c_str());
      return Fail_(kCldcCfgUnit, error, __LINE__);
    }
    const zynbFdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
      return Fail_(kCldcCfgUnit, zynbFmt("empty voltage file <%s>", file), __LINE__);
    const int got = zynbReadOpenFile(fd, source, kMaxCfgText, diskText, error);
    if (got < 0) return Fail_(kCldcCfgUnit, error, __LINE__);
    if (got > 0) return Fail_(kCldcCfgUnit, zynbFmt("voltage file <%s> exceeds max. buffer size", file), __LINE__);
    // Emptied since its size was taken: nothing to change.
    if (diskText.empty()) return Success();
    Verbose(0, "zyndcsCLDC%d: parsing %s\n", Instance() + 1, file);
    text = &diskText;
  } else {
    if (cfgFile_.empty() || cfgText_.empty()) {
      DefaultSetup(keyword);
      return Success();
    }
    Verbose(0, "zyndcsCLDC%d: restoring voltage configuration\n", Instance() + 1);
    source = cfgFile_;
    text = &cfgText_;
  }

  // ---- working copies ----
  Work w;
  for (int c = 0; c < nclk_ && clk_ != nullptr; ++c) (*w.clk)[static_cast<size_t>(c)] = (*clk_)[static_cast<size_t>(c)];
  for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) (*w.dc)[static_cast<size_t>(j)] = (*dc_)[static_cast<size_t>(j)];
  w.clkOff = clkOffSet_;
  w.dcOff = dcOffSet_;

  const auto parseError = [&](int line, const std::string& why, int where) {
    std::string message = zynbFmt("error parsing %s line %d", source.c_str(), line + 1);
    if (!why.empty()) message += " - " + why;
    return Fail_(kCldcCfgUnit, message, where);
  };

  // ---- reset pass: a text that names a table defines it completely ----
  if (keyword == nullptr) {
    bool clkReset = false;
    bool dcReset = false;
    size_t pos = 0;
    int line = 0;
    std::string key;
    std::string value;
    std::string error;
    while (!(clkReset && dcReset)) {
      const int rc = zynbKeyGetNext(*text, pos, line, zyndcsCLDC0::kFilePattern, key, value, error);
      if (rc == 1) break;
      if (rc < 0) return parseError(line, error, __LINE__);
      if (!clkReset && (key.starts_with("CLKLO") || key.starts_with("CLKHI"))) {
        clkReset = true;
        DefaultClkTable(*w.clk);
      } else if (!dcReset && key.starts_with("DC")) {
        dcReset = true;
        DefaultDcTable(*w.dc);
      }
    }
  }

  // ---- main pass: the statements onto the working copies ----
  {
    size_t pos = 0;
    int line = 0;
    std::string key;
    std::string value;
    std::string error;
    while (true) {
      const int rc = zynbKeyGetNext(*text, pos, line, zyndcsCLDC0::kFilePattern, key, value, error);
      if (rc == 1) break;
      if (rc < 0) return parseError(line, error, __LINE__);
      if (keyword != nullptr) {
        if (key != keyword) continue;
        Verbose(0, "zyndcsCLDC%d: restoring %s\n", Instance() + 1, key.c_str());
      }

      std::string name;
      std::vector<int> indexes;
      if (zynbKeyIdx(key, name, indexes, error) != 0) return parseError(line, error, __LINE__);
      const int idx = indexes.empty() ? 0 : indexes.front();
      const int i = idx - 1;

      // The index checks come before the key is looked at: a clock or DC
      // key of any kind with a bad index is an error, a known one or not.
      const bool clkKey = (name.starts_with("CLK") && name != "CLKOFF") || name == "TELCLKGN";
      const bool dcKey = (name.starts_with("DC") && name != "DCOFF") || name == "TELDCGN";
      if (clkKey && (idx < 1 || idx > nclk_))
        return Fail_(kCldcCfgUnit, zynbFmt("clock voltage index out of range [1,%d] - line %d", nclk_, line + 1), __LINE__);
      if (dcKey && (idx < 1 || idx > ndc_))
        return Fail_(kCldcCfgUnit, zynbFmt("bias voltage index out of range [1,%d] - line %d", ndc_, line + 1), __LINE__);

      const auto number = [&](double& v) { return zynbStr2Double(value, v) == 0 && Representable(v); };
      const auto integer = [&](int& v) { return zynbStr2Int(value, v) == 0; };
      const auto hex = [&](int& v) { return zynbCMD_SRV::KeyValHex(value, &v) != 0; };
      // The file's text is not quoted: the file may be any the client named.
      const auto badValue = [&](int where) {
        double v = 0.0;
        const bool outOfRange = zynbStr2Double(value, v) == 0 && !Representable(v);
        return parseError(line, outOfRange ? kOutOfRange : "", where);
      };
      const auto zeroGain = [&](int where) {
        return Fail_(kCldcCfgUnit, zynbFmt("invalid gain (zero) - line %d", line + 1), where);
      };
      const auto dacRange = [&](int where) {
        return Fail_(kCldcCfgUnit, zynbFmt("dac-channel out of range [0, %d] - line %d", kMaxDacChan, line + 1), where);
      };
      const auto telRange = [&](int where) {
        return Fail_(kCldcCfgUnit, zynbFmt("tel-channel out of range [0, %d] - line %d", kMaxTelChan, line + 1), where);
      };
      // "[min, max]" into the entry, each rounded.
      const auto range = [&](zyndcs_dc_t& e) {
        std::vector<double> pair;
        std::string why;
        if (ParseVector(value, pair, why) != 0) return parseError(line, why, __LINE__);
        if (pair.size() != 2)
          return parseError(line, zynbFmt("expected 2 values, found %zu in <%s>", pair.size(), value.c_str()),
                            __LINE__);
        if (!Representable(pair[0]) || !Representable(pair[1])) return parseError(line, kOutOfRange, __LINE__);
        e.minimum = zynbRoundMilli(pair[0]);
        e.maximum = zynbRoundMilli(pair[1]);
        return Success();
      };

      const LevelKey lk = SplitLevelKey(name);
      if (lk.level >= 0) {
        zyndcs_clk_t& clk = (*w.clk)[static_cast<size_t>(i)];
        zyndcs_dc_t& e = clk.level[static_cast<size_t>(lk.level)];
        const std::string_view f = lk.field;
        double d = 0.0;
        int n = 0;
        if (f.empty()) {
          if (!number(d)) return badValue(__LINE__);
          e.value = zynbRoundMilli(d);
        } else if (f == "NM") {
          e.name = zynbStrCut(value, zyndcs_dc_t::kMaxName);
        } else if (f == "GN") {
          if (!number(d)) return badValue(__LINE__);
          if (d == 0.0) return zeroGain(__LINE__);
          e.gain = d;
        } else if (f == "ERR") {
          if (!number(d)) return badValue(__LINE__);
          e.errComp = zynbRoundMilli(d);
        } else if (f == "RA") {
          if (range(e) != Success()) return Failure();
        } else if (f == "DAC") {
          if (!integer(n)) return badValue(__LINE__);
          if (n > kMaxDacChan) return dacRange(__LINE__);
          e.dacChan = n;
          // A level without a converter cannot drive its clock.
          if (n < 0) {
            e.used = 0;
            clk.used = 0;
          }
        } else if (f == "TEL") {
          if (!integer(n)) return badValue(__LINE__);
          if (n > kMaxTelChan) return telRange(__LINE__);
          e.telChan = n;
        } else if (f == "X") {
          if (!hex(n)) return badValue(__LINE__);
          e.dacReg = n;
          e.rawReg = 1;
        } else if (f == ".MARGIN") {
          if (!number(d)) return badValue(__LINE__);
          e.margin = zynbRoundMilli(d);
        }
        continue;
      }

      double d = 0.0;
      int n = 0;
      if (name == "TELCLKGN") {
        if (!number(d)) return badValue(__LINE__);
        if (d == 0.0) return zeroGain(__LINE__);
        for (zyndcs_dc_t& e : (*w.clk)[static_cast<size_t>(i)].level) e.telGain = d;
      } else if (name == "CLKOFF" || name == "DCOFF") {
        const bool clock = name == "CLKOFF";
        if (IsNanText(value)) {
          (clock ? w.autoClkOff : w.autoDcOff) = true;
        } else {
          if (!number(d)) return badValue(__LINE__);
          (clock ? w.clkOff : w.dcOff) = zynbRoundMilli(d);
          (clock ? w.autoClkOff : w.autoDcOff) = false;
        }
      } else if (name == "ILCK") {
        if (value == "T") {
          w.ilck = 1;
        } else if (value == "F") {
          w.ilck = 0;
        } else {
          return badValue(__LINE__);
        }
      } else if (dcKey) {
        zyndcs_dc_t& e = (*w.dc)[static_cast<size_t>(i)];
        if (name == "DC") {
          if (!number(d)) return badValue(__LINE__);
          e.value = zynbRoundMilli(d);
        } else if (name == "DCNM") {
          e.name = zynbStrCut(value, zyndcs_dc_t::kMaxName);
        } else if (name == "DCGN" || name == "TELDCGN") {
          if (!number(d)) return badValue(__LINE__);
          if (d == 0.0) return zeroGain(__LINE__);
          (name == "DCGN" ? e.gain : e.telGain) = d;
        } else if (name == "DCERR") {
          if (!number(d)) return badValue(__LINE__);
          e.errComp = zynbRoundMilli(d);
        } else if (name == "DCRA") {
          if (range(e) != Success()) return Failure();
        } else if (name == "DCDAC") {
          if (!integer(n)) return badValue(__LINE__);
          if (n > kMaxDacChan) return dacRange(__LINE__);
          e.dacChan = n;
          e.used = n >= 0 ? 1 : 0;
        } else if (name == "DCTEL") {
          if (!integer(n)) return badValue(__LINE__);
          if (n > kMaxTelChan) return telRange(__LINE__);
          e.telChan = n;
        } else if (name == "DCX") {
          if (!hex(n)) return badValue(__LINE__);
          e.dacReg = n;
          e.rawReg = 1;
        } else if (name == "DC.MARGIN") {
          if (!number(d)) return badValue(__LINE__);
          e.margin = zynbRoundMilli(d);
        }
      }
    }
  }

  // ---- range checks over the whole tables ----
  for (int c = 0; c < nclk_; ++c) {
    for (int l = 0; l < 2; ++l) {
      const zyndcs_dc_t& e = (*w.clk)[static_cast<size_t>(c)].level[static_cast<size_t>(l)];
      if (e.maximum < e.minimum)
        return Fail_(kCldcCfgUnit, zynbFmt("clock-%d level %d invalid range [%.4f, %.4f]", c + 1, l, e.minimum, e.maximum),
                     __LINE__);
      if (e.value < e.minimum || e.value > e.maximum)
        return Fail_(kCldcCfgUnit,
                     zynbFmt("clock-%d level %d is out of range [%.4f, %.4f]", c + 1, l, e.minimum, e.maximum),
                     __LINE__);
    }
  }
  for (int j = 0; j < ndc_; ++j) {
    const zyndcs_dc_t& e = (*w.dc)[static_cast<size_t>(j)];
    if (e.maximum < e.minimum)
      return Fail_(kCldcCfgUnit, zynbFmt("DC-%d value invalid range [%.4f, %.4f]", j + 1, e.minimum, e.maximum), __LINE__);
    if (e.value < e.minimum || e.value > e.maximum)
      return Fail_(kCldcCfgUnit, zynbFmt("DC-%d value is out of range [%.4f, %.4f]", j + 1, e.minimum, e.maximum), __LINE__);
  }

  // ---- automatic offsets from the new ranges ----
  if (w.autoClkOff && AutoOffsetClk_(&w.clkOff, w.clk->data()) != Success()) return BailOut(kCldcCfgUnit, __LINE__);
  if (w.autoDcOff && AutoOffsetDC_(&w.dcOff, w.clk->data(), w.dc->data()) != Success())
    return BailOut(kCldcCfgUnit, __LINE__);

  // ---- commit: nothing below can fail ----
  // The calibration belongs to the old voltages: it is cleared and rebuilt
  // from the compensations of the new text.
  ClearCalibration();
  std::fill(cal_.begin(), cal_.end(), 0.0);
  calibrated_ = 0;

  ilckActive_ = w.ilck >= 0 ? w.ilck : ilckCfg_;

  for (int c = 0; c < nclk_ && clk_ != nullptr; ++c) (*clk_)[static_cast<size_t>(c)] = (*w.clk)[static_cast<size_t>(c)];
  for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) (*dc_)[static_cast<size_t>(j)] = (*w.dc)[static_cast<size_t>(j)];
  clkOffSet_ = w.clkOff;
  dcOffSet_ = w.dcOff;
  if (fromDisk) {
    cfgText_ = std::move(diskText);
    HeldCfg_(CleanCfgName(source), source);
  }

  // Error compensations within +-CALMAX x |gain| into the calibration table.
  if (calMax_ > 0.0) {
    const auto calibrate = [this](zyndcs_dc_t& e) {
      if (e.errComp == 0.0 || e.dacChan < 0) return;
      e.errComp = LimitErr_(e.errComp, e.gain);
      if (ChanOk_(e.dacChan)) cal_[static_cast<size_t>(e.dacChan)] = e.errComp;
    };
    for (int c = 0; c < nclk_ && clk_ != nullptr; ++c)
      for (zyndcs_dc_t& e : (*clk_)[static_cast<size_t>(c)].level) calibrate(e);
    for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) calibrate((*dc_)[static_cast<size_t>(j)]);
  }

  if (fromDisk) cfgToggle_ = (cfgToggle_ + 1) % 2;
  return Success();
}

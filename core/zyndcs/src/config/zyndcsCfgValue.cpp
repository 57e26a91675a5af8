// Values of configuration files, and the one check of every number a
// client gives.
#include "zyndcsCfgValue.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsLimits.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbDIC.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbMJD.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

int zyndcsCfgValue(std::string value, std::string& out, std::string& error) {
  constexpr std::string_view kStamp = "$Revision:";
  if (value.rfind(kStamp, 0) == 0) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '$')) value.pop_back();
    out = "Revision" + value.substr(kStamp.size());
    return 0;
  }
  if (zynbReplaceEnv(value, out, error) == 0) return 0;
  if (value == "$RTAPENV") {
    out = "NORQL";
    return 0;
  }
  return -1;
}

namespace {

// Counts, times and dates by their name: a type of the dictionary alone
// would let a negative count through, and the DIT given for every
// sequencer at once has no parameter of its own.
struct CountName {
  std::string_view name;
  zyndcsNumKind kind;
};
constexpr CountName kCounts[] = {
    {"DET.NDIT", zyndcsNumKind::kCount1},      {"DET.NDSAMPLES", zyndcsNumKind::kCount1},
    {"DET.NDITSKIP", zyndcsNumKind::kCount0},  {"DET.FRAM.BREAK", zyndcsNumKind::kCount0},
    {"DET.FRAM.NUMBLOCK", zyndcsNumKind::kWhole},  {"DET.SEQ.DIT", zyndcsNumKind::kTime},
    {"DET.NSAMPPIX", zyndcsNumKind::kCount1},  {"DET.NAVRG", zyndcsNumKind::kCount1},
    {"DET.BINX", zyndcsNumKind::kCount1},      {"DET.BINY", zyndcsNumKind::kCount1},
    {"DET.FRAM.SEQNO", zyndcsNumKind::kCount0}, {"data_product.sequence_number", zyndcsNumKind::kCount0},
    {"DET.EXP.TIME", zyndcsNumKind::kCount0},  {"MJD-OBS", zyndcsNumKind::kMjd},
    {"DATE-OBS", zyndcsNumKind::kDate},
};

// The integer families whose handlers read their value in any notation
// (zynbCMD_SRV::KeyValFmt, or a base prefix for the unsigned 64-bit ones),
// by name with the indexes taken out. A number type from a dictionary or a
// definition does not make "0x200" for DET.SEQ.TRIGMODE a wrong value.
constexpr CountName kAnyNotation[] = {
    {"DET.SEQ.TRIGMODE", zyndcsNumKind::kAnyInt},      {"DET.SEQ.INITLOW", zyndcsNumKind::kAnyInt},
    {"DET.SEQ.INITHIGH", zyndcsNumKind::kAnyInt},      {"DET.SEQ.SLX.MCR", zyndcsNumKind::kAnyInt},
    {"DET.DEV.CHAN.BITS", zyndcsNumKind::kAnyCount0},  {"DET.DEV.CHAN.SHIFT", zyndcsNumKind::kAnyCount0},
    {"DET.DEV.ZIDIV.TOPIC", zyndcsNumKind::kAnyInt},   {"DET.DEV.ZIDIV.COMP", zyndcsNumKind::kAnyInt},
    {"DET.DEV.ZIDIV.APPL", zyndcsNumKind::kAnyInt},    {"DET.DEV.RTCIF.TTL", zyndcsNumKind::kAnyInt},
    {"DET.DEV.RTCIF.DS", zyndcsNumKind::kAnyInt},      {"DET.DEV.TSU.NSHOT", zyndcsNumKind::kAnyInt},
    {"DET.DEV.TSU.CMPNSEC", zyndcsNumKind::kUnsigned}, {"DET.DEV.TSU.CMPSEC", zyndcsNumKind::kUnsigned},
    {"DET.DEV.TSU.INCRNSEC", zyndcsNumKind::kUnsigned}, {"DET.DEV.TSU.INCRSEC", zyndcsNumKind::kUnsigned},
    {"DET.ACQ.CHAN", zyndcsNumKind::kAnyInt},          {"DET.CLDC.MON.SIGNAL", zyndcsNumKind::kAnyInt},
    {"DET.ZYNII.MON.SIGNAL", zyndcsNumKind::kAnyInt},  {"DET.SCA.FLAGS", zyndcsNumKind::kAnyInt},
    {"DET.DADI.RGTOP", zyndcsNumKind::kAnyInt},        {"DET.SHUT.REGCTRL", zyndcsNumKind::kAnyInt},
    {"DET.SHUT.EXPTIME", zyndcsNumKind::kAnyCount0},   {"DET.PREAMP.GAIN", zyndcsNumKind::kAnyInt},
    {"DET.PREAMP.BW", zyndcsNumKind::kAnyInt},         {"DET.PREAMP.VREFCMD", zyndcsNumKind::kAnyInt},
    {"DET.PREAMP.BUSCMD", zyndcsNumKind::kAnyInt},     {"DET.AO.REV", zyndcsNumKind::kAnyInt},
    {"DET.AO.MAXGAIN", zyndcsNumKind::kAnyInt},        {"DET.AO.SHPWIDTH", zyndcsNumKind::kAnyInt},
    {"DET.AO.DELAY", zyndcsNumKind::kAnyInt},          {"DET.AO.QUAD.HVDCNUM", zyndcsNumKind::kAnyInt},
    {"DET.AO.RCPENDY", zyndcsNumKind::kAnyInt},        {"DET.AO.RCPSTRX", zyndcsNumKind::kAnyInt},
    {"DET.AO.RCPENDX", zyndcsNumKind::kAnyInt},        {"DET.AO.RCPTC", zyndcsNumKind::kAnyInt},
    {"DET.AO.RCPPOL", zyndcsNumKind::kAnyInt},         {"DET.AO.MASKSTRY", zyndcsNumKind::kAnyInt},
    {"DET.AO.MASKENDY", zyndcsNumKind::kAnyInt},       {"DET.AO.MASKPOL", zyndcsNumKind::kAnyInt},
    {"DET.AO.PATSTRX", zyndcsNumKind::kAnyInt},        {"DET.AO.PATENDX", zyndcsNumKind::kAnyInt},
    {"DET.AO.PATPOL", zyndcsNumKind::kAnyInt},
};

// The integer keywords whose value sizes memory, a loop, a file or what an
// acquisition process holds, with the range each takes (by name with the
// indexes taken out; the limits and why they are what they are:
// zyndcsLimits.h). A larger number is refused here, with the limit, and
// never reaches the header, buffer, queue or file it would size. The lower
// end of most is left to the keyword's own handler (0 or negative often
// asks for a default); a burst, whose sign selects where it runs, is
// bounded both ways.
struct Bound {
  std::string_view name;
  int least;
  int most;
};
using zyndcs_limits::kMaxBurstFrames;
using zyndcs_limits::kMaxDiskMemMb;
using zyndcs_limits::kMaxFrameBuffers;
using zyndcs_limits::kMaxHeaderBlocks;
using zyndcs_limits::kMaxSimIntervalMs;
using zyndcs_limits::kMaxWindowPixels;
constexpr Bound kBounds[] = {
    {"DET.FRAM.NUMBLOCK", INT_MIN, kMaxHeaderBlocks},
    {"DET.FRAM.EXTBLOCK", INT_MIN, kMaxHeaderBlocks},
    {"DET.ACQ.SHMBUF", INT_MIN, kMaxFrameBuffers},
    {"DET.ACQ.QUEUE", INT_MIN, kMaxFrameBuffers},
    {"DET.ACQ.BURST.NUM", -kMaxBurstFrames, kMaxBurstFrames},
    {"DET.ACQ.SIMTIME", INT_MIN, kMaxSimIntervalMs},
    {"DET.ACQ.DMSIZE", INT_MIN, kMaxDiskMemMb},
    {"DET.WIN.STRX", INT_MIN, kMaxWindowPixels},
    {"DET.WIN.STRY", INT_MIN, kMaxWindowPixels},
    {"DET.WIN.NX", INT_MIN, kMaxWindowPixels},
    {"DET.WIN.NY", INT_MIN, kMaxWindowPixels},
    {"dcs.expo.win_start_x", INT_MIN, kMaxWindowPixels},
    {"dcs.expo.win_start_y", INT_MIN, kMaxWindowPixels},
    {"dcs.expo.win_width", INT_MIN, kMaxWindowPixels},
    {"dcs.expo.win_height", INT_MIN, kMaxWindowPixels},
    {"DET.ACQ.WIN.STRX", INT_MIN, kMaxWindowPixels},
    {"DET.ACQ.WIN.STRY", INT_MIN, kMaxWindowPixels},
    {"DET.ACQ.WIN.NX", INT_MIN, kMaxWindowPixels},
    {"DET.ACQ.WIN.NY", INT_MIN, kMaxWindowPixels},
    {"DET.SEQ.WIN.STRX", INT_MIN, kMaxWindowPixels},
    {"DET.SEQ.WIN.STRY", INT_MIN, kMaxWindowPixels},
    {"DET.SEQ.WIN.NX", INT_MIN, kMaxWindowPixels},
    {"DET.SEQ.WIN.NY", INT_MIN, kMaxWindowPixels},
    {"DET.AO.NX", INT_MIN, kMaxWindowPixels},
    {"DET.AO.NY", INT_MIN, kMaxWindowPixels},
};

const Bound* BoundOf(std::string_view generic) {
  for (const Bound& bound : kBounds)
    if (generic == bound.name) return &bound;
  return nullptr;
}

// 0 when `value` lies within `bound` (or there is none), else -1 with the
// limit it passed in `error`.
int InBounds(std::string_view keyword, std::string_view text, double value, const Bound* bound, std::string& error) {
  if (bound == nullptr || (value >= bound->least && value <= bound->most)) return 0;
  const bool above = value > bound->most;
  error = zynbFmt("invalid value %s for %s (%s %d)", zyndcsCfgShown(text).c_str(), zyndcsCfgShown(keyword, 64).c_str(),
                  above ? "at most" : "at least", above ? bound->most : bound->least);
  return -1;
}

// Texts that the server keeps in fields of their own before a header gets
// them: longer ones would be cut there.
struct TextField {
  std::string_view name;
  size_t most;
};
constexpr TextField kTextFields[] = {
    {"DET.FRAM.ORIGIN", zyndcsEXP::kMaxOrigin},
    {"DET.ORIGIN", zyndcsEXP::kMaxOrigin},
    {"ORIGIN", zyndcsEXP::kMaxOrigin},
    {"DET.EXP.ID", zyndcsEXP::kMaxExpId},
};

// Units of magnitudes that have no negative values (a temperature in C has).
constexpr std::string_view kAmountUnits[] = {"Hz", "e-", "e-/ADU", "m", "um", "ms"};

// Longest time in seconds: what a 32-bit count of milliseconds holds
// (about 24.8 days). The acquisition processes take their frame interval
// in such a count, so a longer DIT would be stored and refused only by the
// next exposure start.
constexpr double kMaxSeconds = 2147483.647;

// The first MJD a four-digit year cannot write (10000-01-01).
constexpr double kEndOfDates = 2973483.0;

// Whether the number `text` makes a header card under `key`: as the text
// that reaches the exposure header (the setup parameters' own text, or the
// decimal digits of a number given in another notation) and printed with
// `format` (how the server's own cards print it).
bool MakesCard(std::string_view key, std::string_view text, double value, std::string_view format) {
  zynbFITS probe(1);
  // A name that is no FITS keyword never reaches a header.
  if (probe.Add(key, std::string_view()) != 0) return true;
  if (probe.AddFree(key, zynbStrTrim(text)) != 0) return false;
  if (format.empty()) return true;
  const std::string formatted = std::string(key) + std::string(format);
  return probe.Add(formatted, value) == 0;
}

// The keyword with the digits of its indexes taken out ("DET.SEQ1.DIT" ->
// "DET.SEQ.DIT"); a print format behind "%" is dropped.
std::string Generic(std::string_view keyword) {
  keyword = keyword.substr(0, keyword.find('%'));
  std::string out;
  for (size_t i = 0; i < keyword.size(); ++i) {
    const char c = keyword[i];
    const bool digit = c >= '0' && c <= '9';
    // A digit ends a component's name only where a dot or the end follows
    // the run of digits.
    if (digit && i > 0) {
      size_t end = i;
      while (end < keyword.size() && keyword[end] >= '0' && keyword[end] <= '9') ++end;
      if (end == keyword.size() || keyword[end] == '.') {
        i = end - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The text a number reaches a header with: the text given, or for a
// number in another notation than decimal its decimal digits.
std::string CardText(std::string_view text, zyndcsNumKind kind, double value) {
  if (kind == zyndcsNumKind::kAnyInt || kind == zyndcsNumKind::kAnyCount0)
    return std::to_string(static_cast<long long>(value));
  uint64_t number = 0;
  if (kind == zyndcsNumKind::kUnsigned && zyndcsCfgReadU64(text, number)) return std::to_string(number);
  return std::string(text);
}

// The longest text `key` takes (0: no limit here): its field's size, or
// for any other keyword written into the headers what a header takes.
size_t TextLimit(std::string_view key, const zynbPARAM* known) {
  for (const TextField& field : kTextFields)
    if (key == field.name) return field.most;
  return known != nullptr && known->HeaderAttr() != 0 ? zynbFITS::kMaxText : 0;
}

bool ReadNumber(std::string_view text, double& value) {
  const std::string trimmed = zynbStrTrim(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(trimmed.c_str(), &end);
  return end == trimmed.c_str() + trimmed.size() && errno != ERANGE && std::isfinite(value);
}

// Hexadecimal digits of a 32-bit word, with or without "0x".
bool ReadHex(std::string_view text) {
  std::string digits = zynbStrTrim(text);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  if (digits.empty() || digits.size() > 8) return false;
  for (const char c : digits)
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

}  // namespace

bool zyndcsCfgReadU64(std::string_view text, uint64_t& out) {
  const std::string digits = zynbStrTrim(text);
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 0);
  if (errno != 0 || end != digits.c_str() + digits.size()) return false;
  out = parsed;
  return true;
}

zyndcsNumKind zyndcsCfgNumKind(std::string_view keyword, int type, std::string_view unit, std::string_view format) {
  const std::string generic = Generic(keyword);
  for (const CountName& c : kCounts)
    if (generic == c.name) return c.kind;
  if (type == zynbPARAM::kInteger || type == zynbPARAM::kFloat || type == zynbPARAM::kDouble)
    for (const CountName& c : kAnyNotation)
      if (generic == c.name) return c.kind;
  switch (type) {
    case zynbPARAM::kInteger:
      return !format.empty() && (format.back() == 'x' || format.back() == 'X') ? zyndcsNumKind::kHex
                                                                               : zyndcsNumKind::kInt;
    case zynbPARAM::kFloat:
    case zynbPARAM::kDouble:
      if (unit == "s") return zyndcsNumKind::kTime;
      for (const std::string_view amount : kAmountUnits)
        if (unit == amount) return zyndcsNumKind::kAmount;
      return type == zynbPARAM::kFloat ? zyndcsNumKind::kFloat : zyndcsNumKind::kReal;
    default:
      return zyndcsNumKind::kNone;
  }
}

int zyndcsCfgNumber(std::string_view keyword, std::string_view text, zyndcsNumKind kind, std::string& error) {
  double value = 0.0;
  return zyndcsCfgNumber(keyword, text, kind, value, error);
}

int zyndcsCfgNumber(std::string_view keyword, std::string_view text, zyndcsNumKind kind, double& value,
                    std::string& error) {
  const Bound* bound = kind == zyndcsNumKind::kHex || kind == zyndcsNumKind::kDate ? nullptr : BoundOf(Generic(keyword));
  // A text that is no number stays with the keyword's own reader; a number
  // meets the keyword's bounds whatever its kind.
  if (kind == zyndcsNumKind::kNone && (bound == nullptr || !ReadNumber(text, value))) return 0;
  if (kind == zyndcsNumKind::kNone) return InBounds(keyword, text, value, bound, error);
  value = 0.0;
  bool ok = false;
  if (kind == zyndcsNumKind::kHex) {
    ok = ReadHex(text);
  } else if (kind == zyndcsNumKind::kAnyInt || kind == zyndcsNumKind::kAnyCount0) {
    int number = 0;
    ok = zynbCMD_SRV::KeyValFmt(text, &number) != 0 && (kind == zyndcsNumKind::kAnyInt || number >= 0);
    value = number;
  } else if (kind == zyndcsNumKind::kUnsigned) {
    uint64_t number = 0;
    ok = zyndcsCfgReadU64(text, number);
    value = static_cast<double>(number);
  } else if (kind == zyndcsNumKind::kDate) {
    const std::string date = zynbStrTrim(text);
    ok = date.empty() || zynbUTC2MJD(date) >= 0.0;
  } else {
    ok = ReadNumber(text, value);
  }
  if (ok) {
    switch (kind) {
      case zyndcsNumKind::kInt:
        ok = value >= INT_MIN && value <= INT_MAX;
        break;
      case zyndcsNumKind::kCount0:
      case zyndcsNumKind::kCount1: {
        const double least = kind == zyndcsNumKind::kCount1 ? 1.0 : 0.0;
        ok = value == std::trunc(value) && value >= least && value <= INT_MAX;
        break;
      }
      case zyndcsNumKind::kWhole:
        ok = value == std::trunc(value) && value >= INT_MIN && value <= INT_MAX;
        break;
      case zyndcsNumKind::kFloat:
        ok = std::fabs(value) <= FLT_MAX;
        break;
      case zyndcsNumKind::kTime:
        ok = value >= 0.0 && value <= kMaxSeconds;
        break;
      case zyndcsNumKind::kAmount:
        ok = value >= 0.0;
        break;
      case zyndcsNumKind::kMjd:
        ok = value > 0.0 && value < kEndOfDates;
        break;
      default:
        break;
    }
  }
  if (!ok) {
    error = zynbFmt("invalid value %s for %s", zyndcsCfgShown(text).c_str(), zyndcsCfgShown(keyword, 64).c_str());
    return -1;
  }
  return InBounds(keyword, text, value, bound, error);
}

std::string zyndcsCfgShown(std::string_view text, size_t max) {
  std::string out = zynbWordShown(text, max);
  if (text.size() > max) out += "...";
  return out;
}

int zyndcsCfgCheckValue(const zynbPARAM_LIST& runtime, const zynbDIC& dic, std::string_view keyword,
                        std::string_view text, std::string& error) {
  const size_t percent = keyword.find('%');
  const std::string_view key = keyword.substr(0, percent);
  const zynbPARAM* known = runtime.Get(key);
  if (known == nullptr) known = dic.Lookup(key);
  std::string format = known != nullptr ? known->Format() : std::string();
  // Only a declared type binds (a format from the dictionary or given with
  // the name): a parameter typed by its first value may take text later.
  int type = known != nullptr && !format.empty() ? known->Type() : -1;
  if (percent != std::string_view::npos) {
    // A given format sets the type only when it has a type letter.
    const std::string given(keyword.substr(percent));
    if (const int typed = zynbPARAM::TypeOfFormat(given); typed >= 0) {
      type = typed;
      format = given;
    }
  }
  const std::string unit = known != nullptr ? known->Unit() : std::string();
  const zyndcsNumKind kind = zyndcsCfgNumKind(key, type, unit, format);
  double value = 0.0;
  if (zyndcsCfgNumber(key, text, kind, value, error) != 0) return -1;
  if (const size_t most = TextLimit(key, known); most > 0 && text.size() > most) {
    error = zynbFmt("value of %s is too long (%zu characters, at most %zu)", zyndcsCfgShown(key, 64).c_str(),
                    text.size(), most);
    return -1;
  }
  const bool number = kind != zyndcsNumKind::kNone && kind != zyndcsNumKind::kHex && kind != zyndcsNumKind::kDate;
  // Only a real or integer format prints the number (a hexadecimal value
  // is written as text).
  const bool printable = !format.empty() && std::string_view("diuoeEfFgG").find(format.back()) != std::string_view::npos;
  if (!number || MakesCard(key, CardText(text, kind, value), value,
                           printable ? std::string_view(format) : std::string_view()))
    return 0;
  error = zynbFmt("invalid value %s for %s", zyndcsCfgShown(text).c_str(), zyndcsCfgShown(key, 64).c_str());
  return -1;
}

std::string zyndcsCfgCutQuotes(std::string_view text, size_t max) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('<', pos);
    const size_t close = open == std::string_view::npos ? open : text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open + 1 - pos));
    const std::string_view quoted = text.substr(open + 1, close - open - 1);
    out.append(zynbStrCutUtf8(quoted, max));
    if (quoted.size() > max) out += "...";
    out += '>';
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

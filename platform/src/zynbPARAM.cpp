// One keyword/value entry: identity, value conversions and description.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

// Keeps a keyword's value as text and converts it whenever a number is set or read. Numbers are
// written through the entry's own format only if SafeFormat accepts it, otherwise through a fixed
// default. Reading tries several notations in turn and reports 0 for success or -1 for a text none
// of them fits. The declared type does not restrict what is stored; it decides how Comp compares
// two entries.
constexpr size_t kMaxFormatDigits = 2;  // width and precision of a safe format

// Returns the index of the first character that is no digit; with no digit at `i`, that is `i`
// itself and `count` is 0.
size_t SkipDigits(std::string_view text, size_t i, size_t& count) {
  count = 0;
  while (i < text.size() && zynbIsDigit(text[i])) {
    ++i;
    ++count;
  }
  return i;
}

// `value` printed with a format that SafeFormat accepted for a float/double.
std::string PrintDouble(const std::string& format, double value) {
  // The first call only measures. A fixed buffer would have to be large: 1e308 with "%.99f" takes
  // 409 characters.
  const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
  if (needed <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

// "T" and "F" as 1 and 0.
bool ParseLogical(std::string_view text, int& out) {
  // Only the upper-case letters count, and `out` is left alone when the text is neither.
  const std::string trimmed = zynbStrTrim(text);
  if (trimmed == "T") out = 1;
  else if (trimmed == "F") out = 0;
  else return false;
  return true;
}

}  // namespace

zynbPARAM::zynbPARAM(std::string_view name, std::string_view value, int type)
    : name_(zynbStrCut(name, kMaxName)), value_(value), type_(type) {}

void zynbPARAM::Name(std::string_view name) { name_ = zynbStrCut(name, kMaxName); }

void zynbPARAM::Alias(std::string_view name) {
  // A name that is already the main name or an alias is dropped, so the list does not grow when
  // the same alias is added again.
  if (name.empty() || Named(name)) return;
  aliases_.push_back(zynbStrCut(name, kMaxName));
}

bool zynbPARAM::Named(std::string_view name) const {
  if (name_ == name) return true;
  for (const std::string& alias : aliases_) {
    if (alias == name) return true;
  }
  return false;
}

void zynbPARAM::Set(int value) { value_ = zynbFmt("%d", value); }

void zynbPARAM::Set(float value) {
  // An empty or refused format falls back to seven significant digits, which prints 0.1F as 0.1
  // and not as 0.100000001490116.
  value_ = SafeFormat(format_, kFloat) ? PrintDouble(format_, value) : zynbFmt("%.7g", static_cast<double>(value));
}

void zynbPARAM::Set(double value) {
  value_ = SafeFormat(format_, kDouble) ? PrintDouble(format_, value) : zynbFmt("%.15g", value);
}

void zynbPARAM::Set(char value) { value_ = std::string(1, value); }

int zynbPARAM::ValInt(int& out) const {
  int value = 0;
  // KeyValFmt and KeyVal return non-zero for success, the reverse of the methods here.
  if (ParseLogical(value_, value) || zynbCMD_SRV::KeyValFmt(value_, &value) != 0) {
    out = value;
    return 0;
  }
  double real = 0.0;
  // The range is tested before the cast, which is undefined for a value outside int: 2147483647.4
  // still rounds to the largest int, 2147483647.5 is refused. A NaN fails both comparisons and
  // ends in -1.
  if (zynbCMD_SRV::KeyVal(value_, &real) != 0 && real >= INT_MIN - 0.5 && real < INT_MAX + 0.5) {
    out = static_cast<int>(zynbRound(real));
    return 0;
  }
  return -1;
}

int zynbPARAM::ValDouble(double& out) const {
  int logical = 0;
  if (ParseLogical(value_, logical)) {
    out = logical;
    return 0;
  }
  double real = 0.0;
  if (zynbCMD_SRV::KeyVal(value_, &real) != 0) {
    out = real;
    return 0;
  }
  int integer = 0;  // hexadecimal and the other integer notations
  if (zynbCMD_SRV::KeyValFmt(value_, &integer) != 0) {
    out = integer;
    return 0;
  }
  return -1;
}

int zynbPARAM::ValFloat(float& out) const {
  double real = 0.0;
  // Narrowing a finite double beyond the float range is undefined, so 1e39 is refused here.
  if (ValDouble(real) != 0 || std::fabs(real) > FLT_MAX) return -1;
  out = static_cast<float>(real);
  return 0;
}

// An unreadable value comes back as 0, just like a real zero; callers who must tell them apart use
// the form with an out argument.
int zynbPARAM::ValInt() const {
  int value = 0;
  ValInt(value);
  return value;
}

double zynbPARAM::ValDouble() const {
  double value = 0.0;
  ValDouble(value);
  return value;
}

float zynbPARAM::ValFloat() const {
  float value = 0.0F;
  ValFloat(value);
  return value;
}

// Returns 1 for equal and 0 for different, unlike strcmp. Only this entry's type counts, not the
// other's. If either value cannot be converted, the texts are compared, and then "1" and "1.0"
// differ.
int zynbPARAM::Comp(const zynbPARAM& other) const {
  switch (type_) {
    case kLogical: {
      int a = 0;
      int b = 0;
      // Any non-zero number equals "T", so 2 and T compare equal.
      if (ValInt(a) == 0 && other.ValInt(b) == 0) return (a != 0) == (b != 0) ? 1 : 0;
      break;
    }
    case kInteger:
    case kDouble: {
      // Integers are compared as doubles too, because ValInt rounds and would make 3.4 equal to 3.
      double a = 0.0;
      double b = 0.0;
      if (ValDouble(a) == 0 && other.ValDouble(b) == 0) return a == b ? 1 : 0;
      break;
    }
    case kFloat: {
      // Both sides are narrowed first, so 0.1 and 0.10000000149, which give the same float, are
      // equal.
      float a = 0.0F;
      float b = 0.0F;
      if (ValFloat(a) == 0 && other.ValFloat(b) == 0) return a == b ? 1 : 0;
      break;
    }
    default:
      break;
  }
  return value_ == other.value_ ? 1 : 0;
}

// Stored unchecked; the floating-point setters test it each time they print.
void zynbPARAM::Format(std::string_view format) { format_ = zynbStrCut(format, kMaxFormat); }

int zynbPARAM::TypeOfFormat(std::string_view format) {
  // The pairs go first because "%lf" also contains the "f" that stands for kFloat below.
  for (const char* pair : {"lf", "le", "lE", "lg", "lG"}) {
    if (format.find(pair) != std::string_view::npos) return kDouble;
  }
  const auto holds = [format](const char* letters) {
    return format.find_first_of(letters) != std::string_view::npos;
  };
  if (holds("feEgG")) return kFloat;
  if (holds("dioxX")) return kInteger;
  if (holds("c")) return kLogical;
  if (holds("s")) return kString;
  return -1;
}

// Accepts a format only if it takes exactly one argument of the given type, as snprintf trusts the
// format blindly. "%-8.3f" passes for kFloat: flag, one width digit, one precision digit, fitting
// letter. "%100d" fails on three width digits, and "%*d" fails because '*' is read as the
// conversion letter.
bool zynbPARAM::SafeFormat(std::string_view format, int type) {
  int conversions = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '%') {
      ++i;
      continue;
    }
    // "%%" prints a percent sign and takes no argument, so it is not counted.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      i += 2;
      continue;
    }
    ++i;
    while (i < format.size() && std::strchr("-+ #0", format[i]) != nullptr && format[i] != '\0') ++i;
    size_t digits = 0;
    i = SkipDigits(format, i, digits);
    if (digits > kMaxFormatDigits) return false;
    if (i < format.size() && format[i] == '.') {
      i = SkipDigits(format, i + 1, digits);
      if (digits > kMaxFormatDigits) return false;
    }
    const bool isLong = i < format.size() && format[i] == 'l';
    if (isLong) ++i;
    if (i >= format.size()) return false;
    const char conversion = format[i++];
    const auto is = [conversion](const char* letters) {
      // strchr also finds the terminating zero, so a zero byte in the format must be ruled out
      // separately.
      return std::strchr(letters, conversion) != nullptr && conversion != '\0';
    };
    bool fits = false;
    switch (type) {
      case kLogical: fits = !isLong && conversion == 'c'; break;
      // An 'l' is refused here since the argument is an int, not a long; for floating-point
      // conversions it changes nothing.
      case kInteger: fits = !isLong && is("dioxX"); break;
      case kFloat:
      case kDouble: fits = is("feEgG"); break;
      case kString: fits = !isLong && conversion == 's'; break;
      default: break;
    }
    if (!fits) return false;
    ++conversions;
  }
  // Plain text without a conversion is refused too, since the value would never appear.
  return conversions == 1;
}

void zynbPARAM::Comment(std::string_view comment) { comment_ = zynbStrCut(comment, kMaxComment); }

void zynbPARAM::Unit(std::string_view unit) { unit_ = zynbStrCut(unit, kMaxUnit); }

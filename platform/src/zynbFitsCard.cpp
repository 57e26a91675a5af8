// FITS card rendering: keywords, value texts, the 80-byte layout.
#include "zynbFitsCard.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kStandardKey = 8;
constexpr size_t kValueColumnEnd = 30;   // numbers end in this column
constexpr size_t kValueStart = 10;       // standard cards: value from column 11
constexpr size_t kMinQuotedText = 8;     // texts are padded to at least this width
constexpr int kMaxFormatField = 70;      // width or precision in a keyword format

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Header cards hold printable ASCII only.
char Printable(char c) { return c < 32 || c > 126 ? ' ' : c; }

void AppendPrintable(std::string& out, std::string_view text) {
  for (const char c : text) out += Printable(c);
}

// `value` printed with `format` into `out`, surrounding blanks dropped. A
// card's value fits a small buffer; a longer text is made on the heap.
template <typename T>
void PrintTrimmed(const std::string& format, T value, std::string& out) {
  std::array<char, 96> buffer{};
  const int n = std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  if (n >= 0 && static_cast<size_t>(n) < buffer.size()) {
    out.assign(zynbFitsTrim(std::string_view(buffer.data(), static_cast<size_t>(n))));
  } else {
    out.assign(zynbFitsTrim(zynbFmt(format.c_str(), value)));
  }
}

bool IsIntConversion(char c) { return c == 'd' || c == 'i' || c == 'u'; }
bool IsRealConversion(char c) {
  return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G';
}

// Parses "%[flags][width][.precision][length]conversion" that must make up
// all of `text`, and rebuilds it with the length modifier the value needs.
int ParseFormat(std::string_view text, zynbFitsKey& key, std::string& error) {
  auto fail = [&] {
    error = "invalid value format <" + std::string(text) + ">";
    return -1;
  };
  size_t i = 1;  // text[0] is '%'
  std::string flags;
  while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos) {
    flags += text[i++];
  }
  auto number = [&](std::string& digits) {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i++];
    int value = 0;
    if (!digits.empty() && (zynbStr2Int(digits, value) != 0 || value > kMaxFormatField)) return false;
    return true;
  };
  std::string width;
  if (!number(width)) return fail();
  std::string precision;
  bool hasPrecision = false;
  if (i < text.size() && text[i] == '.') {
    hasPrecision = true;
    ++i;
    if (!number(precision)) return fail();
  }
  while (i < text.size() && std::string_view("hlLqjzt").find(text[i]) != std::string_view::npos) ++i;
  if (i + 1 != text.size()) return fail();
  const char conversion = text[i];
  if (!IsIntConversion(conversion) && !IsRealConversion(conversion) && conversion != 's') return fail();
  key.conversion = conversion;
  key.format = "%" + flags + width + (hasPrecision ? "." + precision : "") +
               (IsIntConversion(conversion) ? "ll" : "") + conversion;
  return 0;
}

// The keyword of a card that continues a long text, with the blanks where
// other cards have their value indicator.
constexpr std::string_view kContinueHead = "CONTINUE  ";
constexpr std::string_view kLongStrnKey = "LONGSTRN";

// Columns `text` from `at` on takes between quotes (a quote is doubled).
size_t QuotedWidth(std::string_view text, size_t at) {
  size_t width = 0;
  for (; at < text.size(); ++at) width += Printable(text[at]) == '\'' ? 2 : 1;
  return width;
}

// Appends the characters of `text` from `at` on that fit into `room`
// columns, quotes doubled (a doubled quote is never split); returns the
// position of the first character left.
size_t PutQuoted(std::string& card, std::string_view text, size_t at, size_t room) {
  for (size_t used = 0; at < text.size(); ++at) {
    const char c = Printable(text[at]);
    const size_t width = c == '\'' ? 2 : 1;
    if (used + width > room) break;
    card += c;
    if (c == '\'') card += c;
    used += width;
  }
  return at;
}

// `text` without the characters at its end that a card shows as blanks:
// they carry no meaning in a FITS text, and a last CONTINUE piece made only
// of them reads as no piece at all in CFITSIO, which then keeps the '&' of
// the piece before it as part of the text.
std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && Printable(text.back()) == ' ') text.remove_suffix(1);
  return text;
}

// A real value printed: exponent letters upper case, surrounding blanks gone.
void RealText(const std::string& format, double value, std::string& out) {
  PrintTrimmed(format, value, out);
  for (char& c : out) {
    if (c == 'e') c = 'E';
  }
}

// The format of reals written without one.
const std::string kRealFormat = "%.15G";

}  // namespace

std::string_view zynbFitsTrim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

int zynbFitsParseKey(std::string_view key, zynbFitsKey& out, std::string& error) {
  // Cleared, not replaced: a key reused card after card keeps its room.
  out.name.clear();
  out.hierarch = false;
  out.format.clear();
  out.conversion = 0;
  const size_t percent = key.find('%');
  const std::string_view name = key.substr(0, percent);
  if (percent != std::string_view::npos && ParseFormat(key.substr(percent), out, error) != 0) {
    error += " of keyword " + std::string(name);
    return -1;
  }
  auto invalid = [&] {
    error = "invalid FITS keyword <" + std::string(name) + ">";
    return -1;
  };
  if (name.empty()) return invalid();
  out.hierarch = name.find('.') != std::string_view::npos || name.size() > kStandardKey;
  bool wordStart = true;
  for (const char lower : name) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(lower)));
    if (c == '.') {
      if (wordStart) return invalid();  // empty word: "DET..X", ".X"
      out.name += ' ';
      wordStart = true;
      continue;
    }
    if (!IsKeyChar(c)) return invalid();
    out.name += c;
    wordStart = false;
  }
  if (wordStart) return invalid();  // trailing dot
  if (out.name == "END") {
    error = "keyword END is reserved for the end of the header";
    return -1;
  }
  return 0;
}

int zynbFitsIntValue(const zynbFitsKey& key, long long value, std::string& out, std::string& error) {
  if (key.conversion == 0) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.assign(digits.data(), end);
  } else if (IsIntConversion(key.conversion)) {
    PrintTrimmed(key.format, value, out);
  } else if (IsRealConversion(key.conversion)) {
    RealText(key.format, static_cast<double>(value), out);
  } else {
    error = "format " + key.format + " of keyword " + key.name + " does not suit a number";
    return -1;
  }
  return 0;
}

int zynbFitsRealValue(const zynbFitsKey& key, double value, std::string& out, std::string& error) {
  if (!std::isfinite(value)) {
    error = "value of keyword " + key.name + " is not a finite number";
    return -1;
  }
  if (key.conversion == 0) {
    RealText(kRealFormat, value, out);
    // "%G" drops the decimal point of whole numbers; FITS would read an integer.
    if (out.find_first_of(".E") == std::string::npos) out += ".0";
  } else if (IsRealConversion(key.conversion)) {
    RealText(key.format, value, out);
  } else if (IsIntConversion(key.conversion)) {
    const double rounded = std::round(value);
    if (rounded < static_cast<double>(std::numeric_limits<long long>::min()) ||
        rounded >= static_cast<double>(std::numeric_limits<long long>::max())) {
      error = "value of keyword " + key.name + " is out of the integer range";
      return -1;
    }
    PrintTrimmed(key.format, static_cast<long long>(rounded), out);
  } else {
    error = "format " + key.format + " of keyword " + key.name + " does not suit a number";
    return -1;
  }
  return 0;
}

int zynbFitsTextValue(const zynbFitsKey& key, std::string_view text, std::string& out, std::string& error) {
  if (key.conversion == 0) {
    out.assign(text);
  } else if (key.conversion == 's') {
    out = zynbFmt(key.format.c_str(), std::string(text).c_str());
  } else {
    error = "format " + key.format + " of keyword " + key.name + " does not suit a text";
    return -1;
  }
  return 0;
}

bool zynbFitsIsPlainValue(std::string_view value) {
  if (value == "T" || value == "F") return true;
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < value.size() && std::isdigit(static_cast<unsigned char>(value[i]))) ++i;
    return i - start;
  };
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < value.size() && value[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < value.size() && (value[i] == 'E' || value[i] == 'D' || value[i] == 'e' || value[i] == 'd')) {
    ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == value.size();
}

bool zynbFitsIsContinuation(std::string_view card) { return card.substr(0, kContinueHead.size()) == kContinueHead; }

const std::string& zynbFitsLongStrnCard() {
  static const std::string card = [] {
    zynbFitsKey key;
    std::string text;
    std::string error;
    zynbFitsParseKey(kLongStrnKey, key, error);
    zynbFitsCard(key, zynbFitsValue::kText, "OGIP 1.0", "The OGIP long string convention may be used", text, error);
    return text;
  }();
  return card;
}

bool zynbFitsIsLongStrn(std::string_view card) {
  return card.substr(0, kLongStrnKey.size()) == kLongStrnKey &&
         (card.size() == kLongStrnKey.size() || card[kLongStrnKey.size()] == ' ' || card[kLongStrnKey.size()] == '=');
}

int zynbFitsCard(const zynbFitsKey& key, zynbFitsValue kind, std::string_view value, std::string_view comment,
                 std::string& card, std::string& error) {
  // Built in place: a card reused card after card keeps its room.
  card.clear();
  if (key.hierarch) {
    card.append("HIERARCH ").append(key.name).append(" = ");
  } else {
    card.append(key.name);
    card.resize(kStandardKey, ' ');
    card.append("= ");
  }
  // The smallest value a card can take is an empty quoted text.
  if (card.size() + 2 > zynbFITS::kCardSize) {
    error = "keyword " + key.name + " is too long for a header card";
    return -1;
  }
  size_t lastCard = 0;  // where the card that ends the value begins
  // Starts the next CONTINUE card: the card before it padded to its 80 bytes.
  const auto nextCard = [&] {
    card.resize(lastCard + zynbFITS::kCardSize, ' ');
    lastCard = card.size();
    card += kContinueHead;
  };
  if (kind == zynbFitsValue::kText) {
    // The limit counts the text as given, blanks at its end too.
    if (value.size() > zynbFITS::kMaxText) {
      error = zynbFmt("text of keyword %s is too long (%zu characters, at most %zu)", key.name.c_str(), value.size(),
                      zynbFITS::kMaxText);
      return -1;
    }
    value = WithoutTrailingBlanks(value);
  }
  if (kind == zynbFitsValue::kPlain) {
    if (!key.hierarch && value.size() < kValueColumnEnd - kValueStart) {
      card.append(kValueColumnEnd - kValueStart - value.size(), ' ');
    }
    AppendPrintable(card, value);
    if (card.size() > zynbFITS::kCardSize) {
      error = "value of keyword " + key.name + " does not fit into a header card";
      return -1;
    }
  } else if (const size_t room = zynbFITS::kCardSize - card.size() - 2;
             kind == zynbFitsValue::kTextCut || QuotedWidth(value, 0) <= room) {
    card += '\'';
    const size_t innerStart = card.size();
    PutQuoted(card, value, 0, room);
    if (!key.hierarch && card.size() - innerStart < kMinQuotedText) card.resize(innerStart + kMinQuotedText, ' ');
    card += '\'';
  } else {
    // The long-string convention: every piece but the last ends with '&'
    // inside its quotes, and the pieces after the first stand in CONTINUE
    // cards (no value indicator, the text from column 11). The text itself
    // never ends with a blank here, so the last piece is never empty.
    if (room < 1) {
      error = "keyword " + key.name + " is too long for a long text";
      return -1;
    }
    size_t at = 0;
    size_t space = room;
    for (;;) {
      card += '\'';
      if (QuotedWidth(value, at) <= space) {
        PutQuoted(card, value, at, space);
        card += '\'';
        break;
      }
      at = PutQuoted(card, value, at, space - 1);
      card += "&'";
      nextCard();
      space = zynbFITS::kCardSize - kContinueHead.size() - 2;
    }
    // A text that ends with '&' ends its last piece with it. CFITSIO keeps
    // that '&' (no CONTINUE card follows), astropy takes it for the mark of
    // a continuation and drops it. Two more cards make both read the text
    // whole: an empty piece, at which CFITSIO stops, and the piece "&&",
    // from which astropy, reading on through the CONTINUE cards and taking
    // the last '&' off every piece, keeps one '&'.
    if (Printable(value.back()) == '&') {
      nextCard();
      card += "''";
      nextCard();
      card += "'&&'";
    }
  }
  const size_t used = card.size() - lastCard;
  if (!comment.empty() && used + 3 < zynbFITS::kCardSize) {
    card += " / ";
    AppendPrintable(card, comment.substr(0, zynbFITS::kCardSize - used - 3));
  }
  card.resize(lastCard + zynbFITS::kCardSize, ' ');
  return 0;
}

// The UTF-8 helpers of zynbStr.h: where a text may be cut, whether it is
// UTF-8 as a strict decoder reads it, and how a text that is not is shown.
//
// Two ways of showing bytes meet here. A client's word quoted in a reply
// (zynbWordShown) is a name the client may want to read back: every byte
// that opens no well-formed character and every control character is
// written as \xNN, so the quote carries no line break, no terminal escape
// and nothing a strict decoder refuses. A whole reply or event line
// (zynbUtf8Shown) keeps its line ends and tabs: only the bytes that are no
// UTF-8 become \xNN. Both use one form, so a client sees the same text for
// the same byte wherever it appears, and a text so shown is cut only
// around a whole \xNN (zynbShownBefore): a "\x8" would stand for no byte.
#include <algorithm>
#include <string>
#include <string_view>

#include "zynb/zynbStr.h"

namespace {

// The bytes of one written-out byte: "\xNN".
constexpr size_t kEscaped = 4;

// A byte that continues a UTF-8 character (10xxxxxx).
bool ContinuesUtf8(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The most continuation bytes one UTF-8 character has.
constexpr size_t kUtf8MaxContinuation = 3;

// The length of the well-formed character that starts at `at`: 1 to 4, or
// 0 when the bytes there open none (a stray continuation byte, a lead byte
// that no character has, a character cut short, an overlong form, a
// surrogate, a code point beyond U+10FFFF).
size_t CharLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  // The length the lead byte announces, and the range its second byte
  // must lie in: narrower after E0, ED, F0 and F4, which would otherwise
  // open an overlong form, a surrogate or a code point beyond U+10FFFF.
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (!ContinuesUtf8(text, at + k)) return 0;
  return length;
}

// The length of the control character at `at`: 1 for a C0 control (the
// tab among them) and DEL, 2 for a C1 control (U+0080..U+009F: 0xc2
// 0x80..0x9f, which a terminal may take for the start of a sequence), 0
// for anything else. A quoted word is one line of visible text.
size_t ControlLength(std::string_view text, size_t at) {
  const auto u = static_cast<unsigned char>(text[at]);
  if (u < 0x20 || u == 0x7f) return 1;
  if (u == 0xc2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next < 0xa0) return 2;
  }
  return 0;
}

void AppendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  out += "\\x";
  out += kHex[u >> 4];
  out += kHex[u & 0x0f];
}

// `text` with every byte that opens no character written as \xNN, and,
// when `controls`, every control character as well; at most `max` bytes,
// ending before the first character or escape that would not fit whole.
std::string WrittenOut(std::string_view text, bool controls, size_t max = std::string::npos) {
  std::string out;
  out.reserve(std::min(text.size(), max));
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = CharLength(text, i);
    // A control character is escaped byte by byte, a C1 one as its two.
    const size_t control = controls && length != 0 ? ControlLength(text, i) : 0;
    const bool escaped = length == 0 || control != 0;
    const size_t bytes = length == 0 ? 1 : escaped ? control : length;
    if (out.size() + (escaped ? kEscaped * bytes : length) > max) break;
    if (escaped) {
      for (size_t b = 0; b < bytes; ++b) AppendEscaped(out, text[i + b]);
      i += bytes;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

bool IsHexDigit(char c) { return zynbIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a whole "\xNN" begins at `at`.
bool EscapeAt(std::string_view text, size_t at) {
  return at + kEscaped <= text.size() && text[at] == '\\' && text[at + 1] == 'x' && IsHexDigit(text[at + 2]) &&
         IsHexDigit(text[at + 3]);
}

// Where the "\xNN" that `at` lies inside of begins (behind its backslash,
// before its end), npos when `at` lies inside none. Two escapes never
// overlap: a backslash is no hex digit.
size_t EscapeAround(std::string_view text, size_t at) {
  for (size_t back = 1; back < kEscaped && back <= at; ++back)
    if (EscapeAt(text, at - back)) return at - back;
  return std::string_view::npos;
}

}  // namespace

size_t zynbUtf8Before(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  size_t pos = at;
  for (size_t steps = 0; pos > 0 && ContinuesUtf8(text, pos) && steps < kUtf8MaxContinuation; ++steps) --pos;
  // A run longer than one character is no UTF-8: nothing to keep whole.
  return ContinuesUtf8(text, pos) ? at : pos;
}

size_t zynbUtf8After(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  size_t pos = at;
  for (size_t steps = 0; ContinuesUtf8(text, pos) && steps < kUtf8MaxContinuation; ++steps) ++pos;
  return ContinuesUtf8(text, pos) ? at : pos;
}

std::string zynbStrCutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, zynbUtf8Before(text, max)));
}

size_t zynbShownBefore(std::string_view text, size_t at) {
  at = zynbUtf8Before(text, at);
  const size_t escape = EscapeAround(text, at);
  return escape == std::string_view::npos ? at : escape;
}

size_t zynbShownAfter(std::string_view text, size_t at) {
  at = zynbUtf8After(text, at);
  const size_t escape = EscapeAround(text, at);
  return escape == std::string_view::npos ? at : escape + kEscaped;
}

std::string zynbStrCutShown(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, zynbShownBefore(text, max)));
}

bool zynbIsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view zynbUtf8Whole(std::string_view text) {
  const size_t start = zynbUtf8Before(text, text.size() - std::min<size_t>(text.size(), 1));
  if (start == text.size()) return text;
  // The lead byte's high bits give the character's length (110xxxxx: 2,
  // 1110xxxx: 3, 11110xxx: 4); any other byte stands alone.
  const auto lead = static_cast<unsigned char>(text[start]);
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  return text.size() - start < length ? text.substr(0, start) : text;
}

std::string_view zynbFirstControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (const size_t length = ControlLength(text, i); length != 0) return text.substr(i, length);
  return {};
}

std::string zynbUtf8Shown(std::string_view text, size_t max) { return WrittenOut(text, false, max); }

std::string zynbLineShown(std::string_view text, size_t max) { return WrittenOut(text, true, max); }

std::string zynbWordShown(std::string_view word, size_t max) { return WrittenOut(zynbStrCutUtf8(word, max), true); }

std::string zynbStrCut(std::string_view text, size_t max) { return zynbStrCutUtf8(text, max); }

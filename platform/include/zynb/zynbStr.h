// Small text and number helpers shared by every library of the system.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Character classes of the parsers. They do not follow the C library's
// locale (isspace and isdigit would): what a grammar accepts is fixed. Each
// parser names the class its grammar uses, and the classes differ on
// purpose: giving a parser another class changes what input it accepts.
//
// '0' to '9'.
inline bool zynbIsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters and digits.
inline bool zynbIsAlnum(char c) { return zynbIsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A blank between the words of a line: space or tab.
inline bool zynbIsBlank(char c) { return c == ' ' || c == '\t'; }
// A blank or a line end: space, tab, CR, LF (not VT or FF).
inline bool zynbIsBlankOrEol(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// White space as isspace() of the C locale: space, tab, LF, VT, FF, CR.
inline bool zynbIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// A control character that no keyword or value may hold: C0 controls and
// DEL, a tab excepted (it is a blank).
inline bool zynbIsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

// printf into a std::string.
std::string zynbFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string zynbVFmt(const char* format, va_list args);

// Copies at most `max` bytes of `text` (the bound of a fixed-size field:
// its size less one), cut between two UTF-8 characters as zynbStrCutUtf8
// cuts: a name or label stored cut must still read as text wherever it is
// shown again.
std::string zynbStrCut(std::string_view text, size_t max);

// Character boundaries of UTF-8, for cutting a text that a client reads:
// a cut at a boundary never splits a multi-byte character, so a client
// that decodes strictly can read what is left. Every position is a
// boundary except one whose byte continues a character (10xxxxxx); at most
// three such bytes are stepped over, as many as one character has, so a
// text that is no UTF-8 is cut near where it was asked to be.
// The boundary at or before `at` (a position up to text.size()).
size_t zynbUtf8Before(std::string_view text, size_t at);
// The boundary at or after `at`.
size_t zynbUtf8After(std::string_view text, size_t at);
// At most `max` bytes of `text`, cut at the boundary at or before `max`.
std::string zynbStrCutUtf8(std::string_view text, size_t max);
// True when `text` is UTF-8 as a strict decoder reads it: every character
// whole, in its shortest form, no surrogate, nothing beyond U+10FFFF.
bool zynbIsUtf8(std::string_view text);
// The first control character of `text` as the bytes that make it: one for
// a C0 control (the tab among them) and DEL, two for a C1 control
// (U+0080..U+009F in UTF-8); empty when there is none. These are the
// characters zynbWordShown writes out as \xNN.
std::string_view zynbFirstControl(std::string_view text);
// `text` without a character cut short at its end: a word read with a
// byte bound ("%63s" stops after 63 bytes, maybe inside a character) ends
// at the boundary before the cut character. A text that ends in a whole
// character, or that is no UTF-8 there, comes back whole.
std::string_view zynbUtf8Whole(std::string_view text);
// `text` as strict UTF-8: each byte that opens no well-formed character
// written as \xNN, everything else (line ends and tabs too) kept. What a
// client receives of a reply or an event line whatever bytes it holds.
// At most `max` bytes: it ends before the first character or \xNN that
// would not fit whole.
std::string zynbUtf8Shown(std::string_view text, size_t max = std::string::npos);
// A text of one line (a refusal) as a client receives it: as
// zynbUtf8Shown, and each control character written as \xNN as well
// (C0, a tab too, DEL, and C1 byte by byte), so that no control a program
// or a client put into it reaches the client's terminal. At most `max`
// bytes, as zynbUtf8Shown ends.
std::string zynbLineShown(std::string_view text, size_t max = std::string::npos);
// The same boundaries in a text that a client reads with bytes written
// out (zynbUtf8Shown, zynbWordShown): between two characters and never
// inside a "\xNN" (a backslash, 'x' and two hex digits, written out or
// written so), which a cut would leave as a "\x8" that stands for no
// byte. The boundary at or before `at`:
size_t zynbShownBefore(std::string_view text, size_t at);
// the boundary at or after `at`;
size_t zynbShownAfter(std::string_view text, size_t at);
// and at most `max` bytes of `text`, cut at the boundary at or before `max`.
std::string zynbStrCutShown(std::string_view text, size_t max);
// A client's word (or a file's) fit to quote in a reply or an error text:
// at most its first `max` bytes, cut between two characters as
// zynbStrCutUtf8 cuts; each byte that opens no well-formed character and
// each control character (C0, a tab too, DEL, and C1 byte by byte) written as \xNN. The
// quote is one line of strict UTF-8 whatever the client sent; the caller
// says with "..." that the word was cut where its text needs to. A word
// read with a byte bound ("%63s") is made whole (zynbUtf8Whole) first, so
// that a character cut by the bound is left out rather than shown as
// bytes.
std::string zynbWordShown(std::string_view word, size_t max = std::string_view::npos);

// Lower-case / upper-case copies (ASCII).
std::string zynbStrLower(std::string_view text);
std::string zynbStrUpper(std::string_view text);

// Removes leading and trailing white space (zynbIsSpace).
std::string zynbStrTrim(std::string_view text);
// The same as a view into `text`.
std::string_view zynbStrTrimView(std::string_view text);
// A view into `text` without the leading and trailing characters of the
// class `blank` (zynbIsBlank, zynbIsBlankOrEol, ...).
inline std::string_view zynbStrTrimView(std::string_view text, bool (*blank)(char)) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// True when `part` occurs in `text`.
inline bool zynbStrContains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text, or an empty one for a null pointer.
inline std::string zynbStrOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A text field of a binary record: its bytes up to the first NUL, all
// `size` of them when it has none.
std::string zynbStrField(const unsigned char* at, size_t size);

// Puts `text` in front of `out`.
void zynbStrPut(std::string& out, std::string_view text);

// Strict conversions: the whole text (leading/trailing blanks allowed) must be
// the number. Return 0 on success and leave `value` unchanged on failure.
// zynbStr2Int accepts decimal numbers with an optional sign.
int zynbStr2Int(std::string_view text, int& value);
int zynbStr2Long(std::string_view text, long long& value);
int zynbStr2Double(std::string_view text, double& value);

// Module and device indexes as a client writes them. A client may write any
// number of digits; reading them into an int with sscanf's "%d" (or strtol
// and a cast) would wrap 4294967297 round to 1, a module that exists. These
// readers judge every digit written: a number that no int holds, of either
// sign, comes back as zynbIndexBeyond, which lies above every module count,
// so that every range check refuses it with its own text, also one that
// takes 0 or less for its default module. (INT_MAX rather than INT_MIN: a
// caller may form index - 1 before its check.)
inline constexpr int zynbIndexBeyond = INT_MAX;

// Reads the index opening `text` (white space as zynbIsSpace, an optional
// sign, decimal digits), judging the whole word a client wrote: every digit,
// and what follows them up to white space, the end of the text or one of the
// characters `ends` (the separator a form names, as the ',' of a window). A
// word with a tail ("2.5", "1e3", "0x10", "5x") or a number that no int
// holds is no int: it reads as zynbIndexBeyond, `beyond` (when given) tells
// so, and the whole word is read, so that no caller takes its tail for the
// next word. Returns the number of characters read; 0 when no number starts
// the text (`value` unchanged).
size_t zynbLeadIndex(std::string_view text, int& value, bool* beyond = nullptr, std::string_view ends = {});
// The whole text (blanks around it allowed) as an index, in the syntax of
// zynbStr2Int; 0 on success, -1 (`value` unchanged) when it is no number
// (a word with a tail is a word). A number no int holds is zynbIndexBeyond.
int zynbStr2Index(std::string_view text, int& value);
// A command's only number, the whole text read as an integer with a
// default (zynbStr2Index): `fallback` when the text is blank or no int at
// all ("2x", "2.5", "0x2", "x", "2 3"), zynbIndexBeyond for a number no int
// holds, else the number.
int zynbWholeIndex(std::string_view text, int fallback);
// The number opening `text` as "%d" reads it: white space, an optional sign
// and the digits up to the first character that is no digit, which is left
// for the next word ("2x disable": 2, then "x disable"). A number no int
// holds reads as zynbIndexBeyond. Returns the characters read; 0 when no
// number opens the text (`value` unchanged).
size_t zynbLeadDigits(std::string_view text, int& value);
// sscanf(text, "%d<format>", &index, ...) with the leading index read by
// zynbLeadIndex (a word with a tail is an index beyond the counts): the
// number of items assigned, the index counted; 0 when no number starts the
// text.
int zynbScanIndex(const char* text, int& index, const char* format, ...) __attribute__((format(scanf, 3, 4)));

// Values (not indexes) as a client writes them. zynbLeadNumbers reads up to
// `max` whole numbers one after another at the start of `text`, each as
// zynbLeadIndex reads it (white space before each, an optional sign, the
// word ending at white space or a character of `ends`): a word that opens as
// a number but is no int (a tail as in "2.5", "1e3", "0x10", "5x", or a
// number no int holds) is kept, marked `beyond`, for the caller to refuse
// once it knows what the number stands for. Reading stops at the first word
// that does not open as a number; `used`, when given, gets the characters
// read.
struct zynbLeadNumber {
  int value = 0;          // zynbIndexBeyond when beyond
  bool beyond = false;    // the word is no int: it has a tail, or no int holds the number
  size_t end = 0;         // offset in the text just after the word
  std::string_view text;  // the word as written: sign, digits and any tail
};
std::vector<zynbLeadNumber> zynbLeadNumbers(std::string_view text, size_t max, size_t* used = nullptr,
                                            std::string_view ends = {});
// The numbers of a command whose arguments are numbers only: every
// blank-separated word of `text` (white space as zynbIsSpace) is one, read
// as zynbLeadNumbers reads it. A word that is no int is kept and marked
// `beyond`: one with a tail or a number no int holds, and also one that
// does not open as a number at all ("NaN", "inf", "x"), which in a number's
// place is no number either; taken for the end of the numbers it would let
// the numbers before it shift into other places (an addend read as a
// factor, a value as a module). The caller picks the form by the count of
// words and refuses those past the last number it takes (zynbSurplusText).
std::vector<zynbLeadNumber> zynbNumberWords(std::string_view text);
// The refusal of the first of numbers[from, from + what.size()) that is no
// int, the value of number from + i being what[i]: "invalid value
// <word> for <what[i]>", the word cut to 40 bytes (a client may send
// thousands), between UTF-8 characters; "" when each of them is an int.
std::string zynbBeyondText(const std::vector<zynbLeadNumber>& numbers, size_t from,
                           std::initializer_list<const char*> what);
// The refusal of a word in an index's place that is no number as written:
// "invalid value <word> for <what>", cut as zynbBeyondText cuts, when `word`
// is anything but an optional sign and decimal digits ("2x", "2.5", "0x10",
// "1e3", "x"). "" for an empty word and for a number, also one that no int
// holds: the index's range check refuses that with its own text.
std::string zynbIndexWordText(std::string_view word, std::string_view what);
// The word opening `text` as zynbLeadIndex reads it (blanks before it
// skipped, `ends` as there); "" when no number opens the text.
std::string_view zynbLeadWord(std::string_view text, std::string_view ends = {});
// The refusal of a word after the `most` numbers a command takes: "invalid
// value <word> for the end of the command" with the first such word, cut as
// zynbBeyondText cuts; "" when there are at most `most`.
std::string zynbSurplusText(const std::vector<zynbLeadNumber>& numbers, size_t most);

// True when the text (blanks around it allowed) is a number whose value no
// finite double holds: NaN or an infinity as the C library writes them
// ("nan", "-inf", "Infinity", any case) or a decimal number beyond the
// range of double ("1e999"). zynbStr2Double refuses these as it refuses a
// word that is no number at all; a reader that gives such a word a default
// tells the two apart with this and refuses these with its own text.
bool zynbIsNonFinite(std::string_view text);

// True when the text is a floating-point number written with a decimal point
// or an exponent (as opposed to an integer).
bool zynbIsFloat(std::string_view text);

// Rounds half away from zero.
long long zynbRound(double value);
// Rounded to a multiple of 0.001 (millivolts, milli-kelvin), half away
// from zero.
inline double zynbRoundMilli(double value) { return static_cast<double>(zynbRound(value * 1000.0)) / 1000.0; }

// The first blank-separated word of `text` and the rest after it.
std::string zynbFirstWord(std::string_view text, std::string* rest = nullptr);

// The program name without directories ("/usr/bin/zyndcs" -> "zyndcs").
std::string zynbProcName(std::string_view path);

// A name that stands for several files: one "*" in place of a whole number
// (a queue dump's frames, kept as "<pid>_<setup>_<type>_<counter>_<n>.frm",
// are named together by "<pid>_<setup>_<type>_*_<n>.frm"). True with the
// number `name` holds where `pattern` has its "*" - decimal digits, maybe
// a leading '-' (counters wrap), at most 18 of them; false when `name`
// does not match or `pattern` holds no "*".
bool zynbPatternNumber(std::string_view pattern, std::string_view name, long long& number);

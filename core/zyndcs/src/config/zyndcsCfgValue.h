// Values of configuration keyword files (system and detector
// configurations) before they are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// An RCS revision stamp "$Revision: 1.5 $" becomes "Revision 1.5";
// any other value has its environment variables ("$NAME") replaced.
// 0, or -1 with the substitution's message in `error`. The value "$RTAPENV"
// of files written for an environment with a real-time database becomes
// "NORQL" when the variable is not set.
int zyndcsCfgValue(std::string value, std::string& out, std::string& error);

// What a numeric keyword accepts. Every number a client gives (SETUP,
// "define", setup files) passes zyndcsCfgNumber before anything is stored,
// so that NaN, infinities and values a later conversion would cut or wrap
// never reach the run-time list, a module or a FITS header.
enum class zyndcsNumKind {
  kNone,    // not a number: the keyword's own reader judges the text
  kInt,     // a value within int (a fraction is cut where it is used)
  kHex,     // hexadecimal digits, "0x" allowed, within 32 bits (a "%x" format)
  kAnyInt,  // an integer in any notation of zynbCMD_SRV::KeyValFmt (decimal,
            // 0x hexadecimal, 0o octal, 0b binary), a 32-bit pattern
  kAnyCount0,  // the same, 0 or more
  kUnsigned,   // an unsigned 64-bit value in any base, its prefix deciding
               // (decimal, 0x hexadecimal, 0 octal): zyndcsCfgReadU64
  kCount0,  // an integral count, 0 or more
  kCount1,  // an integral count, 1 or more
  kWhole,   // an integral value within int, any sign (a count whose value
            // of 0 or below asks for a default)
  kFloat,   // a finite value within float
  kReal,    // a finite value
  kTime,    // seconds: finite, 0 or more, and at most what a 32-bit count of
            // milliseconds holds (2147483.647 s, about 24.8 days)
  kAmount,  // a physical amount that cannot be negative: finite, 0 or more
  kMjd,     // a modified Julian date a date text can be made of: above 0
            // and before the year 10000 (MJD 2973483)
  kDate,    // a date text as FITS headers hold it, "YYYY-MM-DD" with an
            // optional "Thh:mm:ss[.f...]"; empty clears it
};

// The kind of `keyword` (indexes allowed: "DET.SEQ1.DIT"). `type` is the
// type of the run-time parameter of that name (zynbPARAM::Type, -1 when
// there is none), `unit` its unit (seconds make a real a time; the units of
// magnitudes - Hz, e-, e-/ADU, m, um, ms - make it an amount) and `format`
// its print format (a hexadecimal one makes hexadecimal text). The counts,
// binnings, sequence numbers and dates named here have their kind whatever
// their type. A number-typed keyword of a family whose handler reads any
// notation (DET.SEQ.TRIGMODE, DET.DEV.CHAN.BITS, DET.SHUT.REGCTRL, ...) is
// read in that notation; an untyped one is left to its handler.
zyndcsNumKind zyndcsCfgNumKind(std::string_view keyword, int type, std::string_view unit, std::string_view format);

// Checks `text` against `kind`. 0, or -1 with "invalid value <text> for
// <keyword>" in `error` (the text quoted as zyndcsCfgShown does). A keyword
// whose value sizes memory, a loop or a file (header blocks, frame buffers,
// queue and burst lengths, window sizes: zyndcsLimits.h) must also lie
// within its limit: "invalid value <text> for <keyword> (at most <n>)" or
// "(at least <n>)" otherwise.
int zyndcsCfgNumber(std::string_view keyword, std::string_view text, zyndcsNumKind kind, std::string& error);
// The same, leaving the number read in `value` (0 for the kinds that are
// not read as one: hexadecimal and dates).
int zyndcsCfgNumber(std::string_view keyword, std::string_view text, zyndcsNumKind kind, double& value,
                    std::string& error);

// An unsigned 64-bit value in any base (the prefix decides), the whole
// text (blanks around it allowed); no sign, nothing beyond 64 bits.
bool zyndcsCfgReadU64(std::string_view text, uint64_t& out);

// `text` fit to quote in an error text: at most its first `max` bytes in
// whole characters, each byte that is no UTF-8 and each control character
// written as \xNN (zynbWordShown), "..." when it was cut.
std::string zyndcsCfgShown(std::string_view text, size_t max = 32);

class zynbPARAM_LIST;
class zynbDIC;

// The check of one keyword/value pair a client gives: the kind comes from
// the run-time parameter of that name in `runtime`, else from the
// dictionary entry, else from the counts named in zyndcsCfgNumKind. A print
// format after "%" in `keyword` (as "define" and default setup files give
// one) overrides the parameter's own. A number must also make a FITS
// header card under its keyword, both as it reaches a header (the text
// given; a number in another notation as its decimal digits) and printed
// with its format (so 1e308 for a "%.2f" gain, 309 digits, is refused here
// and not by the first file that would carry it). 0, or -1 with "invalid
// value <text> for <keyword>" in `error`.
//
// A text that reaches a header keeps to what holds it: the origin
// (DET.FRAM.ORIGIN, DET.ORIGIN, ORIGIN) to its 79 characters, the
// exposure id (DET.EXP.ID) to its 63, any other keyword written into the
// headers (its entry marked for FITS) to zynbFITS::kMaxText. A longer one
// fails with "value of <keyword> is too long (<n> characters, at most
// <limit>)": it is never cut without a word.
int zyndcsCfgCheckValue(const zynbPARAM_LIST& runtime, const zynbDIC& dic, std::string_view keyword,
                        std::string_view text, std::string& error);

// `text` (an error text of the keyword file reader) with every stretch it
// quotes between "<" and ">" cut to `max` characters and "...", so that an
// error about a file's content shows no more of the file than the
// beginning of a keyword.
std::string zyndcsCfgCutQuotes(std::string_view text, size_t max = 32);

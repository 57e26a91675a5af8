// Clock-pattern files: the readers and writers of the two forms, apart from
// the module that loads them into its pattern RAM.
//
// ".clk" keyword form: a keyword file (docs/keyword-files.md) of DET.CLK.*
// and DET.PAT*.* keywords, one logical clock of a pattern per keyword, a
// clock map from logical clocks to physical lines, dwell-time and
// permission vectors (see config/zyndcsDemo.clk for a commented example).
//
// ".bclk" binary-word form: blank-separated tokens; "#include <file>"
// inserts a file (up to four levels), "#" starts a comment ("# <name>"
// names the pattern that the next "!" ends; a name with a control
// character other than a tab is refused), numbers ("0b...", "0x...",
// decimal) are data words, "!" ends a pattern. A pattern is its table index
// followed by three words per state: the RAM high word with the dwell time
// in bits 12-27, the low word, the permission flag. Index 0 with three words
// is the initial pattern.
//
// Readers do not touch any module: they fill a zyndcs_clkfile_t, and the
// module commits it only when the whole file is good. Every error of a
// reader that belongs to a place in a file ends with " - line %d" (from 1),
// and names the file when it is an included one.
//
// Writers format the whole text; the module writes it to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zynb/zynbErrText.h"
#include "zyn/core/zyndcs_pat_t.h"

// One pattern as a file defines it.
struct zyndcs_clkdef_t {
  int index = 0;                        // table index 1..511
  std::string name;                     // at most zyndcs_pat_t::kMaxName characters
  int nstates = 0;                      // declared number of states
  std::vector<zyndcs_pat_st_t> states;  // nstates states
  std::vector<int> stateLines;          // per state: the line that gave its dwell time
  int line = 0;                         // line that fixed the state count (messages)
  int address = -1;                     // RAM address, set by zyndcsClkMapAddresses
};

// A whole clock-pattern file.
struct zyndcs_clkfile_t {
  std::vector<zyndcs_clkdef_t> patterns;  // in order of first definition (fixes the addresses)
  int hasInit = 0;                        // the file gave an initial pattern
  uint32_t initLow = 0;
  uint32_t initHigh = 0;
};

// Table indexes a file may define, and the limits of the binary form.
inline constexpr int kZyndcsClkMaxIndex = 511;
inline constexpr int kZyndcsClkMaxWords = 6144;      // data words of a ".bclk" file
inline constexpr int kZyndcsClkMaxEnds = 512;        // "!" of a ".bclk" file
inline constexpr int kZyndcsClkMaxNesting = 4;       // include levels below the main file
inline constexpr size_t kZyndcsClkMaxToken = 127;    // characters of a ".bclk" token
inline constexpr int kZyndcsClkUsableStates = 2047;  // RAM address 2047 stays for the initial state

// Reads a ".clk" file. 0, or -1 with the reason in `error`; `out` is
// complete only on success.
int zyndcsClkReadAscii(const std::string& path, zyndcs_clkfile_t& out, std::string& error);

// Reads a ".bclk" file; `onInclude` (may be empty) is told the name of
// every included file before it is read. 0, or -1 with the reason.
int zyndcsClkReadBin(const std::string& path, zyndcs_clkfile_t& out, std::string& error,
                     const std::function<void(const std::string&)>& onInclude = {});
// The same with the reason as it was made (its place apart), for a caller
// that puts a prefix in front.
int zyndcsClkReadBin(const std::string& path, zyndcs_clkfile_t& out, zynbErrHeld& error,
                     const std::function<void(const std::string&)>& onInclude = {});

// Gives each pattern of the file, in order, the sum of the state counts
// before it as its address. More than 2047 states in all fail with
// "address mapping failed - out of memory - line %d" (the line of the first
// pattern that does not fit).
int zyndcsClkMapAddresses(zyndcs_clkfile_t& file, std::string& error);

// The texts of the two forms for the patterns of `table` (entry i has table
// index i; entry 0, the initial-state pattern, is carried by the initial
// pattern lines instead) and the current initial pattern. The header names
// the user ($USER, "SYSTEM" when unset) and today's UTC date. 0, or -1 with
// the reason when a pattern cannot be written in that form.
int zyndcsClkFormatAscii(const std::vector<zyndcs_pat_t>& table, uint32_t initLow, uint32_t initHigh, std::string& text,
                         std::string& error);
int zyndcsClkFormatBin(const std::vector<zyndcs_pat_t>& table, uint32_t initLow, uint32_t initHigh, std::string& text,
                       std::string& error);

// What the sequencer commands share: the sequencer of "-module <n>" or of a
// leading number, and the checks of a sequencer number.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"

class zyndcsSEQ;

namespace zyndcs_seqcmd {

// The number given with "-module" (-1 for a negative one, zynbIndexBeyond
// for one that no int holds), or kAbsent; false with the reply "invalid
// value <word> for the sequencer module index" when the option's word is
// no number as written ("2x").
constexpr int kAbsent = -3;
bool ModuleOption(zynb_cmd_handle_t& handle, int& option, zynbReply& reply);

// A word in the place of a sequencer index: true when it is a number (a
// number no int holds is left to the range checks) or empty; otherwise
// false with the reply "invalid value <word> for the sequencer module
// index" (zynbIndexWordText).
bool IndexWordFits(std::string_view word, zynbReply& reply);

// One-module commands: true when sequencer n (from 1) exists; otherwise
// false with the reply "no controller instance" or "sequencer module index
// out of range [1,%d]".
bool OneValid(zyndcsSRV& srv, int n, zynbReply& reply);
// All-allowed commands: as OneValid for 0..NumSeq() ("[0,%d]").
bool AllValid(zyndcsSRV& srv, int n, zynbReply& reply);

// The sequencer module n (from 1) of the controller, or null with the reply
// "sequencer module %d is no program sequencer" (an ASIC module, say).
zyndcsSEQ* Module(zyndcsSRV& srv, int n, zynbReply& reply);

// The index and one integer of a one-module command: "-module" and the
// number, or a leading index and a number, or index 1 and the number; the
// text holds numbers only (zynbNumberWords). 1 when the value was read, 0
// when none was given (the index is still set), -1 with the reply "invalid
// value <word> for <what>" when the value's word is no int, "... for the
// sequencer module index" when the index's word is no number, or "... for
// the end of the command" for a word after the last number.
int IndexAndValue(zynb_cmd_handle_t& handle, int& index, int& value, const char* what, zynbReply& reply);

// The words of a command that takes numbers only, at most `most` of them
// (zynbNumberWords); false with the reply "invalid value <word> for the end
// of the command" when more are written.
bool NumberWords(std::string_view text, size_t most, std::vector<zynbLeadNumber>& numbers, zynbReply& reply);

// True when an int holds each of numbers[from, from + what.size()), the
// value of number from + i being what[i]; otherwise false with the reply
// "invalid value <v> for <what[i]>" for the first that is beyond.
bool ValuesFit(const std::vector<zynbLeadNumber>& numbers, size_t from, std::initializer_list<const char*> what,
               zynbReply& reply);

// The blank-separated word starting at or after offset `at` of `text` (as
// sscanf's "%<max>s" reads it: at most `max` characters), or "".
std::string WordAt(std::string_view text, size_t at, size_t max);

// For "<n1> .. <nk> <word>" grammars read as sscanf reads them: the largest
// k <= numbers.size() for which a word follows the k-th number (k = 0: the
// word opens the text); -1 when no word follows any.
int NumbersBeforeWord(const std::vector<zynbLeadNumber>& numbers, std::string_view text);

// The whole text as a sequencer index (zynbWholeIndex): `fallback` when it
// is blank or no int, zynbIndexBeyond when no int holds the number.
int WholeIndex(const std::string& text, int fallback);

}  // namespace zyndcs_seqcmd

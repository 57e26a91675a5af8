// Key helpers: splitting indexed keywords, integer lists, the statement
// scanner over a text, and environment expansion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Splits "DET.SEQ2.DIT" into the name without indexes "DET.SEQ.DIT" and one
// index per dotted component ({0, 2, 0}; 0 where none is written). The index
// is the run of decimal digits that ends a component; a component of digits
// only ("DET.FRAM.1") is a name, not an index. 0, or -1 with the reason in
// `error` ("empty component in <DET..X>", "index out of range in <...>");
// `name` and `indexes` are unchanged then.
int zynbKeyIdx(std::string_view key, std::string& name, std::vector<int>& indexes,
               std::string& error);

// Cuts a name such as "DEV1.BOARD3.TYPE" into its words {"DEV", "BOARD",
// "TYPE"} and the index of each word {1, 3, 0}, by the same rules as
// zynbKeyIdx. 0, or -1 with the reason in `error`; outputs unchanged then.
int zynbKeySplit(std::string_view name, std::vector<std::string>& words, std::vector<int>& indexes,
                 std::string& error);

// Reads a list of decimal integers separated by commas ("5,5,2", blanks
// around the numbers allowed; an empty or blank text is the empty list).
// Returns the number of values, at most `max`, or -1 with the reason in
// `error` ("invalid number <x> at position 2 in <5,x>", "more than 16
// values in <...>"); `values` is unchanged then.
int zynbKeyGetVecInt(std::string_view text, std::vector<int>& values, size_t max,
                     std::string& error);

// Scans the next statement of a keyword text (docs/keyword-files.md) whose
// keyword matches `pattern` (see zynbKeyMatch: "" takes all, "DET*.CLDC*."
// takes DET.CLDC.DC3 and DET.CLDC2.DC3). Statements that do not match are
// passed over (but must be well-formed). On 0: `key` is the keyword part after
// the pattern ("DC3"), `value` the value without enclosing quotes, `pos` the
// offset just behind the value and `line` its 0-based line. 1 when the text
// holds no further matching statement; -1 on a syntax error with the reason
// in `error` and `line` the 0-based line of the fault. `pos` must be 0, a line
// start or a position returned by this function (or zynbKeyScan).
int zynbKeyGetNext(std::string_view text, size_t& pos, int& line, std::string_view pattern,
                   std::string& key, std::string& value, std::string& error);

// Replaces the environment references of `text` in place ("$NAME",
// "${NAME}", as zynbReplaceEnv). 0, or -1 with the reason in `error`; `text`
// is unchanged then.
int zynbExpand(std::string& text, std::string& error);

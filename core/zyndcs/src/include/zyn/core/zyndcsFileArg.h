// The file name that ends a command's text ("save <filename>", "sv 1
// <filename>", "ld dev1 <filename>", ...).
//
// A command names one file with one word. A name holding a blank would be
// read up to the blank and name another file, so a text in which anything
// follows the name is refused whole, naming what came after it, and the
// command writes and reads nothing. There is no quoting: a name is one word.
// The name is taken whole, whatever its length: a name longer than the
// command keeps is refused rather than cut, which would name another file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Sets `name` to the first blank-separated word of `text` (blanks as
// zynbIsSpace), whole; "" when the text is blank. Returns "" when the name
// is empty or nothing but blanks follows it and it has at most `maxName`
// characters (0: any length); otherwise the refusal: zyndcsAfterFileName(
// name, <the rest, blanks around it removed>) when words follow, else
// "filename is too long (<n> characters)".
std::string zyndcsFileArg(std::string_view text, std::string& name, size_t maxName = 0);

// The one refusal text of a command that finds words after its file name:
// "unexpected <rest> after the file name <name>", both quoted whole while
// the text fits an error text (kZynbErrBuffer), else cut as zynbErrFit cuts
// them.
std::string zyndcsAfterFileName(std::string_view name, std::string_view rest);

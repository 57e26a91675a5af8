// The keyword file reader: the one parser of "KEYWORD value" statements in
// the system (system and detector configuration files, setup files, voltage
// files, dictionaries, parameter texts). The syntax is described in
// docs/keyword-files.md; in short:
//
//   # a comment line                      blank lines are ignored
//   DET.SEQ1.DIT   1.5                    value: the rest of the line, trimmed
//   DET.CON.NAME   a b c   # comment      value "a b c"
//   DET.SEQ1.FILE  "/tmp/x y.seq";        quoted value, optional ";"
//   DET.X          "say ""hi"""           a doubled quote is one quote
//
// One statement per line; a line holds at most kZynbKeyLineMax bytes. Errors
// name their reason; the 0-based line of the error is given separately so
// that callers can write it in their own layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Longest line (without its line end) the reader accepts.
inline constexpr size_t kZynbKeyLineMax = 4095;
// Longest keyword (characters).
inline constexpr size_t kZynbKeyWordMax = 255;
// Largest file the reader loads (bytes): the size of the server's file buffer.
inline constexpr size_t kZynbKeyFileMax = 4194304;

struct zynbKeyStatement {
  std::string keyword;    // as written
  std::string value;      // without the enclosing quotes, "" turned into "
  int line = 0;           // 0-based line of the statement
  bool quoted = false;    // the value was written in double quotes
  size_t valueBegin = 0;  // offset of the value in the text (its opening quote)
  size_t valueEnd = 0;    // offset just behind the value (behind its closing quote)
};

// Scans the next statement of `text` from `pos`. `pos` must be 0, the start
// of a line, or a position this function returned; in the last case the
// rest of that statement's line (";" and a comment) is passed over first.
// `line` counts the line ends passed (0 for the first line).
// Returns 0 with the statement (pos := its valueEnd, line := its line),
// 1 when the text holds no further statement, or -1 with the reason in
// `error` (line := the line of the fault; pos is left unchanged).
int zynbKeyScan(std::string_view text, size_t& pos, int& line, zynbKeyStatement& statement,
                std::string& error);

// True when `keyword` matches the selection `pattern`. The pattern is a
// prefix in which "*" stands for an optional decimal index ("DET*." takes
// DET.X and DET1.X, not DETX.Y); an empty pattern takes every keyword. The
// part of the keyword after the pattern is stored in `key` (the whole keyword
// for an empty pattern); a match needs a non-empty key.
bool zynbKeyMatch(std::string_view pattern, std::string_view keyword, std::string* key = nullptr);

// Every statement of a text. 0, or -1 with "<reason> - line <n>" (n from 1);
// `statements` is unchanged then.
int zynbKeyTextRead(std::string_view text, std::vector<zynbKeyStatement>& statements,
                    std::string& error);

// Reads a whole regular file of at most kZynbKeyFileMax bytes, opened as
// zynbOpenRegularFile opens it (zynbDataRead.h: without waiting, through
// the installation's symbolic links, none inside the data directory). 0,
// or -1 with "<path>: <reason>" ("<path>: not a regular file" for a FIFO, a
// device or a directory), or the refusal of a link ("<path> is a symbolic
// link", "<path> passes a symbolic link").
int zynbKeyFileLoad(const std::string& path, std::string& text, std::string& error);

// Every statement of a file. 0, or -1 with "<path>: <reason>" or
// "<path>: <reason> - line <n>" (n from 1); `statements` is unchanged then.
int zynbKeyFileRead(const std::string& path, std::vector<zynbKeyStatement>& statements,
                    std::string& error);

// A value as the reader reads it back: plain when it needs no quotes,
// otherwise in double quotes with inner quotes doubled. Texts holding control
// characters (line ends) cannot be read back by any form.
std::string zynbKeyQuote(std::string_view value, bool always = false);

// True when `keyword` is a valid keyword: components of letters, digits,
// '_' and '-' separated by single dots, optionally followed by a print
// format ("DET.X%.3f"), at most kZynbKeyWordMax characters. Otherwise false
// with the reason in `error` when given.
bool zynbKeyValid(std::string_view keyword, std::string* error = nullptr);

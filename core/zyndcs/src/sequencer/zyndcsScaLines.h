// The line reader of the ASIC module's micro-code and program files:
// "KEYWORD [value]" per line, where a keyword may stand alone (block
// markers, data words, SCRIPT_END). Blank lines and lines starting with "#"
// are skipped; a value ends at "#" or ";" and may be double-quoted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zyndcs_sca {

// The next statement of `text` from `pos` (0, or the position a previous
// call left, which is the start of the line after `line`). 1 with `key`,
// `value` and `line` (0-based) filled and `pos` behind the line; 0 at the
// end; -1 with `error` for a malformed line (`line` then names it).
int NextStatement(std::string_view text, size_t& pos, int& line, std::string& key, std::string& value,
                  std::string& error);

// One kind of file the module reads whole: its name in error texts
// ("code-file"), its size bound, whether its name is expanded first and
// whether an empty file is an error.
struct TextFileKind {
  const char* what;
  size_t maxSize;
  bool expand;
  bool refuseEmpty;
};

// Loads the regular file `path` whole into `text` (`path` is expanded
// first when the kind says so, and then holds the expanded name), through
// one descriptor opened as zynbOpenRegularFile opens it: its size and its
// text are the same file's. `opened`, when given, is told where the opened
// file lies (zynbFdRealPath) before anything is read: a judge of the file
// decides on the file that is read. 0 on success (an empty file gives an
// empty text unless refused); -1 with `error`: "cannot open <what>
// <path>", "empty <what> <path>", "<what> <path> exceeds max. buffer
// size", a refusal that names the path ("<path> is a symbolic link"), or
// the expansion's or reader's text.
int LoadTextFile(const TextFileKind& kind, std::string& path, std::string& text, std::string& error,
                 const std::function<void(const std::string& realFile)>& opened = {});

}  // namespace zyndcs_sca

// The YAML form of a dictionary file (docs/dictionary.md): the statements of
// the keyword form as mapping keys, the keyword blocks as a list under
// KEYWORDS. It is turned into the same statements and checked by the same
// rules (zynbDicFile.h), so both forms accept and refuse the same entries.
#pragma once

#include <string>
#include <string_view>

#include "zynbDicFile.h"

// True for a file name that names the YAML form (ending ".yaml" or ".yml").
bool zynbDicIsYaml(std::string_view path);

// Parses a YAML dictionary text. 0, or -1 with "<reason> - line <n>" (n
// from 1) or "<reason>" in `error`; `out` is unchanged then.
int zynbDicParseYaml(std::string_view text, zynbDicFile& out, std::string& error);

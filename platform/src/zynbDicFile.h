// Reading the text of one dictionary file (format: docs/dictionary.md) into
// its definitions; zynbDIC merges them into the loaded dictionary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zynb/zynbKeyFile.h"
#include "zynb/zynbPARAM.h"

struct zynbDicDef {
  std::string pattern;      // keyword name with placeholders, as written
  zynbPARAM param;          // type, format, header attribute, default, unit, comment
  int flags = 0;            // zynbDIC::kSetup, zynbDIC::kStatus
  std::string description;  // free text
};

struct zynbDicFile {
  std::string title;    // value of DICTIONARY
  std::string version;  // value of VERSION (the dictionary's second identification)
  std::vector<zynbDicDef> defs;
};

inline constexpr size_t kZynbDicVersionMax = 31;

// Parses a dictionary text. 0, or -1 with "<reason> - line <n>" (n from 1)
// or "<reason>" in `error`.
int zynbDicParse(std::string_view text, zynbDicFile& out, std::string& error);

// The same, from statements already split (the YAML form,
// zynbDicYaml.h); the errors name each statement's own line.
int zynbDicParseStatements(const std::vector<zynbKeyStatement>& statements, zynbDicFile& out, std::string& error);

// Type names of the format: "logical", "integer", "float", "double",
// "string"; -1 / "" for unknown ones.
int zynbDicTypeCode(std::string_view name);
const char* zynbDicTypeName(int type);

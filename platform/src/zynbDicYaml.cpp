// Reading the YAML form of a dictionary: the document becomes the list of
// statements the keyword form would give (DICTIONARY, VERSION and MARKER
// first, then each block's KEYWORD followed by its attributes in the order
// written), each with the line of its key, and the keyword-form parser
// checks them. Keeping one checker means a new rule holds for both forms.
//
// yaml-cpp reports malformed text and too deep nesting as exceptions; they
// end here as an error text, never outside.
#include "zynbDicYaml.h"

#include <exception>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "zynb/zynbStr.h"

namespace {

constexpr const char* kHeaderKeys[] = {"DICTIONARY", "VERSION", "MARKER"};
constexpr const char* kBlocksKey = "KEYWORDS";
constexpr const char* kKeywordKey = "KEYWORD";

// A refusal with the line it belongs to (0-based; -1 for none).
struct YamlFault {
  std::string reason;
  int line = -1;
};

int LineOf(const YAML::Node& node) { return node.Mark().line; }

zynbKeyStatement Statement(const std::string& keyword, const std::string& value, int line) {
  zynbKeyStatement st;
  st.keyword = keyword;
  st.value = value;
  st.line = line;
  return st;
}

// The text of a single value: a scalar, or nothing for an empty one.
bool ScalarText(const YAML::Node& value, std::string& text) {
  if (value.IsNull()) {
    text.clear();
    return true;
  }
  if (!value.IsScalar()) return false;
  text = value.Scalar();
  return true;
}

// One attribute of a keyword block. FLAGS and DESCRIPTION may be lists:
// the flags are joined with blanks, each description line is a statement.
bool Attribute(const std::string& key, const YAML::Node& value, int line, std::vector<zynbKeyStatement>& out,
               YamlFault& fault) {
  if (value.IsSequence() && (key == "FLAGS" || key == "DESCRIPTION")) {
    std::string flags;
    for (const YAML::Node& item : value) {
      std::string text;
      if (!ScalarText(item, text)) {
        fault = {zynbFmt("%s items must be single values", key.c_str()), LineOf(item)};
        return false;
      }
      if (key == "DESCRIPTION") {
        out.push_back(Statement(key, text, LineOf(item)));
      } else {
        flags += flags.empty() ? text : " " + text;
      }
    }
    if (key == "FLAGS") out.push_back(Statement(key, flags, line));
    return true;
  }
  std::string text;
  if (!ScalarText(value, text)) {
    fault = {zynbFmt("%s must be a single value", key.c_str()), line};
    return false;
  }
  out.push_back(Statement(key, text, line));
  return true;
}

bool ReadBlock(const YAML::Node& block, std::vector<zynbKeyStatement>& out, YamlFault& fault) {
  if (!block.IsMap()) {
    fault = {zynbFmt("%s entries must be mappings", kBlocksKey), LineOf(block)};
    return false;
  }
  const YAML::Node keyword = block[kKeywordKey];
  if (!keyword) {
    fault = {zynbFmt("%s entry without %s", kBlocksKey, kKeywordKey), LineOf(block)};
    return false;
  }
  if (!Attribute(kKeywordKey, keyword, LineOf(keyword), out, fault)) return false;
  for (const auto& item : block) {
    std::string key;
    if (!ScalarText(item.first, key) || key.empty()) {
      fault = {"attribute names must be words", LineOf(item.first)};
      return false;
    }
    if (key == kKeywordKey) continue;
    if (!Attribute(key, item.second, LineOf(item.first), out, fault)) return false;
  }
  return true;
}

bool Statements(const YAML::Node& root, std::vector<zynbKeyStatement>& out, YamlFault& fault) {
  if (root.IsNull()) {
    fault = {"not a dictionary file (no DICTIONARY statement)", -1};
    return false;
  }
  if (!root.IsMap()) {
    fault = {"not a dictionary file (a mapping with DICTIONARY expected)", LineOf(root)};
    return false;
  }
  // Names other than the header and the block list are refused here, where
  // their line is known.
  for (const auto& item : root) {
    std::string key;
    if (!ScalarText(item.first, key)) key.assign(1, '?');
    bool known = key == kBlocksKey;
    for (const char* header : kHeaderKeys) known = known || key == header;
    if (!known) {
      fault = {zynbFmt("unknown statement <%s>", key.c_str()), LineOf(item.first)};
      return false;
    }
  }
  for (const char* header : kHeaderKeys) {
    for (const auto& item : root) {
      if (item.first.Scalar() == header && !Attribute(header, item.second, LineOf(item.first), out, fault))
        return false;
    }
  }
  const YAML::Node blocks = root[kBlocksKey];
  if (!blocks || blocks.IsNull()) return true;
  if (!blocks.IsSequence()) {
    fault = {zynbFmt("%s must be a list", kBlocksKey), LineOf(blocks)};
    return false;
  }
  for (const YAML::Node& block : blocks)
    if (!ReadBlock(block, out, fault)) return false;
  return true;
}

std::string Tell(const YamlFault& fault) {
  return fault.line < 0 ? fault.reason : zynbFmt("%s - line %d", fault.reason.c_str(), fault.line + 1);
}

}  // namespace

bool zynbDicIsYaml(std::string_view path) { return path.ends_with(".yaml") || path.ends_with(".yml"); }

int zynbDicParseYaml(std::string_view text, zynbDicFile& out, std::string& error) {
  std::vector<zynbKeyStatement> statements;
  YamlFault fault;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (!Statements(root, statements, fault)) {
      error = Tell(fault);
      return -1;
    }
  } catch (const YAML::Exception& e) {
    error = Tell({e.msg, e.mark.is_null() ? -1 : e.mark.line});
    return -1;
  } catch (const std::exception& e) {
    error = e.what();
    return -1;
  }
  return zynbDicParseStatements(statements, out, error);
}

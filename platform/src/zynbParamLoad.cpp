// Loading a keyword/value list from a keyword file, a text of pairs or items.
// Every form builds the new entries aside and appends them only when the
// whole input was read, so a failed load leaves the list unchanged.
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

// A name that an entry can carry, else the reason.
bool NameFits(std::string_view name, std::string& error) {
  if (name.size() <= zynbPARAM::kMaxName) return true;
  error = zynbFmt("name <%s> longer than %zu characters", std::string(name).c_str(), zynbPARAM::kMaxName);
  return false;
}

bool KeywordFits(std::string_view keyword, std::string& error) {
  return zynbKeyValid(keyword, &error) && NameFits(keyword, error);
}

size_t SkipSeparators(std::string_view text, size_t i) {
  while (i < text.size() && zynbIsBlankOrEol(text[i])) ++i;
  return i;
}

// Reads the value token of `keyword` at `i` (not at a blank): a word, or a
// text in double quotes in which "" is one quote. Returns the offset behind
// it, or npos with the reason in `error`.
size_t ReadValue(std::string_view text, size_t i, const std::string& keyword, std::string& value,
                 std::string& error) {
  value.clear();
  if (text[i] != '"') {
    size_t end = i;
    while (end < text.size() && !zynbIsBlankOrEol(text[end])) ++end;
    value.assign(text.substr(i, end - i));
    if (value.find('"') != std::string::npos) {
      error = zynbFmt("double quote inside unquoted value <%s> of <%s>", value.c_str(), keyword.c_str());
      return std::string_view::npos;
    }
    i = end;
  } else {
    ++i;
    for (;;) {
      if (i >= text.size()) {
        error = zynbFmt("unterminated quote in value of <%s>", keyword.c_str());
        return std::string_view::npos;
      }
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          value += '"';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += text[i++];
    }
    if (i < text.size() && !zynbIsBlankOrEol(text[i])) {
      error = zynbFmt("unexpected text after closing quote in value of <%s>", keyword.c_str());
      return std::string_view::npos;
    }
  }
  for (char c : value) {
    if (zynbIsControl(c)) {
      error = zynbFmt("control character 0x%02x in value of <%s>", static_cast<unsigned char>(c), keyword.c_str());
      return std::string_view::npos;
    }
  }
  return i;
}

}  // namespace

int zynbPARAM_LIST::Load(const std::string& file, std::string_view pattern, std::string& error) {
  std::string text;
  if (zynbKeyFileLoad(file, text, error) != 0) return -1;
  std::list<zynbPARAM> loaded;
  size_t pos = 0;
  int line = 0;
  for (;;) {
    zynbKeyStatement statement;
    std::string reason;
    const int rc = zynbKeyScan(text, pos, line, statement, reason);
    if (rc == 1) break;
    std::string name;
    if (rc == 0 && !zynbKeyMatch(pattern, statement.keyword, &name)) continue;
    if (rc < 0 || !NameFits(name, reason)) {
      error = zynbFmt("%s: %s - line %d", file.c_str(), reason.c_str(), line + 1);
      return -1;
    }
    zynbPARAM& entry = loaded.emplace_back(name, statement.value);
    entry.Mark(statement.line);
    entry.Keyword(statement.keyword);
  }
  entries_.splice(entries_.end(), loaded);
  return 0;
}

int zynbPARAM_LIST::LoadText(std::string_view text, std::string& error) {
  std::list<zynbPARAM> loaded;
  size_t i = SkipSeparators(text, 0);
  int pair = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && !zynbIsBlankOrEol(text[end])) ++end;
    const std::string keyword(text.substr(i, end - i));
    if (!KeywordFits(keyword, error)) return -1;
    i = SkipSeparators(text, end);
    if (i >= text.size()) {
      error = zynbFmt("keyword <%s> without value", keyword.c_str());
      return -1;
    }
    std::string value;
    i = ReadValue(text, i, keyword, value, error);
    if (i == std::string_view::npos) return -1;
    zynbPARAM& entry = loaded.emplace_back(keyword, value);
    entry.Mark(pair++);
    entry.Keyword(keyword);
    i = SkipSeparators(text, i);
  }
  entries_.splice(entries_.end(), loaded);
  return 0;
}

int zynbPARAM_LIST::Load(const std::vector<std::string>& items, std::string& error) {
  std::list<zynbPARAM> loaded;
  for (size_t i = 0; i < items.size(); i += 2) {
    const std::string& keyword = items[i];
    if (!KeywordFits(keyword, error)) return -1;
    if (i + 1 >= items.size()) {
      error = zynbFmt("keyword <%s> without value", keyword.c_str());
      return -1;
    }
    zynbPARAM& entry = loaded.emplace_back(keyword, items[i + 1]);
    entry.Mark(static_cast<int>(i / 2));
    entry.Keyword(keyword);
  }
  entries_.splice(entries_.end(), loaded);
  return 0;
}

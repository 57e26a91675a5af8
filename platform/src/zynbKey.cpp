// Key helpers: indexed keywords, integer lists, the statement scanner over a
// text and environment expansion.
#include "zynb/zynbKey.h"

#include <climits>

#include "zynb/zynbFile.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"

namespace {

// One dotted component split into its word and its index (0 when none).
struct Component {
  // A view into the key handed to SplitComponents, so it is valid only while that text lives.
  // zynbKeyIdx and zynbKeySplit copy it into strings before they return.
  std::string_view word;
  int index = 0;
};

// Splits `key` at its dots. A component's index is the run of digits that
// ends it, unless the component is digits only ("FRAM.1": the name "1").
int SplitComponents(std::string_view key, std::vector<Component>& out, std::string& error) {
  // Collected locally and moved to `out` at the very end, so a key refused halfway leaves the
  // caller's list as it was.
  std::vector<Component> components;
  if (key.empty()) {
    error = "empty keyword";
    return -1;
  }
  size_t begin = 0;
  for (;;) {
    const size_t dot = key.find('.', begin);
    const std::string_view part = key.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    // Catches a leading, a doubled and a trailing dot alike: for "A." the search resumes at the
    // end of the key and yields one last empty part.
    if (part.empty()) {
      error = "empty component in <" + std::string(key) + ">";
      return -1;
    }
    size_t digits = part.size();
    while (digits > 0 && zynbIsDigit(part[digits - 1])) --digits;
    Component component{part, 0};
    // `digits` is where the trailing digits begin: 0 means the part is digits only, part.size()
    // means it has none. Both keep the whole part as word with index 0.
    if (digits > 0 && digits < part.size()) {
      long long value = 0;
      for (char c : part.substr(digits)) {
        value = value * 10 + (c - '0');
        // Tested after each digit, so `value` cannot overflow however long the run is: 2147483647
        // passes, 2147483648 is refused.
        if (value > INT_MAX) {
          error = "index out of range in <" + std::string(key) + ">";
          return -1;
        }
      }
      // "DET12" becomes the word "DET" and the index 12. "DET0" and "DET" both give index 0 and
      // cannot be told apart afterwards.
      component.word = part.substr(0, digits);
      component.index = static_cast<int>(value);
    }
    components.push_back(component);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  out = std::move(components);
  return 0;
}

}  // namespace

// "DET1.CHIP2.ID" gives the name "DET.CHIP.ID" and the indexes 1, 2, 0: one index per component,
// also where none was written.
int zynbKeyIdx(std::string_view key, std::string& name, std::vector<int>& indexes,
               std::string& error) {
  std::vector<Component> components;
  if (SplitComponents(key, components, error) != 0) return -1;
  std::string outName;
  std::vector<int> outIndexes;
  for (const Component& component : components) {
    // `outIndexes` is empty only before the first component, which makes it the test for the
    // separating dot.
    if (!outIndexes.empty()) outName += '.';
    outName += component.word;
    outIndexes.push_back(component.index);
  }
  name = std::move(outName);
  indexes = std::move(outIndexes);
  return 0;
}

int zynbKeySplit(std::string_view name, std::vector<std::string>& words, std::vector<int>& indexes,
                 std::string& error) {
  std::vector<Component> components;
  if (SplitComponents(name, components, error) != 0) return -1;
  std::vector<std::string> outWords;
  std::vector<int> outIndexes;
  for (const Component& component : components) {
    outWords.emplace_back(component.word);
    outIndexes.push_back(component.index);
  }
  words = std::move(outWords);
  indexes = std::move(outIndexes);
  return 0;
}

// Returns the number of values, 0 for a blank text and -1 on error; `values` is replaced only when
// the whole list was read.
int zynbKeyGetVecInt(std::string_view text, std::vector<int>& values, size_t max,
                     std::string& error) {
  std::vector<int> read;
  size_t first = 0;
  while (first < text.size() && zynbIsBlank(text[first])) ++first;
  if (first == text.size()) {  // the empty list
    values.clear();
    return 0;
  }
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    const std::string_view item =
        text.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    int value = 0;
    if (zynbStr2Int(item, value) != 0) {
      error = zynbFmt("invalid number <%s> at position %zu in <%s>", zynbStrTrim(item).c_str(),
                      read.size() + 1, std::string(text).c_str());
      return -1;
    }
    // Tested before the value is stored: with `max` 2, "1,2,3" fails at its third number.
    if (read.size() >= max) {
      error = zynbFmt("more than %zu values in <%s>", max, std::string(text).c_str());
      return -1;
    }
    read.push_back(value);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  values = std::move(read);
  return static_cast<int>(values.size());
}

// Passes on the scanner's codes: 0 for a match, 1 at the end of the text, -1 on error. Statements
// that do not match still advance `pos` and `line`, so repeated calls with one pattern walk the
// text once. `key` receives what follows the pattern.
int zynbKeyGetNext(std::string_view text, size_t& pos, int& line, std::string_view pattern,
                   std::string& key, std::string& value, std::string& error) {
  for (;;) {
    zynbKeyStatement statement;
    const int rc = zynbKeyScan(text, pos, line, statement, error);
    if (rc != 0) return rc;
    std::string rest;
    if (zynbKeyMatch(pattern, statement.keyword, &rest)) {
      key = std::move(rest);
      value = std::move(statement.value);
      return 0;
    }
  }
}

// Expands into a second string, so a failure leaves `text` unexpanded rather than half done.
int zynbExpand(std::string& text, std::string& error) {
  std::string expanded;
  if (zynbReplaceEnv(text, expanded, error) != 0) return -1;
  text = std::move(expanded);
  return 0;
}

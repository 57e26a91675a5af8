// The readable description of a dictionary entry (the "pinfo" command).
#include <utility>

#include "zynb/zynbDIC.h"
#include "zynbDicFile.h"

namespace {

constexpr size_t kMinTextWidth = 10;  // narrowest text column worth a hanging indent

using Field = std::pair<std::string, std::string>;  // label, text

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find_first_of(" \t", begin);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > begin) words.push_back(text.substr(begin, stop - begin));
    begin = stop + 1;
  }
  return words;
}

// "Label: text" in lines of at most `width` characters; continuation lines
// are indented to the text column when that leaves room, and a word longer
// than a line is cut.
void Wrap(const Field& field, size_t width, std::vector<std::string>& lines) {
  std::vector<std::string> words = Words(field.second);
  words.insert(words.begin(), field.first + ":");
  const size_t column = field.first.size() + 2;
  const std::string indent(column + kMinTextWidth <= width ? column : 0, ' ');
  std::string line;
  bool lineHasWord = false;
  for (std::string& word : words) {
    while (!word.empty()) {
      const size_t need = (lineHasWord ? 1 : 0) + word.size();
      if (line.size() + need <= width) {
        if (lineHasWord) line += ' ';
        line += word;
        lineHasWord = true;
        break;
      }
      if (!lineHasWord) {  // too long for a line of its own: cut it
        const size_t room = width - line.size();
        line += word.substr(0, room);
        word.erase(0, room);
      }
      lines.push_back(line);
      line = indent;
      lineHasWord = false;
    }
  }
  if (lineHasWord) lines.push_back(line);
}

}  // namespace

std::unique_ptr<std::string> zynbDIC::Info(std::string_view key, int width) const {
  const Entry* entry = Find(key);
  if (entry == nullptr) return nullptr;
  const zynbPARAM& param = entry->param;

  std::vector<Field> fields;
  fields.emplace_back("Keyword", entry->pattern);
  fields.emplace_back("Type", zynbDicTypeName(param.Type()));
  if (!param.Format().empty()) fields.emplace_back("Format", param.Format());
  if (!param.Unit().empty()) fields.emplace_back("Unit", param.Unit());
  if (!param.Get().empty()) fields.emplace_back("Default", param.Get());
  fields.emplace_back("Header", param.HeaderAttr() != 0 ? "yes" : "no");
  std::string use;
  if ((entry->flags & kSetup) != 0) use = "setup";
  if ((entry->flags & kStatus) != 0) use += use.empty() ? "status" : ", status";
  if (!use.empty()) fields.emplace_back("Use", use);
  if (!param.Comment().empty()) fields.emplace_back("Comment", param.Comment());
  if (!entry->description.empty()) fields.emplace_back("Description", entry->description);

  auto text = std::make_unique<std::string>();
  if (width <= 0) {
    for (const Field& field : fields) {
      if (!text->empty()) *text += "; ";
      *text += field.first + ": " + field.second;
    }
    return text;
  }
  std::vector<std::string> lines;
  for (const Field& field : fields) Wrap(field, static_cast<size_t>(width), lines);
  for (const std::string& line : lines) {
    if (!text->empty()) *text += '\n';
    *text += line;
  }
  return text;
}

// Event-port lines: "name value\n", one line per value.
//
// A published text must not end its line early, so a line break inside it
// becomes a blank; nothing is cut, so a value always arrives whole.
#pragma once

#include <string>
#include <string_view>

inline std::string zyndcsEvtOneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

inline std::string zyndcsEvtLine(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ' ';
  line += zyndcsEvtOneLine(value);
  line += '\n';
  return line;
}

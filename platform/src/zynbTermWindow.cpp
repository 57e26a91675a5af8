// Whether a terminal window can open, and the words that open one.
#include "zynb/zynbTermWindow.h"

#include <cstdlib>

#include "zynb/zynbExec.h"

bool zynbHaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

std::string zynbTermWindowLack() {
  // Read once: the environment may change between two reads.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return "no display (DISPLAY is not set)";
  if (*display == '\0') return "no display (DISPLAY is empty)";
  // Looked for on PATH alone, as the start looks for it: a terminal
  // program elsewhere would pass here and fail there.
  if (zynbFindOnPath(kZynbTermProgram).empty())
    return std::string("terminal program <") + kZynbTermProgram + "> not found on PATH";
  return {};
}

std::vector<std::string> zynbTermWindowWords(const std::vector<std::string>& words, std::string_view title,
                                             std::string_view geometry) {
  std::vector<std::string> window{kZynbTermProgram};
  if (!title.empty()) window.insert(window.end(), {"-T", std::string(title)});
  if (!geometry.empty()) window.insert(window.end(), {"-geometry", std::string(geometry)});
  window.push_back("-e");
  window.insert(window.end(), words.begin(), words.end());
  return window;
}

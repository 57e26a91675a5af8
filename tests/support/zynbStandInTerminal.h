// A stand-in for the terminal program that opens the windows ("xterm"),
// for tests that put its folder first on PATH, with a display set, and
// watch what a window's start comes to.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Writes `dir`/xterm: it runs the shell lines `before` (fail, hang or record
// its words there), then its window's words (those after "-e"), as a
// terminal program does. Returns its path.
inline std::filesystem::path zynbStandInTerminal(const std::filesystem::path& dir, std::string_view before) {
  const std::filesystem::path path = dir / "xterm";
  {
    std::ofstream script(path, std::ios::trunc);
    script << "#!/bin/sh\n"
           << before << "\nwhile [ \"$#\" -gt 0 ] && [ \"$1\" != -e ]; do shift; done\nshift\nexec \"$@\"\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

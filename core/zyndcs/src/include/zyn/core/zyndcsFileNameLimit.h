// The longest name a file of an exposure may have. Every such name - the
// data files, the ".hdr" headers of frames the acquisition process keeps,
// the exposure's list file and the files merged from it - is announced
// whole on the event port ("EXP1_newFile <name>", the relay's "!mrgfile:"
// line), queued whole in the merge list and its log, and passes a merger
// slot's name field (268 bytes). The tightest of these limits is 255
// bytes, as is a file system's for one path component: a name up to it is
// stored and announced whole, a longer one is refused where it is made
// (at the latest by the writer that would make it), never cut.
#pragma once

#include <string>
#include <string_view>

#include "zynb/zynbStr.h"

constexpr size_t kZyndcsMaxFileName = 255;

// "" when `name` may be made and announced; else "file name longer than
// 255 characters (<length>): <name>".
inline std::string zyndcsFileNameRefusal(std::string_view name) {
  if (name.size() <= kZyndcsMaxFileName) return std::string();
  return zynbFmt("file name longer than %zu characters (%zu): %.*s", kZyndcsMaxFileName, name.size(),
                 static_cast<int>(name.size()), name.data());
}

// The merged file's name of header-only file `header`: ".hdr" becomes
// ".fits" (a name without it gets ".fits" appended); one character longer.
inline std::string zyndcsMergedName(std::string_view header) {
  const bool hdr = header.size() >= 4 && header.substr(header.size() - 4) == ".hdr";
  return std::string(hdr ? header.substr(0, header.size() - 4) : header) + ".fits";
}

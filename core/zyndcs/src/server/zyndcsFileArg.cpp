// The file name that ends a command's text (zyndcsFileArg.h).
#include "zyn/core/zyndcsFileArg.h"

#include "zynb/zynbErrText.h"
#include "zynb/zynbStr.h"

// Takes the first word of a command's text as the file name and refuses anything but blanks after
// it; an empty result means accepted, and a text without a name passes too.
std::string zyndcsFileArg(std::string_view text, std::string& name, size_t maxName) {
  std::string rest;
  name = zynbFirstWord(text, &rest);
  const std::string_view after = zynbStrTrimView(rest);
  if (!after.empty()) return zyndcsAfterFileName(name, after);
  // A maxName of 0 sets no limit.
  if (maxName > 0 && name.size() > maxName) return zynbFmt("filename is too long (%zu characters)", name.size());
  return std::string();
}

std::string zyndcsAfterFileName(std::string_view name, std::string_view rest) {
  return zynbErrFit(zynbErrText("unexpected <").Quote(rest).Say("> after the file name <").QuoteFile(name).Say(">"));
}

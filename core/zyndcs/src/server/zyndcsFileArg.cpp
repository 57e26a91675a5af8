// The file name that ends a command's text (zyndcsFileArg.h).
#include "zyn/core/zyndcsFileArg.h"

#include "zynb/zynbStr.h"

std::string zyndcsFileArg(std::string_view text, std::string& name, size_t maxName) {
  std::string rest;
  name = zynbFirstWord(text, &rest);
  const std::string_view after = zynbStrTrimView(rest);
  if (!after.empty()) return zyndcsAfterFileName(name, after);
  if (maxName > 0 && name.size() > maxName) return zynbFmt("filename is too long (%zu characters)", name.size());
  return std::string();
}

std::string zyndcsAfterFileName(std::string_view name, std::string_view rest) {
  return zynbFmt("unexpected <%.*s> after the file name <%.*s>", static_cast<int>(rest.size()), rest.data(),
                 static_cast<int>(name.size()), name.data());
}

#include "zyndcsCfgValue.h"

#include <string_view>

#include "zynb/zynbFile.h"

int zyndcsCfgValue(std::string value, std::string& out, std::string& error) {
  constexpr std::string_view kStamp = "$Revision:";
  if (value.rfind(kStamp, 0) == 0) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '$')) value.pop_back();
    out = "Revision" + value.substr(kStamp.size());
    return 0;
  }
  if (zynbReplaceEnv(value, out, error) == 0) return 0;
  if (value == "$RTAPENV") {
    out = "NORQL";
    return 0;
  }
  return -1;
}

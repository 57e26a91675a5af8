// The device and camera selections and the word dump of the engineering
// commands.
#include "zyndcsSrvCmdEngArgs.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"

namespace zyndcs_eng {

// Numbers are 1-based in the text and 0-based in `out.device`, so "-dev 3" gives 2. The option
// wins over a "devN" word, which then stays in `out.rest`.
bool SelectDevice(zynb_cmd_handle_t& handle, DevArgs& out) {
  const int dev = handle.Id("-dev");
  out.rest = handle.args;
  if (dev == -2 && zynbStrTrim(handle.args).empty()) return false;
  if (dev != -2) {
    // 0 and negative results both end as -1, the mark for no valid interface.
    out.device = dev < 0 ? -1 : dev - 1;
    return true;
  }
  out.device = 0;
  std::string rest;
  const std::string first = zynbFirstWord(handle.args, &rest);
  if (first.rfind("dev", 0) == 0) {
    int n = 0;
    // Testing `n >= 0` before the subtraction keeps `n - 1` from overflowing at the lowest int;
    // "dev0" gives -1.
    out.device = zynbStr2Int(first.substr(3), n) == 0 && n >= 0 ? n - 1 : -1;
    out.rest = rest;
  }
  return true;
}

bool CameraFunction(zynb_cmd_handle_t& handle, int& camera, std::string& function, zynbReply& reply) {
  const int option = handle.IdIndex("-module");
  if (option != -2 && !zynbIndexWordFits(handle.word, "the camera index", reply)) return false;
  const std::vector<std::string_view> words = Words(handle.args);
  camera = 0;
  size_t at = 0;
  // A leading number is a camera only when another word follows; a lone "2" becomes the function
  // word, with camera 0.
  if (option != -2) {
    camera = option;
  } else if (words.size() >= 2 && zynbStr2Index(words[0], camera) == 0) {
    at = 1;
  }
  if (words.size() <= at) {
    reply.Set("missing parameter");
    return false;
  }
  function = zynbStrLower(words[at]);
  return true;
}

void WordDump(zynbReply& reply, const int* words, int count) {
  reply.Set("result:");
  for (int i = 0; i < count; ++i) {
    if (i % 4 == 0) reply.Append("\n");
    reply.AppendPrintf("0x%08x ", static_cast<unsigned>(words[i]));
  }
}

}  // namespace zyndcs_eng

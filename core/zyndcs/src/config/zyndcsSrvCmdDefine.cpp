// The commands "define" (run-time parameters) and "dump" (the FITS header).
//
// "define <name> <value> [<unit>]": the value is one word, or a text in
// double quotes that may hold blanks; the unit is the next word after the
// value, whatever the spacing ("-" means none). "define <name>" alone
// removes what the command defined. "dump [<filename>]": the file name is
// one word, words after it are refused (zyndcsFileArg.h).
#include <string>
#include <string_view>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsCfgValue.h"

namespace {

constexpr size_t kDefineMaxValue = 255;
constexpr size_t kDefineMaxFileName = 255;

// The next blank-separated word from `pos` on; `pos` ends behind it.
std::string_view NextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && zynbIsSpace(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && !zynbIsSpace(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace

int zyndcsSRV::ExecDefine_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string_view args = handle.args;
  size_t pos = 0;
  const std::string name(NextWord(args, pos));
  if (name.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  if (name.size() > zynbPARAM::kMaxName) {
    reply.Set("parameter name is too long");
    return -1;
  }
  // A name travels into FITS headers, status answers and log lines.
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      reply.Printf("invalid character in parameter name <%s>", zyndcsCfgShown(name).c_str());
      return -1;
    }
  }

  while (pos < args.size() && zynbIsSpace(args[pos])) ++pos;
  if (pos >= args.size()) {
    // Without a value the name is withdrawn; a name that is not defined
    // is withdrawn already.
    ParamUndefine(name.c_str(), 31);
    reply.Set("OK");
    return 0;
  }

  std::string value;
  if (args[pos] == '"') {
    const size_t close = args.find('"', pos + 1);
    if (close == std::string_view::npos) {
      reply.Set("invalid parameter value - missing double quote");
      return -1;
    }
    value = std::string(args.substr(pos + 1, close - pos - 1));
    pos = close + 1;
  } else {
    value = std::string(NextWord(args, pos));
  }
  if (value.size() > kDefineMaxValue) {
    reply.Set("invalid parameter value");
    return -1;
  }

  std::string unit = zynbStrCut(NextWord(args, pos), zynbPARAM::kMaxUnit);
  if (unit == "-") unit.clear();

  if (ParamDefine(name.c_str(), value.c_str(), unit.c_str()) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecDump_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string name;
  const std::string refusal = zyndcsFileArg(handle.args, name, kDefineMaxFileName);
  if (!refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  if (CommandTrust_("dump", name) != 0 || DumpFits(name.empty() ? nullptr : name.c_str()) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

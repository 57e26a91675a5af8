// The command "setup": "-default" applies the default setup of the current
// read mode; any other argument text (a setup file name, "-file <name>",
// or keyword/value pairs) goes to the setup transaction.
#include <string>

#include "zyn/core/zyndcsSRV.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

int zyndcsSRV::ExecSetup_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string args = Trimmed(handle.args);
  const int result = args == "-default" ? ParamDefault() : SetupList(args.c_str());
  if (result != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

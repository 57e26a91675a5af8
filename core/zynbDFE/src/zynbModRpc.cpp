// Procedure calls to a module's firmware and the copy of their payloads in
// the interface's byte order.
#include <string>

#include "zyn/dfe/zynbMOD.h"

namespace {

// Name of an RPC channel in failure texts.
const char* ChannelName(int channel) {
  switch (channel) {
    case 0:
      return "AMC";
    case 1:
      return "RTM";
    default:
      return "";
  }
}

}  // namespace

int zynbMOD::RPC(int channel, int code, void* payload, unsigned int size, unsigned int* status) {
  if (ifc_ == nullptr) {
    SetErr("no i/o-device");
    return -1;
  }
  const int result = ifc_->RPC(Board(), channel, code, payload, size, status);
  if (result < 0) {
    ErrMsg("%s (module-%d %s req=0x%08x)", ifc_->ErrMsg(), Board(), ChannelName(channel),
           static_cast<unsigned>(code));
  }
  return result;
}

int zynbMOD::RpcCopy(void* dst, const void* src, unsigned long size, unsigned long count) {
  if (ifc_ == nullptr) return SetErr("no i/o-device");
  ifc_->RpcCopy(dst, src, size, count);
  return Success();
}

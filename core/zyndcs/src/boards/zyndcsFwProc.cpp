// Procedure calls of the firmware boards: payload items in the interface's
// byte order and the refusal of an answer that only says "no transport".
#include "zyn/core/zyndcsFwProc.h"

#include <algorithm>

namespace {
constexpr size_t kItem = 4;
}

void zyndcsFwProc::Put_(size_t offset, const void* item) {
  if (offset + kItem > buf_.size()) return;
  mod_.RpcCopy(buf_.data() + offset, item, kItem, 1);
}

int zyndcsFwProc::Int(size_t offset) {
  int value = 0;
  if (offset + kItem <= buf_.size()) mod_.RpcCopy(&value, buf_.data() + offset, kItem, 1);
  return value;
}

float zyndcsFwProc::Float(size_t offset) {
  float value = 0.0F;
  if (offset + kItem <= buf_.size()) mod_.RpcCopy(&value, buf_.data() + offset, kItem, 1);
  return value;
}

int zyndcsFwProc::Call(int code) {
  unsigned status = 0;
  const int n = mod_.RPC(kChannel, code, buf_.empty() ? nullptr : buf_.data(), static_cast<unsigned>(buf_.size()),
                         &status);
  if (n < 0) return -1;
  if (status == kNoTransport && mod_.Sim() == 0) {
    const zynbIFC* ifc = mod_.Dev();
    mod_.ErrMsg("no procedure transport on interface %s", ifc != nullptr ? ifc->Name().c_str() : "");
    return -1;
  }
  return std::min(n, static_cast<int>(buf_.size()));
}

// Link setup code (local register 200) and sync word (local register 216) of
// the interface board.
#include <string_view>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"
#include "zynbDfeNum.h"

namespace {

struct SetupName {
  int code;
  const char* name;
};

// Code 1 has no entry, so Setup() shows it as "unknown". The names must stay spelled as in
// Configure(name), or a setup chosen by name would read back differently.
constexpr SetupName kSetupNames[] = {
    {0, "default"}, {2, "4L2x2.0G"}, {3, "8L2x2.0G"}, {4, "8L2.5G_sFPDP"}, {5, "8L2x2.5G"},
};

}  // namespace

const char* zynbIFC::SetupName_(int code) {
  for (const SetupName& entry : kSetupNames) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// The text is rebuilt in a member on each call, so a reference kept by a caller changes with the
// next call.
const std::string& zynbIFC::Setup() {
  const char* name = SetupName_(setupCode_);
  setupText_ = name != nullptr ? name : "unknown";
  return setupText_;
}

// Forwarding is stored inverted, as a "no forward" bit: withData 0, forward 1 and size 256 give
// the plain word 0x100.
uint32_t zynbIFC::SyncWord_(int withData, int forward, int size) {
  uint32_t word = static_cast<uint32_t>(size) & (kSyncSizeLimit - 1);
  if (withData != 0) word |= kSyncWithData;
  if (forward == 0) word |= kSyncNoForward;
  return word;
}

int zynbIFC::WriteIfcReg_(int hop, int reg, int value) {
  zynb_route_t route;
  route.n = 1;
  route.hop[0] = hop;
  int result = 0;
  return WriteAddr(route, reg, &value, 1, &result);
}

int zynbIFC::ReadIfcReg_(int hop, int reg, int* value) {
  zynb_route_t route;
  route.n = 1;
  route.hop[0] = hop;
  int result = 0;
  return ReadAddr(route, reg, value, 1, &result);
}

int zynbIFC::Configure() {
  // Code 0 writes nothing, so the setup register keeps what it holds; the sync word is written
  // either way.
  if (setupCode_ != 0 && WriteIfcReg_(kHopLocalReg, kRegSetupCode, setupCode_) != 0) return -1;
  return WriteIfcReg_(kHopLocalReg, kRegSyncWord, static_cast<int>(SyncWord()));
}

int zynbIFC::Configure(const char* name) {
  if (name == nullptr) return SetErr("illegal interface setup (NULL)");
  const std::string_view text(name);
  int code = 0;
  if (text.empty() || text == "default" || text == "DEFAULT") {
    code = 0;
  } else if (text == "4L2x2.0G") {
    code = 2;
  } else if (text == "8L2x2.0G") {
    code = 3;
  } else if (text == "8L2.5G_sFPDP") {
    code = 4;
  } else if (text == "8L2x2.5G") {
    code = 5;
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // "0x5" gives code 5, the same as "8L2x2.5G".
    uint32_t hex = 0;
    if (!zynbDfe::ParseHex32(text, hex)) return SetErr("invalid interface setup code");
    code = static_cast<int>(hex);
  } else if (zynbStr2Int(text, code) != 0) {
    return SetErr("invalid interface setup code");
  }
  // Reached only with a parsed code, so a bad text keeps the former one. Without a connection the
  // code is just stored, for a later Configure() to write.
  setupCode_ = code;
  Verbose("zynbIFC: interface setup = %s\n", Setup().c_str());
  return Connected() ? Configure() : 0;
}

int zynbIFC::SyncSet_(int withData, int forward, int size) {
  // The size field has 24 bits; anything else would spill into the flags.
  if (size < 0 || size >= kSyncSizeLimit) size = 0;
  if (Connected() &&
      WriteIfcReg_(kHopLocalReg, kRegSyncWord, static_cast<int>(SyncWord_(withData, forward, size))) != 0) {
    return -1;
  }
  // Stored after the write, so a failed write leaves the fields as they were.
  syncWithData_ = withData;
  syncFwd_ = forward;
  syncSize_ = size;
  return 0;
}

// The three settings share one register word, so each setter passes on the other two unchanged.
int zynbIFC::SyncWithData(int on) { return SyncSet_(on, syncFwd_, syncSize_); }
int zynbIFC::SyncFwd(int on) { return SyncSet_(syncWithData_, on, syncSize_); }
int zynbIFC::SyncSize(int size) { return SyncSet_(syncWithData_, syncFwd_, size); }

// Register transfers: the dispatch of ReadAddr/WriteAddr to the interface
// board's own registers and services (first hop 10, 11, 12, 13, 15), to the
// serial sub-protocols behind a module (by address class), or onto the link
// as packets (_ReadAddr/_WriteAddr, zynbIfcPacket.cpp).
#include <cstdint>
#include <cstring>
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/drv/zynbCom.h"

namespace {

bool IsIfcRegisterHop(int hop) {
  return hop == zynbIFC::kHopCfgReg || hop == zynbIFC::kHopLocalReg || hop == zynbIFC::kHopIfcInfo;
}

// Address classes, tested in this order.
enum class AddrClass { kAsicBlock, kAfe, kI2cBus, kI2cRaw, kLink };

constexpr uint32_t kRawFlag = 0x80000000u;

// Bits 28-31 = 0xA: a register of the ASIC block behind the module.
bool IsAsicBlock(uint32_t addr) { return (addr >> 28) == 0xAu; }
// Its parts: flags in bits 20-23, ASIC id in bits 16-19, register in 0-15.
int AsicFlags(uint32_t addr) { return static_cast<int>((addr >> 20) & 0xFu); }
int AsicId(uint32_t addr) { return static_cast<int>((addr >> 16) & 0xFu); }
int AsicReg(uint32_t addr) { return static_cast<int>(addr & 0xFFFFu); }
// Bits 12-15 all set: a register of the analog front end (writes only).
bool IsAfe(uint32_t addr) { return (addr & 0xF000u) == 0xF000u; }
// 0xC000..0xC3FF in the low 16 bits: a register on the module's I2C bus.
bool IsI2c(uint32_t addr) { return (addr & 0xFC00u) == 0xC000u; }

AddrClass Classify(uint32_t addr, bool write) {
  if (IsAsicBlock(addr)) return AddrClass::kAsicBlock;
  if (write && IsAfe(addr)) return AddrClass::kAfe;
  if (IsI2c(addr)) return (addr & kRawFlag) != 0 ? AddrClass::kI2cRaw : AddrClass::kI2cBus;
  return AddrClass::kLink;
}

// The protocol that serves an address class other than the link (null for
// the link and the raw I2C registers, which go out as plain link accesses).
const char* ProtocolOf(AddrClass cls) {
  switch (cls) {
    case AddrClass::kAsicBlock:
      return "ASIC block protocol";
    case AddrClass::kAfe:
      return "analog-front-end serial protocol";
    case AddrClass::kI2cBus:
      return "I2C-bus protocol";
    default:
      return nullptr;
  }
}

}  // namespace

int zynbIFC::ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  const int hop = route.hop[0];

  if (IsIfcRegisterHop(hop)) {
    if (route.n > 1) {
      res = ZYNB_RES_INVALID_ROUTE;
      return SetErr("invalid route");
    }
    if (count != 1) {
      res = ZYNB_RES_WRONG_SIZE;
      return SetErr("wrong transfer size");
    }
    if (data == nullptr) {
      res = ZYNB_RES_INVALID_BUFFER;
      return SetErr("invalid i/o data buffer");
    }
    if (hop == kHopIfcInfo) {
      data[0] = IfcRead_(addr);
      return 0;
    }
    const bool cfg = hop == kHopCfgReg;
    if ((cfg ? ReadCfg_(addr, data) : ReadLocal_(addr, data)) != 0) {
      res = ZYNB_RES_FAILED;
      return -1;
    }
    Verbose(cfg ? "zynbIFC: config-read 0x%08x 0x%08x\n" : "zynbIFC: local-read 0x%08x 0x%08x\n", addr, data[0]);
    return 0;
  }

  if (hop == kHopSetupText) {
    if (route.n > 1) {
      res = ZYNB_RES_INVALID_ROUTE;
      return SetErr("invalid route");
    }
    return 0;  // nothing to read back
  }

  const uint32_t address = static_cast<uint32_t>(addr);
  const AddrClass cls = Classify(address, false);
  if (cls == AddrClass::kAsicBlock) {
    return ScaRead_(route, AsicReg(address), AsicId(address), AsicFlags(address), data, count, &res);
  }
  if (cls == AddrClass::kI2cBus) return I2cRead_(route, addr, data, count, &res);
  if (const char* protocol = ProtocolOf(cls)) {
    res = ZYNB_RES_INVALID_FUNCTION;
    return ErrFmt("no %s on this interface (read of address 0x%08x)", protocol, address);
  }
  const int linkAddr = cls == AddrClass::kI2cRaw ? static_cast<int>(address & 0xFFFFu) : addr;
  return _ReadAddr(route, linkAddr, data, count, &res);
}

int zynbIFC::WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  const int hop = route.hop[0];

  if (hop == kHopDevReset) {
    if (fd_ < 0) return SetErr("device is not online");
    Verbose("zynbIFC: resetting interface device\n");
    if (!linkSimulated_) zynbComRstDev(fd_);
    return 0;
  }

  if (IsIfcRegisterHop(hop)) {
    if (route.n > 1) {
      res = ZYNB_RES_INVALID_ROUTE;
      return SetErr("invalid route");
    }
    if (count != 1) {
      res = ZYNB_RES_WRONG_SIZE;
      return SetErr("wrong transfer size");
    }
    if (data == nullptr) {
      res = ZYNB_RES_INVALID_BUFFER;
      return SetErr("invalid i/o data buffer");
    }
    if (hop == kHopIfcInfo) {
      IfcWrite_(addr, data[0]);
      return 0;
    }
    int failed = 0;
    if (hop == kHopCfgReg) {
      Verbose("zynbIFC: config-write 0x%08x 0x%08x\n", addr, data[0]);
      failed = WriteCfg_(addr, data[0]);
    } else {
      Verbose("zynbIFC: local-write 0x%08x 0x%08x\n", addr, data[0]);
      failed = WriteLocal_(addr, data[0]);
    }
    if (failed != 0) {
      res = ZYNB_RES_FAILED;
      return -1;
    }
    return 0;
  }

  if (hop == kHopSetupText) {
    if (route.n > 1) {
      res = ZYNB_RES_INVALID_ROUTE;
      return SetErr("invalid route");
    }
    // The words carry the text; it ends at its terminator or with the words.
    std::string text;
    if (data != nullptr && count > 0) {
      const auto* bytes = reinterpret_cast<const char*>(data);
      const size_t size = static_cast<size_t>(count) * sizeof(int);
      text.assign(bytes, strnlen(bytes, size));
    }
    if (SetupCB(text.c_str()) != 0) {
      res = ZYNB_RES_FAILED;
      return -1;
    }
    return 0;
  }

  const uint32_t address = static_cast<uint32_t>(addr);
  const AddrClass cls = Classify(address, true);
  if (cls == AddrClass::kAsicBlock) {
    return ScaWrite_(route, AsicReg(address), AsicId(address), AsicFlags(address), data, count, &res);
  }
  if (cls == AddrClass::kAfe) return AfeWrite_(route, addr, data, count, &res);
  if (cls == AddrClass::kI2cBus) return I2cWrite_(route, addr, data, count, &res);
  if (const char* protocol = ProtocolOf(cls)) {
    res = ZYNB_RES_INVALID_FUNCTION;
    return ErrFmt("no %s on this interface (write of address 0x%08x)", protocol, address);
  }
  const int linkAddr = cls == AddrClass::kI2cRaw ? static_cast<int>(address & 0xFFFFu) : addr;
  return _WriteAddr(route, linkAddr, data, count, &res);
}

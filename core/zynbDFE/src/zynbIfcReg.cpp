// The interface board's own registers: 256 bytes of local and 256 bytes of
// configuration registers, read and written as 32-bit words by byte offset,
// and the interface information of route {1, hop 15}.
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zyn/drv/zynbCom.h"
#include "zynb/zynbStr.h"

int zynbIFC::RegAccess_(bool local, bool write, int reg, int* value) {
  if (fd_ < 0) return SetErr("device is not online");
  if (reg < 0 || reg > kRegMax) return SetErr("address out of range [0, 255]");
  if (!write) *value = 0;

  if (linkSimulated_) {
    // Without a chain simulator the simulated card has no register
    // contents: writes are accepted and reads give 0.
    if (!sim_) return 0;
    // The simulated interface card keeps its registers as word arrays, so an
    // offset inside a word names no register.
    if (reg % 4 != 0) return SetErr("ioctl error - invalid address");
    std::vector<int>& regs = local ? sim_->LocalRegs() : sim_->CfgRegs();
    const auto word = static_cast<size_t>(reg / 4);
    if (word < regs.size()) {
      if (write) {
        regs[word] = *value;
      } else {
        *value = regs[word];
      }
    }
    return 0;
  }

  std::string msg;
  int result = 0;
  if (local) {
    result = write ? zynbComWriteLocal(fd_, reg, *value, msg) : zynbComReadLocal(fd_, reg, *value, msg);
  } else {
    result = write ? zynbComWriteCfg(fd_, reg, *value, msg) : zynbComReadCfg(fd_, reg, *value, msg);
  }
  if (result < 0) return SetErr(msg);
  return 0;
}

int zynbIFC::ReadLocal_(int reg, int* value) {
  int ignored = 0;
  return RegAccess_(true, false, reg, value != nullptr ? value : &ignored);
}

int zynbIFC::WriteLocal_(int reg, int value) {
  if (RegAccess_(true, true, reg, &value) != 0) return -1;
  if (reg == kRegSetupCode) {
    setupCode_ = value;
    Verbose("zynbIFC: interface setup = %s\n", Setup().c_str());
  }
  return 0;
}

int zynbIFC::ReadCfg_(int reg, int* value) {
  int ignored = 0;
  return RegAccess_(false, false, reg, value != nullptr ? value : &ignored);
}

int zynbIFC::WriteCfg_(int reg, int value) { return RegAccess_(false, true, reg, &value); }

int zynbIFC::IfcRead_(int addr) {
  if (addr != 1) return 0;
  int version = 0;
  return zynbStr2Int(sofwVersion_, version) == 0 ? version : 0;
}

int zynbIFC::IfcWrite_(int /*addr*/, int /*value*/) { return 0; }

// Local and configuration registers of the interface board, one 32-bit word
// per request on the link descriptor.
#include <cerrno>
#include <cstring>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbDevIo.h"
#include "zynbDrvText.h"
#include "zynb/zynbStr.h"

namespace {

// Checks the descriptor and the register offset; true when the request may go out.
bool RegisterOk(int fd, int reg, std::string& msg) {
  if (fd < 0) {
    zynbdrv::SetText(msg, "device is not open");
    return false;
  }
  // Both ends are inclusive, and the test runs on the signed value, so a negative offset is
  // refused before the callers cast it to an unsigned word.
  if (reg < 0 || reg > ZYNB_COM_REG_MAX) {
    zynbdrv::SetText(msg, "address out of range [0, 255]");
    return false;
  }
  return true;
}

int RegRequest(int fd, unsigned long request, zynb_reg_rec_t& record, std::string& msg) {
  if (zynbDevIo().ioctl(fd, request, &record) < 0) {
    // Making the text may change errno, so it is saved first and put back for callers that look at
    // it after -1.
    const int err = errno;
    zynbdrv::SetText(msg, [err] { return zynbFmt("ioctl error - %s", std::strerror(err)); });
    errno = err;
    return -1;
  }
  return 0;
}

int ReadRegister(int fd, unsigned long request, int reg, int& value, std::string& msg) {
  // Cleared before the checks, so a failed read leaves 0. A register may also hold 0, so only the
  // return value tells the two apart.
  value = 0;
  if (!RegisterOk(fd, reg, msg)) return -1;
  // word[2] carries the offset and word[1] the data: offset 16 goes out as {0, 0, 16, 0}, and the
  // result is taken from word[1] of the same record.
  zynb_reg_rec_t record{{0, 0, static_cast<uint32_t>(reg), 0}};
  if (RegRequest(fd, request, record, msg) < 0) return -1;
  value = static_cast<int>(record.word[1]);
  return 0;
}

int WriteRegister(int fd, unsigned long request, int reg, int value, std::string& msg) {
  if (!RegisterOk(fd, reg, msg)) return -1;
  // The cast keeps the bit pattern: a value of -1 goes out as 0xffffffff.
  zynb_reg_rec_t record{{0, static_cast<uint32_t>(value), static_cast<uint32_t>(reg), 0}};
  return RegRequest(fd, request, record, msg);
}

}  // namespace

int zynbComReadLocal(int fd, int reg, int& value, std::string& msg) {
  return ReadRegister(fd, ZYNB_COM_IOC_RD_LOCAL, reg, value, msg);
}

int zynbComWriteLocal(int fd, int reg, int value, std::string& msg) {
  return WriteRegister(fd, ZYNB_COM_IOC_WR_LOCAL, reg, value, msg);
}

int zynbComReadCfg(int fd, int reg, int& value, std::string& msg) {
  return ReadRegister(fd, ZYNB_COM_IOC_RD_CFG, reg, value, msg);
}

int zynbComWriteCfg(int fd, int reg, int value, std::string& msg) {
  return WriteRegister(fd, ZYNB_COM_IOC_WR_CFG, reg, value, msg);
}

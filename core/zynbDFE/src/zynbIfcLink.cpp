// Raw link transfers (slots 20 and 21): `count` words to or from the link
// device, or, in simulation, the chain simulator.
//
// Failures that come from the link set the error state and are reported to
// the listener last: the listener may close this interface (which deletes
// the simulator), so nothing of the interface is used after the report.
#include <cerrno>
#include <climits>
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zyn/drv/zynbCom.h"

namespace {

// Largest count whose byte count still fits the driver call.
constexpr int kMaxRawWords = INT_MAX / 4;

}  // namespace

int zynbIFC::Read(int* words, int count) {
  if (fd_ < 0) {
    SetErr("device is not online");
    return ZYNB_RES_NOT_OPEN;
  }
  if (count < 0 || count > kMaxRawWords) {
    SetErr("wrong transfer size");
    return ZYNB_RES_WRONG_SIZE;
  }
  if (count > 0 && words == nullptr) {
    SetErr("invalid i/o data buffer");
    return ZYNB_RES_INVALID_BUFFER;
  }

  if (linkSimulated_ != 0) {
    // Descriptor 0 of a simulated link is not a device: without a simulator
    // there is nothing to read from.
    if (!sim_) {
      SetErr("device is not online (no link simulator)");
      return ZYNB_RES_NOT_OPEN;
    }
    sim_->Read(words, count);
    return ZYNB_RES_OK;
  }

  std::string msg;
  const int bytes = 4 * count;
  errno = 0;
  if (zynbComRead(fd_, words, bytes, msg) == bytes) return ZYNB_RES_OK;
  const int err = errno;
  SetErr(msg);
  if (err == EIO) {
    errState_ = 1;
    const int code = CheckErr_(zynbComErrStatus()) | ZYNB_RES_IO_ERROR;
    ErrState(msg.c_str(), 0, nullptr);
    return code;
  }
  if (err == EINTR) {
    errState_ = 1;
    ErrState(msg.c_str(), 0, nullptr);
    return ZYNB_RES_IO_ERROR | ZYNB_RES_IO_INTERRUPTED;
  }
  return ZYNB_RES_WRONG_SIZE;
}

int zynbIFC::Write(const int* words, int count) {
  if (fd_ < 0) {
    SetErr("device is not online");
    return ZYNB_RES_NOT_OPEN;
  }
  if (count < 0 || count > kMaxRawWords) {
    SetErr("wrong transfer size");
    return ZYNB_RES_WRONG_SIZE;
  }
  if (count > 0 && words == nullptr) {
    SetErr("invalid i/o data buffer");
    return ZYNB_RES_INVALID_BUFFER;
  }

  if (linkSimulated_ != 0) {
    if (!sim_) {
      SetErr("device is not online (no link simulator)");
      return ZYNB_RES_NOT_OPEN;
    }
    if (count == 0 || sim_->Write(words, count) >= count) return ZYNB_RES_OK;
    // The simulator refused the packet; its link status says why.
    const int status = sim_->Status();
    if ((status & static_cast<int>(ZYNB_COM_ST_ACK)) != 0) {
      SetErr(Result2Err(ZYNB_RES_INVALID_ADDRESS));
      return ZYNB_RES_INVALID_ADDRESS;
    }
    errState_ = 1;
    const int code = CheckErr_(status) | ZYNB_RES_IO_ERROR;
    const std::string text = Result2Err(code);
    SetErr(text);
    ErrState(text.c_str(), 0, nullptr);
    return code;
  }

  std::string msg;
  const int bytes = 4 * count;
  errno = 0;
  if (zynbComWrite(fd_, words, bytes, msg) == bytes) return ZYNB_RES_OK;
  const int err = errno;
  SetErr(msg);
  if (err == EIO) {
    errState_ = 1;
    const int code = CheckErr_(zynbComErrStatus()) | ZYNB_RES_IO_ERROR;
    ErrState(msg.c_str(), 0, nullptr);
    return code;
  }
  if (err == EINTR) {
    errState_ = 1;
    ErrState(msg.c_str(), 0, nullptr);
    return ZYNB_RES_IO_ERROR | ZYNB_RES_IO_INTERRUPTED;
  }
  return ZYNB_RES_INVALID_ADDRESS;
}

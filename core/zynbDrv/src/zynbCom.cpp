// Link device access: open, close, transfers, resets, time-out, up-links,
// revision and status of the first-generation link device.
#include "zyn/drv/zynbCom.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zyn/drv/zynbDevIo.h"
#include "zynbDrvText.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// The link status word of the transfer that last failed with EIO. Shared by
// every descriptor of the process; atomic only so that concurrent transfers
// do not race on it (whichever failed last wins).
std::atomic<uint32_t> savedErrStatus{0};

// Pause after a link reset, so the link settles before the next transfer.
constexpr long long kResetPauseUs = 10000;

// Value of the time-out request meaning "no practical limit".
constexpr int kNoTimeout = 0x7fffffff;

int IntRequest(int fd, unsigned long request, int& value) {
  return zynbDevIo().ioctl(fd, request, &value);
}

int PlainRequest(int fd, unsigned long request) { return zynbDevIo().ioctl(fd, request, nullptr); }

// Common part of zynbComRead and zynbComWrite; `direction` is "read" or
// "write" and `transfer` the system call of the table.
template <typename Transfer>
int Transfer_(int fd, int count, std::string& msg, const char* direction, Transfer transfer) {
  if (fd < 0) {
    zynbdrv::SetText(msg, "device is not open");
    return -1;
  }
  if (count < 0) {
    zynbdrv::SetText(msg, "wrong transfer size");
    return -1;
  }
  if (count == 0) return 0;

  // A short transfer that the driver did not fail must not be classified by
  // a stale errno of some earlier call (callers look at errno).
  errno = 0;
  const ssize_t done = transfer(static_cast<size_t>(count));
  if (done == count) return count;

  const int err = errno;
  if (err == EIO) {
    const uint32_t status = static_cast<uint32_t>(zynbComReadStatus(fd));
    savedErrStatus.store(status);
    zynbdrv::SetText(msg, [&] {
      std::string text;
      zynbComErrStr(static_cast<int>(status), text);
      return zynbFmt("%s error (0x%08x) - %s", direction, status, text.c_str());
    });
    errno = EIO;  // the status request may have changed it
  } else if (done >= 0 && err == 0) {
    zynbdrv::SetText(msg, [&] { return zynbFmt("%s error - short transfer (%zd of %d bytes)", direction, done, count); });
  } else {
    zynbdrv::SetText(msg, [&] { return zynbFmt("%s error - %s", direction, std::strerror(err)); });
  }
  return static_cast<int>(done);
}

}  // namespace

int zynbComOpen(const char* path, std::string& msg) {
  savedErrStatus.store(0);
  const zynb_devio_t& io = zynbDevIo();
  if (path == nullptr) {
    zynbdrv::SetText(msg, [] { return zynbFmt("cannot open device (null) - %s", std::strerror(EFAULT)); });
    return -1;
  }
  const int fd = io.open(path, O_RDWR);
  if (fd < 0) {
    const int err = errno;
    zynbdrv::SetText(msg, [&] { return zynbFmt("cannot open device %s - %s", path, std::strerror(err)); });
    return -1;
  }
  // The descriptor is closed before a text is made: nothing is left open,
  // whatever becomes of the text.
  const int flags = io.fcntl(fd, F_GETFD, 0);
  if (flags < 0 || io.fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    const int err = errno;
    io.close(fd);
    zynbdrv::SetText(msg, [&] { return zynbFmt("device driver fcntl error - %s", std::strerror(err)); });
    return -1;
  }
  if (zynbComTimeout(fd, ZYNB_COM_OPEN_TIMEOUT) < 0) {
    io.close(fd);
    zynbdrv::SetText(msg, "error setting device driver timeout");
    return -1;
  }
  return fd;
}

int zynbComClose(int fd) {
  savedErrStatus.store(0);
  if (fd < 0) return 0;
  return zynbDevIo().close(fd) < 0 ? -1 : 0;
}

int zynbComRead(int fd, void* buffer, int count, std::string& msg) {
  return Transfer_(fd, count, msg, "read",
                   [&](size_t bytes) { return zynbDevIo().read(fd, buffer, bytes); });
}

int zynbComWrite(int fd, const void* buffer, int count, std::string& msg) {
  return Transfer_(fd, count, msg, "write",
                   [&](size_t bytes) { return zynbDevIo().write(fd, buffer, bytes); });
}

int zynbComReset(int fd) {
  if (fd < 0) return -1;
  if (PlainRequest(fd, ZYNB_COM_IOC_RESET) < 0) return -1;
  zynbMicroSleep(-1, kResetPauseUs);
  savedErrStatus.store(0);
  return 0;
}

int zynbComRstDev(int fd) {
  // No descriptor check: a bad descriptor makes the request fail.
  if (PlainRequest(fd, ZYNB_COM_IOC_RSTDEV) < 0) return -1;
  savedErrStatus.store(0);
  return 0;
}

int zynbComTimeout(int fd, int seconds) {
  if (fd < 0) return -1;
  int value = seconds < 0 ? kNoTimeout : seconds;
  return IntRequest(fd, ZYNB_COM_IOC_TIMEOUT, value) < 0 ? -1 : 0;
}

int zynbComUpLink(int fd, int skip, int chain) {
  // Neither argument is masked: the driver judges the value.
  int value = static_cast<int>((static_cast<unsigned>(chain) << 8) | static_cast<unsigned>(skip));
  if (fd < 0) return -1;
  const int configured = value;
  if (IntRequest(fd, ZYNB_COM_IOC_UPLINK, value) < 0 && configured != 0) return -1;
  return 0;
}

int zynbComGetRev(int fd) {
  int revision = 0;
  if (IntRequest(fd, ZYNB_COM_IOC_REVISION, revision) < 0) return 0;
  return revision;
}

int zynbComReadStatus(int fd) {
  if (fd < 0) return static_cast<int>(ZYNB_COM_ST_NOT_OPEN);
  int status = 0;
  if (IntRequest(fd, ZYNB_COM_IOC_STATUS, status) < 0) return static_cast<int>(ZYNB_COM_ST_STATUS_FAILED);
  return status & 0xffff;
}

int zynbComErrStatus(void) { return static_cast<int>(savedErrStatus.load()); }

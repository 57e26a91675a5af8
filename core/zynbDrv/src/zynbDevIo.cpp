// The device system-call table: the C library by default, replaceable by tests.
#include "zyn/drv/zynbDevIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

// Fixed signatures let the table point at calls that are variadic in the C library. No mode is
// passed on, so flags must not contain O_CREAT.
int LibcOpen(const char* path, int flags) { return ::open(path, flags); }
int LibcClose(int fd) { return ::close(fd); }
ssize_t LibcRead(int fd, void* buffer, size_t bytes) { return ::read(fd, buffer, bytes); }
ssize_t LibcWrite(int fd, const void* buffer, size_t bytes) { return ::write(fd, buffer, bytes); }
int LibcIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int LibcFcntl(int fd, int command, long argument) { return ::fcntl(fd, command, argument); }
void* LibcMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return ::mmap(address, length, protection, flags, fd, offset);
}
int LibcMunmap(void* address, size_t length) { return ::munmap(address, length); }
int LibcPoll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

// Filled by position: the order must follow the members of zynb_devio_t.
constexpr zynb_devio_t kLibc = {LibcOpen, LibcClose, LibcRead, LibcWrite, LibcIoctl,
                                LibcFcntl, LibcMmap, LibcMunmap, LibcPoll};

// Never null: it starts at kLibc, and zynbDevIoSet turns null into kLibc.
std::atomic<const zynb_devio_t*> current{&kLibc};

}  // namespace

// The acquire load pairs with the exchange below, so a table filled in before it was installed is
// seen complete.
const zynb_devio_t& zynbDevIo() { return *current.load(std::memory_order_acquire); }

const zynb_devio_t* zynbDevIoSet(const zynb_devio_t* table) {
  // Only the pointer is stored, so the table must outlive its use. The previous one is returned,
  // ready to be put back.
  return current.exchange(table != nullptr ? table : &kLibc, std::memory_order_acq_rel);
}

const zynb_devio_t* zynbDevIoDefault() { return &kLibc; }

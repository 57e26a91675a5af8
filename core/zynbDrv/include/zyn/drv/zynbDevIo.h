// The system calls that reach a device file, gathered in one replaceable table.
//
// Every call of the driver access library that touches the link or DMA device
// (open, close, read, write, ioctl, fcntl, mmap, munmap, poll) goes through the
// table returned by zynbDevIo(). The default table calls the C library; unit
// tests install a fake device (tests/support) so that the library runs on a
// machine without the kernel drivers. Descriptors and errno keep their usual
// meaning: a failing entry returns -1 (MAP_FAILED for mmap) and sets errno.
//
// Request arguments follow the Linux ioctl encoding of each request: requests
// with a 4-byte payload take a pointer to a 32-bit int, requests with a
// 16-byte payload a pointer to a zynb_reg_rec_t (zynbCom.h).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

struct zynb_devio_t {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t bytes);
  ssize_t (*write)(int fd, const void* buffer, size_t bytes);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*fcntl)(int fd, int command, long argument);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
};

// The table in use: the C library unless another one was installed.
const zynb_devio_t& zynbDevIo();

extern "C" {

// Installs `table` for the whole process; nullptr restores the C library.
// The caller keeps the table alive while it is installed; every entry must be
// set. Returns the table that was installed before.
const zynb_devio_t* zynbDevIoSet(const zynb_devio_t* table);

// The C-library table (the default).
const zynb_devio_t* zynbDevIoDefault();

}  // extern "C"

// The base library's debug stream.
#include "zynb/zynbFB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

FILE* zynbDebugOpen(int flags) {
  std::string ignored;
  return zynbDebugOpen(flags, ignored);
}

FILE* zynbDebugOpen(int flags, std::string& reason) {
  if (flags != 0) {
    reason = "invalid flags (" + std::to_string(flags) + ")";
    return nullptr;
  }
  const char* file = std::getenv("ZYNB_DEBUG");
  if (file != nullptr && *file != '\0') {
    // Close-on-exec, so that the programs the server starts do not keep the
    // file open. Non-blocking, so that a FIFO without a reader is refused
    // at once instead of holding the caller until one comes, and a reader
    // that stops reading makes a write fail instead of wait; the
    // description is this stream's alone, and a regular file ignores the
    // flag. No controlling terminal is acquired by opening a terminal.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      const bool fifo = error == ENXIO && ::stat(file, &st) == 0 && S_ISFIFO(st.st_mode);
      reason = std::string("cannot open ") + file + " - " + (fifo ? "FIFO without a reader" : std::strerror(error));
      return nullptr;
    }
    FILE* stream = ::fdopen(fd, "a");
    if (stream == nullptr) {
      reason = std::string("cannot open ") + file + " - " + std::strerror(errno);
      ::close(fd);
    }
    return stream;
  }
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    reason = std::string("cannot duplicate standard error - ") + std::strerror(errno);
    return nullptr;
  }
  FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    reason = std::string("cannot duplicate standard error - ") + std::strerror(errno);
    ::close(fd);
  }
  return stream;
}

std::string zynbDebugName() {
  const char* file = std::getenv("ZYNB_DEBUG");
  return file != nullptr && *file != '\0' ? std::string(file) : std::string("standard error");
}

void zynbDebugClose(FILE* stream) {
  if (stream != nullptr) std::fclose(stream);
}

// The base library's debug stream.
#include "zynb/zynbFB.h"

#include <fcntl.h>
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
    // "e": close-on-exec, so that the programs the server starts do not
    // keep the file open.
    FILE* stream = std::fopen(file, "ae");
    if (stream == nullptr) reason = std::string("cannot open ") + file + " - " + std::strerror(errno);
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

void zynbDebugClose(FILE* stream) {
  if (stream != nullptr) std::fclose(stream);
}

// The base library's debug stream.
#include "zynb/zynbFB.h"

#include <unistd.h>

#include <cstdlib>

FILE* zynbDebugOpen(int flags) {
  if (flags != 0) return nullptr;
  const char* file = std::getenv("ZYNB_DEBUG");
  if (file != nullptr && *file != '\0') return std::fopen(file, "a");
  // A duplicate, so that closing the stream leaves standard error open.
  const int fd = ::dup(STDERR_FILENO);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) ::close(fd);
  return stream;
}

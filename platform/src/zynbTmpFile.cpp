// Temporary files of this process (zynbTmpFile.h).
#include "zynb/zynbTmpFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zynb/zynbFile.h"

// Keeps one temporary file per object, from its creation by mkstemp to its removal, at the latest
// in the destructor. Writers append through stream_, while Head, Tail and Copy flush it and then
// read through the descriptor, which leaves the stream's position alone.
zynbTMPFILE::~zynbTMPFILE() { Delete(); }

int zynbTMPFILE::Create(const std::string& prefix) {
  // A second call keeps the open file and ignores the new prefix.
  if (stream_ != nullptr) return 0;
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = (dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/tmp")) + "/" + prefix;
  pattern += "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error_ = "cannot create temporary file " + pattern + " - " + std::strerror(errno);
    return -1;
  }
  // In append mode, output after Clear() starts at the new end of the file, not at the old offset.
  stream_ = ::fdopen(fd, "a+");
  if (stream_ == nullptr) {
    error_ = std::string("cannot open temporary file - ") + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return -1;
  }
  path_ = name.data();
  return 0;
}

int zynbTMPFILE::Clear() {
  if (stream_ == nullptr) return 0;
  // Flushed first, or text still in the buffer would reach the file after it was emptied.
  std::fflush(stream_);
  if (::ftruncate(::fileno(stream_), 0) != 0) {
    error_ = std::string("cannot clear temporary file - ") + std::strerror(errno);
    return -1;
  }
  std::rewind(stream_);
  return 0;
}

namespace {

// `count` bytes from `offset` of the stream, put back where it was.
std::string ReadAt(std::FILE* stream, long offset, size_t count) {
  std::string out(count, '\0');
  const ssize_t got = ::pread(::fileno(stream), out.data(), count, offset);
  // Shrinks to what was really read; a failed read gives an empty string.
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

long SizeOf(std::FILE* stream) {
  // Without the flush, fstat would miss the bytes still buffered in the stream.
  std::fflush(stream);
  struct stat st{};
  return ::fstat(::fileno(stream), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

}  // namespace

std::string zynbTMPFILE::Head(size_t max) {
  if (stream_ == nullptr) return {};
  const long size = SizeOf(stream_);
  return ReadAt(stream_, 0, std::min(static_cast<size_t>(size), max));
}

std::string zynbTMPFILE::Tail(size_t max) {
  if (stream_ == nullptr) return {};
  const long size = SizeOf(stream_);
  const size_t count = std::min(static_cast<size_t>(size), max);
  // For size 10 and max 4 this reads 4 bytes from offset 6.
  return ReadAt(stream_, size - static_cast<long>(count), count);
}

int zynbTMPFILE::Copy(const std::string& path, const std::string& root) {
  if (stream_ == nullptr) {
    error_ = "no temporary file";
    return -1;
  }
  // The whole file passes through memory here.
  return zynbReplaceFileIn(root, path, Head(static_cast<size_t>(SizeOf(stream_))), error_);
}

void zynbTMPFILE::Delete() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    // Forgotten after the unlink, so a repeated Delete() cannot remove a later file of the same
    // name.
    path_.clear();
  }
}

// File and path helpers.
#include "zynb/zynbFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbStr.h"

namespace {

// Closes a descriptor on every path out of a function.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports the result (a failed close may lose written data).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

int zynbLoadFile(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = zynbFmt("cannot open %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  FdCloser closer(fd);
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = zynbFmt("cannot read %s: %s", path.c_str(), std::strerror(errno));
      return -1;
    }
    if (got == 0) break;
    content.append(buffer.data(), static_cast<size_t>(got));
  }
  text = std::move(content);
  return 0;
}

int zynbWriteFile(const std::string& path, std::string_view text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = zynbFmt("cannot create %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  FdCloser closer(fd);
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = zynbFmt("cannot write %s: %s", path.c_str(), std::strerror(errno));
      return -1;
    }
    text.remove_prefix(static_cast<size_t>(put));
  }
  if (closer.Close() != 0) {
    error = zynbFmt("cannot close %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

int zynbReplaceTargetCheck(const std::string& path, std::string& error) {
  struct stat info {};
  // lstat: a symbolic link is judged itself, not the file it leads to.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  if (zynbOwnFileRefusal(path, info).empty()) return 0;
  error = zynbFmt("cannot save to %s - not a regular file", path.c_str());
  return -1;
}

int zynbReplaceFile(const std::string& path, std::string_view text, std::string& error) {
  const auto fail = [&](const char* what, const std::string& name) {
    error = zynbFmt("%s %s: %s", what, name.c_str(), std::strerror(errno));
    return -1;
  };
  if (zynbReplaceTargetCheck(path, error) != 0) return -1;
  mode_t mode = 0644;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    // The rename would need only the directory's permission: a file its
    // owner made read-only stays as it is.
    if (::access(path.c_str(), W_OK) != 0) return fail("cannot write", path);
    mode = info.st_mode & 07777;
  }
  const std::string base = path.substr(path.find_last_of('/') + 1);
  std::string pattern = zynbParentDir(path) + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail("cannot create", path);
  const std::string temp = name.data();
  FdCloser closer(fd);
  const auto abandon = [&](const char* what) {
    const int result = fail(what, path);
    ::unlink(temp.c_str());
    return result;
  };
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon("cannot write");
    text.remove_prefix(static_cast<size_t>(put));
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return abandon("cannot write");
  if (closer.Close() != 0) return abandon("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot replace");
  return 0;
}

long long zynbFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

bool zynbIsDir(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool zynbReadPerm(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string zynbGetFileExt(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // A leading dot names a hidden file (".profile"), not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(base.substr(dot + 1));
}

std::string zynbParentDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return std::string(path.substr(0, slash + 1));
}

int zynbReplaceEnv(std::string_view text, std::string& out, std::string& error) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '$' || i + 1 >= text.size()) {
      result += c;
      ++i;
      continue;
    }
    size_t nameStart = i + 1;
    size_t nameEnd = nameStart;
    size_t next = 0;  // where scanning resumes after the reference
    if (text[nameStart] == '{') {
      ++nameStart;
      nameEnd = nameStart;
      while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
      // "${" without a proper name and closing brace is ordinary text.
      if (nameEnd == nameStart || nameEnd >= text.size() || text[nameEnd] != '}') {
        result += c;
        ++i;
        continue;
      }
      next = nameEnd + 1;
    } else {
      while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
      if (nameEnd == nameStart) {
        result += c;
        ++i;
        continue;
      }
      next = nameEnd;
    }
    const std::string name(text.substr(nameStart, nameEnd - nameStart));
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      error = "environment variable " + name + " is not defined";
      return -1;
    }
    result += value;
    i = next;
  }
  out = std::move(result);
  return 0;
}

// File and path helpers.
#include "zynb/zynbFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "zynb/zynbFd.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"
#include "zynbDataAt.h"

namespace {

// A character of an environment variable name in a reference ${NAME}.
bool IsEnvNameChar(char c) { return zynbIsAlnum(c) || c == '_'; }

// Names tried for the temporary copy of a replaced file before giving up.
constexpr int kTempAttempts = 100;

// How much of a replaced file's name its temporary copy carries: enough to
// tell whose copy a crash left behind. The copy's name has a bound of its
// own (1 + this + 1 + 8 bytes), so that a name as long as the file system
// allows (255 bytes) still has room for its copy beside it.
constexpr size_t kTempNameKept = 32;

// ".<start of the name>.<8 hex digits>", the start cut between two UTF-8
// characters.
std::string TempName(const std::string& leaf) {
  return zynbFmt(".%s.%08x", zynbStrCutUtf8(leaf, kTempNameKept).c_str(), zynbTempRandom());
}

}  // namespace

int zynbLoadFile(const std::string& path, std::string& text, std::string& error) {
  // A FIFO is refused at once instead of holding the caller until somebody
  // writes to it. A refusal names the path already; a system failure
  // (also too many links) gives the system's text alone.
  std::string why;
  if (zynbLoadRegularFile(path, text, why) == 0) return 0;
  const bool named = why.rfind(path, 0) == 0 || why.rfind("cannot read ", 0) == 0;
  error = named ? why : zynbFmt("cannot open %s: %s", path.c_str(), why.c_str());
  return -1;
}

int zynbWriteFile(const std::string& path, std::string_view text, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = zynbFmt("cannot create %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  zynbFdCloser closer(fd);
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

unsigned zynbTempRandom() {
  unsigned value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
  // Without the kernel's numbers (very early in boot): distinct per call
  // and per process, which the O_EXCL create needs; guessing is harder
  // with the clock in it.
  static std::atomic<unsigned> calls{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<unsigned>(::getpid()) * 2654435761u) ^ static_cast<unsigned>(now.tv_nsec) ^
         (calls.fetch_add(1) * 40503u);
}

int zynbReplaceFileAt(const zynbDataAt& at, const std::string& leaf, std::string_view text, std::string& error,
                      bool* opened) {
  if (opened != nullptr) *opened = false;
  const std::string shown = at.shown + leaf;
  const auto fail = [&](const char* what) {
    error = zynbFmt("%s %s: %s", what, shown.c_str(), std::strerror(errno));
    return -1;
  };
  mode_t mode = 0644;
  struct stat info {};
  // A symbolic link is judged itself, not the file it leads to.
  if (::fstatat(at.dir, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!zynbOwnFileRefusal(shown, info).empty()) {
      error = zynbFmt("cannot save to %s - not a regular file", shown.c_str());
      return -1;
    }
    // The rename would need only the folder's permission: a file its
    // owner made read-only stays as it is.
    if (::faccessat(at.dir, leaf.c_str(), W_OK, 0) != 0) return fail("cannot write");
    mode = info.st_mode & 07777;
  }
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    temp = TempName(leaf);
    fd = ::openat(at.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("cannot create");
  if (opened != nullptr) *opened = true;
  zynbFdCloser closer(fd);
  const auto abandon = [&](const char* what) {
    const int result = fail(what);
    const int err = errno;
    ::unlinkat(at.dir, temp.c_str(), 0);
    errno = err;  // the failing call's, for callers that report the system's text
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
  if (::renameat(at.dir, temp.c_str(), at.dir, leaf.c_str()) != 0) return abandon("cannot replace");
  return 0;
}

int zynbReplaceFile(const std::string& path, std::string_view text, std::string& error, bool* opened) {
  if (opened != nullptr) *opened = false;
  const std::string leaf = path.substr(path.find_last_of('/') + 1);
  const std::string shown = path.substr(0, path.size() - leaf.size());
  // The folder is opened once and everything after happens relative to
  // it: the temporary file is removed from the folder it was made in,
  // whatever is renamed or swapped meanwhile.
  const int dir = ::open(zynbParentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    error = zynbFmt("cannot create %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  zynbFdCloser closer(dir);
  return zynbReplaceFileAt(zynbDataAt{dir, shown}, leaf, text, error, opened);
}

int zynbReplaceFileIn(const std::string& root, const std::string& path, std::string_view text, std::string& error,
                      bool* opened) {
  if (opened != nullptr) *opened = false;
  zynbDataPlace place;
  if (zynbDataPlaceOf(root, path, place, error) != 0) {
    // A refusal names the path already; a system error gets it put in front.
    const int err = errno;
    if (error.rfind(path, 0) != 0) error = zynbFmt("cannot create %s: %s", path.c_str(), error.c_str());
    errno = err;
    return -1;
  }
  if (place.at.dir == AT_FDCWD) return zynbReplaceFile(path, text, error, opened);
  return zynbReplaceFileAt(place.at, place.leaf, text, error, opened);
}

long long zynbFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

bool zynbIsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

std::string zynbPathNormal(const std::string& path) {
  if (path.empty()) return path;
  return std::filesystem::path(path).lexically_normal().string();
}

std::string zynbRealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real != nullptr ? std::string(real.get()) : std::string();
}

std::string zynbFdRealPath(int fd) {
  std::vector<char> buffer(PATH_MAX + 1);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

std::string zynbParentDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return std::string(path.substr(0, slash + 1));
}

int zynbReplaceEnv(std::string_view text, std::string& out, std::string& error) {
  zynbErrText why;
  if (zynbReplaceEnv(text, out, why) != 0) {
    error = zynbErrFit(why);
    return -1;
  }
  return 0;
}

int zynbReplaceEnv(std::string_view text, std::string& out, zynbErrText& error) {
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
      while (nameEnd < text.size() && IsEnvNameChar(text[nameEnd])) ++nameEnd;
      // "${" without a proper name and closing brace is ordinary text.
      if (nameEnd == nameStart || nameEnd >= text.size() || text[nameEnd] != '}') {
        result += c;
        ++i;
        continue;
      }
      next = nameEnd + 1;
    } else {
      while (nameEnd < text.size() && IsEnvNameChar(text[nameEnd])) ++nameEnd;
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
      error = zynbErrText("environment variable ").Quote(name).Say(" is not defined");
      return -1;
    }
    result += value;
    i = next;
  }
  out = std::move(result);
  return 0;
}

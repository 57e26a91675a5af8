// zynbDiskMemCreate and zynbDiskMemDelete: the programs that create and
// delete the disk-memory extension of an acquisition process.
//
//   zynbDiskMemCreate -idx <n> <path> <MB>   creates <path>/zyndm<n>.dat of
//                                            exactly MB x 1048576 bytes
//   zynbDiskMemDelete -idx <n> <path>        removes it (a missing file is
//                                            no error)
//
// One program, two names: what it does follows from the name it was
// started under. The file is sparse (its size is set, no bytes written),
// so a large extension costs nothing until the process writes to it.
// Failures exit 1 with a one-line reason on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long long kMaxMb = 1LL << 30;  // a petabyte: beyond any disk

int Fail(const std::string& prog, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", prog.c_str(), why.c_str());
  return 1;
}

bool Number(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return *text != '\0' && errno == 0 && *end == '\0';
}

int Usage(const std::string& prog, bool create) {
  return Fail(prog, create ? "usage: zynbDiskMemCreate -idx <n> <path> <MB>" : "usage: zynbDiskMemDelete -idx <n> <path>");
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string self = argv[0] != nullptr ? argv[0] : "";
  const std::string prog = self.substr(self.rfind('/') + 1);
  const bool create = prog.find("Create") != std::string::npos;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != (create ? 4u : 3u) || args[0] != "-idx") return Usage(prog, create);
  long long idx = 0;
  if (!Number(args[1].c_str(), idx) || idx < 0 || idx > INT_MAX) return Fail(prog, "invalid index <" + args[1] + ">");
  const std::string& dir = args[2];
  if (dir.empty()) return Fail(prog, "empty path name");
  const std::string file = dir + "/zyndm" + std::to_string(idx) + ".dat";

  if (!create) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return Fail(prog, "cannot delete " + file + " - " + std::strerror(errno));
    return 0;
  }
  long long mb = 0;
  if (!Number(args[3].c_str(), mb) || mb < 1 || mb > kMaxMb) return Fail(prog, "invalid size <" + args[3] + "> MB");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(prog, "cannot use directory " + dir + " - " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(prog, "cannot use directory " + dir + " - not a directory");
  // An existing file is replaced only when it is a regular file.
  if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Fail(prog, "cannot create " + file + " - not a regular file");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(prog, "cannot create " + file + " - " + std::strerror(errno));
  if (::ftruncate(fd, static_cast<off_t>(mb * 1048576LL)) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(file.c_str());
    return Fail(prog, "cannot size " + file + " - " + why);
  }
  if (::close(fd) != 0) return Fail(prog, "cannot close " + file + " - " + std::strerror(errno));
  return 0;
}

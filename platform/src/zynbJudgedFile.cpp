// Files judged through their descriptor and read through the same file
// (zynbJudgedFile.h).
//
// A kept file is opened anew through /proc/self/fd rather than handed out
// as a duplicate: a duplicate shares the file offset with the kept
// descriptor and with every other duplicate, so two readers of one path in
// one command (a program that includes itself, a keyword read by each of
// several modules) would move each other's place. The reopen reaches the
// very file that was opened, whatever its name leads to now.
#include "zynb/zynbJudgedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zynb/zynbDataRead.h"
#include "zynb/zynbFile.h"

namespace {

// What a judgement opened at one path: the descriptor, or why nothing.
struct JudgedEntry {
  std::string path;
  int fd = -1;
  int err = 0;        // the open's errno when fd < 0
  std::string error;  // and its text
  std::string real;   // where the kept file lies
};

struct JudgedOnThread {
  int depth = 0;
  std::vector<JudgedEntry> kept;  // few: the files one command's roads judged
};

thread_local JudgedOnThread judgedHere;

JudgedEntry* FindJudged(const std::string& path) {
  for (JudgedEntry& k : judgedHere.kept)
    if (k.path == path) return &k;
  return nullptr;
}

std::mutex judgedSeamLock;
std::function<void(const std::string&)> judgedSeamFn;

}  // namespace

zynbJudgedScope::zynbJudgedScope() { ++judgedHere.depth; }

zynbJudgedScope::~zynbJudgedScope() {
  if (--judgedHere.depth > 0) return;
  for (JudgedEntry& k : judgedHere.kept)
    if (k.fd >= 0) ::close(k.fd);
  judgedHere.kept.clear();
}

std::string zynbJudgedKeep(const std::string& path) {
  if (const JudgedEntry* k = FindJudged(path)) return k->real;
  JudgedEntry k;
  k.path = path;
  k.fd = zynbOpenRegularFile(path, k.error);
  k.err = errno;
  if (k.fd >= 0) k.real = zynbFdRealPath(k.fd);
  if (k.fd >= 0 && k.real.empty()) {
    // A file whose place nobody can tell is no file a judge could pass.
    ::close(k.fd);
    k.fd = -1;
    k.err = EPERM;
    k.error = "cannot resolve where " + path + " lies";
  }
  if (judgedHere.depth == 0) {
    if (k.fd >= 0) ::close(k.fd);
    return k.real;
  }
  judgedHere.kept.push_back(std::move(k));
  return judgedHere.kept.back().real;
}

bool zynbJudgedOpen(const std::string& path, int& fd, std::string& error) {
  const JudgedEntry* k = FindJudged(path);
  if (k == nullptr) return false;
  if (k->fd < 0) {
    fd = -1;
    error = k->error;
    errno = k->err;
    return true;
  }
  const std::string again = "/proc/self/fd/" + std::to_string(k->fd);
  fd = ::open(again.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    error = std::strerror(err);
    errno = err;
  }
  return true;
}

void zynbJudgedSeam(std::function<void(const std::string& path)> seam) {
  const std::lock_guard<std::mutex> guard(judgedSeamLock);
  judgedSeamFn = std::move(seam);
}

void zynbJudged(const std::string& path) {
  std::function<void(const std::string&)> seam;
  {
    const std::lock_guard<std::mutex> guard(judgedSeamLock);
    seam = judgedSeamFn;
  }
  if (seam) seam(path);
}

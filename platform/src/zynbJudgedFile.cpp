// Files judged through their descriptor and read through the same file
// (zynbJudgedFile.h).
//
// A kept file is opened anew through /proc/self/fd rather than handed out
// as a duplicate: a duplicate shares the file offset with the kept
// descriptor and with every other duplicate, so two readers of one path in
// one command (a program that includes itself, a keyword read by each of
// several modules) would move each other's place. The reopen reaches the
// very file that was opened, whatever its name leads to now.
//
// A stored name carries the rule its judge decided by, not the identity of
// the file judged: an identity would refuse every update the installation
// makes (a new version renamed over the name is another inode), while the
// rule asked again on the descriptor of each later read passes an update
// and refuses a link that leads where the name may not, with the same
// reason the judge gives.
#include "zynb/zynbJudgedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>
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
  zynbJudgedRule rule;  // what the judge decided by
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

// A path without its empty and "." parts: the stores keep a name cleaned
// ("a//b" as "a/b") that the judge saw as it was given.
std::string Plain(const std::string& path) {
  std::string out = path.rfind('/', 0) == 0 ? "/" : "";
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view part(path.data() + pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    pos = end + 1;
  }
  return out;
}

struct StoredCheck {
  std::string plain;  // the stored path, Plain
  zynbJudgedStored stored;
  std::string what;
};

thread_local std::vector<StoredCheck> checksHere;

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

std::string zynbJudgedKeep(const std::string& path, zynbJudgedRule rule) {
  if (const JudgedEntry* k = FindJudged(path)) return k->real;
  JudgedEntry k;
  k.path = path;
  k.rule = std::move(rule);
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

zynbJudgedStored zynbJudgedStoredOf(const std::string& path) {
  const std::string plain = Plain(path);
  for (const JudgedEntry& k : judgedHere.kept)
    if (k.fd >= 0 && Plain(k.path) == plain) return {path, k.rule};
  return {};
}

zynbJudgedCheck::zynbJudgedCheck(const zynbJudgedStored& stored, std::string what) {
  // A check of nothing is kept as well: the destructor pops one entry.
  checksHere.push_back({stored.Judged() ? Plain(stored.path) : std::string(), stored, std::move(what)});
}

zynbJudgedCheck::~zynbJudgedCheck() { checksHere.pop_back(); }

int zynbJudgedVerify(const std::string& path, int fd, std::string& error) {
  if (checksHere.empty()) return 0;
  const std::string plain = Plain(path);
  for (auto check = checksHere.rbegin(); check != checksHere.rend(); ++check) {
    if (!check->stored.Judged() || check->plain != plain) continue;
    std::string why;
    if (!check->stored.rule) {
      why = path + " cannot be judged again - set " + check->what + " again";
    } else if (const std::string real = zynbFdRealPath(fd); real.empty()) {
      why = path + " - its place cannot be resolved";
    } else if (const std::string refusal = check->stored.rule(real); !refusal.empty()) {
      why = path + " - " + refusal;
    }
    if (why.empty()) {
      // Judged on the descriptor that is read: a swap from here on changes
      // the name, not the file read.
      zynbJudged(path);
      return 0;
    }
    ::close(fd);
    error = std::move(why);
    errno = EACCES;
    return -1;
  }
  return 0;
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

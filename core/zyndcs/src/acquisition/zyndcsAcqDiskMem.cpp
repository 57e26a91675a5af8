// Disk memory: a file on the process's host that extends the process's
// frame memory, created and deleted by two outside programs.
//
// The directory comes from a client (DET.ACQi.DMPATH) and ends up on the
// command lines of those programs - possibly through a remote shell - and
// of the process. So only an absolute path of plain characters is taken,
// and the programs run by argument words, never through a local shell.
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kAcqDiskMemUnit = "zyndcsAcqDiskMem";
constexpr const char* kCreateProg = "zynbDiskMemCreate";
constexpr const char* kDeleteProg = "zynbDiskMemDelete";

// Absolute, and made only of characters that no shell interprets.
bool PlainPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == '@' || c == '=';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

int zyndcsACQ::DiskMemRun_(const std::vector<std::string>& words) {
  std::string text;
  if (zynbExec(Host(), words, text) != 0) return Fail_(kAcqDiskMemUnit, __LINE__, text);
  return Success();
}

int zyndcsACQ::DiskMem(int on) {
  if (on == diskMem) return Success();
  const int old = diskMem;
  diskMem = on;
  if (status != kIdle && Exec() != Success()) {
    diskMem = old;
    return BailOut(kAcqDiskMemUnit, __LINE__);
  }
  return Success();
}

int zyndcsACQ::DiskMemCreate(int mb) {
  if (mb < 1) return DiskMemDelete();
  if (mb == diskMemSize) return Success();
  const int inst = Instance() + 1;
  Verbose(0, "zyndcsACQ%d: creating %d MB disk-memory extension <%s:%s>\n", inst, mb, Host().c_str(),
          diskMemPath.c_str());
  if (DiskMemRun_({kCreateProg, "-idx", std::to_string(inst), diskMemPath, std::to_string(mb)}) != Success())
    return BailOut(kAcqDiskMemUnit, __LINE__);
  diskMemSize = mb;
  return Success();
}

int zyndcsACQ::DiskMemDelete() {
  const int inst = Instance() + 1;
  Verbose(0, "zyndcsACQ%d: deleting disk-memory extension <%s:%s>\n", inst, Host().c_str(), diskMemPath.c_str());
  if (DiskMemRun_({kDeleteProg, "-idx", std::to_string(inst), diskMemPath}) != Success())
    return BailOut(kAcqDiskMemUnit, __LINE__);
  diskMemSize = 0;
  return Success();
}

int zyndcsACQ::DiskMemPath(const char* path) {
  if (path == nullptr) return Fail_(kAcqDiskMemUnit, __LINE__, "invalid NULL path name");
  if (*path == '\0') return Fail_(kAcqDiskMemUnit, __LINE__, "empty path name");
  // A cut path would name another directory: refuse it whole.
  const std::string wanted = path;
  if (wanted.size() > kMaxPath)
    return Fail_(kAcqDiskMemUnit, __LINE__, zynbFmt("path name too long (%zu > %zu characters)", wanted.size(), kMaxPath));
  if (wanted == diskMemPath) return Success();
  if (!PlainPath(wanted)) return Fail_(kAcqDiskMemUnit, __LINE__, zynbFmt("invalid path name <%s>", wanted.c_str()));
  const int size = diskMemSize;
  if (size < 1) {
    diskMemPath = wanted;
    return Success();
  }
  if (DiskMemDelete() != Success()) return BailOut(kAcqDiskMemUnit, __LINE__);
  diskMemPath = wanted;
  if (DiskMemCreate(size) != Success()) return BailOut(kAcqDiskMemUnit, __LINE__);
  return Success();
}

// "merge": start or steer the merging of a recording's data files. Any
// client may use it (no login), so a name is only ever a list file handed
// to the merge process as one argument word, and a history file named by
// a client replaces nothing but a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxMergeArgs = 511;

// The history listing's file: created, or an existing regular file
// truncated; null for anything else (no listing then).
std::FILE* OpenHistoryFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) ::close(fd);
  return out;
}

}  // namespace

int zyndcsSRV::ExecMerge_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int abortId = handle.Id("-abort");
  if (abortId >= 0) {
    std::printf("abort %d\n", abortId);
    std::fflush(stdout);
    if (MergeStop(abortId) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    reply.Set("OK");
    return 0;
  }
  if (handle.args.size() > kMaxMergeArgs) {
    reply.Set("name is too long");
    return -1;
  }
  std::string first(kMaxMergeArgs + 1, '\0');
  std::string second(256, '\0');
  const int words = std::sscanf(handle.args.c_str(), "%511s %255s", first.data(), second.data());
  first.resize(std::strlen(first.c_str()));
  second.resize(std::strlen(second.c_str()));
  std::string name;
  int cleanup = 0;
  if (words < 1) {
    name = expListName_;
  } else if (first == "-clear") {
    mergeList_.Clear();
    reply.Set("OK");
    return 0;
  } else if (first == "-resume") {
    if (srvSetup_.mergeAuto) MergeNext();
    reply.Set("OK");
    return 0;
  } else if (first == "-delete" || first == "-reset") {
    MergeReset(first == "-reset" ? 1 : 0);
    reply.Set("OK");
    return 0;
  } else if (first == "-history") {
    int pending = 0;
    int active = 0;
    int aborted = 0;
    int failed = 0;
    std::FILE* out = nullptr;
    if (words >= 2) out = second == "stdout" ? stdout : OpenHistoryFile(second);
    mergeList_.Statistics(&pending, &active, &aborted, &failed, out);
    if (out != nullptr && out != stdout) std::fclose(out);
    reply.Set(zynbFmt("PENDING: %d\nACTIVE : %d\nABORTED: %d\nFAILURE: %d\n", pending, active, aborted, failed));
    return 0;
  } else {
    name = first;
    cleanup = words >= 2 && second == "-cleanup" ? 1 : 0;
  }
  if (name.empty()) {
    reply.Set("no valid exposure");
    return -1;
  }
  const int merger = MergeStart(name, srvSetup_.mergeDisplay, 0, cleanup);
  if (merger < 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(zynbFmt("%d", merger));
  return 0;
}

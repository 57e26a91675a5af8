// "merge": start or steer the merging of a recording's data files. Any
// client may use it (no login), so a name is only ever a list file handed
// to the merge process as one argument word. The merge process writes a
// merged file beside every file the list names and, with -cleanup,
// deletes them: a client that is not logged in names only a list the
// server wrote itself (the trust rule, zyndcsTrust.h); a plain list name
// is found in the data directory, where the exposures write their lists,
// whatever the working directory. A history file is
// output: inside the data directory for such a client, a new file (the next
// free version of a taken name, which the reply names) reached from the data
// directory in one step that no link can redirect; anyone else's replaces a
// regular file whole, never through a link. A list or history name is one
// word: words after it (but "-cleanup" after a list) are refused. What
// goes to standard output (the abort line, a history listing to "stdout")
// is written at once or lost, never waited for: a reader that stopped
// reading must not hold the main loop (zynbOutput.h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxMergeArgs = 511;

// The merge list's statistics, and its listing as a text.
std::string HistoryText(const zyndcsMRGLIST& list, int counts[4]) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  if (out != nullptr) {
    list.Statistics(&counts[0], &counts[1], &counts[2], &counts[3], out);
    std::fclose(out);
  } else {
    list.Statistics(&counts[0], &counts[1], &counts[2], &counts[3], nullptr);
  }
  const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
  return buffer != nullptr ? std::string(buffer, size) : std::string();
}

// The text of `args` after its first word.
std::string AfterFirstWord(const std::string& args) {
  std::string rest;
  zynbFirstWord(args, &rest);
  return rest;
}

// "<list> [-cleanup]": "" when at most "-cleanup" follows the list, otherwise
// the refusal naming what follows (zyndcsFileArg.h).
std::string MergeListRefusal(const std::string& list, const std::string& after) {
  std::string option;
  if (zyndcsFileArg(after, option).empty() && (option.empty() || option == "-cleanup")) return std::string();
  return zyndcsAfterFileName(list, zynbStrTrimView(after));
}

}  // namespace

int zyndcsSRV::ExecMerge_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int abortId = handle.Id("-abort");
  if (abortId >= 0) {
    zynbPrintNoWait(STDOUT_FILENO, "abort %d\n", abortId);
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
    int counts[4] = {0, 0, 0, 0};
    std::string file;
    const std::string refusal = zyndcsFileArg(AfterFirstWord(handle.args), file);
    if (!refusal.empty()) {
      reply.Set(refusal);
      return -1;
    }
    std::string path;
    if (!file.empty() && file != "stdout" && ClientOutput("merge -history", file, path) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    const std::string listing = HistoryText(mergeList_, counts);
    zynbErrText error;
    std::string taken = file;
    if (file == "stdout") {
      zynbWriteNoWait(STDOUT_FILENO, listing);
    } else if (!file.empty() && ClientWrite(file, path, listing, taken, error) != 0) {
      reply.Set("merge -history - " + error.Whole());
      return -1;
    }
    std::string text = zynbFmt("PENDING: %d\nACTIVE : %d\nABORTED: %d\nFAILURE: %d\n", counts[0], counts[1],
                               counts[2], counts[3]);
    if (taken != file) text += zynbFmt("%s exists, written to %s\n", file.c_str(), taken.c_str());
    reply.Set(text);
    return 0;
  } else {
    const std::string refusal = MergeListRefusal(first, AfterFirstWord(handle.args));
    if (!refusal.empty()) {
      reply.Set(refusal);
      return -1;
    }
    cleanup = words >= 2 && second == "-cleanup" ? 1 : 0;
    // The merger writes beside, and with -cleanup deletes, what the list
    // names: a client without login may only name a list the server wrote.
    if (ClientMay(zyndcsRoad::kOwnFile, cleanup ? "merge -cleanup" : "merge", first) != 0) {
      reply.Set(ErrMsg());
      return -1;
    }
    // A plain name is a list an exposure wrote into the data directory,
    // found there as the exposure's own files are.
    name = zyndcsTrustReadBackPath(DataRoot(), first);
  }
  if (name.empty()) {
    reply.Set("no valid exposure");
    return -1;
  }
  const int merger = MergeStart(name, srvSetup_.mergeDisplay, 0, cleanup);
  // The relay is still starting: the client waits, and gets the merger
  // number once the merge starts (zyndcsSrvMergeRelay.cpp).
  if (merger < 0 && mergeAwaitsRelay_ && MergePark_(handle.fd, name, cleanup) == 0) {
    reply.Set("wait");
    return 0;
  }
  if (merger < 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(zynbFmt("%d", merger));
  return 0;
}

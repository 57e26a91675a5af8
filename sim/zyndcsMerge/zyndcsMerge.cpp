// Stand-in for the outside merge process that the server starts once per
// list file:
//
//   zyndcsMerge -norql -ipc -id <slot> -name <list> [-cleanup] [-silent]
//               [-close] [-iv] [-lf] [-sv] [-cs <n>] [options...]
//
// It takes merger slot <slot> (0..3), which it makes when nothing stands at
// its key (the relay makes the slots, but none runs after "merge -delete";
// a slot removed under it as it starts is looked for again), and lets it go
// at its end: a slot it made itself, or one a relay left to it, is removed
// then unless a relay or another merge uses it (zyndcsMRGSHM::LetGoAfterMerge).
// It writes its process id, the status 4 "merging",
// then 128 "done", 256 "failed" with a one-line message, or 512 "aborted" -
// the final status together with a cleared process id under one lock, so that
// a merger is free again the moment its end is visible. The list holds
// entries of lines "host : path" ended by "!": a header-only file (".hdr")
// and the frame files kept for it (a name with one "*" stands for the frames
// of a queue dump, MergeFrames.h), or a multi-extension file alone whose
// extensions name the frames (MergeExt.h); each entry becomes one FITS file,
// announced through the slot for the relay. Entries that name the same frame
// files are the chip bands of those frames: each takes its band's rows of
// every frame (MergeFrames.h). The stop request is checked between files.
// Only files of this host are served; entries of other forms fail as
// unsupported. The options (MergeOptions.h) are read first: a refused one - a
// second "-id" or "-name" appended after the server's, a bad "-cs" - fails
// the merge before any file is touched. Each merged file is read back and
// checked before it is announced, unless -sv (MergeVerify.h). With -cleanup
// the ".hdr" and ".frm" files of entries whose merged file exists are removed
// (the frames a pattern stood for). Every file - the list, the inputs, the
// merged files, the removals - is reached beneath the server's data
// directory without following a link (MergePlaces.h); the server names the
// directory in the environment (zyndcsMrgDataDir.h), so the command line
// stays the merge program's own. Two environment variables let tests hold a
// merger busy: ZYN_MERGE_DELAY_MS slows it down per file, and before each
// file it waits as long as the file named by ZYN_MERGE_HOLD exists (the test
// releases it by removing that file). A merge fails on request ("failed on
// request") when it can remove the file named by ZYN_MERGE_FAIL: one failure
// per file the test creates.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MergeBytes.h"
#include "MergeExt.h"
#include "MergeFits.h"
#include "MergeOptions.h"
#include "MergePlaces.h"
#include "zyn/core/zyndcsMrgDataDir.h"
#include "zyn/core/zyndcsMRGSHM.h"

namespace {

constexpr int kRunning = 4;
constexpr int kDone = 128;
constexpr int kFailed = 256;
constexpr int kAborted = 512;
constexpr int kAnnounceWaitMs = 2000;

// An entry: a header-only file and the frames kept for it, or a
// multi-extension file alone (its extensions name their frames).
struct Entry {
  std::string header;
  std::vector<std::string> frames;
};

bool HeaderOnly(const std::string& file) { return file.size() > 4 && file.compare(file.size() - 4, 4, ".hdr") == 0; }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The entries of list `path`; false with `err` for a list that cannot be
// read (it lies in the data directory: opened as any input, so a FIFO or a
// link put in its place or on its way is refused at once) or a line this
// stand-in does not serve.
bool ReadList(const std::string& path, std::vector<Entry>& entries, std::string& err) {
  std::uint64_t size = 0;
  const int fd = zyndcsmerge::OpenInput(path, size, err);
  if (fd < 0) return false;
  std::string content(static_cast<std::size_t>(size), '\0');
  const bool read = zyndcsmerge::ReadExact(fd, content.data(), content.size(), path, err);
  ::close(fd);
  if (!read) return false;
  std::istringstream in(content);
  Entry entry;
  for (std::string line; std::getline(in, line);) {
    const std::string text = Trim(line);
    if (text.empty()) continue;
    if (text == "!") {
      if (!entry.header.empty()) entries.push_back(entry);
      entry = Entry{};
      continue;
    }
    const size_t sep = text.find(" : ");
    const std::string host = sep == std::string::npos ? std::string() : text.substr(0, sep);
    const std::string file = sep == std::string::npos ? std::string() : Trim(text.substr(sep + 3));
    // Frame lines follow a header-only file only.
    const bool misplaced = !entry.header.empty() && (HeaderOnly(file) || !HeaderOnly(entry.header));
    if (file.empty() || !zyndcsmerge::LocalHost(host) || misplaced) {
      err = "unsupported list entry " + text;
      return false;
    }
    if (entry.header.empty())
      entry.header = file;
    else
      entry.frames.push_back(file);
  }
  if (!entry.header.empty()) {
    err = "unsupported list entry " + entry.header + " (no closing !)";
    return false;
  }
  return true;
}

// An entry merged and cleaned up by an earlier run: done.
bool MergedBefore(const Entry& entry) {
  return HeaderOnly(entry.header) && !zyndcsmerge::Exists(entry.header) &&
         zyndcsmerge::Exists(zyndcsmerge::MergedName(entry.header));
}

class Slot {
 public:
  explicit Slot(int index) : shm_(index) {}
  ~Slot() { shm_.LetGoAfterMerge(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool Valid() const { return shm_.Valid(); }
  const std::string& ErrText() const { return shm_.ErrText(); }

  // Takes the slot; `made`: this process made it, so no relay keeps it.
  // False when the slot was removed before it could be taken.
  bool Begin(bool made) {
    if (shm_.Lock_() != 0) return shm_.Valid();
    if (made) shm_.SetKeeper(zyndcsMRGSHM::Keeper::kMerge);
    shm_.NextRun();
    run_ = shm_.Run();
    shm_.SetPid(static_cast<int>(::getpid()));
    shm_.SetStop(0);
    shm_.SetMessage("");
    shm_.SetStatus(kRunning, "merging");
    shm_.Unlock();
    return true;
  }
  bool StopRequested() {
    if (shm_.Lock_() != 0) return false;
    const bool stop = shm_.Stop() != 0;
    shm_.Unlock();
    return stop;
  }
  void Announce(const std::string& file) {
    // The relay sends one file at a time: wait until it took the last one.
    for (int waited = 0; waited < kAnnounceWaitMs; waited += 10) {
      if (shm_.Lock_() != 0) return;
      const bool taken = shm_.FileAck() == shm_.FileSeq();
      if (taken) {
        shm_.Announce("-", file);
        shm_.Unlock();
        return;
      }
      shm_.Unlock();
      ::usleep(10000);
    }
  }
  int End(int status, const std::string& message) {
    static const char* const kTexts[] = {"done", "failed", "aborted"};
    const char* text = status == kDone ? kTexts[0] : status == kFailed ? kTexts[1] : kTexts[2];
    // The relay announces what it sees: while it looks, the end waits until
    // it has told the merge running (and had the server's answer), however
    // short the merge.
    for (int waited = 0; waited < kAnnounceWaitMs; waited += 10) {
      if (shm_.Lock_() != 0) break;
      const bool seen = shm_.StartSeen() == run_ || !shm_.Looking();
      shm_.Unlock();
      if (seen) break;
      ::usleep(10000);
    }
    if (shm_.Lock_() == 0) {
      shm_.SetMessage(message);
      shm_.SetStatus(status, text);
      shm_.SetPid(0);
      shm_.Unlock();
    }
    return status == kDone ? 0 : 1;
  }

 private:
  zyndcsMRGSHM shm_;
  int run_ = 0;  // the run this merge counted
};

bool ParseInt(const char* text, long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file size limit (ulimit -f) then fails with EFBIG and is
  // reported like any failed write, instead of SIGXFSZ ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const zyndcsmerge::MergeOptions options = zyndcsmerge::ReadMergeOptions(argc, argv);
  const long slotIndex = options.slot;
  if (slotIndex < 0 || slotIndex >= zyndcsMRGSHM::kSlots || options.list.empty()) {
    std::fprintf(stderr, "zyndcsMerge: usage: zyndcsMerge -norql -ipc -id <0..3> -name <list> [options]\n");
    return 2;
  }
  const char* dataDir = std::getenv(kZyndcsMergeDataDirVar);
  zyndcsmerge::SetDataDir(dataDir != nullptr ? dataDir : "");
  // No slot at its key - none made yet, or all removed by "merge -delete",
  // where no relay makes them: the merge makes its own, as the relay does.
  // A slot removed as it is taken (its last user let it go) is made again.
  std::unique_ptr<Slot> taken;
  for (int tries = 0; tries < 3 && !taken; ++tries) {
    bool made = false;
    if (zyndcsMRGSHM(static_cast<int>(slotIndex)).Missing()) {
      std::string err;
      if (zyndcsMRGSHM::Create(static_cast<int>(slotIndex), err, &made) != 0)
        std::fprintf(stderr, "zyndcsMerge: merger %ld - %s\n", slotIndex + 1, err.c_str());
    }
    taken = std::make_unique<Slot>(static_cast<int>(slotIndex));
    if (!taken->Valid()) {
      std::fprintf(stderr, "zyndcsMerge: merger %ld - %s\n", slotIndex + 1, taken->ErrText().c_str());
      return 1;
    }
    if (!taken->Begin(made)) taken.reset();
  }
  if (!taken) {
    std::fprintf(stderr, "zyndcsMerge: merger %ld - slot removed as it was taken\n", slotIndex + 1);
    return 1;
  }
  Slot& slot = *taken;
  if (!options.fault.empty()) return slot.End(kFailed, options.fault);
  const char* fail = std::getenv("ZYN_MERGE_FAIL");
  if (fail != nullptr && *fail != '\0' && ::unlink(fail) == 0) return slot.End(kFailed, "failed on request");

  std::vector<Entry> entries;
  std::string err;
  if (!ReadList(options.list, entries, err)) return slot.End(kFailed, err);
  // Entries that name the same frames are bands of them; an entry merged
  // and cleaned up by an earlier run (its header gone) is no longer one.
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> named;
  for (const Entry& entry : entries) {
    headers.push_back(entry.header);
    named.push_back(MergedBefore(entry) ? std::vector<std::string>() : entry.frames);
  }
  std::vector<zyndcsmerge::FrameBand> bands;
  if (!zyndcsmerge::PlaceBands(headers, named, bands, err)) return slot.End(kFailed, err);
  long delayMs = 0;
  const char* delay = std::getenv("ZYN_MERGE_DELAY_MS");
  if (delay == nullptr || !ParseInt(delay, delayMs) || delayMs < 0) delayMs = 0;
  const char* hold = std::getenv("ZYN_MERGE_HOLD");
  // The frame files each entry was merged from (a pattern's, found).
  std::vector<std::vector<std::string>> used(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    for (long waited = 0; waited < delayMs; waited += 10) {
      if (slot.StopRequested()) break;
      ::usleep(10000);
    }
    while (hold != nullptr && *hold != '\0' && ::access(hold, F_OK) == 0 && !slot.StopRequested()) ::usleep(10000);
    if (slot.StopRequested()) return slot.End(kAborted, "aborted");
    if (MergedBefore(entry)) continue;
    std::string merged;
    const bool joined =
        HeaderOnly(entry.header)
            ? zyndcsmerge::FrameFiles(entry.frames, used[e], err) &&
                  zyndcsmerge::JoinEntry(entry.header, used[e], bands[e], options.join, merged, err)
            : zyndcsmerge::JoinExtensions(entry.header, options.join, merged, used[e], err);
    if (!joined) return slot.End(kFailed, err);
    slot.Announce(merged);
  }
  if (options.cleanup) {
    // Every entry is merged now: its frames go, and a header-only file
    // with them (a multi-extension file is the exposure's own).
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (HeaderOnly(entries[e].header)) {
        if (!zyndcsmerge::Exists(zyndcsmerge::MergedName(entries[e].header))) continue;
        zyndcsmerge::RemoveFile(entries[e].header);
      }
      for (const std::string& frame : used[e]) zyndcsmerge::RemoveFile(frame);
    }
  }
  return slot.End(kDone, "");
}

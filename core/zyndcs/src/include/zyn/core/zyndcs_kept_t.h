// The files of a frame the acquisition process keeps on its own disk: one
// file, or the frames of a queue dump, each in a file of its own.
//
// A queue dump is named by its key "<pid>_<setup>_<type>_*_<n>": a "*"
// where each frame's counter stands. The key is what the headers show
// (DET.FRAM.REF), never a pattern to look files up by: files whose names
// merely fit it - another client's, a second name of a file elsewhere -
// are no frames of the dump. The dump's frames are the n consecutive
// counters from its first queued frame's, and every writer, list and merge
// names exactly those (zyndcsKeptFileName).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "zyn/core/zyndcs_finfo_t.h"

class zynbDataFolder;

// A moment that parts the files a process writes from now on from those
// that stood before: every file changed before it shows a change time
// (st_ctim) at or before it, and once the moment has settled
// (zyndcsKeptSettle), every file changed after it shows a later one.
// Nanoseconds of the real-time clock.
//
// Holds for files of a file system that stamps them to the nanosecond from
// this host's clock (ext4, XFS, Btrfs, tmpfs). One of coarser times (whole
// seconds) shows a file written in the moment's second as changed before
// it; one that takes another host's clock may show anything.
int64_t zyndcsKeptMoment();

// Returns once the moment `mark` (zyndcsKeptMoment) has settled. The kernel
// stamps files from its coarse clock, which lags the real-time clock by up
// to a tick: a file changed within that tick after the mark could show as
// changed before it. This waits until that clock has passed the mark - one
// tick at most, nothing when it has already, bounded at 50 ms should the
// clock be set back meanwhile. Needed only where a process may keep a file
// from then on: an unsettled mark still never takes an older file for a
// new one, but may take a new one for older (it counts as not kept).
void zyndcsKeptSettle(int64_t mark);

// A moment taken and settled at once (a process about to start).
int64_t zyndcsKeptMark();

// Whether the file `st` describes was changed after `since`
// (zyndcsKeptMark): its inode's change time, which no writer can set back.
bool zyndcsKeptChangedAfter(const struct stat& st, int64_t since);

// Whether `name` (a local name, or a path whose last component is one) is
// a queue dump's key: it holds the "*" of its frames' counters.
bool zyndcsKeptDump(const std::string& name);

// The name of file `i` of the frame kept as `name`: `name` itself, or for a
// queue dump's key `name` with the counter `first` + i in place of its "*"
// (the one of its last component),
// written as the process writes it into the name - a 32-bit word shown
// signed, wrapping past the largest.
std::string zyndcsKeptFileName(const std::string& name, int32_t first, uint32_t i);

// One frame the process keeps, or one queue dump, as a file of the server
// names it; a plain copyable record.
struct zyndcs_kept_t {
  std::string path;    // "<process path>/<local name>.frm"; a dump's key holds its "*"
  int32_t first = 0;   // a dump: the counter of its first frame
  uint32_t files = 1;  // 1, or the frames of a dump (0 for a dump of none)
  // Its files were written after this moment (zyndcsKeptMoment: the start of
  // the exposure they were kept for, or of the process that kept them); a
  // file at one of its names changed at or before it is not one of them.
  int64_t since = 0;

  // The record of the frame `info` kept in the process's folder `folder`
  // for the exposure that began at `since` (a dump: info.dumpFirst, and
  // info.counter + 1 frames, wrapping as the process's counter does).
  static zyndcs_kept_t Of(const std::string& folder, const zyndcs_finfo_t& info, int64_t since);
  // File i (0 .. files - 1).
  std::string File(uint32_t i) const { return zyndcsKeptFileName(path, first, i); }
};

// Removes the files of `kept` that stand at their names as the process made
// them - regular files of one name, changed after `kept.since`, each
// reached beneath `root` through `folder` without following a link
// (zynbDataFolder.h) - and leaves anything else at a name alone: a file
// that stood there before is another process's or another exposure's,
// which an older list may name. The number of files removed.
uint32_t zyndcsKeptRemove(zynbDataFolder& folder, const std::string& root, const zyndcs_kept_t& kept);

// The number of files of `kept` that stand at their names as the process
// made them, looked at as zyndcsKeptRemove looks; nothing is changed.
uint32_t zyndcsKeptStanding(zynbDataFolder& folder, const std::string& root, const zyndcs_kept_t& kept);

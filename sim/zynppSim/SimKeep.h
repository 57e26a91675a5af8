// Frames kept by the process in its local data folder (SimLocalDir.h) as
// "<pid>_<setup id>_<type>_<counter>_0.frm", exactly the pixel bytes of the
// window its client acknowledged, in the data type and host byte order of
// the process: the frames a client acknowledged with the keep flag
// (SimKeeper.h). The frames of a queue dump (SimQueue.h) go there too, as
// "<pid>_<setup id>_<type>_<counter>_<n>.frm" with n the number of frames
// dumped, their counters consecutive from the first queued frame's; the
// merger joins them with their header files.
//
// A file is made new under a temporary name, never through a link, and
// renamed over nothing but a regular file with a single name
// (SimKeep.cpp), all relative to the folder reached at the exposure's
// start. A dump is kept whole or not at all: the frames of a dump that
// cannot be kept completely, or whose folder no longer stands at its path
// (the server's list would name frames that are not there), are removed
// again.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "SimLocalDir.h"
#include "SimQueue.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

class KeptFrames {
 public:
  // `root`: the data directory ("" = the working directory). The folder is
  // the data directory until a path is set.
  explicit KeptFrames(std::string root);

  // Sets the local data path ("" = back to the process's own place) and
  // reaches its folder; false with `err` (nothing changes) when it cannot
  // be reached. The command link sets it while frames go out on the data
  // links.
  bool SetPath(const std::string& path, std::string& err);
  // The local data path the process reports: the one set, else its own.
  std::string Path() const;
  // Whether a path was set (one given for keeping frames: an exposure that
  // cannot reach it is refused at its start).
  bool PathSet() const;
  // Reaches the folder anew (an exposure begins); false with `err` when it
  // cannot, and no frame is kept until it can.
  bool Reach(std::string& err);
  // True once after each Reach: the first frame that could not be kept in
  // an exposure is reported to the server, the others only logged.
  bool TakeReport();

  // Writes the pixel pieces `pieces[0..count)` of the frame with header
  // `h` under the name ending in `_<tail>.frm`; false with `err` when the
  // file cannot be written completely (a partial file is removed) or the
  // folder was moved away meanwhile (the file is removed). A link, a folder
  // or a second name of another file at the frame's name is refused and
  // left as it is. `injected` (fault injection, SimFaults.h): the write
  // fails with that errno as the folder or the disk would make it fail -
  // EACCES at the create, any other at the write.
  bool Keep(const zynpp_header_t& h, const iovec* pieces, int count, std::string& err, std::uint32_t tail = 0,
            int injected = 0) const;
  // Writes every frame of `dump`, in order; false with `err` at the first
  // that cannot be kept, the dump's frames written before it removed. The
  // frames from index `failAt` on fail with `injected` (0: none).
  bool KeepDump(const QueueDump& dump, std::string& err, std::size_t failAt = 0, int injected = 0) const;

 private:
  DirPtr Folder() const;
  // Keep, in the folder `dir`; `name` receives the frame's file name.
  bool KeepIn(const DirPtr& dir, const zynpp_header_t& h, const iovec* pieces, int count, std::uint32_t tail,
              std::string& name, std::string& err, int injected) const;

  const std::string root_;
  mutable std::mutex mutex_;
  std::string path_;  // as set; "" = the process's own place
  DirPtr dir_;        // reached for path_ (null: could not be reached)
  std::atomic<bool> report_{true};
  // Numbers the temporary names: data clients keep the same frame at once.
  mutable std::atomic<std::uint64_t> writes_{0};
};

}  // namespace zynppsim

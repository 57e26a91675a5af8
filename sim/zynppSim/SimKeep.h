// Frames kept by the process while a local data path is set: written into
// that path as
// "<pid>_<setup id>_<type>_<counter>_0.frm", exactly the pixel bytes the
// frame would have carried to that client, in the data type and host byte
// order of the process. The frames of a queue dump (SimQueue.h) go there
// too, as "<pid>_<setup id>_<type>_<counter>_<n>.frm" with n the number of
// frames dumped. The merger joins them with their header files. A file is
// made new under a temporary name, never through a link, and renamed over
// nothing but a regular file with a single name (SimKeep.cpp).
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "SimQueue.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

class KeptFrames {
 public:
  explicit KeptFrames(std::string dir) : dir_(std::move(dir)) {}
  // The local data path (the command link may change it while frames go
  // out on the data links).
  void Dir(const std::string& dir);
  std::string Dir() const;
  // Writes the pixel pieces `pieces[0..count)` of the frame with header
  // `h` under the name ending in `_<tail>.frm`; false with `err` when no
  // path is set or the file cannot be written completely (a partial file is
  // removed). A link, a folder or a second name of another file at the
  // frame's name is refused and left as it is.
  bool Keep(const zynpp_header_t& h, const iovec* pieces, int count, std::string& err, std::uint32_t tail = 0) const;
  // Writes every frame of `dump`, in order; false with `err` at the first
  // that cannot be written.
  bool KeepDump(const QueueDump& dump, std::string& err) const;

 private:
  mutable std::mutex mutex_;
  std::string dir_;
  // Numbers the temporary names: data clients keep the same frame at once.
  mutable std::atomic<std::uint64_t> writes_{0};
};

}  // namespace zynppsim

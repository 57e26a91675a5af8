// Frames kept by the process while a local data path is set: written into
// that path as
// "<pid>_<setup id>_<type>_<counter>_0.frm", exactly the pixel bytes the
// frame would have carried to that client, in the data type and host byte
// order of the process. The merger joins them with their header files.
#pragma once

#include <sys/uio.h>

#include <mutex>
#include <string>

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
  // `h`; false with `err` when no path is set or the file cannot be written
  // completely (a partial file is removed).
  bool Keep(const zynpp_header_t& h, const iovec* pieces, int count, std::string& err) const;

 private:
  mutable std::mutex mutex_;
  std::string dir_;
};

}  // namespace zynppsim

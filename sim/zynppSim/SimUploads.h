// The upload buffers of the simulated process (zynppUploadBuf, zynppMemSync)
// and the calibration they make: buffers 1 (flat field), 2 (bad-pixel mask)
// and 4 (dark frame) have 4 bytes per frame pixel reserved; any other
// buffer, or more bytes, is refused with 402.
//
// A buffer is in use from the sync of a complete upload until it is
// cleared (an upload of no data, or MemClose), replaced (a new upload
// begins) or dropped (a chunk out of order). A synced buffer whose size fits
// no element size (SimCalib.h) stays held and reported, but is not applied:
// "calib" and the log say why. Runs on the main thread with the command
// link; frame production gets the calibration as an immutable object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SimCalib.h"

namespace zynppsim {

class Uploads {
 public:
  explicit Uploads(std::size_t framePixels) : pixels_(framePixels) {}

  // One chunk of buffer `id`, `total` bytes in all, at `offset`: 0, or the
  // refusal code (402 no room, 1 out of order) with the reason in `err`.
  // A total of 0 clears the buffer.
  int Chunk(std::int32_t id, std::uint32_t total, std::uint32_t offset, const std::string& bytes, std::string& err);
  // Puts a completely uploaded buffer in use; false with `err` otherwise.
  bool Sync(std::int32_t id, std::string& err);
  // Drops every buffer.
  void Clear();

  // Whether the buffers in use changed since the last call.
  bool TakeChanged();
  // The calibration of the buffers in use that fit the frame; null when
  // none does.
  CalibPtr InUse() const;

  // "uploads": one line per buffer holding data,
  // "id=<id> bytes=<n> synced=<0|1> fnv=<16 hex digits>", or "no uploads".
  std::string Text() const;
  // "calib": one line per buffer holding data, whether and how it is
  // applied (State), or "no calibration".
  std::string CalibText() const;
  // The state of buffer `id`: "<name> (buffer <id>) applied, <element
  // type>[, <n> bad pixels]" or "<name> (buffer <id>) not applied - <why>".
  std::string State(std::int32_t id) const;

 private:
  struct Buffer {
    std::uint32_t total = 0;
    std::uint32_t received = 0;
    bool inUse = false;
    std::vector<std::uint8_t> bytes;
  };

  std::uint32_t Reserved(std::int32_t id) const;
  // The bytes of buffer `id` when it is in use and fits the frame, else null.
  const std::vector<std::uint8_t>* Applied(std::int32_t id) const;
  // Forgets buffer `id`; a buffer in use changes the calibration.
  void Drop(std::int32_t id);

  std::size_t pixels_;
  std::map<std::int32_t, Buffer> buffers_;
  bool changed_ = false;
};

}  // namespace zynppsim

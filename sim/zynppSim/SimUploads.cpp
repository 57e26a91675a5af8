// The upload buffers and the calibration they make.
#include "SimUploads.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zynppsim {

// Gives 0 for an id outside the three calibration buffers, so Chunk refuses any nonzero total for
// it with 402.
std::uint32_t Uploads::Reserved(std::int32_t id) const {
  // One frame of at most 4 bytes per pixel each (a frame holds at most
  // 64 Mpixel, so this stays within 32 bits).
  if (id != kFlatBuffer && id != kMaskBuffer && id != kDarkBuffer) return 0;
  return static_cast<std::uint32_t>(pixels_ * 4);
}

// Sets changed_ just for a buffer in use: one not yet synced has no part in the calibration, so
// forgetting it is no change.
void Uploads::Drop(std::int32_t id) {
  const auto it = buffers_.find(id);
  if (it == buffers_.end()) return;
  if (it->second.inUse) changed_ = true;
  buffers_.erase(it);
}

// The chunks of an upload must follow each other without a gap and repeat the same total. With a
// total of 8 and 4 bytes taken at offset 0, the next chunk must come at offset 4 with at most 4
// bytes.
int Uploads::Chunk(std::int32_t id, std::uint32_t total, std::uint32_t offset, const std::string& bytes,
                   std::string& err) {
  if (total == 0) {
    Drop(id);
    return 0;
  }
  // Refused before anything is dropped, so a buffer already held under this id stays as it was.
  if (total > Reserved(id)) {
    err = "not enough space reserved for buffer " + std::to_string(id) + " (" + std::to_string(total) + " bytes, " +
          std::to_string(Reserved(id)) + " reserved)";
    return 402;
  }
  if (offset == 0) {
    // A new upload replaces the buffer: the old one is no longer in use.
    Drop(id);
    buffers_[id] = Buffer{total, 0, false, std::vector<std::uint8_t>(total)};
  }
  const auto it = buffers_.find(id);
  // The order of the tests matters: once offset equals received it cannot exceed total, so total -
  // offset does not wrap around.
  if (it == buffers_.end() || it->second.total != total || offset != it->second.received ||
      bytes.size() > total - offset) {
    // Read before Drop, which erases the entry that the iterator points to. The upload must then
    // start over at offset 0.
    const std::uint32_t expected = it == buffers_.end() ? 0 : it->second.received;
    Drop(id);
    err = "upload of buffer " + std::to_string(id) + " out of order (offset " + std::to_string(offset) +
          ", expected " + std::to_string(expected) + ")";
    return 1;
  }
  Buffer& b = it->second;
  std::copy(bytes.begin(), bytes.end(), b.bytes.begin() + offset);
  b.received += static_cast<std::uint32_t>(bytes.size());
  return 0;
}

// Checks completeness only; whether the size fits the frame is decided in Applied and State.
bool Uploads::Sync(std::int32_t id, std::string& err) {
  const auto it = buffers_.find(id);
  if (it == buffers_.end() || it->second.received != it->second.total) {
    err = "buffer " + std::to_string(id) + " is not uploaded completely";
    return false;
  }
  it->second.inUse = true;
  changed_ = true;
  return true;
}

void Uploads::Clear() {
  // Keeps a change that TakeChanged has not reported yet.
  for (const auto& [id, b] : buffers_) changed_ = changed_ || b.inUse;
  buffers_.clear();
}

bool Uploads::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

// The pointer leads into the map's entry and is valid only until that buffer is dropped or
// replaced.
const std::vector<std::uint8_t>* Uploads::Applied(std::int32_t id) const {
  const auto it = buffers_.find(id);
  if (it == buffers_.end() || !it->second.inUse) return nullptr;
  return CalibElementSize(it->second.bytes.size(), pixels_) != 0 ? &it->second.bytes : nullptr;
}

CalibPtr Uploads::InUse() const {
  const auto* dark = Applied(kDarkBuffer);
  const auto* flat = Applied(kFlatBuffer);
  const auto* mask = Applied(kMaskBuffer);
  if (dark == nullptr && flat == nullptr && mask == nullptr) return nullptr;
  // Each call that gets here makes a new object, even from the same bytes. DumpQueue compares
  // calibrations by pointer, so a needless second call would make it begin its queue anew.
  return std::make_shared<const Calibration>(pixels_, dark, flat, mask);
}

std::string Uploads::State(std::int32_t id) const {
  const std::string name = std::string(CalibName(id)) + " (buffer " + std::to_string(id) + ")";
  const auto it = buffers_.find(id);
  if (it == buffers_.end()) return name + " not applied - nothing uploaded";
  const Buffer& b = it->second;
  if (!b.inUse) return name + " not applied - not synchronised";
  // The same size test as in Applied, so the text agrees with what InUse hands out.
  const std::size_t size = CalibElementSize(b.bytes.size(), pixels_);
  if (size == 0) {
    return name + " not applied - " + std::to_string(b.bytes.size()) + " bytes fit no frame of " +
           std::to_string(pixels_) + " pixels (" + std::to_string(pixels_ * 2) + " or " + std::to_string(pixels_ * 4) +
           " bytes)";
  }
  std::string text = name + " applied, " + CalibElementName(id, size);
  if (id == kMaskBuffer) {
    // A temporary calibration of the mask alone, made just to count its bad pixels.
    const Calibration mask(pixels_, nullptr, nullptr, &b.bytes);
    text += ", " + std::to_string(mask.BadPixels()) + " bad pixels";
  }
  return text;
}

std::string Uploads::Text() const {
  std::string text;
  for (const auto& [id, b] : buffers_) {
    if (b.received == 0) continue;
    // FNV-1a 64 over the bytes received: a test computes the same over the
    // bytes it expects.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Stops at received: the vector already has its full size, and the rest of an unfinished
    // upload is still zeros.
    for (std::uint32_t i = 0; i < b.received; ++i) {
      hash ^= b.bytes[i];
      hash *= 0x100000001b3ULL;
    }
    // The longest line takes 61 characters (an id of 11, a count of 10, a hash of 16), so 96 bytes
    // do not truncate it.
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "id=%d bytes=%u synced=%d fnv=%016llx", static_cast<int>(id), b.received,
                  b.inUse ? 1 : 0, static_cast<unsigned long long>(hash));
    if (!text.empty()) text += '\n';
    text += line.data();
  }
  return text.empty() ? std::string("no uploads") : text;
}

std::string Uploads::CalibText() const {
  std::string text;
  for (const auto& [id, b] : buffers_) {
    if (b.received == 0) continue;
    if (!text.empty()) text += '\n';
    text += State(id);
  }
  return text.empty() ? std::string("no calibration") : text;
}

}  // namespace zynppsim

// The frames of one sample on a data endpoint (docs/display-stream.md):
//   1. the stream name (the topic subscribers filter on);
//   2. the envelope: format mark "WXS1", topic id, channel and the metadata
//      length as 32-bit little-endian words, then the metadata bytes;
//   3. the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wex::detail {

inline constexpr std::uint32_t kSampleMark = 0x31535857;  // "WXS1" as little-endian bytes
inline constexpr std::size_t kEnvelopeHead = 16;

struct Envelope {
  std::int32_t topicId = 0;
  std::int32_t channel = 0;
  const std::uint8_t* meta = nullptr;
  std::size_t metaBytes = 0;
};

// Writes the envelope of a sample into `out` (replacing its content).
void EncodeEnvelope(std::vector<std::uint8_t>& out, int topicId, int channel, const void* meta, std::size_t metaBytes);
// Reads an envelope; false when the bytes are not one. `meta` points into `bytes`.
bool DecodeEnvelope(const std::uint8_t* bytes, std::size_t size, Envelope& envelope);

}  // namespace wex::detail

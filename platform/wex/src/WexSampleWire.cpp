/*
 * Writes and reads a sample's envelope: a fixed head of four 32-bit words, then the metadata,
 * whose length the head carries.
 */
#include "WexSampleWire.h"

#include "WexBytes.h"

namespace wex::detail {

void EncodeEnvelope(std::vector<std::uint8_t>& out, int topicId, int channel, const void* meta, std::size_t metaBytes) {
  out.clear();
  bytes::Writer writer(out);
  writer.U32(kSampleMark);
  writer.I32(topicId);
  writer.I32(channel);
  writer.U32(static_cast<std::uint32_t>(metaBytes));
  const auto* first = static_cast<const std::uint8_t*>(meta);
  if (metaBytes > 0) out.insert(out.end(), first, first + metaBytes);
}

bool DecodeEnvelope(const std::uint8_t* bytes, std::size_t size, Envelope& envelope) {
  bytes::Reader reader(bytes, size);
  if (reader.U32() != kSampleMark) return false;
  envelope.topicId = reader.I32();
  envelope.channel = reader.I32();
  envelope.metaBytes = reader.U32();
  // Ok() comes first: it proves that 16 bytes were there, so the subtraction cannot wrap. A
  // 21-byte envelope must state 5 metadata bytes.
  if (!reader.Ok() || size - kEnvelopeHead != envelope.metaBytes) return false;
  envelope.meta = bytes + kEnvelopeHead;
  return true;
}

}  // namespace wex::detail

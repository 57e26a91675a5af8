/*
 * Turns image metadata into marked little-endian bytes and back. Encode and Decode both walk
 * EachField, handing it a writing or a reading functor, so the two directions cannot differ in
 * field order. Each keeps its result in the object.
 */
#include "wex/WexEncDecImage2D.h"

#include "WexBytes.h"

namespace {

constexpr std::uint32_t kFormatMark = 0x32495857;  // "WXI2" read as little-endian bytes

// One list of the fields in their encoded order, for both directions: `io`
// is called with each integer, float and text field in turn.
template <typename Meta, typename Io>
void EachField(Meta& m, Io&& io) {
  // This order is the encoded layout: after a field is moved, added or removed, bytes from the
  // earlier layout are misread or refused.
  io(m.bytes_per_pixel);
  io(m.number_axes);
  io(m.time_stamp);
  io(m.data_valid);
  io(m.frame_complete);
  io(m.byte_swap);
  io(m.data_type);
  io(m.comment);
  io(m.number_pixels_x);
  io(m.number_pixels_y);
  io(m.binning_x);
  io(m.binning_y);
  io(m.start_x);
  io(m.start_y);
  io(m.step_x);
  io(m.step_y);
  io(m.image_id);
  for (auto& value : m.wcs) io(value);
  io(m.wcs_type_x);
  io(m.wcs_type_y);
}

struct WriteField {
  wex::bytes::Writer& out;
  void operator()(std::int32_t value) const { out.I32(value); }
  void operator()(float value) const { out.F32(value); }
  void operator()(const std::string& text) const { out.Text(text); }
};

struct ReadField {
  wex::bytes::Reader& in;
  void operator()(std::int32_t& value) const { value = in.I32(); }
  void operator()(float& value) const { value = in.F32(); }
  void operator()(std::string& text) const { text = in.Text(); }
};

}  // namespace

void WexEncDecImage2D::Encode(const MetaDataElementsImage2D& meta) {
  encoded_.clear();
  wex::bytes::Writer out(encoded_);
  out.U32(kFormatMark);
  EachField(meta, WriteField{out});
}

int WexEncDecImage2D::Decode(int count, const std::uint8_t* bytes) {
  decoded_ = MetaDataElementsImage2D{};
  if (count <= 0 || bytes == nullptr) return -1;
  wex::bytes::Reader in(bytes, static_cast<std::size_t>(count));
  if (in.U32() != kFormatMark) return -1;
  MetaDataElementsImage2D meta;
  EachField(meta, ReadField{in});
  // Ok() fails on input that ends early, AtEnd() on bytes left over. decoded_ is assigned only
  // when both hold, so a failed call leaves the defaults set at the start.
  if (!in.Ok() || !in.AtEnd()) return -1;
  decoded_ = std::move(meta);
  return 0;
}

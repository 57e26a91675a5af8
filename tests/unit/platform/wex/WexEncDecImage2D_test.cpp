// The 2-D image metadata encoding: every field survives a round trip, the
// bytes are little-endian whatever the host, and broken input is refused.
#include <gtest/gtest.h>

#include "wex/WexEncDecImage2D.h"

namespace {

// The values are chosen to show up losses: -3 needs the sign to survive, and the wcs entries are
// steps of 0.25 from -1.0 (-1.0, -0.75, ...), which a float holds exactly, so the round trip can
// be compared with plain equality.
MetaDataElementsImage2D Sample() {
  MetaDataElementsImage2D meta;
  meta.bytes_per_pixel = 2;
  meta.time_stamp = "2026-01-01T00:00:00.1234";
  meta.byte_swap = 1;
  meta.data_type = 5;
  meta.comment = "note";
  meta.number_pixels_x = 640;
  meta.number_pixels_y = -3;
  meta.start_x = 7;
  meta.image_id = 123456;
  for (std::size_t i = 0; i < meta.wcs.size(); ++i) meta.wcs[i] = 0.25f * static_cast<float>(i) - 1.0f;
  meta.wcs_type_x = "RA---TAN";
  meta.wcs_type_y = "DEC--TAN";
  return meta;
}

TEST(WexEncDecImage2D, EveryFieldSurvivesARoundTrip) {
  WexEncDecImage2D encoder;
  encoder.Encode(Sample());
  const auto bytes = encoder.get_meta_data();
  WexEncDecImage2D decoder;
  ASSERT_EQ(decoder.Decode(static_cast<int>(bytes.size()), bytes.data()), 0);
  EXPECT_EQ(decoder.get_meta_data_elements(), Sample());
  EXPECT_EQ(decoder.get_image_id(), 123456);
  EXPECT_EQ(decoder.get_number_pixels_x(), 640);
  EXPECT_EQ(decoder.get_number_pixels_y(), -3);
}

TEST(WexEncDecImage2D, FieldsAreLittleEndianInTheirOrder) {
  MetaDataElementsImage2D meta;
  // Four different bytes, so any other byte order would show: little-endian gives 4, 3, 2, 1.
  meta.bytes_per_pixel = 0x01020304;
  meta.time_stamp = "T";
  WexEncDecImage2D encoder;
  encoder.Encode(meta);
  // 17 bytes reach to the end of the first text: 4 for the mark, 4 for bytes per pixel, 4 for the
  // axes, 4 for the text's length and 1 for "T".
  const std::vector<std::uint8_t> head(encoder.get_meta_data().begin(), encoder.get_meta_data().begin() + 17);
  const std::vector<std::uint8_t> expected = {'W', 'X', 'I', '2', 4, 3, 2, 1,  // mark, bytes per pixel
                                              2, 0, 0, 0,                      // number of axes
                                              1, 0, 0, 0, 'T'};                // time stamp: length, text
  EXPECT_EQ(head, expected);
}

TEST(WexEncDecImage2D, BrokenEncodingsAreRefused) {
  WexEncDecImage2D encoder;
  encoder.Encode(Sample());
  const auto good = encoder.get_meta_data();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto longer = good;
  longer.push_back(0);
  auto wrongMark = good;
  wrongMark[0] = 'X';
  auto hugeText = good;
  // Offset 12 follows three 4-byte fields and is the low byte of the length, so the 24 characters
  // of the time stamp become a claimed 255. The decoder has to check a length against the bytes
  // left before it reads the text.
  hugeText[12] = 0xff;  // the time stamp's length
  // The size must match exactly: one byte too few is refused, and so is one too many. The empty
  // row passes size 0 with a data pointer that may be null.
  const Case cases[] = {{"cut short", {good.begin(), good.end() - 1}},
                        {"a byte too many", longer},
                        {"another format mark", wrongMark},
                        {"a text longer than the rest", hugeText},
                        {"nothing", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WexEncDecImage2D decoder;
    // The decoder is filled with good values first. Otherwise the comparison with an empty element
    // set below would pass even if a failed Decode left the earlier fields in place.
    decoder.Encode(Sample());
    EXPECT_EQ(decoder.Decode(static_cast<int>(c.bytes.size()), c.bytes.data()), -1);
    EXPECT_EQ(decoder.get_meta_data_elements(), MetaDataElementsImage2D{});
  }
}

}  // namespace

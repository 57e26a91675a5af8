// 2-D image metadata of a display-data sample and its encoder/decoder.
//
// The fields are encoded in the order they are declared, in a fixed
// little-endian form (docs/display-stream.md): a 4-byte format mark "WXI2",
// then each 32-bit integer and float as 4 little-endian bytes, each text as a
// 32-bit little-endian length and its bytes. The encoding does not depend on
// the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MetaDataElementsImage2D {
  std::int32_t bytes_per_pixel = 0;
  std::int32_t number_axes = 2;
  std::string time_stamp;          // UTC "YYYY-MM-DDThh:mm:ss.ffff"
  std::int32_t data_valid = 1;
  std::int32_t frame_complete = 1;
  std::int32_t byte_swap = 0;      // 1: pixels in little-endian order, 0: big-endian
  std::int32_t data_type = 0;      // 0 8-bit, 1 int16, 2 int32, 3 float32, 4 float64, 5 uint16
  std::string comment;
  std::int32_t number_pixels_x = 0;
  std::int32_t number_pixels_y = 0;
  std::int32_t binning_x = 1;
  std::int32_t binning_y = 1;
  std::int32_t start_x = 0;
  std::int32_t start_y = 0;
  std::int32_t step_x = 1;
  std::int32_t step_y = 1;
  std::int32_t image_id = 0;
  std::array<float, 12> wcs{};     // world coordinates, in the order the framework keeps them
  std::string wcs_type_x;
  std::string wcs_type_y;

  bool operator==(const MetaDataElementsImage2D&) const = default;
};

class WexEncDecImage2D {
 public:
  // Topic identifier of 2-D image samples on a stream.
  static constexpr int kTopicId = 2;

  int get_topic_id() const { return kTopicId; }

  // Encodes `meta`; the bytes stay in get_meta_data() until the next Encode.
  void Encode(const MetaDataElementsImage2D& meta);
  const std::vector<std::uint8_t>& get_meta_data() const { return encoded_; }

  // Decodes `count` bytes. 0, or -1 when they are not a complete encoding
  // (the decoded fields are then all defaults).
  int Decode(int count, const std::uint8_t* bytes);
  const MetaDataElementsImage2D& get_meta_data_elements() const { return decoded_; }
  int get_image_id() const { return decoded_.image_id; }
  int get_number_pixels_x() const { return decoded_.number_pixels_x; }
  int get_number_pixels_y() const { return decoded_.number_pixels_y; }

 private:
  std::vector<std::uint8_t> encoded_;
  MetaDataElementsImage2D decoded_;
};

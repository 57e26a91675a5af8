// The precomputed pixel pattern a frame is sent from (zynppPattern.h gives
// the function): one table per data type and frame size, holding the
// pattern sequence long enough that every frame is a contiguous slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zynppsim {

class PatternTable {
 public:
  // A table for frames of `pixels` pixels of data type `dataType` (1, 3, 4 or 7).
  PatternTable(std::int32_t dataType, std::size_t pixels);
  // A table of one fixed image (`bytes`, pixels of `dataType` as sent):
  // every frame counter gives the same pixels.
  PatternTable(std::int32_t dataType, std::vector<std::uint8_t> bytes);

  std::int32_t DataType() const { return dataType_; }
  std::size_t DatumSize() const { return datum_; }
  // Address of pixel `index` (row-major over the whole frame) of frame `counter`.
  const std::uint8_t* At(std::uint32_t counter, std::size_t index) const;

 private:
  std::int32_t dataType_;
  std::size_t datum_;
  std::vector<std::uint8_t> bytes_;
  bool fixed_ = false;
};

using PatternPtr = std::shared_ptr<const PatternTable>;

}  // namespace zynppsim

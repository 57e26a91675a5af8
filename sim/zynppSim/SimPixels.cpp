// Pixel pieces of a frame window.
#include "SimPixels.h"

#include <cstddef>
#include <cstdint>

namespace zynppsim {

void AppendPixels(const Frame& f, const zynpp::Window& w, std::vector<iovec>& iov) {
  if (!w.ok) return;
  if (f.dump) {
    std::uint8_t* block = const_cast<std::uint8_t*>(f.dump->block.data());
    const std::size_t cols = static_cast<std::size_t>(w.cols);
    // Every row is the same block, so all pieces point to one address and the run fields of the
    // window play no part.
    for (int i = 0; i < w.rows; ++i) iov.push_back({block + w.col0, cols});
    return;
  }
  // A frame cut to the queue window lies inside a wider pattern frame.
  const PatternWindow& src = f.source;
  const std::size_t datum = f.pattern->DatumSize();
  const std::size_t width = static_cast<std::size_t>(src.width > 0 ? src.width : f.header.nx);
  // Columns count in the wider pattern: a cut starting at column 10 and a window at column 5 read
  // from column 15, with the row step still the pattern's width.
  const std::size_t col = static_cast<std::size_t>(src.col + w.col0);
  const auto counter = static_cast<std::uint32_t>(f.header.counter);
  // Only full rows lie back to back in memory, so only they can go out as one piece per run; a
  // narrower window needs a piece for each row.
  const bool wholeRows = col == 0 && static_cast<std::size_t>(w.cols) == width;
  for (int run = 0; run < w.runs; ++run) {
    const std::size_t first = static_cast<std::size_t>(src.row + w.row0 + run * w.runStride);
    if (wholeRows) {
      const std::uint8_t* p = f.pattern->At(counter, first * width);
      iov.push_back({const_cast<std::uint8_t*>(p), static_cast<std::size_t>(w.runRows) * width * datum});
      continue;
    }
    for (std::size_t row = first; row < first + static_cast<std::size_t>(w.runRows); ++row) {
      const std::uint8_t* p = f.pattern->At(counter, row * width + col);
      iov.push_back({const_cast<std::uint8_t*>(p), static_cast<std::size_t>(w.cols) * datum});
    }
  }
}

}  // namespace zynppsim

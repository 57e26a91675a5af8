// Which pixels of a frame an acknowledgement asks for.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zynpp/zynppTypes.h"

namespace zynppsim {

struct Window {
  bool ok = false;         // false: the window lies outside the frame
  int col0 = 0;            // first column (0-based) and number of columns
  int cols = 0;
  std::vector<std::pair<int, int>> runs;  // runs of consecutive rows: first (0-based), count
  int rows = 0;            // rows in all runs
  int startX = 0;          // detector position of the first pixel sent
  int startY = 0;
  int bands = 1;           // chip bands the rows come from
};

// The window of an acknowledgement {x, y, nx, ny} (detector coordinates,
// 0 sizes = whole width or height, a negative ny = -ny rows of every chip
// band) on `frame` with chip bands of `bandRows` rows. `band` above 0 picks
// chip band `band` of `clientBands` bands, rows counted from its start.
Window FrameWindow(const zynpp_header_t& frame, int bandRows, int x, int y, int nx, int ny, int band,
                   int clientBands);

}  // namespace zynppsim

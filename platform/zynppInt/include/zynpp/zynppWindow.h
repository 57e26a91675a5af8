// Which pixels of a frame a window {x, y, nx, ny} selects: one rule for the
// acquisition process, which pushes a request's window with each frame, and
// for the interface library, which cuts an acknowledged window out of what
// was pushed.
//
// x, y are detector coordinates (the frame's first pixel is at its header's
// startX, startY). nx 0 is the whole width, otherwise columns x .. x+nx-1
// clipped to the frame. ny 0 is every row; ny > 0 rows y .. y+ny-1 of the
// whole frame, clipped; ny < 0 takes -ny rows from each chip band (band
// height ny / nDet of the header), starting at row y of the band. With
// `band` n > 0 only band n of the frame cut into `bands` bands is taken, y
// counting from the band's first row.
//
// The rows selected are always `runs` runs of `runRows` consecutive rows,
// `runStride` rows apart (runs that touch are joined), so a window needs
// no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zynpp/zynppTypes.h"

namespace zynpp {

struct Window {
  bool ok = false;     // false: no pixel of the frame is selected
  int col0 = 0;        // first column (0-based) and number of columns
  int cols = 0;
  int row0 = 0;        // first row (0-based, over the whole frame)
  int runRows = 0;     // rows of one run
  int runStride = 0;   // rows from the start of one run to the next
  int runs = 0;        // number of runs
  int rows = 0;        // rows in all runs
  int startX = 0;      // detector position of the first pixel selected
  int startY = 0;
  int bands = 1;       // chip bands the rows come from

  bool operator==(const Window&) const = default;
  // Frame row of the window's row `i` (0 .. rows - 1).
  int Row(int i) const { return row0 + (i / runRows) * runStride + i % runRows; }
  // Index among the window's rows of frame row `row`; -1 when not selected.
  int IndexOfRow(int row) const;
  // Every pixel of `inner` is one of this window's.
  bool Contains(const Window& inner) const;
};

// The window {x, y, nx, ny} (with `band` of `bands` when band > 0) of `frame`.
Window FrameWindow(const zynpp_header_t& frame, int x, int y, int nx, int ny, int band = 0, int bands = 0);

// The header of the window's pixels: the frame's header with the window's
// start, size and chip bands, or with error ZYNPP_ERR_WINDOW when the
// window selects nothing.
zynpp_header_t WindowHeader(const zynpp_header_t& frame, const Window& w);

// Pixel bytes of the window in the frame's data type.
std::uint64_t WindowBytes(const zynpp_header_t& frame, const Window& w);

}  // namespace zynpp

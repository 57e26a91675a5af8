// Clipping a window to a frame.
#include "zynpp/zynppWindow.h"

#include <algorithm>
#include <cstdlib>

namespace zynpp {

namespace {

// Clips [first, first + count) to [lo, hi); false when nothing is left.
bool Clip(long first, long count, long lo, long hi, int& outFirst, int& outCount) {
  const long a = std::max(first, lo);
  const long b = std::min(first + count, hi);
  // Ranges that merely touch count as empty, and the outputs are then left alone. Clipping 10 from
  // -3 to [0, 5) gives a = 0 and b = 5, so first 0 and count 5.
  if (b <= a) return false;
  outFirst = static_cast<int>(a);
  outCount = static_cast<int>(b - a);
  return true;
}

// One run of `count` rows from `first`.
void OneRun(Window& w, int first, int count) {
  w.row0 = first;
  w.runRows = count;
  // A stride equal to the run length makes IndexOfRow's division give run 0 for every row of the
  // run.
  w.runStride = count;
  w.runs = 1;
}

}  // namespace

// Gives the position of a frame row among the selected rows, or -1 if it is not selected. With
// row0 = 2, runRows = 3, runStride = 10 and runs = 2, row 13 has d = 11, so run 1, within 1 and
// index 4; row 6 has within 4 and falls in the gap.
int Window::IndexOfRow(int row) const {
  const int d = row - row0;
  // A negative d must stop here: division truncates toward zero, so d = -1 would land in run 0 and
  // pass the later test.
  if (!ok || d < 0 || runStride <= 0) return -1;
  const int run = d / runStride;
  const int within = d % runStride;
  if (run >= runs || within >= runRows) return -1;
  return run * runRows + within;
}

bool Window::Contains(const Window& inner) const {
  if (!ok || !inner.ok) return false;
  if (inner.col0 < col0 || inner.col0 + inner.cols > col0 + cols) return false;
  for (int k = 0; k < inner.runs; ++k) {
    const int first = inner.row0 + k * inner.runStride;
    const int last = first + inner.runRows - 1;
    // Both ends selected and in one run: the rows between are too.
    if (IndexOfRow(first) < 0 || IndexOfRow(last) < 0) return false;
    // Both ends can be selected and still lie in different runs with unselected rows between. If
    // rows 2-4 and 12-14 are selected, an inner run from 4 to 12 passes the test above and fails
    // here.
    if ((first - row0) / runStride != (last - row0) / runStride) return false;
  }
  return true;
}

// Picks the rows in one of four ways: inside one band, the same rows of every band (ny < 0), a
// plain range (ny > 0), or the full height. x and y are in the coordinates of startX and startY
// and are made relative to the frame before clipping. A window with nothing left comes back as a
// default Window.
Window FrameWindow(const zynpp_header_t& frame, int x, int y, int nx, int ny, int band, int bands) {
  Window w;
  const int width = frame.nx;
  const int height = frame.ny;
  const int bandRows = frame.nDet > 0 ? height / frame.nDet : height;
  // Without a positive nx the full width is taken and x is ignored.
  if (nx <= 0) {
    w.col0 = 0;
    w.cols = width;
  } else if (!Clip(static_cast<long>(x) - frame.startX, nx, 0, width, w.col0, w.cols)) {
    return Window{};
  }
  int first = 0;
  int count = 0;
  if (band > 0 && bands > 0 && band <= bands) {
    // With height 100, bands 4 and band 3, the band has 25 rows from base 50; a relative y of 5
    // and ny of 10 select rows 55 to 64.
    const int rowsPerBand = height / bands;
    const int base = (band - 1) * rowsPerBand;
    const long relative = ny == 0 ? 0 : static_cast<long>(y) - frame.startY;
    // In a single band, ny = 0 means all its rows with y ignored, and the sign of ny makes no
    // difference.
    const long wanted = ny == 0 ? rowsPerBand : std::abs(static_cast<long>(ny));
    if (!Clip(base + relative, wanted, base, base + rowsPerBand, first, count)) return Window{};
    OneRun(w, first, count);
  } else if (ny < 0 && bandRows > 0) {
    // The same rows of every band: one run per band, joined when they touch.
    const int nBands = std::max(height / bandRows, 1);
    const long relative = static_cast<long>(y) - frame.startY;
    if (!Clip(relative, -static_cast<long>(ny), 0, bandRows, first, count)) return Window{};
    // Full bands have no gap between them, so four bands of 25 rows become one run of 100.
    if (count == bandRows) {
      OneRun(w, 0, count * nBands);
    } else {
      w.row0 = first;
      w.runRows = count;
      w.runStride = bandRows;
      w.runs = nBands;
    }
    w.bands = nBands;
  } else if (ny > 0) {
    if (!Clip(static_cast<long>(y) - frame.startY, ny, 0, height, first, count)) return Window{};
    OneRun(w, first, count);
  } else {
    OneRun(w, 0, std::max(height, 0));
    w.bands = std::max(frame.nDet, 1);
  }
  // Only selected rows count here, not the gaps between runs, so this matches the indices
  // IndexOfRow gives.
  w.rows = w.runRows * w.runs;
  w.startX = frame.startX + w.col0;
  w.startY = frame.startY + w.row0;
  w.ok = true;
  return w;
}

zynpp_header_t WindowHeader(const zynpp_header_t& frame, const Window& w) {
  zynpp_header_t h = frame;
  // An invalid window leaves the frame's own geometry in the copy, so the error field has to be
  // looked at first.
  if (!w.ok) {
    h.error = ZYNPP_ERR_WINDOW;
    return h;
  }
  h.startX = w.startX;
  h.startY = w.startY;
  h.nx = w.cols;
  h.ny = w.rows;
  h.nDet = w.bands;
  return h;
}

std::uint64_t WindowBytes(const zynpp_header_t& frame, const Window& w) {
  if (!w.ok) return 0;
  // Each factor is widened before multiplying, so the product is formed in 64 bits.
  return static_cast<std::uint64_t>(w.cols) * static_cast<std::uint64_t>(w.rows) *
         static_cast<std::uint64_t>(zynppDatumSize(frame.dataType));
}

}  // namespace zynpp

// Clipping an acknowledgement's window to the frame.
#include "SimWindow.h"

#include <algorithm>
#include <cstdlib>

namespace zynppsim {

namespace {

// Clips [first, first + count) to [lo, hi); false when nothing is left.
bool Clip(long first, long count, long lo, long hi, int& outFirst, int& outCount) {
  // Half-open ranges: first -3 and count 10 in [0, 100) leave first 0 and count 7. The outputs
  // stay untouched when nothing is left.
  const long a = std::max(first, lo);
  const long b = std::min(first + count, hi);
  if (b <= a) return false;
  outFirst = static_cast<int>(a);
  outCount = static_cast<int>(b - a);
  return true;
}

void AddRun(Window& w, int first, int count) {
  // Rows that adjoin the last run extend it: whole bands of 256 rows give (0, 256), then (0, 512),
  // not two runs.
  if (!w.runs.empty() && w.runs.back().first + w.runs.back().second == first) {
    w.runs.back().second += count;
  } else {
    w.runs.emplace_back(first, count);
  }
  w.rows += count;
}

}  // namespace

Window FrameWindow(const zynpp_header_t& frame, int bandRows, int x, int y, int nx, int ny, int band,
                   int clientBands) {
  Window w;
  const int width = frame.nx;
  const int height = frame.ny;
  if (nx <= 0) {
    w.col0 = 0;
    w.cols = width;
  } else if (!Clip(static_cast<long>(x) - frame.startX, nx, 0, width, w.col0, w.cols)) {
    return w;
  }
  int first = 0;
  int count = 0;
  // A band number outside 1 to clientBands is ignored, and ny alone then decides the rows.
  if (band > 0 && clientBands > 0 && band <= clientBands) {
    const int rowsPerBand = height / clientBands;
    const int base = (band - 1) * rowsPerBand;
    const long relative = ny == 0 ? 0 : static_cast<long>(y) - frame.startY;
    const long wanted = ny == 0 ? rowsPerBand : std::abs(static_cast<long>(ny));
    // With 1024 rows in 4 bands, band 2 starts at row 256; y 11 on a frame starting at 1 with ny
    // 20 gives rows 266 to 285. Clipping to the band keeps its neighbours' rows out.
    if (!Clip(base + relative, wanted, base, base + rowsPerBand, first, count)) return w;
    AddRun(w, first, count);
  } else if (ny < 0 && bandRows > 0) {
    const int bands = std::max(height / bandRows, 1);
    const long relative = static_cast<long>(y) - frame.startY;
    for (int b = 0; b < bands; ++b) {
      const int base = b * bandRows;
      // Clipped per band, so that a window too tall for one band does not run on into the next.
      if (!Clip(base + relative, -static_cast<long>(ny), base, base + bandRows, first, count)) return Window{};
      AddRun(w, first, count);
    }
    w.bands = bands;
  } else if (ny > 0) {
    if (!Clip(static_cast<long>(y) - frame.startY, ny, 0, height, first, count)) return w;
    AddRun(w, first, count);
  } else {
    // Takes the full height, also for a negative ny when bandRows is not positive.
    AddRun(w, 0, height);
    w.bands = std::max(frame.nDet, 1);
  }
  if (w.runs.empty()) return Window{};
  w.startX = frame.startX + w.col0;
  w.startY = frame.startY + w.runs.front().first;
  w.ok = true;
  return w;
}

}  // namespace zynppsim

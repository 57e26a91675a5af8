// The pixels of a frame window as pieces for one gathered write: slices of
// the frame's pattern table (whole rows in one piece per run, else one
// piece per row), or, for a queue dump, the dump's block on every row.
// Nothing is copied; the pieces point into the table or the dump, which
// the frame keeps alive.
#pragma once

#include <sys/uio.h>

#include <vector>

#include "SimFrames.h"
#include "zynpp/zynppWindow.h"

namespace zynppsim {

// Appends the pixels of window `w` of frame `f` to `iov`.
void AppendPixels(const Frame& f, const zynpp::Window& w, std::vector<iovec>& iov);

}  // namespace zynppsim

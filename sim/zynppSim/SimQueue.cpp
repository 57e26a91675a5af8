// The frame queue: frames of the queued type cut to the queue window, the
// queue of the frames a process dumps at an exposure's end, and the frame
// that hands them over.
#include "SimQueue.h"

#include <bit>
#include <cstring>
#include <utility>

#include "SimFrameTypes.h"
#include "SimFrames.h"

namespace zynppsim {

void DumpQueue::Add(const zynpp_header_t& h, const PatternPtr& pattern, const CalibPtr& calib,
                    const PatternWindow& source) {
  if (counters_.empty() || h.frameType != type_ || pattern != pattern_ || calib != calib_) {
    Clear();
    type_ = h.frameType;
    first_ = h;
    pattern_ = pattern;
    calib_ = calib;
    source_ = source;
  }
  counters_.push_back(static_cast<std::uint32_t>(h.counter));
}

std::shared_ptr<const QueueDump> DumpQueue::Take() {
  if (counters_.empty()) return nullptr;
  auto dump = std::make_shared<QueueDump>();
  dump->first = first_;
  dump->pattern = std::move(pattern_);
  dump->calib = std::move(calib_);
  dump->source = source_;
  dump->counters = std::move(counters_);
  dump->block = DumpBlock(first_);
  Clear();
  return dump;
}

void DumpQueue::Clear() {
  type_ = 0;
  first_ = zynpp_header_t{};
  pattern_.reset();
  calib_.reset();
  source_ = PatternWindow{};
  counters_.clear();
}

std::array<std::uint8_t, kZynppHeaderSize> DumpBlock(const zynpp_header_t& h) {
  zynpp_header_t own = h;
  own.startX -= 1;
  own.startY -= 1;
  std::array<std::uint8_t, kZynppHeaderSize> block{};
  std::memcpy(block.data(), &own, sizeof own);
  return block;
}

void FrameSource::CutToQueueWindow(Frame& f) const {
  int col0 = 0;
  int row0 = 0;
  int cols = 0;
  int rows = 0;
  if (!options_.QueueCut(col0, row0, cols, rows)) return;
  zynpp_header_t& h = f.header;
  f.source = PatternWindow{h.nx, col0, row0};
  h.startX += col0;
  h.startY += row0;
  // Rows of a window count over the stacked bands: all of them keep the
  // bands, a part of them is one image.
  if (rows != h.ny) h.nDet = 1;
  h.nx = cols;
  h.ny = rows;
}

Frame FrameSource::DumpFrame(std::shared_ptr<const QueueDump> dump, std::uint32_t flags) {
  const auto k = static_cast<std::size_t>(std::countr_zero(kTypeDump));
  Frame f;
  f.seq = ++seq_;
  f.ordinal = ++ordinals_[k];
  f.acqStart = acqStart_[k];
  f.cycle = cycles_;
  f.bandRows = 1;
  zynpp_header_t& h = f.header;
  h.dataType = ZYNPP_TYPE_INT8;
  h.frameType = kTypeDump;
  h.startX = originX_;
  h.startY = originY_;
  h.nx = static_cast<std::int32_t>(dump->block.size());
  h.ny = options_.nDet;  // the block once per chip band
  h.nDet = options_.nDet;
  h.divisor = 1;
  // The number of frames dumped: the receiver takes it as the planes.
  h.counter = static_cast<std::int32_t>(dump->counters.size());
  h.counter0 = dump->first.counter0;
  h.setupId = dump->first.setupId;
  h.availTypes = dump->first.availTypes;
  h.timeStamp = dump->first.timeStamp;
  h.expFactor = dump->first.expFactor;
  h.flags = flags;
  f.dump = std::move(dump);
  return f;
}

}  // namespace zynppsim

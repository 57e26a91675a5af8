// The frame queue of a process started with -q n -dump: the frames of the
// queued type (QueuedType, SimFrameTypes.h) of one acquisition, held until
// the exposure's end hands them over as one dump. A frame of the pattern is
// its counter, so the queue holds the first frame's header and the
// counters of all of them: a queue of a million frames costs 4 MB, not the
// frames' pixels.
//
// The dump is a frame of type 0x400 whose pixels are the first queued
// frame's own header (208 bytes, host byte order, x and y from 0, one copy
// per chip band); the queued frames themselves go into the local data path
// as "<pid>_<setup id>_<type>_<counter>_<n>.frm", n the number of frames
// dumped (SimKeep.h), where the merger finds them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "SimCalib.h"
#include "SimPattern.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

// Where a frame's pixels lie in the pattern frame they are a slice of: a
// frame of the queued type is cut to the queue window. A width of 0: the
// frame is the whole pattern frame.
struct PatternWindow {
  int width = 0;  // pixels per row of the pattern frame
  int col = 0;    // first column and row of the frame in it, from 0
  int row = 0;
};

struct QueueDump {
  zynpp_header_t first;                       // the first queued frame, as offered
  PatternPtr pattern;                         // the table the frames are slices of
  CalibPtr calib;                             // applied to each of them (null: none)
  PatternWindow source;
  std::vector<std::uint32_t> counters;        // every queued frame's counter, in order
  std::array<std::uint8_t, kZynppHeaderSize> block{};  // what the dump frame carries per band
  // The frames go to the local data path once, whichever data client gets
  // the dump first; the others wait until they are there.
  mutable std::once_flag kept;
  // Set once its frames were kept (or their failure reported): the dump
  // then goes out, also after a new acquisition began - a dump withdrawn
  // by a client's cancel is offered again, never left kept and unsent.
  mutable std::atomic<bool> gone{false};
  // Set inside `kept` when they could not be kept: the error-stack record
  // that reports it (0: none) and when it was posted (SimKeeper.h).
  mutable std::uint64_t report = 0;
  mutable std::chrono::steady_clock::time_point reportedAt{};
};

class DumpQueue {
 public:
  // Frames of `type` from table `pattern` with calibration `calib` held (0
  // when the queue holds others: the next Add begins it anew).
  std::size_t Held(std::uint32_t type, const PatternPtr& pattern, const CalibPtr& calib) const {
    return type_ == type && pattern_ == pattern && calib_ == calib ? counters_.size() : 0;
  }
  // Adds a frame of the queued type; a frame of another type, pattern
  // table or calibration than the frames held begins the queue anew.
  void Add(const zynpp_header_t& h, const PatternPtr& pattern, const CalibPtr& calib, const PatternWindow& source);
  // The frames held as one dump (null when there are none); the queue is
  // empty afterwards.
  std::shared_ptr<const QueueDump> Take();
  void Clear();

 private:
  std::uint32_t type_ = 0;
  zynpp_header_t first_;
  PatternPtr pattern_;
  CalibPtr calib_;
  PatternWindow source_;
  std::vector<std::uint32_t> counters_;
};

// The bytes the dump frame carries for each chip band: the header `h` of
// the first queued frame in host byte order, its start from 0.
std::array<std::uint8_t, kZynppHeaderSize> DumpBlock(const zynpp_header_t& h);

}  // namespace zynppsim

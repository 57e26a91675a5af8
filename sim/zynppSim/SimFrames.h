// The frame source of the simulated process: while acquisition runs it
// produces, per cycle, one frame of every generated type, at the simulated
// interval or, with an interval of 0, one cycle whenever a waiting data
// client needs a frame. A frame is only its header and a reference to the
// pattern table its pixels are sent from, so producing one costs nothing
// that grows with the frame size.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "SimCalib.h"
#include "SimFaults.h"
#include "SimOptions.h"
#include "SimParams.h"
#include "SimPattern.h"
#include "SimQueue.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

struct Frame {
  std::uint64_t seq = 0;       // production order over all types, from 1
  std::uint64_t ordinal = 0;   // frames of this type produced so far, this one included
  std::uint64_t acqStart = 0;  // ordinal of the last frame of this type before its acquisition
  std::uint64_t cycle = 0;
  zynpp_header_t header;       // the whole frame, as offered
  int bandRows = 0;            // rows of one chip band
  PatternPtr pattern;          // the table the pixels are sent from (calibrated: the frame's own)
  PatternWindow source;        // a frame of the queued type: its queue window in the pattern frame
  std::shared_ptr<const QueueDump> dump;  // a queue dump: its block and the frames dumped
};

struct SourceStats {
  double period = 0;        // seconds between cycles
  double procTime = 0;      // seconds to produce a cycle
  double lastStamp = 0;     // time stamp of the last frame
  std::array<std::int32_t, 12> recvFrames{};
  int receivers = 1;
  int channelMask = -1;
  bool running = false;
};

class FrameSource {
 public:
  FrameSource(const Options& options, const GenSettings& settings);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Run control.
  void Start();
  void Stop();
  void End();
  void Pause(bool on);
  void ResetCounters();
  void SetInterval(int ms);
  void SetStartDelay(int ms);
  void SetChipOffset(int x, int y);
  bool SetChannels(int mask);
  // Stops or resumes production whatever the run state (fault injection).
  void Produce(bool on);
  // Drops the frames held for clients.
  void Release();
  // Drops cycles of the next acquisition (fault injection, DropPlan).
  void Drop(std::uint64_t first, std::uint64_t count);
  // New parameters in force (builds a pattern table when the data type changes).
  void Apply(const GenSettings& settings);
  // The calibration frames in use from the next cycle on (null: none).
  void SetCalibration(CalibPtr calib);

  std::uint32_t AvailableTypes() const;
  SourceStats Stats() const;

  // For the data clients: they are woken through `eventFd` (an eventfd)
  // whenever frames were produced.
  void Subscribe(int eventFd);
  void Unsubscribe(int eventFd);
  std::uint64_t LastSeq() const;
  // Per type bit: the frames produced so far (a new client misses none of them).
  std::array<std::uint64_t, 32> Ordinals() const;
  // The first frame after `seq` whose type is in `mask`; false when none.
  bool Next(std::uint64_t seq, std::uint32_t mask, Frame& out) const;
  // A client waits for a frame of `mask`. Free-running, the cycle is
  // produced at once on the caller's thread when production may go on
  // (true: look again), else as soon as it may (false). The caller's own
  // wake-up `callerFd` is not written for the cycle it produced itself.
  bool Demand(std::uint32_t mask, int callerFd = -1);

 private:
  void Run();
  bool CanProduce() const;
  // Produces one cycle and wakes every client but `quietFd`.
  void ProduceCycle(int quietFd = -1);
  // A frame of the queued type: cut to the queue window (-qwin).
  void CutToQueueWindow(Frame& f) const;
  // The frame that hands the queued frames over (type 0x400).
  Frame DumpFrame(std::shared_ptr<const QueueDump> dump, std::uint32_t flags);
  void Notify(int quietFd);
  // An acquisition begins (start, counter reset, new setup in force): the
  // frames a client missed before it are no loss of it, a burst begins
  // again, and a dump of an earlier acquisition still held for clients is
  // dropped: it ends no later exposure, and when no client took it (its
  // exposure was aborted) its frames are never kept.
  void NewAcquisition();
  std::uint32_t GeneratedTypes() const;
  // The time between paced cycles: the millisecond interval, or the fine
  // interval of the options in its place; 0 when free-running.
  std::chrono::microseconds Interval() const;
  // AO camera model: asks the server for the state of the exposure that
  // starts and builds its image; called on the production thread without
  // the lock (the server may be busy with this process meanwhile).
  PatternPtr AoFrame(std::int32_t dataType) const;

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  GenSettings settings_;
  PatternPtr image_;
  PatternPtr offsets_;
  CalibPtr calib_;             // applied to the integration result while set
  // AO camera model: the image of the running exposure (null: none yet, or
  // the server could not be asked), renewed at every exposure start.
  PatternPtr aoImage_;
  bool aoStale_ = false;
  bool aoBusy_ = false;
  std::deque<Frame> ring_;
  DumpQueue dumpQueue_;        // -dump: the queued frames of the acquisition
  std::set<int> subscribers_;
  std::array<std::uint64_t, 32> ordinals_{};
  std::array<std::uint64_t, 32> acqStart_{};  // ordinals_ when the acquisition began
  std::uint64_t acqCycles_ = 0;               // cycles of the acquisition so far
  DropPlan drops_;
  std::uint64_t seq_ = 0;
  std::uint64_t cycles_ = 0;
  std::int32_t counter_ = 0;
  std::int32_t counter0_ = 0;
  std::int64_t runFrames_ = 0;
  bool running_ = false;
  bool paused_ = false;
  bool producing_ = true;
  bool exposureActive_ = false;
  bool endPending_ = false;
  bool runDone_ = false;
  bool demand_ = false;
  bool stop_ = false;
  int intervalMs_;
  int startDelayMs_ = 0;
  int originX_ = 1;
  int originY_ = 1;
  int channelMask_;
  std::chrono::steady_clock::time_point startAt_{};
  std::chrono::steady_clock::time_point nextDue_{};
  std::chrono::steady_clock::time_point lastCycle_{};
  double period_ = 0;
  double procTime_ = 0;
  double lastStamp_ = 0;
  std::array<std::int32_t, 12> recvFrames_{};
  std::thread thread_;
};

}  // namespace zynppsim

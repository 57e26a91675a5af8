// Frame production of the simulated process.
#include "SimFrames.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <string>

#include "SimFrameTypes.h"

namespace zynppsim {

namespace {

using Clock = std::chrono::steady_clock;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Exponentially weighted mean: quick to follow, steady enough to report.
double Mean(double mean, double sample) { return mean <= 0 ? sample : 0.8 * mean + 0.2 * sample; }

}  // namespace

FrameSource::FrameSource(const Options& options, const GenSettings& settings)
    : options_(options),
      settings_(settings),
      intervalMs_(options.simTime),
      channelMask_(options.chanSelect) {
  const std::size_t pixels = static_cast<std::size_t>(options.nx) * static_cast<std::size_t>(options.ny) *
                             static_cast<std::size_t>(options.nDet);
  image_ = std::make_shared<const PatternTable>(settings.dataType, pixels);
  offsets_ = std::make_shared<const PatternTable>(ZYNPP_TYPE_FLOAT, 3);
  thread_ = std::thread([this] { Run(); });
}

FrameSource::~FrameSource() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FrameSource::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    running_ = true;
    paused_ = false;
    counter0_ = counter_;
    startAt_ = Clock::now() + std::chrono::milliseconds(startDelayMs_);
    nextDue_ = startAt_ + Interval();
    startDelayMs_ = 0;
  }
  exposureActive_ = true;
  endPending_ = false;
  NewAcquisition();
  // The exposure's frames show the head as it is now: a new setup or new
  // high voltages apply from this start on.
  aoStale_ = AoMode();
  wake_.notify_all();
}

void FrameSource::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  paused_ = false;
  exposureActive_ = false;
  endPending_ = false;
}

void FrameSource::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ && exposureActive_) endPending_ = true;
}

void FrameSource::Pause(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = on;
  if (!on) nextDue_ = Clock::now() + Interval();
  wake_.notify_all();
}

void FrameSource::ResetCounters() {
  std::lock_guard<std::mutex> lock(mutex_);
  counter_ = 0;
  counter0_ = 0;
  endPending_ = false;
  exposureActive_ = running_;
  NewAcquisition();
  wake_.notify_all();
}

void FrameSource::SetInterval(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  intervalMs_ = std::max(ms, 0);
  nextDue_ = Clock::now() + Interval();
  wake_.notify_all();
}

void FrameSource::SetStartDelay(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  startDelayMs_ = std::max(ms, 0);
}

void FrameSource::SetChipOffset(int x, int y) {
  std::lock_guard<std::mutex> lock(mutex_);
  originX_ = x;
  originY_ = y;
}

bool FrameSource::SetChannels(int mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int receivers = options_.Receivers();
  const unsigned all = (1u << receivers) - 1;
  if ((static_cast<unsigned>(mask) & all) == 0) return false;
  channelMask_ = mask;
  return true;
}

void FrameSource::Produce(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  producing_ = on;
  wake_.notify_all();
}

void FrameSource::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.clear();
}

void FrameSource::Drop(std::uint64_t first, std::uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  drops_.Add(first, count);
}

void FrameSource::NewAcquisition() {
  acqStart_ = ordinals_;
  dumpQueue_.Clear();
  // A dump not yet offered is the ended acquisition's alone; one whose
  // frames were kept goes out all the same.
  ring_.erase(std::remove_if(ring_.begin(), ring_.end(), [](const Frame& f) { return f.dump && !f.dump->gone; }),
              ring_.end());
  acqCycles_ = 0;
  drops_.NewAcquisition();
  // A burst is DET.BURST.NUM frames of one acquisition, so of one setup.
  runFrames_ = 0;
  runDone_ = false;
}

void FrameSource::Apply(const GenSettings& settings) {
  PatternPtr image;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (settings.dataType != image_->DataType()) image = image_;
  }
  if (image) {
    // Built outside the lock: a large table takes a while and frames go on
    // being served meanwhile.
    const std::size_t pixels = static_cast<std::size_t>(options_.nx) * static_cast<std::size_t>(options_.ny) *
                               static_cast<std::size_t>(options_.nDet);
    image = std::make_shared<const PatternTable>(settings.dataType, pixels);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (image) image_ = image;
  if (settings.setupId != settings_.setupId) NewAcquisition();
  settings_ = settings;
  wake_.notify_all();
}

void FrameSource::SetCalibration(CalibPtr calib) {
  std::lock_guard<std::mutex> lock(mutex_);
  calib_ = std::move(calib);
}

std::chrono::microseconds FrameSource::Interval() const {
  if (intervalMs_ <= 0) return std::chrono::microseconds(0);
  if (options_.fineIntervalUs > 0) return std::chrono::microseconds(options_.fineIntervalUs);
  return std::chrono::milliseconds(intervalMs_);
}

std::uint32_t FrameSource::GeneratedTypes() const { return FixedTypes() | settings_.paramTypes; }

std::uint32_t FrameSource::AvailableTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return GeneratedTypes();
}

SourceStats FrameSource::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  SourceStats s;
  s.period = intervalMs_ > 0 ? std::chrono::duration<double>(Interval()).count() : period_;
  s.procTime = procTime_;
  s.lastStamp = lastStamp_;
  s.recvFrames = recvFrames_;
  s.receivers = options_.Receivers();
  s.channelMask = channelMask_;
  s.running = running_;
  return s;
}

void FrameSource::Subscribe(int eventFd) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.insert(eventFd);
}

void FrameSource::Unsubscribe(int eventFd) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(eventFd);
}

std::uint64_t FrameSource::LastSeq() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seq_;
}

std::array<std::uint64_t, 32> FrameSource::Ordinals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ordinals_;
}

bool FrameSource::Next(std::uint64_t seq, std::uint32_t mask, Frame& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The ring is in production order: a deep ring (-q) is searched, not
  // walked from its oldest frame at every request.
  auto it = std::upper_bound(ring_.begin(), ring_.end(), seq,
                             [](std::uint64_t after, const Frame& f) { return after < f.seq; });
  for (; it != ring_.end(); ++it) {
    if ((it->header.frameType & mask) != 0) {
      out = *it;
      return true;
    }
  }
  return false;
}

bool FrameSource::Demand(std::uint32_t mask, int callerFd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if ((mask & GeneratedTypes()) == 0) return false;
  // Producing here spares the client two thread hand-overs per frame.
  if (intervalMs_ == 0 && CanProduce() && !aoStale_ && !aoBusy_ && Clock::now() >= startAt_) {
    ProduceCycle(callerFd);
    return true;
  }
  // Remembered also with an interval: it counts once the interval becomes 0.
  demand_ = true;
  wake_.notify_all();
  return false;
}

bool FrameSource::CanProduce() const { return running_ && !paused_ && producing_ && !runDone_; }

void FrameSource::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!CanProduce()) {
      wake_.wait(lock);
      continue;
    }
    if (aoStale_) {
      aoStale_ = false;
      aoBusy_ = true;
      const std::int32_t dataType = settings_.dataType;
      lock.unlock();
      PatternPtr image = AoFrame(dataType);
      lock.lock();
      aoImage_ = std::move(image);
      aoBusy_ = false;
      continue;
    }
    const auto now = Clock::now();
    if (now < startAt_) {
      wake_.wait_until(lock, startAt_);
      continue;
    }
    if (intervalMs_ > 0) {
      if (now < nextDue_) {
        wake_.wait_until(lock, nextDue_);
        continue;
      }
      // A late cycle does not make the following ones come faster.
      nextDue_ = std::max(nextDue_ + Interval(), now);
    } else {
      if (!demand_) {
        wake_.wait(lock);
        continue;
      }
      demand_ = false;
    }
    ProduceCycle();
  }
}

void FrameSource::ProduceCycle(int quietFd) {
  const auto began = Clock::now();
  const std::uint32_t generated = GeneratedTypes();
  auto patternOf = [&](std::uint32_t type) {
    return type == kTypeOffset ? offsets_ : (type == kTypeAo && aoImage_ ? aoImage_ : image_);
  };
  // Calibration frames apply to the integration result only.
  auto calibOf = [&](std::uint32_t type) { return (type & FixedTypes()) != 0 ? calib_ : CalibPtr(); };
  // The frame queue holds one type, cut to the queue window; with -dump it
  // keeps them, and the frame that fills it ends the exposure.
  const std::uint32_t queued = options_.queue > 0 ? QueuedType(generated) : 0;
  const bool dumping = options_.dump && queued != 0;
  const bool queueFull = dumping && dumpQueue_.Held(queued, patternOf(queued), calibOf(queued)) + 1 >=
                                        static_cast<std::size_t>(options_.queue);
  const bool lastOfRun = settings_.burst > 0 && runFrames_ + 1 >= settings_.burst;
  const bool last = endPending_ || lastOfRun || queueFull;
  const double stamp = WallSeconds();
  const std::uint32_t flags = (exposureActive_ ? ZYNPP_FLAG_TRANSFERRING : 0u) | (last ? ZYNPP_FLAG_LAST : 0u);
  // A dropped cycle is counted like any other, but no client gets it.
  const bool dropped = drops_.Take(acqCycles_++) && !last;
  ++cycles_;
  for (const auto& declared : DeclaredTypes()) {
    if ((generated & declared.type) == 0) continue;
    const bool offsets = declared.type == kTypeOffset;
    const auto k = static_cast<std::size_t>(std::countr_zero(declared.type));
    Frame f;
    f.seq = ++seq_;
    f.ordinal = ++ordinals_[k];
    f.acqStart = acqStart_[k];
    f.cycle = cycles_;
    f.bandRows = offsets ? 1 : options_.ny;
    const CalibPtr calib = calibOf(declared.type);
    f.pattern = calib ? calib->Frame(patternOf(declared.type), static_cast<std::uint32_t>(counter_))
                      : patternOf(declared.type);
    zynpp_header_t& h = f.header;
    h.dataType = f.pattern->DataType();
    h.frameType = declared.type;
    h.startX = originX_;
    h.startY = originY_;
    h.nx = offsets ? 3 : options_.nx;
    h.ny = offsets ? 1 : options_.ny * options_.nDet;
    h.nDet = offsets ? 1 : options_.nDet;
    h.divisor = settings_.divisor;
    h.counter = counter_;
    h.counter0 = counter0_;
    h.setupId = settings_.setupId;
    h.availTypes = generated;
    h.timeStamp = stamp;
    h.expFactor = settings_.expFactor;
    h.flags = flags;
    h.appSize = settings_.appSize;
    for (int i = 0; i < settings_.appSize; ++i) {
      h.appData[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(counter_) + i);
    }
    if (declared.type == queued) {
      CutToQueueWindow(f);
      // The queue keeps counters: a frame is made again from its table. A
      // dropped cycle is no client's, but the dump's all the same: its
      // frames are consecutive counters, as the server names them.
      if (dumping) dumpQueue_.Add(f.header, patternOf(declared.type), calib, f.source);
    }
    if (!dropped) ring_.push_back(std::move(f));
  }
  if (last && dumping) {
    if (std::shared_ptr<const QueueDump> dump = dumpQueue_.Take()) ring_.push_back(DumpFrame(std::move(dump), flags));
  }
  // A 32-bit counter that wraps, as the protocol's counter does.
  counter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter_) + 1U);
  ++runFrames_;
  const int receivers = options_.Receivers();
  for (int i = 0; i < receivers; ++i) {
    if ((static_cast<unsigned>(channelMask_) >> i) & 1u) ++recvFrames_[static_cast<std::size_t>(i)];
  }
  if (last) {
    endPending_ = false;
    exposureActive_ = false;
    // A burst, or a dump of a full queue, is the whole acquisition.
    runDone_ = lastOfRun || queueFull;
  }
  // Frames of the last cycles stay available to slow clients.
  const std::uint64_t depth = static_cast<std::uint64_t>(options_.RingCycles());
  while (!ring_.empty() && ring_.front().cycle + depth <= cycles_) ring_.pop_front();

  const auto ended = Clock::now();
  if (lastCycle_.time_since_epoch().count() != 0) {
    period_ = Mean(period_, std::chrono::duration<double>(began - lastCycle_).count());
  }
  lastCycle_ = began;
  procTime_ = Mean(procTime_, std::chrono::duration<double>(ended - began).count());
  lastStamp_ = stamp;
  // After a dropped cycle the client that asked for it looks again too.
  Notify(dropped ? -1 : quietFd);
}

PatternPtr FrameSource::AoFrame(std::int32_t dataType) const {
  AoState state;
  std::string err;
  if (!AoQuery(state, err)) {
    std::fprintf(stderr, "zynppSim: AO camera model: %s\n", err.c_str());
    return nullptr;
  }
  const int ny = options_.ny * options_.nDet;
  return std::make_shared<const PatternTable>(dataType, AoImage(state, dataType, options_.nx, ny));
}

void FrameSource::Notify(int quietFd) {
  for (const int fd : subscribers_) {
    if (fd == quietFd) continue;
    const std::uint64_t one = 1;
    // An eventfd only refuses when its counter is full: the client is awake anyway.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
}

}  // namespace zynppsim

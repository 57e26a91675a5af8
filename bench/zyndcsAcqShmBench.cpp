// The cost of exporting one frame to shared memory for displays, beyond
// copying its pixels into the buffer segment: the header, the release of the
// buffer's write lock, the lock of the next buffer and the announcement in
// the registry, with 0, 1 and 8 subscribers waiting.
//
//   <build>/bin/zyndcsAcqShm_bench
//
// One iteration is one 240 x 240 16-bit frame through a three-buffer IPC
// export in wait mode, as the receiver thread exports it (Unlock, Buffer,
// pixels copied in, LockNext, Export). The reported time (manual time) is the
// export alone; "copy_us" is the time of the pixel copy into the segment in
// the same iterations, "export_per_copy" their ratio (printed again at the
// end, next to the export without subscribers and the goal). The export
// raises the subscribers through its background raiser, as the server's
// does. Subscribers are display-like readers (Subscribe, Take, Release) in
// processes of their own. Before each frame the benchmark waits, untimed,
// until every subscriber has taken the frame before, waits on its slot
// again, and no buffer is read, so that each announcement finds them all
// waiting. (The slots alone look waiting before the raiser has raised them
// for the frame before; the next export would then meet that frame's
// readers.) "locked" counts frames whose export was locked (it should stay
// 0).
//
// Two rates: BM_ExportFrame sends each frame as soon as the subscribers
// wait again (a stream: the raiser is still watching for requests), and
// BM_ExportFrameAfterPause waits 5 ms more before each frame, so that every
// announcement has to wake the sleeping raiser.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "zyndcsRatioReporter.h"
#include "zyn/core/zyndcsSHM_IPC.h"
#include "zyn/core/zyndcs_finfo_t.h"
#include "zynb/zynbSHM.h"

namespace {

constexpr int kSide = 240;
constexpr unsigned long kBytes = kSide * kSide * 2;
constexpr int kBuffers = 3;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Subscriber processes: each takes a slot and takes every frame, as a
// display does, and notes the publication counter of the frame it took in
// a page shared with the benchmark. (Processes, as displays are: a reader
// thread in the exporter's own process would make its every unmapping of a
// buffer interrupt the exporter.)
class Subscribers {
 public:
  Subscribers(const std::string& name, int count) {
    void* page = mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    seen_ = new (page) Seen{};
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        zynbSHM reader(name.c_str());
        if (!reader.Ok() || reader.Subscribe() != 0) _exit(1);
        while (reader.Take(-1) == 1) {
          seen_->publication[i].store(reader.Frame().publication);
          reader.Release();
        }
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  // Killed: their undo gives back slot and attach count.
  ~Subscribers() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    if (seen_ != nullptr) munmap(seen_, sizeof(Seen));
  }
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;

  // Spins until every subscriber has taken publication `published` (0:
  // none yet), waits on its slot again, and nobody reads a buffer; false
  // when that does not happen within ten seconds.
  bool AllWaiting(zyndcsSHM_IPC& shm, uint32_t published) const {
    if (seen_ == nullptr) return false;
    const int semId = shm.Registry()->SemId();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      bool ready = true;
      for (size_t i = 0; i < pids_.size(); ++i)
        ready = ready && static_cast<uint32_t>(seen_->publication[i].load()) == published;
      size_t waiting = 0;
      for (int slot = 0; ready && slot < zynbSHM::kSlots; ++slot)
        if (semctl(semId, 2 + slot, GETVAL) == 0 && semctl(semId, 2 + slot, GETNCNT) == 1) ++waiting;
      for (int i = 0; ready && i < kBuffers; ++i) ready = shm.BufferLocked(i) == 0;
      if (ready && waiting == pids_.size()) return true;
      std::this_thread::yield();
    }
    return false;
  }

 private:
  struct Seen {
    std::atomic<int32_t> publication[zynbSHM::kSlots];
  };
  std::vector<pid_t> pids_;
  Seen* seen_ = nullptr;
};

// Exports frames to `count` subscribers, waiting `pause` (untimed) before
// each.
void ExportFrames(benchmark::State& state, std::chrono::microseconds pause) {
  const int count = static_cast<int>(state.range(0));
  const std::string name = "bench" + std::to_string(getpid()) + "s" + std::to_string(count) + "p" +
                           std::to_string(pause.count());
  zyndcsSHM_IPC shm(nullptr, name.c_str(), kBuffers);
  if (shm.Alloc(kBytes) == nullptr) {
    state.SkipWithError(shm.ErrText().c_str());
    return;
  }
  std::vector<uint16_t> pixels(kSide * kSide);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
  zyndcs_finfo_t info;
  info.type = 4;
  info.bitpix = 16;
  info.nx = kSide;
  info.ny = kSide;
  Subscribers subscribers(name, count);

  double copySeconds = 0.0;
  double exportSeconds = 0.0;
  long locked = 0;
  for (auto _ : state) {
    if (!subscribers.AllWaiting(shm, shm.Registry()->Counter())) {
      state.SkipWithError("subscribers do not wait");
      break;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    shm.Unlock(0);
    uint8_t* buffer = shm.Buffer(0);
    const Clock::time_point start = Clock::now();
    std::memcpy(buffer, pixels.data(), kBytes);
    const Clock::time_point copied = Clock::now();
    if (shm.LockNext(0) == 0) {
      if (shm.Export(info, 1) != 0) {
        state.SkipWithError(shm.ErrText().c_str());
        break;
      }
    } else {
      ++locked;
    }
    const Clock::time_point exported = Clock::now();
    info.counter++;
    state.SetIterationTime(Seconds(exported - copied));
    copySeconds += Seconds(copied - start);
    exportSeconds += Seconds(exported - copied);
  }
  const double frames = static_cast<double>(state.iterations());
  if (frames > 0) {
    state.counters["copy_us"] = copySeconds / frames * 1e6;
    state.counters["export_per_copy"] = copySeconds > 0 ? exportSeconds / copySeconds : 0.0;
  }
  state.counters["locked"] = static_cast<double>(locked);
  state.counters["subscribers"] = count;
}
void BM_ExportFrame(benchmark::State& state) { ExportFrames(state, std::chrono::microseconds(0)); }
// Fixed counts: a frame's round trip (announcement, subscribers back to
// waiting) is far longer than the export measured.
BENCHMARK(BM_ExportFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ExportFrameAfterPause(benchmark::State& state) { ExportFrames(state, std::chrono::milliseconds(5)); }
BENCHMARK(BM_ExportFrameAfterPause)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(400)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Waking the subscribers is meant to cost no more than the rest of the
// export: the export with subscribers at most twice the export without.
constexpr double kGoalWithSubscribers = 2.0;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zyndcs_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string family : {"BM_ExportFrame", "BM_ExportFrameAfterPause"}) {
    std::printf("\nExport of a 240 x 240 frame against the copy of its pixels in this run, %s:\n",
                family == "BM_ExportFrame" ? "frames in a stream" : "each frame after 5 ms");
    auto ratioOf = [&](int count) {
      const std::string iterations = family == "BM_ExportFrame" ? "20000" : "400";
      return reporter.Counter(family + "/" + std::to_string(count) + "/iterations:" + iterations + "/manual_time",
                              "export_per_copy");
    };
    const double none = ratioOf(0);
    for (const int count : {0, 1, 8}) {
      const double ratio = ratioOf(count);
      const std::string what = "export / copy, " + std::to_string(count) + " subscriber" + (count == 1 ? "" : "s");
      if (ratio < 0.0) {
        std::printf("%-34s (not measured)\n", what.c_str());
      } else if (count == 0 || none <= 0.0) {
        std::printf("%-34s %6.2f\n", what.c_str(), ratio);
      } else {
        std::printf("%-34s %6.2f  (%.2f of the export without)  goal: at most %.1f of it\n", what.c_str(), ratio,
                    ratio / none, kGoalWithSubscribers);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}

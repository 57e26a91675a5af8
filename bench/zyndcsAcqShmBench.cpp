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
// does. Subscribers are reader
// loops (zynbSHM::Thread) in processes of their own, each woken by every
// announcement; before each frame the benchmark waits, untimed, until every
// subscriber waits on its slot again and no buffer is read, so that each
// announcement finds them all waiting. "locked" counts frames whose export
// was locked (it should stay 0).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Subscriber processes: each takes a slot and runs the reader loop, woken by
// every announcement. (Processes, as displays are: a reader thread in the
// exporter's own process would make its every unmapping of a buffer
// interrupt the exporter.)
class Subscribers {
 public:
  Subscribers(const std::string& name, int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        zynbSHM reader(name.c_str());
        if (reader.Ok() && reader.TakeSlot() == 0) reader.Thread();
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  // Killed: their undo gives back slot and attach count.
  ~Subscribers() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;

  // Spins until every subscriber waits on its slot and nobody reads a
  // buffer; false when that does not happen within ten seconds.
  bool AllWaiting(zyndcsSHM_IPC& shm) const {
    const int semId = shm.Registry()->SemId();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      size_t waiting = 0;
      for (int slot = 0; slot < zynbSHM::kSlots; ++slot)
        if (semctl(semId, 2 + slot, GETVAL) == 0 && semctl(semId, 2 + slot, GETNCNT) == 1) ++waiting;
      bool read = false;
      for (int i = 0; i < kBuffers; ++i) read = read || shm.BufferLocked(i) != 0;
      if (waiting == pids_.size() && !read) return true;
      std::this_thread::yield();
    }
    return false;
  }

 private:
  std::vector<pid_t> pids_;
};

void BM_ExportFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string name = "bench" + std::to_string(getpid()) + "s" + std::to_string(count);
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
    if (!subscribers.AllWaiting(shm)) {
      state.SkipWithError("subscribers do not wait");
      break;
    }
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
BENCHMARK(BM_ExportFrame)->Arg(0)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Waking the subscribers is meant to cost no more than the rest of the
// export: the export with subscribers at most twice the export without.
constexpr double kGoalWithSubscribers = 2.0;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zyndcs_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nExport of a 240 x 240 frame against the copy of its pixels in this run:\n");
  const double none = reporter.Counter("BM_ExportFrame/0/manual_time", "export_per_copy");
  for (const int count : {0, 1, 8}) {
    const double ratio = reporter.Counter("BM_ExportFrame/" + std::to_string(count) + "/manual_time", "export_per_copy");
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
  benchmark::Shutdown();
  return 0;
}

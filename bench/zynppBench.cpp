// Frame throughput from the simulated acquisition process through the
// interface's data calls, next to a plain loopback TCP copy of the same
// bytes, for 16-bit frames of 240 x 240 and 4096 x 4096 pixels.
//
//   <build>/bin/zynpp_bench
//
// Frames/s is "items_per_second", bytes/s "bytes_per_second".
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"

namespace {

// A zynppSim producing a frame per request, with one data client connected.
class Simulator {
 public:
  // Set-up stops at the first step that fails and leaves ok_ false, so callers must check Ok()
  // before Frame(); whatever handles were obtained by then are left to the destructor.
  Simulator(int nx, int ny) {
    zynppDataInit();
    const std::string cmd = std::string(ZYN_BIN_DIR) + "/zynppSim -nclient 1 -cmdport 0 -dataport 0 -errport 0" +
                            " -nx " + std::to_string(nx) + " -ny " + std::to_string(ny) + " -st 0";
    int port = 0;
    int dataPort = 0;
    // The later calls need the cmd_ that zynppComExec fills in, and || ends the chain at the first
    // failure. The data port is asked for because the command line passes 0 instead of a fixed
    // number.
    if (zynppComExec(&cmd_, "localhost,0", cmd.c_str(), 0, 0, &pid_, &port, text_) != 0 ||
        zynppGetDataPort(cmd_, &dataPort, text_) != 0 || zynppStart(cmd_, text_) != 0) {
      return;
    }
    const std::string address = "localhost," + std::to_string(dataPort);
    if (zynppDataConnect(address.c_str(), &data_, 1, static_cast<int>(::getpid()), text_) != 0) return;
    ok_ = true;
  }
  // A handle still at -1 was never obtained and is skipped; the data connection goes before the
  // process behind it is aborted.
  ~Simulator() {
    if (data_ >= 0) zynppDataDisconnect(data_);
    if (cmd_ >= 0) zynppAbort(cmd_, text_);
  }
  bool Ok() const { return ok_; }
  const std::string& Text() const { return text_; }

  // One frame: request, header, acknowledgement, pixels.
  bool Frame(zynpp_frame_t& frame) {
    const zynpp_request_t request;
    zynpp_header_t header;
    // The && chain keeps the protocol order and skips the remaining steps after a failure. The
    // caller must have set frame.data and frame.size beforehand.
    return zynppSendDataRequest(data_, request, text_) == 0 && zynppWaitDataReply(data_, &header, text_) == 0 &&
           zynppAcceptFrame(data_, &frame, zynpp_request_t{0, 1, 0, 1, 1, 0, 0}, text_) == 0;
  }

 private:
  int cmd_ = -1;
  int data_ = -1;
  int pid_ = 0;
  bool ok_ = false;
  std::string text_;
};

void BM_ZynppFrames(benchmark::State& state) {
  const int nx = static_cast<int>(state.range(0));
  const int ny = static_cast<int>(state.range(1));
  Simulator sim(nx, ny);
  if (!sim.Ok()) {
    state.SkipWithError(("zynppSim not usable - " + sim.Text()).c_str());
    return;
  }
  // Two bytes per pixel: 240 x 240 gives 115,200 bytes, 4096 x 4096 gives 33,554,432.
  const std::size_t bytes = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * 2;
  std::vector<std::uint8_t> pixels(bytes);
  zynpp_frame_t frame;
  // The frame only points into pixels, which every iteration reuses, so the vector must not be
  // resized while the loop runs.
  frame.data = pixels.data();
  frame.size = pixels.size();
  for (auto _ : state) {
    if (!sim.Frame(frame)) {
      state.SkipWithError(("frame transfer failed - " + sim.Text()).c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same bytes through a loopback TCP connection: a sender thread writes
// one frame per request byte it reads, the benchmark reads the frame.
void BM_LoopbackCopy(benchmark::State& state) {
  const std::size_t bytes =
      static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1)) * 2;
  std::string err;
  int port = 0;
  const int listener = zynpp::net::ListenLocal(0, &port, err);
  // Connecting before accept on one thread does not deadlock: the kernel completes the handshake
  // from the listener's backlog.
  const int client = zynpp::net::ConnectLocal(port, err);
  const int server = listener >= 0 ? ::accept(listener, nullptr, nullptr) : -1;
  if (listener < 0 || client < 0 || server < 0) {
    state.SkipWithError(("loopback set-up failed - " + err).c_str());
    return;
  }
  // The thread has its own error string e, as err is written by the benchmark thread at the same
  // time.
  std::thread sender([server, bytes] {
    const std::vector<std::uint8_t> frame(bytes, 0x5a);
    std::string e;
    char request = 0;
    // Ends when recv no longer returns a byte, as after the shutdown below, or when a send fails.
    while (::recv(server, &request, 1, 0) == 1 && zynpp::net::SendAll(server, frame.data(), frame.size(), e)) {
    }
  });
  std::vector<std::uint8_t> pixels(bytes);
  for (auto _ : state) {
    const char request = 1;
    if (!zynpp::net::SendAll(client, &request, 1, err) ||
        zynpp::net::RecvAll(client, pixels.data(), pixels.size(), -1, err) != zynpp::net::Rx::kOk) {
      state.SkipWithError(("loopback copy failed - " + err).c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  ::shutdown(client, SHUT_RDWR);
  // The shutdown above wakes a sender blocked in recv or send, so the join returns; the
  // descriptors are closed only once the thread has stopped using them.
  sender.join();
  ::close(client);
  ::close(server);
  ::close(listener);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Wall time is needed for the rates: much of the work happens in another process or thread, which
// the benchmark thread's processor time would miss.
BENCHMARK(BM_ZynppFrames)->Args({240, 240})->Args({4096, 4096})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopbackCopy)->Args({240, 240})->Args({4096, 4096})->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

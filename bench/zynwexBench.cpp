// The display-data gateway's throughput next to raw ZeroMQ, measured in the
// same run:
//
//   <build>/bin/zynwex_bench
//
// BM_GatewayVsRawZmq/<n>: 16-bit frames of n x n pixels.
// - gateway: a thread exports frames at full speed into a shared-memory
//   registry (as the detector server does), zynwex (<build>/bin) reads them
//   and publishes them on a display-data stream, and a middleware
//   subscriber in this process counts the samples it receives;
// - raw: a ZeroMQ PUB socket sends messages of the same size at full speed
//   over TCP loopback to a SUB socket in this process, with the same queue
//   depth (10), which counts them.
// Both producers outrun their consumers (samples beyond the queues are
// dropped), so each rate is what the receiving side gets. Counters: samples
// and MB received per second on each path and "ratio" = gateway / raw
// samples per second (the gateway is meant to reach at least 0.8).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <zmq.hpp>

#include "zynbChildProcess.h"
#include "zynbShmExportKit.h"
#include "zynbShmPattern.h"
#include "zynbWexKit.h"

namespace {

constexpr int kDepth = 10;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kWindow = std::chrono::seconds(3);

using Clock = std::chrono::steady_clock;

// Samples per second counted by `received` over the window after a warm-up.
double RateOver(const std::atomic<long>& received) {
  std::this_thread::sleep_for(kWarmUp);
  const long before = received.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kWindow);
  const long counted = received.load() - before;
  return static_cast<double>(counted) / std::chrono::duration<double>(Clock::now() - start).count();
}

double RawZmqRate(std::size_t bytes) {
  // A context per side, as publisher and subscriber would be in processes
  // of their own: each side has its own network thread.
  zmq::context_t publisherContext(1);
  zmq::context_t subscriberContext(1);
  zmq::socket_t pub(publisherContext, zmq::socket_type::pub);
  pub.set(zmq::sockopt::linger, 0);
  pub.set(zmq::sockopt::sndhwm, kDepth);
  pub.bind("tcp://127.0.0.1:*");
  zmq::socket_t sub(subscriberContext, zmq::socket_type::sub);
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::rcvhwm, kDepth);
  sub.set(zmq::sockopt::subscribe, "");
  sub.set(zmq::sockopt::rcvtimeo, 100);
  sub.connect(pub.get(zmq::sockopt::last_endpoint));

  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  std::thread sender([&] {
    const std::vector<std::uint8_t> frame(bytes, 0x5a);
    while (!stop) (void)pub.send(zmq::buffer(frame), zmq::send_flags::dontwait);
  });
  std::thread receiver([&] {
    zmq::message_t message;
    while (!stop) {
      if (sub.recv(message)) received.fetch_add(1);
    }
  });
  const double rate = RateOver(received);
  stop = true;
  sender.join();
  receiver.join();
  return rate;
}

double GatewayRate(int n, benchmark::State& state) {
  const std::string name = "zynwexBench" + std::to_string(getpid()) + "_" + std::to_string(n);
  WexBrokerKit broker;
  zynb_shmhdr_t header;
  header.nx = n;
  header.ny = n;
  header.bitpix = -16;
  ShmExportKit exporter(name, header.DataBytes());
  std::atomic<long> received{0};
  auto subscriber = wex::WexDataTransferFactory::CreateSubscriber(nullptr);
  if (!broker.Ok() || !exporter.Ok() || subscriber->Register(broker.Uri(), "bench", "", kDepth) != 0) {
    state.SkipWithError("cannot set up broker, export or subscriber");
    return 0.0;
  }
  subscriber->connect([&] { received.fetch_add(1); });
  ChildProcess zynwex({std::string(ZYN_BIN_DIR) + "/zynwex", "-shm", name, "-stream", "bench", "-broker", broker.Uri(),
                       "-nx", std::to_string(n), "-ny", std::to_string(n)});
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    const auto pixels = zynbShmPattern(header, 0);
    while (!stop) exporter.Export(header, pixels.data(), pixels.size(), 100);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (received.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double rate = received.load() > 0 ? RateOver(received) : 0.0;
  if (rate <= 0.0) state.SkipWithError("no sample arrived through zynwex");
  stop = true;
  frames.join();
  subscriber->disconnect();
  zynwex.Stop(SIGTERM);
  return rate;
}

void BM_GatewayVsRawZmq(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double megabytes = static_cast<double>(n) * n * 2 / 1e6;
  double gateway = 0.0;
  double raw = 0.0;
  for (auto _ : state) {
    raw = RawZmqRate(static_cast<std::size_t>(n) * n * 2);
    gateway = GatewayRate(n, state);
  }
  state.counters["gateway_samples_per_s"] = gateway;
  state.counters["gateway_MB_per_s"] = gateway * megabytes;
  state.counters["raw_samples_per_s"] = raw;
  state.counters["raw_MB_per_s"] = raw * megabytes;
  state.counters["ratio"] = raw > 0.0 ? gateway / raw : 0.0;
}

}  // namespace

BENCHMARK(BM_GatewayVsRawZmq)->Arg(240)->Arg(2048)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();

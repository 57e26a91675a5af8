// zynShmFrames: exports test frames into a shared-memory registry, as the
// detector server does, for tests of display readers.
//
//   zynShmFrames <export name> <nx> <ny> <count> [-interval <ms>] [-bitpix <n>] [-big]
//
// Frame f holds the pattern value (31 f + i) of its pixel i, cut to the
// pixel size (16-bit unsigned by default), in big-endian order with -big.
// It prints "ready" once the registry is joined, exports `count` frames
// (0: until SIGTERM or SIGINT) every `interval` ms (default 20) and prints
// how many it exported and how many readers made it skip.
//
//   zynShmFrames -read <export name> <count> <out dir> [-hold]
//
// Reads frames as a display does: subscribes to the registry, creates
// "<out dir>/ready", and writes every frame it takes as
// "<out dir>/frame<k>.bin" (k from 1: the 384-byte header, then the
// pixels) before it releases it. It ends after `count` frames (0: at
// SIGTERM or SIGINT). With -hold it keeps the first frame's read lock and
// waits for SIGTERM or SIGINT after creating "<out dir>/holding", as a
// display that hangs would.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zynbShmExportKit.h"
#include "zynbShmPattern.h"

namespace {

std::atomic<bool> stopRequested{false};
void OnSignal(int) { stopRequested = true; }

// Writes `bytes` of `data` to `path` through a temporary name, so that a
// test never sees half a file.
bool WriteFile(const std::string& path, const void* data, size_t bytes) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    if (!out) return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

int Read(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: zynShmFrames -read <export name> <count> <out dir> [-hold]\n");
    return 1;
  }
  const long count = std::atol(argv[3]);
  const std::string dir = argv[4];
  const bool hold = argc > 5 && std::string(argv[5]) == "-hold";
  zynbSHM registry(argv[2]);
  if (!registry.Ok() || registry.Subscribe() != 0) {
    std::fprintf(stderr, "zynShmFrames: %s\n", registry.ErrText().c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (!WriteFile(dir + "/ready", "", 0)) return 1;
  long taken = 0;
  while ((count == 0 || taken < count) && !stopRequested) {
    if (registry.Take(100) != 1) continue;
    ++taken;
    std::string bytes(reinterpret_cast<const char*>(&registry.Frame()), sizeof(zynb_shmhdr_t));
    bytes.append(reinterpret_cast<const char*>(registry.FrameData()), registry.FrameBytes());
    if (!WriteFile(dir + "/frame" + std::to_string(taken) + ".bin", bytes.data(), bytes.size())) return 1;
    if (hold) {
      // The read lock stays until the end, as with a display that hangs.
      if (!WriteFile(dir + "/holding", "", 0)) return 1;
      while (!stopRequested) pause();
      break;
    }
    registry.Release();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "-read") return Read(argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: zynShmFrames <export name> <nx> <ny> <count> [-interval <ms>] [-bitpix <n>] [-big]\n");
    return 1;
  }
  zynb_shmhdr_t header;
  header.nx = std::atoi(argv[2]);
  header.ny = std::atoi(argv[3]);
  header.bitpix = -16;
  header.byteOrder = 1;
  const long count = std::atol(argv[4]);
  int intervalMs = 20;
  for (int i = 5; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-interval" && i + 1 < argc) intervalMs = std::atoi(argv[++i]);
    else if (word == "-bitpix" && i + 1 < argc) header.bitpix = std::atoi(argv[++i]);
    else if (word == "-big") header.byteOrder = 0;
  }
  ShmExportKit exporter(argv[1], header.DataBytes());
  if (!exporter.Ok()) {
    std::fprintf(stderr, "zynShmFrames: %s\n", exporter.ErrText().c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("ready\n");
  std::fflush(stdout);
  long exported = 0;
  long skipped = 0;
  for (long f = 0; (count == 0 || f < count) && !stopRequested; ++f) {
    header.frameCounter = static_cast<int>(f + 1);
    const auto pixels = zynbShmPattern(header, f);
    const int result = exporter.Export(header, pixels.data(), pixels.size());
    if (result < 0) {
      std::fprintf(stderr, "zynShmFrames: %s\n", exporter.ErrText().c_str());
      return 1;
    }
    (result == 0 ? exported : skipped) += 1;
    if (intervalMs > 0) usleep(static_cast<useconds_t>(intervalMs) * 1000);
  }
  std::printf("exported %ld skipped %ld\n", exported, skipped);
  return 0;
}

// Register transfers of an interface in simulation mode: link packets built
// by the interface and executed by the in-process chain simulator, for
// accesses of 1, 128 and 4096 words on the first board.
//
//   <build>/bin/zynbXfer_bench
//
// Words/s is "items_per_second", transfers/s the "transfers" counter.
//
// Reads take the sequencer memories 0x4000-0x4FFF in one access. A write
// packet holds 125 data words, so a 4096-word write would put one packet
// across the end of a 2048-word memory, which a board refuses: the
// 4096-word write case is two accesses of 2048 words, one per memory, and
// counts as two transfers.
#include <benchmark/benchmark.h>

#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"

namespace {

constexpr int kMemory = 0x4000;      // sequencer program memory of the first board
constexpr int kMemoryWords = 2048;   // words of one memory

// An interface open in simulation mode; the benchmark is skipped when it
// cannot be opened.
struct SimLink {
  SimLink() { ok = ifc.Open("sim") == 0; }
  zynbIFC ifc;
  bool ok = false;
};

void SetRates(benchmark::State& state, int words, int transfers) {
  state.SetItemsProcessed(state.iterations() * words);
  state.counters["transfers"] =
      benchmark::Counter(static_cast<double>(state.iterations() * transfers), benchmark::Counter::kIsRate);
}

void BM_SimRead(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  SimLink link;
  if (!link.ok) {
    state.SkipWithError(link.ifc.ErrMsg());
    return;
  }
  const zynb_route_t board(1);
  std::vector<int> data(static_cast<size_t>(words));
  for (auto _ : state) {
    if (link.ifc.ReadAddr(board, kMemory, data.data(), words) != 0) {
      state.SkipWithError(link.ifc.ErrMsg());
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  SetRates(state, words, 1);
}

void BM_SimWrite(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  SimLink link;
  if (!link.ok) {
    state.SkipWithError(link.ifc.ErrMsg());
    return;
  }
  const zynb_route_t board(1);
  std::vector<int> data(static_cast<size_t>(words), 0x10000001);
  const int perAccess = words < kMemoryWords ? words : kMemoryWords;
  const int accesses = words / perAccess;
  for (auto _ : state) {
    for (int i = 0; i < accesses; ++i) {
      if (link.ifc.WriteAddr(board, kMemory + i * kMemoryWords, data.data() + i * perAccess, perAccess) != 0) {
        state.SkipWithError(link.ifc.ErrMsg());
        return;
      }
    }
  }
  SetRates(state, words, accesses);
}

}  // namespace

BENCHMARK(BM_SimRead)->Arg(1)->Arg(128)->Arg(4096);
BENCHMARK(BM_SimWrite)->Arg(1)->Arg(128)->Arg(4096);

BENCHMARK_MAIN();

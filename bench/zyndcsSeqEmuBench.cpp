// The sequencer program emulator against a plain decode loop.
//
//   <build>/bin/zyndcsSeqEmu_bench
//
// BM_EmuStep: a 2000-word program of nested loops, EXECs and subroutine
// calls run to its end with zyndcsSEQ_EMU::Step, moving past each EXEC as
// the program analyses do; items_per_second counts the instruction words
// executed. The counter "ratio_to_plain_loop" is its rate divided by the
// rate of BM_PlainLoop measured in the same run.
// BM_PlainLoop: a loop that only decodes opcode and count of the same 2000
// words, once each per pass (the floor of any emulator).
//
// The emulator should reach at least 10 million words per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "zyn/core/zyndcsSEQ_EMU.h"

namespace {

constexpr int kWords = 2000;

uint32_t Op(int op, int count, int address) {
  return (static_cast<uint32_t>(op) << 28) | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}

// Main program: blocks of LOOP 3 { EXEC; LOOP 2 { EXEC; JSR } ; NOP } up to
// the subroutine area at 1900; the subroutine is EXEC, NOP, RETURN.
zyndcs_seqp_t Program() {
  zyndcs_seqp_t p;
  constexpr int kSub = 1900;
  int at = 0;
  auto put = [&](uint32_t w) { p.code[static_cast<size_t>(at++)] = w; };
  while (at + 9 < kSub) {
    put(Op(zyndcs_op::kLoop, 3, 0));
    put(Op(zyndcs_op::kExec, 1, 1));
    put(Op(zyndcs_op::kLoop, 2, 0));
    put(Op(zyndcs_op::kExec, 4, 2));
    put(Op(zyndcs_op::kJsr, 1, kSub));
    put(Op(zyndcs_op::kEnd, 0, 0));
    put(Op(zyndcs_op::kNop, 0, 0));
    put(Op(zyndcs_op::kEnd, 0, 0));
  }
  put(zyndcs_op::kExitWord);
  at = kSub;
  put(Op(zyndcs_op::kExec, 1, 3));
  put(Op(zyndcs_op::kNop, 0, 0));
  put(Op(zyndcs_op::kReturn, 0, 0));
  while (at < kWords) put(Op(zyndcs_op::kNop, 0, 0));
  p.length = kWords;
  return p;
}

double plainRate = 0.0;  // words per second of BM_PlainLoop, for the ratio

void BM_PlainLoop(benchmark::State& state) {
  const zyndcs_seqp_t prg = Program();
  long long words = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    unsigned sum = 0;
    for (int i = 0; i < kWords; ++i) {
      const uint32_t w = prg.code[static_cast<size_t>(i)];
      sum += static_cast<unsigned>(zyndcs_op::Opcode(w) + zyndcs_op::Count(w));
    }
    benchmark::DoNotOptimize(sum);
    words += kWords;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds > 0.0) plainRate = static_cast<double>(words) / seconds;
  state.SetItemsProcessed(words);
}
BENCHMARK(BM_PlainLoop);

void BM_EmuStep(benchmark::State& state) {
  zyndcsSEQ_EMU emu;
  emu.Load(Program(), 0);
  long long words = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    emu.Reset();
    while (emu.Step() == 0 && emu.errorFlag == 0) emu.Next();
    if (emu.errorFlag != 0) {
      state.SkipWithError(emu.error.c_str());
      break;
    }
    words += emu.executed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(words);
  if (seconds > 0.0 && plainRate > 0.0) {
    state.counters["ratio_to_plain_loop"] = (static_cast<double>(words) / seconds) / plainRate;
  }
}
BENCHMARK(BM_EmuStep);

}  // namespace

BENCHMARK_MAIN();

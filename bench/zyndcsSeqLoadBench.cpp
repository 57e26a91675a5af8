// Program loads of a sequencer module on the in-process board simulator:
// compiling, optimising, writing and keeping a program, as LoadPrgFile does
// it when a setup names a program file.
//
//   <build>/bin/zyndcsSeqLoad_bench
//
// BM_LoadFlat: a ".seq" file of 2000 instruction words (1999 EXEC lines
// and the EXIT), written into the program RAM; words/s is
// "items_per_second".
// BM_LoadIncludeTree: a main file that declares a subroutine with SUBRT
// (so that every file is compiled in two passes) and includes a file that
// includes a file that includes a third one; the innermost calls a file
// subroutine.
// BM_LoadBinary: the same 2000 words as a ".bseq" file, for comparison.
//
// The files live in a temporary directory that is removed at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"

namespace {

constexpr int kFlatWords = 2000;

// A temporary directory, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_seqload_bench_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  bool Ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

// A sequencer on the first simulated board with two clock patterns.
struct Bench {
  Bench() {
    if (ifc.Open("sim") != 0) {
      error = ifc.ErrMsg();
      return;
    }
    for (int index : {1, 2}) {
      zyndcs_pat_ld_t pat;
      pat.address = (index - 1) * 4;
      pat.nstates = 2;
      pat.states[0].low = 1u << index;
      pat.states[0].dwell = 100;
      pat.states[1].dwell = 50;
      if (seq.SetPat(index, pat) != 0) {
        error = seq.ErrMsg();
        return;
      }
    }
    if (!dir.Ok()) error = "cannot create a temporary directory";
  }

  zynbIFC ifc;
  zyndcsSEQ seq{&ifc, zynb_route_t(1)};
  Scratch dir;
  std::string error;
};

void Run(benchmark::State& state, Bench& bench, const std::string& file) {
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (bench.seq.LoadPrgFile(file.c_str()) != 0) {
      state.SkipWithError(bench.seq.ErrMsg());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * bench.seq.Prg().length);
}

void BM_LoadFlat(benchmark::State& state) {
  Bench bench;
  std::string text = "# 2000 words\n";
  for (int i = 0; i < kFlatWords - 1; ++i) text += i % 2 == 0 ? "EXEC 1 1\n" : "EXEC 2 3\n";
  text += "EXIT\n";
  Run(state, bench, bench.dir.Write("flat.seq", text));
}

void BM_LoadBinary(benchmark::State& state) {
  Bench bench;
  std::string text = "0x4000";
  for (int i = 0; i < kFlatWords - 1; ++i) text += i % 2 == 0 ? " 0x10000800" : " 0x10001804";
  text += " 0x70000000 !\n";
  Run(state, bench, bench.dir.Write("flat.bseq", text));
}

void BM_LoadIncludeTree(benchmark::State& state) {
  Bench bench;
  bench.dir.Write("level1.seq", "LOOP 10\nEXEC 1 2\nINCLUDE level2.seq\nEND\n");
  bench.dir.Write("level2.seq", "EXEC 2 3\nINCLUDE level3.seq\nEXEC 2 3\n");
  bench.dir.Write("level3.seq", "LOOP 5\nEXEC 1 1\nJSR row.seq\nEND\n");
  bench.dir.Write("row.seq", "EXEC 2 4\nRETURN\n");
  const std::string main = bench.dir.Write("main.seq",
                                           "SUBRT readrow\n"
                                           "EXEC 1 1\n"
                                           "INCLUDE level1.seq\n"
                                           "JSR readrow 4\n"
                                           "RETURN\n"
                                           "readrow:\n"
                                           "EXEC 2 10\n"
                                           "RETURN\n");
  Run(state, bench, main);
}

}  // namespace

BENCHMARK(BM_LoadFlat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadIncludeTree)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

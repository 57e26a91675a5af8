// libFuzzer target for the clock/bias board's voltage file reader
// (LoadCfgFile) and its writers: the input is a voltage file. The promises
// checked for each input are in zyndcsCldcCfgFuzz.h; a broken one aborts
// with its text. The unit test zyndcsCldcCfgFuzz_test.cpp replays the same
// checks on fixed inputs in every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zyndcsCldcCfgFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cldc_fuzz::Bench bench;
  const std::string broken = bench.Run(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "zyndcsCldcCfg_fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}

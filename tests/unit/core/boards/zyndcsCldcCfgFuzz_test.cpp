// The voltage file reader's fuzz checks (tests/fuzz/zyndcsCldcCfgFuzz.h)
// replayed in every build: the libFuzzer target is built with clang only,
// so this test gives each build the same promises on a fixed set of inputs
// (the golden new file, hand-written texts with every key family, broken
// statements) and on a fixed series of mutations of them (seeded, so a
// failure repeats).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../../fuzz/zyndcsCldcCfgFuzz.h"
#include "zynbVirtualClock.h"

namespace {

std::string Golden(const char* name) {
  std::ifstream in(std::filesystem::path(ZYN_SOURCE_DIR) / "tests/data" / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<std::string> kSeeds = {
    "DET.CLDC.CLKHI1 4.5;\nDET.CLDC.CLKHIRA1 \"[0, 6]\";\nDET.CLDC.DC12.MARGIN 0.1;\n",
    "DET.CLDC.CLKOFF NaN;\nDET.CLDC.DCOFF nan;\nDET.CLDC.ILCK F;\n",
    "# c\nDET.CLDC.DCNM3 \"a \"\"quoted\"\" name\";\nDET.CLDC.DC3 1.23456;  # x\nDET.CLDC.DCGN3 1.5;\n"
    "DET.CLDC.DCDAC3 -1;\nDET.CLDC.DCTEL3 63;\nDET.CLDC.DCX4 0x3fff;\nDET.CLDC.CLKLOX2 0xffffffff;\n",
    "DET.CLDC1.DC3 1.0;\nDET.CLDC.DCERR3 0.5;\nDET.CLDC.CLKHIERR2 -0.5;\nDET.CLDC.TELCLKGN2 2;\n",
    "DET.CLDC.CLKLO2 6.0;\n",
    "DET.CLDC.DCRA1 \"[1, 2, 3]\";\n",
    "DET.CLDC.DC1 9e15;\nDET.CLDC.DCRA1 \"[-1e16, 1e16]\";\n",
    "DET.CLDC.FOO1 1;\nDET.CLDC.DCABC999 1;\n",
    "DET.CLDC.DC1 \"unterminated;\n",
};

// Pieces the mutations insert: keyword parts, separators, odd numbers.
const std::vector<std::string> kTokens = {
    "DET.CLDC.", "DET.CLDC2.", "DC", "CLKHI", "CLKLO", "ERR", "RA", "DAC", "TEL", "NM", "GN", "X", ".MARGIN", "OFF",
    "\"", ";", "#", "\n", " ", "NaN", "[", "]", ",", "0", "1", "9", "175", "176", "-1", "1e308", "0x", "T", "\"\""};

std::string Mutate(std::string text, std::mt19937& rng) {
  const auto pick = [&rng](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int edits = 1 + static_cast<int>(pick(4));
  for (int k = 0; k < edits; ++k) {
    const size_t at = pick(text.size() + 1);
    switch (pick(4)) {
      case 0:
        text.insert(at, kTokens[pick(kTokens.size())]);
        break;
      case 1:
        if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1 + pick(8));
        break;
      case 2:
        if (!text.empty()) text[std::min(at, text.size() - 1)] = static_cast<char>(pick(256));
        break;
      default: {
        // Repeat a line somewhere else.
        const size_t from = text.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t begin = from == std::string::npos ? 0 : from + 1;
        const size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
        text.insert(pick(text.size() + 1), line);
      }
    }
  }
  return text;
}

TEST(CldcCfgFuzz, ReplayKeepsEveryPromise) {
  zynbScopedVirtualClock clock;
  cldc_fuzz::Bench bench;
  std::vector<std::string> seeds = kSeeds;
  seeds.push_back(Golden("zyndcsCldcNew.golden"));
  seeds.push_back(Golden("zyndcsCldcErr.golden"));
  std::mt19937 rng(20260101);
  for (const std::string& seed : seeds) {
    const auto run = [&bench](const std::string& text) {
      return bench.Run(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    ASSERT_EQ(run(seed), "") << seed;
    for (int n = 0; n < 150; ++n) {
      const std::string input = Mutate(seed, rng);
      ASSERT_EQ(run(input), "") << input;
    }
  }
}

}  // namespace

// The promises of the clock/bias board's voltage file reader, checked on one
// input: shared by the libFuzzer target (zyndcsCldcCfg_fuzz.cpp, clang) and
// by the unit test that replays a fixed set of inputs and mutations in every
// build (zyndcsCldcCfgFuzz_test.cpp), so CI runs them with either compiler.
//
// For each input, on a board of 16 clocks and 16 DC entries that first
// loaded a known file (so that there is a held text, a file name and
// non-default tables to lose):
// - no crash, no sanitizer report;
// - a failed load changes nothing: tables, offset settings, interlock flag,
//   calibration table, held text, name and toggle stay as they were;
// - after a successful load, the update-mode save writes a file that loads
//   again (or refuses with its own texts: a module-qualified statement, a
//   text beyond the buffer), and the new-file save of the same tables
//   writes a file that loads again with every value within 1 mV.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/dfe/zynbRoute.h"

namespace cldc_fuzz {

// Everything a load may change.
struct State {
  zyndcsCLDC0::ClkTable clk{};
  zyndcsCLDC0::DcTable dc{};
  double clkOff = 0.0;
  double dcOff = 0.0;
  int ilck = 0;
  std::vector<double> cal;
  std::string text;
  std::string file;
  int toggle = 0;

  explicit State(const zyndcsCLDC& b)
      : clk(*b.Clk()), dc(*b.DC()), clkOff(b.ClkOffSetting()), dcOff(b.DcOffSetting()), ilck(b.IlckActive()),
        text(b.CfgText()), file(b.CfgFile()), toggle(b.CfgToggle()) {
    for (int ch = 0; ch < zyndcsCLDC::kDacChannels; ++ch) cal.push_back(b.Cal(ch));
  }
  bool operator==(const State&) const = default;
};

inline constexpr const char* kBase =
    "DET.CLDC.CLKOFF 0.25;\n"
    "DET.CLDC.DCOFF 0.5;\n"
    "DET.CLDC.CLKHINM1 \"first\";\n"
    "DET.CLDC.CLKHI1 3.5;\n"
    "DET.CLDC.CLKLO2 1.25;\n"
    "DET.CLDC.CLKHIERR3 0.05;\n"
    "DET.CLDC.DC4 -2.5;\n"
    "DET.CLDC.DCRA5 \"[-1, 1]\";\n"
    "DET.CLDC.DCERR6 -0.01;\n"
    "DET.CLDC.ILCK T;\n";

class Bench {
 public:
  static constexpr int kClocks = 16;
  static constexpr int kDCs = 16;

  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_cldccfg_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // "" when every promise held, else the one that failed.
  std::string Run(const uint8_t* data, size_t size) {
    if (dir_.empty()) return "no temporary directory";
    const std::string base = Path("base.v");
    const std::string input = Path("input.v");
    Write(base, kBase, std::char_traits<char>::length(kBase));
    Write(input, reinterpret_cast<const char*>(data), size);

    zyndcsCLDC board(zynb_route_t(1), kClocks, kDCs);
    if (board.LoadCfgFile(base.c_str()) != 0) return std::string("base file refused: ") + board.ErrMsg();
    const State before(board);
    if (board.LoadCfgFile(input.c_str()) != 0) {
      if (!(State(board) == before)) return std::string("a failed load changed the board: ") + board.ErrMsg();
      return "";
    }

    // The held text, brought up to date.
    const std::string updated = Path("updated.v");
    if (board.SaveCfgFile(updated.c_str()) == 0) {
      zyndcsCLDC again(zynb_route_t(1), kClocks, kDCs);
      if (again.LoadCfgFile(updated.c_str()) != 0)
        return std::string("the updated file does not load: ") + again.ErrMsg();
    } else {
      const std::string why = board.ErrMsg();
      if (why.rfind("CLDC buffer parse error line ", 0) != 0 && !BeyondBuffer(why))
        return "the update was refused: " + why;
    }

    // The same tables into a board without held text: a new file.
    zyndcsCLDC fresh(zynb_route_t(1), kClocks, kDCs);
    *fresh.Clk() = *board.Clk();
    *fresh.DC() = *board.DC();
    const std::string created = Path("new.v");
    if (fresh.SaveCfgFile(created.c_str()) != 0) return std::string("the new file was refused: ") + fresh.ErrMsg();
    zyndcsCLDC back(zynb_route_t(1), kClocks, kDCs);
    if (back.LoadCfgFile(created.c_str()) != 0) return std::string("the new file does not load: ") + back.ErrMsg();
    // 1 mV, or the last digits of a value too large for three decimals.
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 0.0005 + std::fabs(b) * 1e-12; };
    for (int c = 0; c < kClocks; ++c) {
      for (int l = 0; l < 2; ++l) {
        const zyndcs_dc_t& w = (*board.Clk())[static_cast<size_t>(c)].level[static_cast<size_t>(l)];
        const zyndcs_dc_t& g = (*back.Clk())[static_cast<size_t>(c)].level[static_cast<size_t>(l)];
        if (!near(g.value, w.value) || !near(g.minimum, w.minimum) || !near(g.maximum, w.maximum) || g.name != w.name ||
            g.dacChan != w.dacChan || g.telChan != w.telChan)
          return "clock level read back differently";
      }
    }
    for (int j = 0; j < kDCs; ++j) {
      const zyndcs_dc_t& w = (*board.DC())[static_cast<size_t>(j)];
      const zyndcs_dc_t& g = (*back.DC())[static_cast<size_t>(j)];
      if (!near(g.value, w.value) || !near(g.minimum, w.minimum) || !near(g.maximum, w.maximum) || g.name != w.name ||
          g.dacChan != w.dacChan || g.telChan != w.telChan)
        return "DC entry read back differently";
    }
    return "";
  }

 private:
  // The refusal of a text larger than the buffer: "voltage file <name>
  // would exceed max. buffer size (<size> > <limit> bytes)", read from its
  // end so that the quoted name, whatever it holds, is cut out.
  static bool BeyondBuffer(const std::string& why) {
    const std::string middle = "> would exceed max. buffer size (";
    const size_t at = why.rfind(middle);
    if (why.rfind("voltage file <", 0) != 0 || at == std::string::npos) return false;
    size_t size = 0;
    size_t limit = 0;
    int used = 0;
    const std::string tail = why.substr(at + middle.size());
    return std::sscanf(tail.c_str(), "%zu > %zu bytes)%n", &size, &limit, &used) == 2 &&
           static_cast<size_t>(used) == tail.size() && limit == zyndcsCLDC::kMaxCfgText && size > limit;
  }
  std::string Path(const char* name) const { return (std::filesystem::path(dir_) / name).string(); }
  static void Write(const std::string& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
  }

  std::string dir_;
};

}  // namespace cldc_fuzz

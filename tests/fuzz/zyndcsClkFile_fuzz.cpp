// libFuzzer target for the clock-pattern file loaders of the sequencer
// module (LoadClkFile) and the two writers. The first byte picks the form
// (even ".clk", odd ".bclk"); the rest is the file, and after a line "%%"
// the file "inc.bclk" that a ".bclk" file may include by that name. Each
// input starts from the same base file, loaded on a simulated sequencer.
// Besides "no crash, no hang, no sanitizer report" it checks what the loader
// promises:
// - a refused file has an error text and leaves table, state store, initial
//   pattern and file name as they were;
// - after a load, the ".bclk" writer's file loads back to the same patterns
//   (names, states, dwell times, permission flags) for every index; the
//   ".clk" writer's file too, where the keyword form can hold them (its
//   permission flags are 0 or 1, its names have no blanks).
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"
#include "zynFuzzCheck.h"

namespace {

constexpr const char* kBase =
    "DET.CLK.NUM 8;\n"
    "DET.PAT3.NAME \"base three\";\n"
    "DET.PAT3.NSTAT 2;\n"
    "DET.PAT3.CLK1 \"10\";\n"
    "DET.PAT3.DTV \"5,7\";\n"
    "DET.PAT3.DTM \"0,1\";\n"
    "DET.PAT1.NAME \"one\";\n"
    "DET.PAT1.NSTAT 1;\n"
    "DET.PAT1.CLK8 \"1\";\n"
    "DET.PAT1.DTV \"9\";\n"
    "DET.PAT.INIT2 1;\n";

// One table entry as a load leaves it.
struct Entry {
  int address = -1;
  int nstates = 0;
  unsigned time = 0;
  std::string name;
  std::vector<zyndcs_pat_st_t> states;
  bool operator==(const Entry&) const = default;
};

// Everything a load may change.
struct Snapshot {
  std::vector<Entry> entries;
  std::vector<zyndcs_pat_st_t> store;
  int initLow = 0;
  int initHigh = 0;
  std::string clkFile;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const zyndcsSEQ& seq) {
  Snapshot snap;
  for (int i = 0; i < zyndcsSEQ::kNumPat; ++i) {
    const zyndcs_pat_t& p = *seq.Pat(i);
    Entry e{p.address, p.nstates, p.time, p.name, {}};
    if (p.Defined()) e.states.assign(p.states, p.states + p.nstates);
    snap.entries.push_back(std::move(e));
  }
  snap.store = seq.PatStore();
  snap.initLow = seq.InitPatLow();
  snap.initHigh = seq.InitPatHigh();
  snap.clkFile = seq.ClkFileName();
  return snap;
}

// A simulated sequencer and a temporary directory for the files; built once.
struct Bench {
  zynbIFC ifc;
  zynbPARAM_LIST params;
  std::unique_ptr<zyndcsSEQ> seq;
  std::string dir;

  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_clkfile_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ZYN_FUZZ_FAIL();
    dir = pattern;
    if (ifc.Open("sim") != 0) ZYN_FUZZ_FAIL();
    const int id = 0x1A501;  // the simulator's own board identity
    if (ifc.WriteAddr(zynb_route_t(1), 0x1002, &id, 1) != 0) ZYN_FUZZ_FAIL();
    seq = std::make_unique<zyndcsSEQ>(&ifc, zynb_route_t(1), &params);
    if (seq->Initialize() != 0) ZYN_FUZZ_FAIL();
    Write("base.clk", kBase);
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string Path(const char* name) const { return dir + "/" + name; }
  void Write(const char* name, std::string_view text) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  int Load(const char* name) { return seq->LoadClkFile(Path(name).c_str()); }
};

// The name a writer gives an entry.
std::string WrittenName(const Entry& e, int index) {
  return e.name.empty() ? zynbFmt("Pattern-%d", index) : e.name;
}

// Patterns 1..511 of two tables agree in what a file carries. `keyword`:
// the names as the keyword reader makes them (blanks become "_").
bool SamePatterns(const Snapshot& want, const Snapshot& got, bool keyword, std::string& why) {
  for (int i = 1; i < zyndcsSEQ::kNumPat; ++i) {
    const Entry& w = want.entries[static_cast<size_t>(i)];
    const Entry& g = got.entries[static_cast<size_t>(i)];
    const bool defined = w.address >= 0 && w.nstates >= 1;
    if (!defined) {
      if (g.nstates != 0) {
        why = zynbFmt("pattern %d appeared", i);
        return false;
      }
      continue;
    }
    std::string name = WrittenName(w, i);
    if (keyword)
      for (char& c : name)
        if (c == ' ') c = '_';
    if (g.name != name) {
      why = zynbFmt("pattern %d name <%s> read back as <%s>", i, name.c_str(), g.name.c_str());
      return false;
    }
    if (g.states.size() != w.states.size()) {
      why = zynbFmt("pattern %d has %zu states, read back %zu", i, w.states.size(), g.states.size());
      return false;
    }
    for (size_t s = 0; s < w.states.size(); ++s) {
      const zyndcs_pat_st_t& a = w.states[s];
      const zyndcs_pat_st_t& b = g.states[s];
      if (a.low != b.low || (a.high & zyndcs_pat_st_t::kKeepBits) != (b.high & zyndcs_pat_st_t::kKeepBits) ||
          a.dwell != b.dwell || a.permit != b.permit) {
        why = zynbFmt("pattern %d state %zu read back differently", i, s);
        return false;
      }
    }
  }
  return true;
}

// The keyword form holds permission flags 0 and 1 only.
bool KeywordFormHolds(const Snapshot& snap) {
  for (const Entry& e : snap.entries)
    for (const zyndcs_pat_st_t& st : e.states)
      if (st.permit != 0 && st.permit != 1) return false;
  return true;
}

// The length of a keyword line of the ASCII writer: the keyword padded to
// 17 columns, then the quoted list and ";".
size_t AsciiLineLength(const std::string& keyword, const std::string& list) {
  return std::max<size_t>(keyword.size(), 17) + list.size() + 3;
}

// Whether a writer's refusal names a pattern that its form really cannot
// hold: a state whose dwell time does not fit 16 bits (binary form), or a
// dwell-time or permission list longer than a keyword line (keyword form).
// The numbers are read out of the text, which must then be exactly the
// writer's, and checked against the table.
bool FormCannotHold(const Snapshot& loaded, bool keyword, const std::string& why) {
  int index = -1;
  int state = -1;
  int dwell = 0;
  const auto entry = [&]() -> const Entry* {
    if (index < 1 || index >= static_cast<int>(loaded.entries.size())) return nullptr;
    const Entry& e = loaded.entries[static_cast<size_t>(index)];
    return e.address >= 0 && e.nstates >= 1 ? &e : nullptr;
  };
  if (!keyword) {
    if (std::sscanf(why.c_str(), "pattern %d state %d dwell-time (%d)", &index, &state, &dwell) != 3 ||
        why != zynbFmt("pattern %d state %d dwell-time (%d) does not fit the binary format", index, state, dwell))
      return false;
    const Entry* e = entry();
    return e != nullptr && state >= 0 && static_cast<size_t>(state) < e->states.size() &&
           e->states[static_cast<size_t>(state)].dwell == dwell && (dwell < 0 || dwell > zyndcs_pat_st_t::kDwellMax);
  }
  if (std::sscanf(why.c_str(), "pattern %d", &index) != 1 ||
      why != zynbFmt("pattern %d has too many states for the ASCII format - use the binary format (.bclk)", index))
    return false;
  const Entry* e = entry();
  if (e == nullptr) return false;
  std::string dwells;
  std::string permits;
  for (const zyndcs_pat_st_t& st : e->states) {
    if (!dwells.empty()) {
      dwells += ',';
      permits += ',';
    }
    dwells += std::to_string(st.dwell);
    permits += std::to_string(st.permit);
  }
  return AsciiLineLength(zynbFmt("DET.PAT%d.DTV", index), dwells) > kZynbKeyLineMax ||
         AsciiLineLength(zynbFmt("DET.PAT%d.DTM", index), permits) > kZynbKeyLineMax;
}

// Saves the loaded table in one form and loads the file again.
void RoundTrip(Bench& bench, const Snapshot& loaded, const char* name, bool keyword) {
  if (bench.seq->SaveClkFile(bench.Path(name).c_str()) != bench.seq->Success()) {
    const std::string why = bench.seq->ErrMsg();
    // Only what the form cannot hold may be refused.
    ZYN_FUZZ_CHECK_WHY(FormCannotHold(loaded, keyword, why), why);
    return;
  }
  if (bench.Load(name) != bench.seq->Success()) ZYN_FUZZ_FAIL(std::string(name) + ": " + bench.seq->ErrMsg());
  std::string why;
  ZYN_FUZZ_CHECK_WHY(SamePatterns(loaded, Take(*bench.seq), keyword, why), std::string(name) + ": " + why);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = input.find("\n%%\n");
  const std::string_view main = split == std::string_view::npos ? input : input.substr(0, split + 1);
  const std::string_view include = split == std::string_view::npos ? std::string_view() : input.substr(split + 4);
  const char* name = binary ? "input.bclk" : "input.clk";
  bench.Write(name, main);
  bench.Write("inc.bclk", include);

  if (bench.Load("base.clk") != bench.seq->Success()) ZYN_FUZZ_FAIL(bench.seq->ErrMsg());
  const Snapshot before = Take(*bench.seq);
  if (bench.Load(name) != bench.seq->Success()) {
    ZYN_FUZZ_CHECK_WHY(std::string_view(bench.seq->ErrMsg()).size() > 0, "a refusal without a text");
    const Snapshot after = Take(*bench.seq);
    ZYN_FUZZ_CHECK_WHY(after == before, std::string("a refused file changed the patterns: ") + bench.seq->ErrMsg());
    return 0;
  }
  const Snapshot loaded = Take(*bench.seq);
  RoundTrip(bench, loaded, "saved.bclk", false);
  if (KeywordFormHolds(loaded)) RoundTrip(bench, loaded, "saved.clk", true);
  return 0;
}

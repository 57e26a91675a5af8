// libFuzzer target for the sequencer program compiler. The input is split
// at lines "%%" into up to three program files, "main.seq", "a.seq" and
// "b.seq", so that includes and file subroutines between them (cycles
// among them) are reached; "main.seq" is compiled on a simulated sequencer
// with a few patterns and server parameters. Besides "no crash, no hang, no
// sanitizer report" it checks what the compiler promises: a compiled
// program fits the program RAM and leaves no words behind its end, every
// word has bit 31 clear, and a refused program has an error text. Script
// blocks are refused before anything starts: no input starts a process
// (zynFuzzNoSpawn.cpp stops the run at any start, whatever the error text
// says; the text quotes file names the input chose and may be cut).
#include <stdlib.h>
#include <unistd.h>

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
#include "zynb/zynbPARAM.h"
#include "zynFuzzCheck.h"

namespace {

constexpr const char* kScriptRefused = "script blocks are not run by the fuzz target";

// A simulated sequencer with patterns 1, 2, 12 and 511 in its RAM, and a
// temporary directory for the program files; built once.
struct Bench {
  zynbIFC ifc;
  zynbPARAM_LIST params;
  std::unique_ptr<zyndcsSEQ> seq;
  std::string dir;

  Bench() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyndcs_seqprg_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ZYN_FUZZ_FAIL();
    dir = pattern;
    if (ifc.Open("sim") != 0) ZYN_FUZZ_FAIL();
    const int id = 0x1A501;  // the simulator's own board identity
    if (ifc.WriteAddr(zynb_route_t(1), 0x1002, &id, 1) != 0) ZYN_FUZZ_FAIL();
    seq = std::make_unique<zyndcsSEQ>(&ifc, zynb_route_t(1), &params);
    if (seq->Initialize() != 0) ZYN_FUZZ_FAIL();
    // A fuzzed SCRIPT block must never start a script program.
    seq->RefuseScripts(kScriptRefused);
    int address = 16;
    for (int index : {1, 2, 12, 511}) {
      zyndcs_pat_ld_t pat;
      pat.address = address;
      pat.nstates = 1;
      pat.states[0].low = 1;
      pat.states[0].dwell = 100;
      if (seq->SetPat(index, pat) != 0) ZYN_FUZZ_FAIL();
      address += 16;
    }
    params.Add("DET.SEQ1.N", "3");
    params.Add("DET.SEQ1.PAT", "12");
    params.Add("DET.SEQ1.SUB", "a.seq");
  }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Split into the three files at lines "%%".
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (parts.size() < 2) {
    const size_t at = input.find("\n%%\n", from);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(from, at + 1 - from));
    from = at + 4;
  }
  parts.push_back(input.substr(from));
  parts.resize(3);
  const char* const names[] = {"main.seq", "a.seq", "b.seq"};
  for (size_t i = 0; i < 3; ++i) WriteFile(bench.dir + "/" + names[i], parts[i]);

  zyndcs_seqp_t prg;
  const std::string main = bench.dir + "/main.seq";
  const int rc = bench.seq->LdCode_(main.c_str(), prg.code.data(), &prg.length, nullptr, nullptr);
  if (rc == 0) {
    ZYN_FUZZ_CHECK(prg.length >= 0 && prg.length <= zyndcs_seqp_t::kMaxWords);
    for (int i = 0; i < zyndcs_seqp_t::kMaxWords; ++i) {
      ZYN_FUZZ_CHECK((prg.code[static_cast<size_t>(i)] & 0x80000000u) == 0);
      if (i >= prg.length) ZYN_FUZZ_CHECK(prg.code[static_cast<size_t>(i)] == 0);
    }
  } else {
    ZYN_FUZZ_CHECK(!std::string_view(bench.seq->ErrMsg()).empty());
  }
  return 0;
}

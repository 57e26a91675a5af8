// Helpers of the program compiler tests: a sequencer on a simulated board
// with a server parameter list and a few clock patterns at known RAM
// addresses, program files in a temporary directory, and the instruction
// words written out.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyndcsSeqTestKit.h"

namespace compilekit {

// Instruction words as the compiler writes them.
constexpr uint32_t kEnd = 0x30000000u;
constexpr uint32_t kLoopInf = 0x40010000u;
constexpr uint32_t kReturn = 0x60000000u;
constexpr uint32_t kExit = 0x70000000u;
constexpr uint32_t kNop = 0x00000000u;
constexpr uint32_t Exec(int address, int count) {
  return 0x10000000u | (static_cast<uint32_t>(count) << 11) | static_cast<uint32_t>(address);
}
constexpr uint32_t Until(int address) { return 0x18000800u | static_cast<uint32_t>(address); }
constexpr uint32_t Loop(int count) { return 0x20000000u | (static_cast<uint32_t>(count) << 11); }
constexpr uint32_t Jsr(int address) { return 0x50000800u | static_cast<uint32_t>(address); }

// Pattern numbers of the fixture and their RAM addresses.
constexpr int kPat1 = 16;    // pattern 1
constexpr int kPat2 = 32;    // pattern 2
constexpr int kPat12 = 48;   // pattern 12
constexpr int kPat511 = 64;  // pattern 511

// A sequencer that keeps its verbose lines (the compiler's "loading"
// lines among them).
class VerboseSeq : public seqkit::TestSeq {
 public:
  using seqkit::TestSeq::TestSeq;
  std::vector<std::string> verbose;

  int CountVerbose(std::string_view part) const {
    int n = 0;
    for (const std::string& l : verbose) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

 protected:
  void VerboseCB(const std::string& text, int /*level*/) override { verbose.push_back(text); }
};

class CompileFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc.Open("sim"), 0) << ifc.ErrMsg();
    const int id = seqkit::kBoardSim;
    ASSERT_EQ(ifc.WriteAddr(zynb_route_t(1), 0x1002, &id, 1), 0) << ifc.ErrMsg();
    ASSERT_EQ(seq.Initialize(), 0) << seq.ErrMsg();
    seq.VerboseLevel(1);
    for (const auto& [index, address] : std::vector<std::pair<int, int>>{
             {1, kPat1}, {2, kPat2}, {12, kPat12}, {511, kPat511}}) {
      zyndcs_pat_ld_t pat;
      pat.address = address;
      pat.nstates = 1;
      pat.states[0].low = 1;
      pat.states[0].dwell = 100;  // 1 us at the default 10 ns clock
      ASSERT_EQ(seq.SetPat(index, pat), 0) << seq.ErrMsg();
    }
    ifc.Clear();
  }

  // Writes the files (name -> text) into the temporary directory.
  void Files(const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) dir.Write(name, text);
  }
  std::string Path(const std::string& name) const { return dir.Path() + "/" + name; }

  // Compiles `name` from address 0 into `prg`; the compiler's result.
  int Compile(const std::string& name, zyndcs_seqp_t& prg) {
    prg = zyndcs_seqp_t{};
    return seq.LdCode_(Path(name).c_str(), prg.code.data(), &prg.length, nullptr, nullptr);
  }
  // Compiles a main program text (written as "main.seq").
  int CompileText(const std::string& text, zyndcs_seqp_t& prg) {
    Files({{"main.seq", text}});
    return Compile("main.seq", prg);
  }

  static std::vector<uint32_t> Words(const zyndcs_seqp_t& prg) {
    return std::vector<uint32_t>(prg.code.begin(), prg.code.begin() + prg.length);
  }

  zynbScopedVirtualClock clock;
  seqkit::RecIfc ifc;
  zynbPARAM_LIST params;  // the server's parameter list
  VerboseSeq seq{&ifc, zynb_route_t(1), &params};
  seqkit::TempDir dir;
};

}  // namespace compilekit

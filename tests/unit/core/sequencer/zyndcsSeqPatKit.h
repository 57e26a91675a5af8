// Test kit of the clock-pattern tests: a sequencer module on the first board
// of a simulated link (virtual clock), what it logged and when it stopped,
// and direct reads of the simulated pattern RAM.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zynbTempDir.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcs_pat_t.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynbVirtualClock.h"

namespace patkit {

// The sequencer module with its log lines and stops recorded. Each stop
// notes the first low RAM word at that moment, so that a test can tell
// whether the RAM changed before the sequencer was stopped.
class ProbeSeq : public zyndcsSEQ {
 public:
  using zyndcsSEQ::zyndcsSEQ;

  int Stop(int align, int force) override {
    if (failStops > 0) {  // a stop that the board refuses
      --failStops;
      SetErr("stop refused");
      return Failure();
    }
    int word = -1;
    if (Dev() != nullptr && Connected() != 0) Dev()->ReadAddr(Route(), kRegPatLow + watchAddress, &word, 1, nullptr);
    stops.push_back({StatusCode(), word});
    return zyndcsSEQ::Stop(align, force);
  }

  bool Logged(const std::string& part) const {
    for (const std::string& line : logLines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  struct StopCall {
    int status;   // status code when Stop was called
    int ramWord;  // low RAM word at watchAddress at that moment
  };
  std::vector<StopCall> stops;
  std::vector<std::string> logLines;
  int watchAddress = 0;
  int failStops = 0;  // the next this many stops fail

 protected:
  void LogCB(const std::string& text, int /*level*/) override { logLines.push_back(text); }
};

// A working pattern at `address` with one state per dwell time; the states
// carry low word 0x100 + i and permit flag `permit`.
inline zyndcs_pat_ld_t Pattern(const std::string& name, int address, const std::vector<int>& dwell, int permit = 0) {
  zyndcs_pat_ld_t pat;
  pat.name = name;
  pat.address = address;
  pat.nstates = static_cast<int>(dwell.size());
  for (size_t i = 0; i < dwell.size(); ++i) {
    pat.states[i].low = 0x100u + static_cast<uint32_t>(i);
    pat.states[i].dwell = dwell[i];
    pat.states[i].permit = permit;
  }
  return pat;
}

// A sequencer on board 1 of a simulated link, online.
class SimSeqTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    seq_.LogLevel(1);
    ASSERT_EQ(seq_.Initialize(), seq_.Success()) << seq_.ErrMsg();
  }

  // `count` words of the simulated board's memory at `addr`.
  std::vector<uint32_t> Ram(int addr, int count) {
    std::vector<int> words(static_cast<size_t>(count), -1);
    int result = -1;
    EXPECT_EQ(ifc_.ReadAddr(zynb_route_t(1), addr, words.data(), count, &result), 0) << ifc_.ErrMsg();
    return std::vector<uint32_t>(words.begin(), words.end());
  }
  uint32_t Ram1(int addr) { return Ram(addr, 1)[0]; }
  void Poke(int addr, uint32_t value) {
    const int word = static_cast<int>(value);
    ASSERT_EQ(ifc_.WriteAddr(zynb_route_t(1), addr, &word, 1, nullptr), 0) << ifc_.ErrMsg();
  }

  // Makes the module believe a program runs (a status code other than idle
  // is taken only while a program is loaded).
  void Running() {
    seq_.PrgFileName("running.seq");
    seq_.NewStatus(zyndcsSEQ::kRunning);
    ASSERT_EQ(seq_.StatusCode(), zyndcsSEQ::kRunning);
  }

  zynbScopedVirtualClock clock_;
  zynbIFC ifc_;
  ProbeSeq seq_{&ifc_, zynb_route_t(1)};
  zynbTempDir dir_;
};

}  // namespace patkit

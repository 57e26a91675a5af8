// The sequencer module's self-test: writes 16 test patterns of 32 states
// into the pattern RAM, reads them back, compares them state by state and
// puts the user's patterns back.
//
// Only the RAM may decide the outcome: the clock mask, the convert-strobe
// switches and the soft monitor, which change the words on their way into
// the RAM, are set aside for the upload, and a running program is stopped
// before its pattern RAM is overwritten.
#include <algorithm>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kTestPatterns = 16;
constexpr int kTestStates = 32;

// State j of every test pattern: clock line j + 1 alone, j mod 3 in the high
// word (the last state marked), a dwell of j + 2 ticks, no scaling.
zyndcs_pat_st_t TestState(int j) {
  zyndcs_pat_st_t st;
  st.low = 1u << j;
  st.high = static_cast<uint32_t>(j % 3) | (j == kTestStates - 1 ? zyndcs_pat_st_t::kLast : 0u);
  st.dwell = j + 2;
  st.permit = 0;
  return st;
}

}  // namespace

int zyndcsSEQ::Selftest() {
  if (StopForRam_() != Success()) return Fail_(__LINE__);

  Log(0, "zyndcsSEQ%d: saving current pattern setup\n", Instance() + 1);
  if (StorePatSetup() != Success()) return Fail_(__LINE__);

  // Puts the user's patterns back; a failure of the test keeps its own text.
  auto restore = [&](bool keepText) {
    const std::string text = ErrText();
    Log(0, "zyndcsSEQ%d: restoring original pattern setup\n", Instance() + 1);
    const int rc = RestorePatSetup();
    if (keepText) SetErr(text);
    return rc;
  };

  Log(0, "zyndcsSEQ%d: running selftest\n", Instance() + 1);
  Log(0, "zyndcsSEQ%d: uploading test patterns\n", Instance() + 1);
  std::vector<zyndcs_pat_st_t> written(static_cast<size_t>(kTestPatterns * kTestStates));
  std::vector<zyndcs_pat_t> patterns(kTestPatterns);
  for (int k = 0; k < kTestPatterns; ++k) {
    zyndcs_pat_t& p = patterns[static_cast<size_t>(k)];
    p.address = kTestStates * k;
    p.states = written.data() + static_cast<size_t>(k * kTestStates);
    p.nstates = kTestStates;
    p.name = "selftest-" + std::to_string(k);
    for (int j = 0; j < kTestStates; ++j) p.states[j] = TestState(j);
  }

  {
    // Settings that alter the words on their way into the RAM.
    const int softMon = SoftMon();
    const uint32_t maskLow = clkMaskLow_;
    const uint32_t maskHigh = clkMaskHigh_;
    const int convert1 = ConvertFlag(1);
    const int convert2 = ConvertFlag(2);
    SoftMon(0);
    clkMaskLow_ = clkMaskHigh_ = 0xFFFFFFFFu;
    zyndcsSEQ0::Convert(1, 1);
    zyndcsSEQ0::Convert(2, 1);
    int rc = Success();
    for (const zyndcs_pat_t& p : patterns) {
      rc = WritePat_(p);
      if (rc != Success()) break;
      ReloadMark(1);
    }
    SoftMon(softMon);
    clkMaskLow_ = maskLow;
    clkMaskHigh_ = maskHigh;
    zyndcsSEQ0::Convert(1, convert1);
    zyndcsSEQ0::Convert(2, convert2);
    if (rc != Success()) {
      restore(true);
      return Fail_(__LINE__);
    }
  }

  Log(0, "zyndcsSEQ%d: downloading test patterns\n", Instance() + 1);
  std::vector<std::vector<zyndcs_pat_st_t>> readBack(kTestPatterns);
  std::vector<int> readCount(kTestPatterns, 0);
  {
    zyndcs_pat_ld_t rd;
    for (int k = 0; k < kTestPatterns; ++k) {
      rd.Clear();
      rd.address = kTestStates * k;
      rd.nstates = 0;  // up to the last-state bit
      if (GetPat(&rd) != Success()) {
        restore(true);
        return Fail_(__LINE__);
      }
      readCount[static_cast<size_t>(k)] = rd.nstates;
      auto& states = readBack[static_cast<size_t>(k)];
      states.assign(rd.states, rd.states + std::max(0, std::min(rd.nstates, zyndcs_pat_t::kRamStates)));
      for (zyndcs_pat_st_t& st : states) st.high &= ~zyndcs_pat_st_t::kDwellBits;
    }
  }

  Log(0, "zyndcsSEQ%d: comparing\n", Instance() + 1);
  std::string first;
  auto mismatch = [&](const std::string& text) {
    Log(0, "zyndcsSEQ%d: %s\n", Instance() + 1, text.c_str());
    if (first.empty()) first = text;
  };
  for (int k = 0; k < kTestPatterns; ++k) {
    const zyndcs_pat_t& wr = patterns[static_cast<size_t>(k)];
    if (readCount[static_cast<size_t>(k)] != wr.nstates) {
      ErrMsg("number of states mismatch on pattern address %d", wr.address);
      restore(true);
      return Fail_(__LINE__);
    }
    const auto& rd = readBack[static_cast<size_t>(k)];
    for (int j = 0; j < wr.nstates; ++j) {
      const zyndcs_pat_st_t& w = wr.states[j];
      const zyndcs_pat_st_t& r = rd[static_cast<size_t>(j)];
      if (w.low != r.low) {
        mismatch(zynbFmt("address %d LOW-RAM state %d mismatch (wr:0x%08x,rd:0x%08x)", wr.address, j, w.low, r.low));
      }
      if (w.high != r.high) {
        mismatch(
            zynbFmt("address %d HIGH-RAM state %d mismatch (wr:0x%08x,rd:0x%08x)", wr.address, j, w.high, r.high));
      }
      if (w.dwell != r.dwell) {
        mismatch(zynbFmt("address %d state %d dwell-time mismatch (wr:%d,rd:%d)", wr.address, j, w.dwell, r.dwell));
      }
    }
  }
  if (first.empty()) Log(0, "zyndcsSEQ%d: selftest done\n", Instance() + 1);

  const int restored = restore(false);
  if (!first.empty()) {
    SetErr(first);
    return Fail_(__LINE__);
  }
  if (restored != Success()) return Fail_(__LINE__);
  return Success();
}

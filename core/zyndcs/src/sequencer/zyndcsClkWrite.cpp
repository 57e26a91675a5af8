// Writers of the two clock-pattern file forms.
//
// Both write the patterns of table entries 1..511 in index order. Entry 0,
// the initial-state pattern, is not written as a pattern: the initial
// pattern lines carry it (the keyword reader refuses pattern 0, and the
// binary reader would take its block for a second initial pattern with the
// dwell bits in its high word).
//
// The keyword form uses a fixed map of 48 logical clocks: logical clocks
// 1-44 drive lines 1-44, 45-48 drive lines 61-64 (SYNC, BREAK, reserved,
// last state). Dwell times go into their own vector, so lines 45-60 are not
// written.
#include <cstdlib>
#include <string>
#include <vector>

#include "zyn/core/zyndcsClkFile.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kLogicalClocks = 48;

// Physical line of logical clock k (1..48).
int MappedLine(int k) { return k <= 44 ? k : k + 16; }

bool LineBit(int line, uint32_t low, uint32_t high) {
  return line <= 32 ? ((low >> (line - 1)) & 1u) != 0 : ((high >> (line - 33)) & 1u) != 0;
}

void AppendLine(std::string& out, const std::string& text) {
  out += text;
  out += '\n';
}

void ClockFileHeader(std::string& out, const char* description) {
  const std::string hashes(77, '#');
  const char* user = std::getenv("USER");
  const std::string who = zynbStrCut(user != nullptr ? user : "SYSTEM", 8);
  const std::string when = zynbGetUTC(0).substr(0, 10);
  AppendLine(out, hashes);
  AppendLine(out, "# who       when        what");
  AppendLine(out, "# --------  ----------  " + std::string(46, '-'));
  AppendLine(out, zynbFmt("# %-8s  %-10s  %s", who.c_str(), when.c_str(), "created"));
  AppendLine(out, "#");
  AppendLine(out, hashes);
  AppendLine(out, "#");
  AppendLine(out, "# DESCRIPTION");
  AppendLine(out, description);
  AppendLine(out, "#");
  AppendLine(out, hashes);
}

std::string NameOf(const zyndcs_pat_t& pat, int index) {
  return pat.name.empty() ? zynbFmt("Pattern-%d", index) : pat.name;
}

std::string KeyLine(const std::string& key, const std::string& value) { return zynbFmt("%-17s", key.c_str()) + value; }

}  // namespace

int zyndcsClkFormatAscii(const std::vector<zyndcs_pat_t>& table, uint32_t initLow, uint32_t initHigh, std::string& text,
                         std::string& error) {
  std::string out;
  ClockFileHeader(out, "# ZYN clock pattern definition (ASCII format)");
  AppendLine(out, "");
  AppendLine(out, "#");
  AppendLine(out, "# Clock mapping (can be spread over several lines).");
  AppendLine(out, "# This maps the clocks described below onto physical clock lines.");
  AppendLine(out, "# Mechanism is: Phys. clock line for logical clock n = MAP[n].");
  AppendLine(out, "#");
  for (int part = 0; part * 10 < kLogicalClocks; ++part) {
    std::string values;
    for (int k = part * 10 + 1; k <= part * 10 + 10 && k <= kLogicalClocks; ++k) {
      if (!values.empty()) values += ',';
      values += std::to_string(MappedLine(k));
    }
    AppendLine(out, KeyLine(zynbFmt("DET.CLK.MAP%d", part + 1), "\"" + values + "\""));
  }
  if (initLow != 0 || initHigh != 0) {
    AppendLine(out, "");
    AppendLine(out, "#");
    AppendLine(out, "# Initialization pattern");
    AppendLine(out, "#");
    for (int k = 1; k <= kLogicalClocks; ++k)
      AppendLine(out, KeyLine(zynbFmt("DET.PAT.INIT%d", k), LineBit(MappedLine(k), initLow, initHigh) ? "1;" : "0;"));
  }
  AppendLine(out, "");
  AppendLine(out, "#");
  AppendLine(out, "# Clock pattern definitions");
  AppendLine(out, "#");
  bool first = true;
  for (int index = 1; index < static_cast<int>(table.size()); ++index) {
    const zyndcs_pat_t& pat = table[static_cast<size_t>(index)];
    if (!pat.Defined() || pat.states == nullptr) continue;
    if (!first) AppendLine(out, "");
    first = false;
    AppendLine(out, KeyLine(zynbFmt("DET.PAT%d.NAME", index), zynbKeyQuote(NameOf(pat, index), true) + ";"));
    AppendLine(out, zynbFmt("%-18s%d;", zynbFmt("DET.PAT%d.NSTAT", index).c_str(), pat.nstates));
    for (int k = 1; k <= kLogicalClocks; ++k) {
      std::string bits;
      for (int s = 0; s < pat.nstates; ++s)
        bits += LineBit(MappedLine(k), pat.states[s].low, pat.states[s].high) ? '1' : '0';
      AppendLine(out, KeyLine(zynbFmt("DET.PAT%d.CLK%d", index, k), "\"" + bits + "\";"));
    }
    std::string dwell;
    std::string permit;
    for (int s = 0; s < pat.nstates; ++s) {
      if (s > 0) {
        dwell += ',';
        permit += ',';
      }
      dwell += std::to_string(pat.states[s].dwell);
      permit += std::to_string(pat.states[s].permit);
    }
    const std::string dtv = KeyLine(zynbFmt("DET.PAT%d.DTV", index), "\"" + dwell + "\";");
    const std::string dtm = KeyLine(zynbFmt("DET.PAT%d.DTM", index), "\"" + permit + "\";");
    // The keyword reader takes lines of at most 4095 bytes; a file that
    // could not be loaded again is not written at all.
    if (dtv.size() > kZynbKeyLineMax || dtm.size() > kZynbKeyLineMax) {
      error = zynbFmt("pattern %d has too many states for the ASCII format - use the binary format (.bclk)", index);
      return -1;
    }
    AppendLine(out, dtv);
    AppendLine(out, dtm);
  }
  AppendLine(out, "");
  AppendLine(out, "");
  AppendLine(out, "#");
  AppendLine(out, "# --- oOo ---");
  text = std::move(out);
  return 0;
}

int zyndcsClkFormatBin(const std::vector<zyndcs_pat_t>& table, uint32_t initLow, uint32_t initHigh, std::string& text,
                       std::string& error) {
  std::string out;
  ClockFileHeader(out, "# ZYN clock pattern definition (binary format)");
  if (initLow != 0 || initHigh != 0) {
    AppendLine(out, "");
    AppendLine(out, "# <INIT-PATTERN>");
    AppendLine(out, "0");
    AppendLine(out, "0b" + zyndcsPatBin(initHigh) + " 0b" + zyndcsPatBin(initLow) + " 0");
    AppendLine(out, "!");
  }
  for (int index = 1; index < static_cast<int>(table.size()); ++index) {
    const zyndcs_pat_t& pat = table[static_cast<size_t>(index)];
    if (!pat.Defined() || pat.states == nullptr) continue;
    AppendLine(out, "");
    AppendLine(out, "# <" + NameOf(pat, index) + "><enabled>");
    AppendLine(out, std::to_string(index));
    for (int s = 0; s < pat.nstates; ++s) {
      const zyndcs_pat_st_t& st = pat.states[s];
      // The dwell field holds 16 bits; a dwell time that only scaling brings
      // into range cannot be written in this form.
      if (st.dwell < 0 || st.dwell > zyndcs_pat_st_t::kDwellMax) {
        error = zynbFmt("pattern %d state %d dwell-time (%d) does not fit the binary format", index, s, st.dwell);
        return -1;
      }
      const uint32_t word =
          (static_cast<uint32_t>(st.dwell) << zyndcs_pat_st_t::kDwellShift) | (st.high & zyndcs_pat_st_t::kKeepBits);
      AppendLine(out, "0b" + zyndcsPatBin(word) + " 0b" + zyndcsPatBin(st.low) + zynbFmt(" %d", st.permit));
    }
    AppendLine(out, "!");
  }
  AppendLine(out, "");
  AppendLine(out, "#");
  AppendLine(out, "# --- oOo ---");
  text = std::move(out);
  return 0;
}

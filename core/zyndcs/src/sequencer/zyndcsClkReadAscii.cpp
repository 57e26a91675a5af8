// Reader of the ".clk" keyword form of clock-pattern files.
//
// Two passes over the keywords in file order: the first collects the clock
// count, the clock map, the pattern numbers (their order fixes the RAM
// addresses), names and state counts; the second, once every state count is
// known, fills the states, dwell times, permission flags and the initial
// pattern.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "zyn/core/zyndcsClkFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbPARAM.h"
#include "zynb/zynbStr.h"

namespace {

// Turns the clock-pattern keywords into a zyndcs_clkfile_t, with failures returned as -1 and a
// text that in most cases names the line. One AsciiReader gathers clock count, map parts and
// pattern definitions in its members, then checks the counts and builds the clock map, and only
// then fills states, because a state string needs both its pattern's size and the final map. The
// result reaches the caller in one move at the end. Addresses are not set while reading:
// zyndcsClkMapAddresses assigns them afterwards from the order of the patterns.
constexpr int kMaxClocks = 64;        // logical clocks and physical lines
constexpr int kMaxMapPart = 62;       // DET.CLK.MAPm
constexpr size_t kMaxMapValues = 64;  // values of one map part

// One keyword of the file: the name without "DET.", split into its levels.
struct ClkKey {
  // Points into the parameter list loaded by Read, so the list must stay alive and unchanged while
  // the keys are in use.
  const zynbPARAM* entry = nullptr;
  int line = 0;  // from 1
  // Words and indexes run in parallel: indexes[i] is the number attached to words[i]. Both stay
  // empty for a clock-count keyword, which is handled before the split.
  std::vector<std::string> words;
  std::vector<int> indexes;
};

bool IsAny(const std::string& word, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return word == n; });
}

bool IsClockCount(const std::string& name) { return name == "CLK.NUM" || name == "CLKP.NO"; }
bool IsClockGroup(const std::string& word) { return word == "CLK" || word == "CLKP"; }
bool IsPatternGroup(const std::string& word) { return word == "PAT" || word == "SUBPAT"; }
// The list holds two spellings of each item except NAME: NSTAT/STATES, CLK/STATEV, DTV/RSPEEDV and
// DTM/RSPEEDP. Both passes skip an item that is not listed here without an error, so a new item
// has to be added here as well as in its pass.
bool IsPatternItem(const std::string& word) {
  return IsAny(word, {"NAME", "NSTAT", "CLK", "DTV", "DTM", "STATES", "STATEV", "RSPEEDV", "RSPEEDP"});
}

// Meant for one Read per object: the members keep what was collected, and the definitions are
// moved out at the end.
class AsciiReader {
 public:
  AsciiReader(zyndcs_clkfile_t& out, std::string& error) : out_(out), error_(error) {}

  int Read(const std::string& path) {
    zynbPARAM_LIST list;
    if (list.Load(path, "DET*.", error_) != 0) return -1;
    std::vector<ClkKey> keys;
    for (const zynbPARAM& entry : list) {
      ClkKey key;
      key.entry = &entry;
      key.line = entry.Mark() + 1;
      keys.push_back(std::move(key));
    }
    for (ClkKey& key : keys) {
      if (FirstPass(key) != 0) return -1;
    }
    // CheckCounts sizes the state vectors and BuildMap fills the map; the second pass relies on
    // both.
    if (CheckCounts() != 0 || BuildMap() != 0) return -1;
    for (const ClkKey& key : keys) {
      if (SecondPass(key) != 0) return -1;
    }
    out_.patterns.clear();
    // Each number is in the order list once, so no definition is moved twice.
    for (int n : order_) out_.patterns.push_back(std::move(defs_[n]));
    out_.hasInit = hasInit_;
    out_.initLow = initLow_;
    out_.initHigh = initHigh_;
    return 0;
  }

 private:
  int Fail(const char* text, int line) {
    error_ = zynbFmt("%s - line %d", text, line);
    return -1;
  }

  int Split(ClkKey& key) {
    std::string why;
    if (zynbKeySplit(key.entry->Name(), key.words, key.indexes, why) != 0) {
      error_ = zynbFmt("parse error - line %d - %s", key.line, why.c_str());
      return -1;
    }
    return 0;
  }

  int FirstPass(ClkKey& key) {
    const std::string& name = key.entry->Name();
    if (IsClockCount(name)) {
      int count = 0;
      if (zynbStr2Int(key.entry->Get(), count) != 0 || count < 1 || count > kMaxClocks)
        return Fail("number of clocks out of range", key.line);
      numClocks_ = count;
      return 0;
    }
    if (Split(key) != 0) return -1;
    if (IsClockGroup(key.words[0])) return ClockKey(key);
    if (IsPatternGroup(key.words[0])) return PatternKey(key);
    return 0;  // another family: not ours
  }

  int ClockKey(const ClkKey& key) {
    if (key.words.size() < 2) return Fail("parse error", key.line);
    if (key.words[1] != "MAP" && key.words[1] != "SWHWCLK") return 0;
    const int part = key.indexes[1];
    if (part < 1 || part > kMaxMapPart) return Fail("number of clocks out of range", key.line);
    std::vector<int> values;
    std::string why;
    if (zynbKeyGetVecInt(key.entry->Get(), values, kMaxMapValues, why) < 0) {
      error_ = zynbFmt("parse error - line %d - %s", key.line, why.c_str());
      return -1;
    }
    // A part given again replaces the earlier one, values and line together.
    mapParts_[part] = {std::move(values), key.line};
    return 0;
  }

  int PatternKey(const ClkKey& key) {
    if (key.words.size() < 2) return Fail("parse error", key.line);
    const std::string& item = key.words[1];
    // INIT is not a pattern item and leaves here, before the number check, so it creates no
    // pattern; the second pass handles it.
    if (!IsPatternItem(item)) return 0;
    const int n = key.indexes[0];
    if (n < 1 || n > kZyndcsClkMaxIndex) return Fail("pattern number out of range", key.line);
    zyndcs_clkdef_t& def = defs_[n];
    if (def.index == 0) {  // first mention: its place in the RAM order
      def.index = n;
      def.line = key.line;
      order_.push_back(n);
    }
    if (item == "NAME") {
      std::string name = key.entry->Get();
      if (name.size() > zyndcs_pat_t::kMaxName) {
        error_ = zynbFmt("pattern name too long (%zu characters, at most %zu) - line %d", name.size(),
                         zyndcs_pat_t::kMaxName, key.line);
        return -1;
      }
      std::replace(name.begin(), name.end(), ' ', '_');
      def.name = std::move(name);
    } else if (item == "NSTAT" || item == "STATES") {
      int count = 0;
      if (zynbStr2Int(key.entry->Get(), count) != 0 || count < 1 || count > zyndcs_pat_t::kRamStates)
        return Fail("number of states out of range", key.line);
      def.nstates = count;
      // From here on, errors about the pattern as a whole point at its state count rather than at
      // its first mention.
      def.line = key.line;
    }
    return 0;
  }

  // A pattern named without a state count would fill the whole RAM.
  int CheckCounts() {
    for (int n : order_) {
      zyndcs_clkdef_t& def = defs_[n];
      if (def.nstates < 1) return Fail("number of states out of range", def.line);
      def.states.assign(static_cast<size_t>(def.nstates), zyndcs_pat_st_t{});
      // Every state starts with the pattern's line; a dwell-time vector later puts its own line
      // there.
      def.stateLines.assign(static_cast<size_t>(def.nstates), def.line);
    }
    return 0;
  }

  // Parts 1, 2, ... in order, up to the first missing or empty one, replace
  // the first entries of the default map (logical clock k -> line k).
  int BuildMap() {
    for (int k = 0; k < kMaxClocks; ++k) map_[static_cast<size_t>(k)] = k + 1;
    size_t filled = 0;
    for (int part = 1; part <= kMaxMapPart; ++part) {
      const auto it = mapParts_.find(part);
      if (it == mapParts_.end() || it->second.values.empty()) break;
      for (int line : it->second.values) {
        // The limit applies to all parts together: a 65th value fails even when each part is short
        // enough by itself.
        if (filled >= map_.size() || line < 1 || line > kMaxClocks)
          return Fail("invalid clock mapping", it->second.line);
        map_[filled++] = line;
      }
    }
    return 0;
  }

  // Without a clock count only the limit of 64 applies. The check runs in the second pass, so the
  // count may stand anywhere in the file.
  int CheckClock(int clock, int line) {
    if (clock < 1 || clock > kMaxClocks || (numClocks_ > 0 && clock > numClocks_)) {
      error_ = zynbFmt("clock number %d out of range - line %d", clock, line);
      return -1;
    }
    return 0;
  }

  // Sets or clears the physical line of logical clock `clock` in a state.
  void SetLine(int clock, bool on, uint32_t& low, uint32_t& high) const {
    const int line = map_[static_cast<size_t>(clock - 1)];
    uint32_t& word = line <= 32 ? low : high;
    const uint32_t bit = 1u << (line <= 32 ? line - 1 : line - 33);
    word = on ? (word | bit) : (word & ~bit);
  }

  int SecondPass(const ClkKey& key) {
    // Has to come before any use of key.words, which is empty for these keywords.
    if (IsClockCount(key.entry->Name())) return 0;
    if (!IsPatternGroup(key.words[0])) return 0;
    if (key.words.size() < 2) return Fail("parse error", key.line);
    const std::string& item = key.words[1];
    const std::string& value = key.entry->Get();
    if (item == "INIT") {
      if (CheckClock(key.indexes[1], key.line) != 0) return -1;
      if (value.empty()) return Fail("parse error", key.line);
      // Only the first character counts: '0' clears the line, anything else sets it. Several INIT
      // keywords build up one common initial state.
      SetLine(key.indexes[1], value[0] != '0', initLow_, initHigh_);
      hasInit_ = 1;
      return 0;
    }
    if (!IsPatternItem(item)) return 0;
    zyndcs_clkdef_t& def = defs_[key.indexes[0]];  // checked in the first pass
    const size_t count = def.states.size();
    if (item == "CLK" || item == "STATEV") {
      if (CheckClock(key.indexes[1], key.line) != 0) return -1;
      if (value.size() != count) return Fail("pattern state length out of range", key.line);
      // One keyword describes one clock over the whole pattern, one character per state: "0110"
      // raises the clock in states 1 and 2, counted from 0, and clears it in states 0 and 3.
      for (size_t i = 0; i < count; ++i)
        SetLine(key.indexes[1], value[i] != '0', def.states[i].low, def.states[i].high);
    } else if (item == "DTV" || item == "RSPEEDV") {
      std::vector<int> dwell;
      std::string why;
      if (zynbKeyGetVecInt(value, dwell, zyndcs_pat_t::kRamStates, why) < 0)
        return Fail("dwell-time vector length out of range", key.line);
      if (dwell.size() != count) return Fail("invalid dwell-time vector length", key.line);
      for (size_t i = 0; i < count; ++i) {
        // Stored unscaled and without a range check, since the RAM's limits apply to the time
        // after factor and addend.
        def.states[i].dwell = dwell[i];
        def.stateLines[i] = key.line;
      }
    } else if (item == "DTM" || item == "RSPEEDP") {
      std::vector<int> permit;
      std::string why;
      if (zynbKeyGetVecInt(value, permit, zyndcs_pat_t::kRamStates, why) < 0)
        return Fail("permission vector length out of range", key.line);
      if (permit.size() != count) return Fail("permission subscript error", key.line);
      for (size_t i = 0; i < count; ++i) {
        if (permit[i] != 0 && permit[i] != 1) return Fail("permission range error", key.line);
        def.states[i].permit = permit[i];
      }
    }
    return 0;
  }

  struct MapPart {
    std::vector<int> values;
    int line = 0;
  };

  zyndcs_clkfile_t& out_;
  std::string& error_;
  int numClocks_ = 0;  // 0: not given
  std::map<int, MapPart> mapParts_;
  std::array<int, kMaxClocks> map_{};
  std::map<int, zyndcs_clkdef_t> defs_;
  std::vector<int> order_;
  int hasInit_ = 0;
  uint32_t initLow_ = 0;
  uint32_t initHigh_ = 0;
};

}  // namespace

int zyndcsClkReadAscii(const std::string& path, zyndcs_clkfile_t& out, std::string& error) {
  // Reading into a local record leaves the caller's one untouched when the read fails.
  zyndcs_clkfile_t file;
  AsciiReader reader(file, error);
  if (reader.Read(path) != 0) return -1;
  out = std::move(file);
  return 0;
}

int zyndcsClkMapAddresses(zyndcs_clkfile_t& file, std::string& error) {
  int next = 0;
  for (zyndcs_clkdef_t& def : file.patterns) {
    // Tested before the address is assigned, so a pattern that ends exactly at the limit still
    // fits. On failure the patterns before it keep their new addresses.
    if (next + static_cast<int>(def.states.size()) > kZyndcsClkUsableStates) {
      error = zynbFmt("address mapping failed - out of memory - line %d", def.line);
      return -1;
    }
    // Patterns lie end to end without gaps: state counts of 10, 5 and 20 give addresses 0, 10 and
    // 15.
    def.address = next;
    next += static_cast<int>(def.states.size());
  }
  return 0;
}

// The simulated process's parameters and their ranges.
#include "SimParams.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>

#include "SimFrameTypes.h"
#include "zynpp/zynppTypes.h"

namespace zynppsim {

namespace {

// Written and active start out equal here and in the two builders below, so a fresh table is in
// force without a Sync.
Param Bool(const char* name, bool on) {
  const std::uint32_t w = on ? 1 : 0;
  return Param{name, ZYNPP_PARAM_BOOL, 0, 1, w, w};
}

Param Int(const char* name, std::int32_t value, double low, double high) {
  const std::uint32_t w = zynppIntWord(value);
  return Param{name, ZYNPP_PARAM_INT, low, high, w, w};
}

Param Float(const char* name, float value, double low, double high) {
  const std::uint32_t w = zynppFloatWord(value);
  return Param{name, ZYNPP_PARAM_FLOAT, low, high, w, w};
}

}  // namespace

// The order of the entries is the order of the words in SetAll and Written, so adding, removing or
// moving one changes what a whole table must look like.
Params::Params(const Options& o) {
  table_ = {
      Int("DET.SETUPID", 0, 0, INT_MAX),
      Bool(kStdevParam, false),
      Bool(kSampleParam, o.sample),
      Bool(kOffsetParam, false),
      // Negative (a burst of -n frames inside the process) only for a
      // process started for such a burst ("-burst n").
      Int("DET.BURST.NUM", o.burst, o.burst > 0 ? -INT_MAX : 0, INT_MAX),
      Int("DET.BURST.SKIP", 0, 0, INT_MAX),
      Int("DET.SIM.DTYPE", ZYNPP_TYPE_UINT16, 1, 7),
      Int("DET.SIM.DIVISOR", 1, 0, 65535),
      Float("DET.SIM.EXPFACT", 1.0f, 0.0, 1.0e6),
      Int("DET.SIM.APPSIZE", 0, 0, 128),
  };
}

int Params::Find(const std::string& name) const {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Reads the raw word by the parameter's type. A float must be finite and in range; an integer must
// be in range and, for DET.SIM.DTYPE, also one of the four types named here, so other values
// between 1 and 7 are refused. A switch takes any word, which the callers reduce to 0 or 1.
bool Params::Check(const Param& p, std::uint32_t word, std::string& err) const {
  std::array<char, 64> text{};
  if (p.type == ZYNPP_PARAM_FLOAT) {
    const float v = zynppWordFloat(word);
    if (std::isfinite(v) && v >= p.low && v <= p.high) return true;
    std::snprintf(text.data(), text.size(), "%g", static_cast<double>(v));
  } else if (p.type == ZYNPP_PARAM_INT) {
    const std::int32_t v = zynppWordInt(word);
    const bool knownType = p.name != "DET.SIM.DTYPE" ||
                           v == ZYNPP_TYPE_FLOAT || v == ZYNPP_TYPE_INT16 || v == ZYNPP_TYPE_INT32 ||
                           v == ZYNPP_TYPE_UINT16;
    if (v >= p.low && v <= p.high && knownType) return true;
    std::snprintf(text.data(), text.size(), "%d", v);
  } else {
    return true;
  }
  err = "parameter value out of range (" + p.name + "=" + text.data() + ")";
  return false;
}

bool Params::Set(const std::string& name, std::uint32_t word, std::string& err) {
  const int i = Find(name);
  if (i < 0) {
    err = "parameter <" + name + "> is not defined";
    return false;
  }
  Param& p = table_[static_cast<std::size_t>(i)];
  if (!Check(p, word, err)) return false;
  // Only the written value changes; the active one stays until Sync. Any non-zero word turns a
  // switch on: 5 is stored as 1.
  p.written = p.type == ZYNPP_PARAM_BOOL ? (word != 0 ? 1 : 0) : word;
  return true;
}

bool Params::SetAll(const std::vector<std::uint32_t>& words, std::string& err) {
  if (words.size() != table_.size()) {
    err = "parameter table of " + std::to_string(words.size()) + " values does not match the " +
          std::to_string(table_.size()) + " parameters";
    return false;
  }
  // All words are checked before the first is stored, so a refusal at the last entry still leaves
  // the table as it was.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!Check(table_[i], words[i], err)) return false;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    table_[i].written = table_[i].type == ZYNPP_PARAM_BOOL ? (words[i] != 0 ? 1 : 0) : words[i];
  }
  return true;
}

std::vector<std::uint32_t> Params::Written() const {
  std::vector<std::uint32_t> words;
  for (const auto& p : table_) words.push_back(p.written);
  return words;
}

void Params::Sync() {
  for (auto& p : table_) p.active = p.written;
}

// An unknown name reads as 0, the same as a parameter that is off or zero.
std::uint32_t Params::Active(const std::string& name) const {
  const int i = Find(name);
  return i < 0 ? 0 : table_[static_cast<std::size_t>(i)].active;
}

GenSettings Params::InForce() const {
  GenSettings g;
  g.setupId = zynppWordInt(Active("DET.SETUPID"));
  // Types without a parameter name are passed over; the others add their bits when their parameter
  // is on.
  for (const auto& t : DeclaredTypes()) {
    if (!t.param.empty() && Active(t.param) != 0) g.paramTypes |= t.type;
  }
  g.dataType = zynppWordInt(Active("DET.SIM.DTYPE"));
  g.divisor = zynppWordInt(Active("DET.SIM.DIVISOR"));
  g.expFactor = zynppWordFloat(Active("DET.SIM.EXPFACT"));
  g.appSize = zynppWordInt(Active("DET.SIM.APPSIZE"));
  const std::int32_t burst = zynppWordInt(Active("DET.BURST.NUM"));
  // The sign is dropped: -8 gives runs of 8 frames. The table's lower limit of -INT_MAX keeps the
  // negation from overflowing, as Check refuses INT_MIN.
  g.burst = burst < 0 ? -burst : burst;
  g.burstSkip = zynppWordInt(Active("DET.BURST.SKIP"));
  return g;
}

}  // namespace zynppsim

// Clock-edge shifts of the AO camera head in its sequencer's patterns.
//
// The head's clocks come in pairs of adjacent bits of the low state word
// (clock-shift entry k starts at bit kShiftBit[k-1]): the two bits are the
// two halves of one state, so a pattern of n states gives a waveform of 2n
// half-state samples, and moving an edge by one sample moves it by half a
// state. A shift rotates the waveform by one sample and combines it with
// the unrotated one (AND keeps the later rising or earlier falling edge, OR
// the earlier rising or later falling one); the whole pulse moves when
// both edges are asked for.
//
// The sequencer's pattern table is changed in place (the entries' states
// live in the sequencer's state store) and uploaded once at the end. A
// shift that would wipe a clock out of a pattern is an overrun: with goOn
// 0 every entry changed so far gets its old low words back and nothing is
// uploaded, so the table is exactly as before the call; with goOn set only
// that pattern is skipped. Only the low words of the changed entries are
// saved, which costs a few words per pattern instead of a full RAM image.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kNotOnline = "device is not online";
constexpr const char* kBadClk = "clock-shift index out of range [1, 8]";

// The 2n half-state samples of the bit pair starting at `bit`.
std::vector<unsigned char> Waveform(const zyndcs_pat_t& entry, int bit) {
  std::vector<unsigned char> w(static_cast<size_t>(2 * entry.nstates));
  for (int i = 0; i < entry.nstates; ++i) {
    const uint32_t low = entry.states[i].low;
    w[static_cast<size_t>(2 * i)] = static_cast<unsigned char>((low >> bit) & 1u);
    w[static_cast<size_t>(2 * i + 1)] = static_cast<unsigned char>((low >> (bit + 1)) & 1u);
  }
  return w;
}

bool Constant(const std::vector<unsigned char>& w) {
  return std::adjacent_find(w.begin(), w.end(), std::not_equal_to<>()) == w.end();
}

// The waveform with one edge (or both) moved by one sample in direction d.
std::vector<unsigned char> Shifted(const std::vector<unsigned char>& w, int d, int edge) {
  const auto n = static_cast<long>(w.size());
  std::vector<unsigned char> r(w.size());
  for (long i = 0; i < n; ++i) r[static_cast<size_t>(((i + d) % n + n) % n)] = w[static_cast<size_t>(i)];
  const bool useOr = (edge == 1 && d < 0) || (edge == 2 && d > 0);
  const bool useAnd = (edge == 1 && d > 0) || (edge == 2 && d < 0);
  for (size_t i = 0; i < r.size(); ++i) {
    if (useOr) r[i] = static_cast<unsigned char>(r[i] | w[i]);
    if (useAnd) r[i] = static_cast<unsigned char>(r[i] & w[i]);
  }
  return r;
}

struct SavedLows {
  zyndcs_pat_st_t* states;
  std::vector<uint32_t> low;
};

void Restore(const std::vector<SavedLows>& saved) {
  for (const SavedLows& s : saved) {
    for (size_t i = 0; i < s.low.size(); ++i) s.states[i].low = s.low[i];
  }
}

}  // namespace

int zyndcsAO::Shift(int clk, int shift, int edge, int goOn) {
  // A sequencer without a pattern table has no clocks to shift.
  auto* seq = dynamic_cast<zyndcsSEQ*>(seq_);
  if (seq == nullptr) return Success();
  if (Connected() == 0) return ErrMsg("%s", kNotOnline);
  if (shift == 0) return Success();
  if (edge < 1 || edge > 3) return ErrMsg("edge value out of range [1,2,3]");
  if (clk < 1 || clk > kShifts) return ErrMsg("%s", kBadClk);

  const int d = shift > 0 ? 1 : -1;
  const int bit = kShiftBit[static_cast<size_t>(clk - 1)];
  std::vector<SavedLows> saved;
  // Entries that share their states with an entry changed before must not
  // be shifted twice.
  std::set<const zyndcs_pat_st_t*> changed;

  for (int p = 0; p < zyndcsSEQ::kNumPat; ++p) {
    const zyndcs_pat_t* entry = seq->Pat(p);
    if (entry == nullptr || !entry->Defined() || entry->states == nullptr) continue;
    if (changed.count(entry->states) != 0) continue;
    const std::vector<unsigned char> w = Waveform(*entry, bit);
    if (Constant(w)) continue;
    const std::vector<unsigned char> r = Shifted(w, d, edge);
    if (Constant(r)) {
      Say_("zyndcsAO%d: pattern-%d clock-shift cycle overrun\n", Number(), p);
      if (goOn == 0) {
        Restore(saved);
        return Success();
      }
      continue;
    }

    SavedLows keep{entry->states, {}};
    const uint32_t pair = 3u << bit;
    for (int i = 0; i < entry->nstates; ++i) {
      zyndcs_pat_st_t& state = entry->states[i];
      keep.low.push_back(state.low);
      const uint32_t bits = (static_cast<uint32_t>(r[static_cast<size_t>(2 * i)]) << bit) |
                            (static_cast<uint32_t>(r[static_cast<size_t>(2 * i + 1)]) << (bit + 1));
      state.low = (state.low & ~pair) | bits;
    }
    saved.push_back(std::move(keep));
    changed.insert(entry->states);
  }

  Say_("zyndcsAO%d: uploading patterns\n", Number());
  if (seq->SetupPat(1) != seq->Success()) return ErrMsg("%s", seq->ErrMsg());
  return Success();
}

int zyndcsAO::GetClk(int clk, int pattern, std::string& out) {
  out.clear();
  const auto* seq = dynamic_cast<const zyndcsSEQ*>(seq_);
  if (seq == nullptr) return Success();
  if (Connected() == 0) return ErrMsg("%s", kNotOnline);
  const zyndcs_pat_t* entry = seq->Pat(pattern);
  if (entry == nullptr) return ErrMsg("pattern index out of range [0, %d]", zyndcsSEQ::kNumPat);
  if (!entry->Defined() || entry->states == nullptr) return ErrMsg("pattern %d is not valid", pattern);
  if (clk < 1 || clk > kShifts) return ErrMsg("%s", kBadClk);

  const int bit = kShiftBit[static_cast<size_t>(clk - 1)];
  for (const unsigned char sample : Waveform(*entry, bit)) out.push_back(sample != 0 ? '1' : '0');
  out += zynbFmt(" %.1f %.1f", reDelay_[static_cast<size_t>(clk - 1)], feDelay_[static_cast<size_t>(clk - 1)]);
  return Success();
}

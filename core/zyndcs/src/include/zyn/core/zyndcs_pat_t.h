// Clock patterns: the host model of the sequencer's pattern RAM.
//
// A sequencer module drives its clock lines from a pattern RAM of 2048
// states. A clock pattern is a named run of states; each state sets every
// clock line and holds for a dwell time counted in sequencer ticks.
//
// Clock lines are numbered 1 to 64: line n of 1..32 is bit n-1 of the low
// state word, line n of 33..64 bit n-33 of the high word. The high word as
// the RAM holds it:
//
//   bits  0-11  lines 33-44: clock lines (bit 0 convert strobe 1, bit 1
//               convert strobe 2; bits 3 and 4 carry the soft monitor
//               outputs 1 and 2 when the soft monitor is on)
//   bits 12-27  lines 45-60: dwell time of the state in ticks (2..65535)
//   bit  28     line 61: SYNC
//   bit  29     line 62: BREAK
//   bit  30     line 63: reserved (carried unchanged)
//   bit  31     line 64: last state of the pattern
//
// In the host model a state keeps bits 12-27 of `high` zero and its dwell
// time in `dwell`; only a state read back from the RAM keeps the RAM's dwell
// bits in `high` as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One pattern state: four 32-bit words.
struct zyndcs_pat_st_t {
  // Layout of the high word.
  static constexpr uint32_t kLast = 0x80000000u;       // bit 31: last state
  static constexpr uint32_t kSync = 0x10000000u;       // bit 28
  static constexpr uint32_t kBreak = 0x20000000u;      // bit 29
  static constexpr uint32_t kDwellBits = 0x0FFFF000u;  // bits 12-27
  static constexpr uint32_t kKeepBits = 0xF0000FFFu;   // everything but the dwell
  static constexpr int kDwellShift = 12;
  // Range of a dwell time as the RAM takes it (after scaling).
  static constexpr int kDwellMin = 2;
  static constexpr int kDwellMax = 65535;

  uint32_t low = 0;    // clock lines 1-32
  uint32_t high = 0;   // the high word (see above)
  int32_t dwell = 0;   // dwell time in ticks before scaling
  int32_t permit = 0;  // 1: the dwell-time factor and addend apply

  // Bits 12-27 of a high word: the dwell time the RAM holds.
  static int DwellOf(uint32_t high) { return static_cast<int>((high & kDwellBits) >> kDwellShift); }

  // The dwell time as the RAM gets it: dwell x factor + add when `permit`
  // is set, else dwell (64-bit, so that no factor overflows).
  long long Scaled(int factor, int add) const {
    return permit != 0 ? static_cast<long long>(dwell) * factor + add : dwell;
  }

  bool operator==(const zyndcs_pat_st_t&) const = default;
};

static_assert(sizeof(zyndcs_pat_st_t) == 16, "a pattern state is four 32-bit words");

// Checks one scaled dwell time against the range of the RAM's dwell field.
// Returns "" when it fits, else the text of the failure: "dwell-time out of
// range in pattern %s (address %d) state %d" above 65535, "pattern <%s>
// state %d dwell-time is below limit (2 ticks)" below 2 (state from 0).
std::string zyndcsPatDwellError(const std::string& name, int address, int state, long long scaled);

// The 32 binary digits of a word, most significant first.
std::string zyndcsPatBin(uint32_t word);

// One clock pattern: where it lies in the RAM and its states. The pattern
// does not own its states: `states` points at storage that someone else
// keeps (the module's state store, or a working pattern's buffer). Copies
// share that storage.
class zyndcs_pat_t {
 public:
  static constexpr int kRamStates = 2048;  // states of the pattern RAM
  static constexpr int kMaxAddress = kRamStates - 1;
  static constexpr size_t kMaxName = 127;  // names are at most 127 characters

  zyndcs_pat_t() = default;
  zyndcs_pat_t(const zyndcs_pat_t&) = default;
  zyndcs_pat_t& operator=(const zyndcs_pat_t&) = default;
  virtual ~zyndcs_pat_t() = default;

  // A pattern counts as defined with an address and at least one state.
  bool Defined() const { return address >= 0 && nstates >= 1; }

  int address = -1;                   // RAM address of the first state, 0..2047; -1 undefined
  zyndcs_pat_st_t* states = nullptr;  // the states (not owned)
  int nstates = 0;                    // number of states
  uint32_t time = 0;                  // sum of the scaled dwell times in ticks
  std::string name;                   // at most kMaxName characters
};

// A working pattern: a pattern that owns a zeroed buffer of 2048 states
// (`states` points at it). Used by the clock-file loaders, the initial
// pattern, the state queries, the clock changer and the RAM check. Copies
// get their own buffer with the same contents.
class zyndcs_pat_ld_t : public zyndcs_pat_t {
 public:
  zyndcs_pat_ld_t() : buffer_(kRamStates) { states = buffer_.data(); }
  zyndcs_pat_ld_t(const zyndcs_pat_ld_t& other) : zyndcs_pat_t(other), buffer_(other.buffer_) {
    states = buffer_.data();
  }
  zyndcs_pat_ld_t& operator=(const zyndcs_pat_ld_t& other) {
    zyndcs_pat_t::operator=(other);
    buffer_ = other.buffer_;
    states = buffer_.data();
    return *this;
  }
  ~zyndcs_pat_ld_t() override = default;

  // Clears every state of the buffer and makes the pattern undefined.
  void Clear() {
    buffer_.assign(kRamStates, zyndcs_pat_st_t{});
    states = buffer_.data();
    address = -1;
    nstates = 0;
    time = 0;
    name.clear();
  }

 private:
  std::vector<zyndcs_pat_st_t> buffer_;
};

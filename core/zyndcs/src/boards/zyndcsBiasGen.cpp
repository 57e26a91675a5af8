// The common body of the VIDAR and DADI bias generators: the operations
// without effect, maps, default table and the clock-less telemetry.
#include "zyn/core/zyndcsBIASGEN.h"

#include "zyn/core/zyndcsNoClk.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {
constexpr long long kPollUs = 10000;
}

zyndcsBIASGEN::zyndcsBIASGEN(zynbIFC* ifc, const zynb_route_t& route, int count, int chip, const char* cls,
                             const char* unit, const char* header, std::span<const Row> table)
    : zyndcsCLDC(ifc, route, 0, count), chip_(chip), cls_(cls), unit_(unit), header_(header), table_(table) {}

zyndcsBIASGEN::~zyndcsBIASGEN() {
  Verbose(0, "%s%d: terminating\n", cls_, Instance() + 1);
  Verbose(0, "%s%d: down\n", cls_, Instance() + 1);
}

// The constructor does not call this, so board type, conversion factors and the default table are
// not set until it has run. DefaultSetup reads table_, which the constructor has filled by then.
void zyndcsBIASGEN::InitGen_() {
  BoardType(4);
  margin_ = 0.0;
  cvg1_ = cvg2_ = 1.0;
  DefaultSetup(nullptr);
  for (zyndcs_itel_t& t : intTel_) t.name.clear();
}

int zyndcsBIASGEN::OutputEnable() {
  NewStatus_(1);
  return Success();
}

int zyndcsBIASGEN::OutputDisable() {
  NewStatus_(0);
  return Success();
}

int zyndcsBIASGEN::VStatus(int* status) {
  if (status != nullptr) *status = 0;
  return Success();
}

int zyndcsBIASGEN::Protection(int on) {
  protection_ = on;
  return Success();
}

int zyndcsBIASGEN::VoltageRegDC(int, int, int) { return Fail_(header_, "function not available", 69); }
int zyndcsBIASGEN::VoltageRegClk(int, int, int, int) { return Fail_(header_, "function not available", 76); }

// An entry without a telemetry channel cannot be measured, so its set value is returned and also
// recorded as its telemetry. Other entries go to TelChan. A null volts is allowed on the first
// path.
int zyndcsBIASGEN::TelDC(int i, double* volts) {
  if (dc_ == nullptr || i < 0 || i >= ndc_) return Fail2_("bias channel number out of range", 1064);
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  if (e.telChan < 0) {
    if (volts != nullptr) *volts = e.value;
    (*dcTel_)[static_cast<size_t>(i)] = e.value;
    return Success();
  }
  return TelChan(i, volts);
}

// Clock levels are not measured: the set value is echoed and recorded in clkTel_. Level 0 is the
// low and level 1 the high one.
int zyndcsBIASGEN::TelClk(int clock, int level, double* volts) {
  if (clk_ == nullptr || clock < 0 || clock >= nclk_ || level < 0 || level > 1)
    return Fail_(header_, "clock channel number out of range", 144);
  const double v = (*clk_)[static_cast<size_t>(clock)].level[static_cast<size_t>(level)].value;
  if (volts != nullptr) *volts = v;
  (*clkTel_)[static_cast<size_t>(clock)][static_cast<size_t>(level)] = v;
  return Success();
}

// The result is written after both levels have been read, so a failure leaves the caller's
// structure untouched.
int zyndcsBIASGEN::TelClk(int clock, zyndcs_clkv_t* both) {
  double low = 0.0;
  double high = 0.0;
  if (TelClk(clock, 0, &low) != Success() || TelClk(clock, 1, &high) != Success())
    return Fail_(header_, ErrText(), 159);
  if (both != nullptr) *both = {low, high};
  return Success();
}

int zyndcsBIASGEN::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  for (int i = 0; i < kMaxDC; ++i) {
    const bool on = i < ndc_;
    table[i].dacChan = table[i].telChan = on ? i : -1;
    table[i].used = on ? 1 : 0;
  }
  return Success();
}

int zyndcsBIASGEN::ClkMap(zyndcs_clk_t* table) {
  zyndcsNoClk::ClkMap(table);
  return Success();
}

// A null key rebuilds the whole table in layers: maps, then neutral values for each entry in use,
// then the rows of the generator. Any other key restores one entry.
int zyndcsBIASGEN::DefaultSetup(const char* key) {
  if (key == nullptr) {
    ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
    if (dc_ == nullptr) return Success();
    DcMap(dc_->data());
    for (int i = 0; i < ndc_; ++i) {
      zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
      e.name = zynbFmt("DC-%d", i + 1);
      e.value = 0.0;
      e.minimum = -9.0;
      e.maximum = 9.0;
      e.gain = e.telGain = 1.0;
      e.errComp = 0.0;
      e.margin = -1.0;
      e.dacReg = 0;
      e.rawReg = 0;
    }
    // The rows beyond the count are written too but stay unmapped.
    for (size_t n = 0; n < table_.size() && n < static_cast<size_t>(kMaxDC); ++n) {
      const Row& r = table_[n];
      zyndcs_dc_t& e = (*dc_)[n];
      e.name = r.name;
      e.unit = r.unit;
      e.value = r.value;
      e.minimum = r.minimum;
      e.maximum = r.maximum;
      e.gain = r.gain;
      e.telGain = 1.0;
      e.errComp = 0.0;
      e.margin = -1.0;
    }
    // Has to follow the rows above. Taken earlier, the copy would hold 0.0 and a later restore by
    // key would bring that back instead of the row's value.
    for (int i = 0; i < ndc_; ++i) defaults_[static_cast<size_t>(i)] = (*dc_)[static_cast<size_t>(i)].value;
    return Success();
  }
  // The helper's entry number counts from 1, and 0 or less means that no entry is meant, which is
  // still a success. Just the value is restored; name, limits and gain stay as they are.
  const int n = zyndcsNoClk::DefaultKeyEntry(key, ndc_);
  if (n > 0 && dc_ != nullptr) (*dc_)[static_cast<size_t>(n - 1)].value = defaults_[static_cast<size_t>(n - 1)];
  return Success();
}

// Flips the chip_ bit, which leads to the channel chip_ places away and back again. With chip_ =
// 4, channel 1 gives 5 and 5 gives 1. This pairing holds when chip_ is a power of two.
int zyndcsBIASGEN::Chan2_(int n) const { return n ^ chip_; }

// Channels come in groups of 2 * chip_, each with its own control register, and the two halves of
// a group use different data registers. With chip_ = 4, channel 5 gives kRegCtrl0 + 1, channel 2
// gives kRegCtrl0 + 2 and channel 9 gives kRegCtrl1 + 2. chip_ must not be 0.
int zyndcsBIASGEN::DacData_(int n) const {
  const int group = n / (2 * chip_);
  const bool second = (n % (2 * chip_)) >= chip_;
  return (group == 0 ? kRegCtrl0 : kRegCtrl1) + (second ? 1 : 2);
}

int zyndcsBIASGEN::DacCtrl_(int n) const { return n / (2 * chip_) == 0 ? kRegCtrl0 : kRegCtrl1; }

// Values outside the code range are limited to its ends: -3.2 gives 0. NaN and both infinities
// also give 0, so an infinite input does not end up at the upper limit.
int zyndcsBIASGEN::Code16_(double steps) {
  if (!std::isfinite(steps)) return 0;
  return static_cast<int>(std::clamp<long long>(zynbRound(steps), 0, kMaxCode16));
}

// Returns 0 once the busy bit is clear, 1 if it is still set after kPolls waits, and -1 if a read
// fails. Callers have to tell the last two apart from 0. An idle register is recognised on the
// first read, without sleeping.
int zyndcsBIASGEN::WaitIdle_(int reg) {
  int word = 0;
  if (ReadAddr(reg, &word, 1) != Success()) return -1;
  for (int polls = 0; (word & kBusyBit) != 0; ++polls) {
    if (polls >= kPolls) return 1;
    zynbMicroSleep(-1, kPollUs);
    if (ReadAddr(reg, &word, 1) != Success()) return -1;
  }
  return 0;
}

// Telemetry of the firmware boards: one channel at a time (0x20003) or a
// snapshot of every channel (0x20001), laid out by the board's channel plan.
#include <algorithm>
#include <iterator>
#include <string>

#include "zyn/core/zyndcsFwProcBias.h"
#include "zynb/zynbStr.h"

// Collects voltages and currents per bias entry, either with one procedure call per channel
// (TelChan) or from a single reply holding many channels (Snapshot). The board's ChanV_, ChanRef_
// and ChanC_ map an entry to its voltage, reference and current channels, where a negative number
// means there is none. Voltages go to dcTel_ and currents to currents_, from which TelCurrent
// returns the last stored value, or 0.0 when out of range, without reading the board. Simulated
// boards report set values, and clock levels are set values on every path here.
double zyndcsFWBIAS::TelCurrent(int entry) {
  return entry >= 0 && entry < static_cast<int>(currents_.size()) ? currents_[static_cast<size_t>(entry)] : 0.0;
}

int zyndcsFWBIAS::TelChan(int entry, double* volts) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_) return FailAt_(kTelRange, "invalid telemetry channel");
  double voltage = 0.0;
  double current = 0.0;
  if (Simulated_()) {
    voltage = (*dc_)[static_cast<size_t>(entry)].value;
  } else {
    // Voltage, the reference it is measured against, then the current.
    int refLine = Line_(kTelVolt);
    // ChanRef_ may also replace the line number, so that a failed reference read is reported as
    // its own step.
    const int ref = ChanRef_(entry, &refLine);
    const int chans[] = {ChanV_(entry), ref, ChanC_(entry)};
    const int lines[] = {Line_(kTelVolt), refLine, Line_(kTelCurr)};
    double read[] = {0.0, 0.0, 0.0};
    for (size_t k = 0; k < std::size(chans); ++k) {
      // A channel the entry lacks keeps its 0.0, so without a reference the voltage is taken as
      // read. With one, 2.75 V against 0.25 V gives 2.5 V.
      if (chans[k] < 0) continue;
      zyndcsFwProc call(*this, zyndcsFwProc::kReadChanSize);
      call.Int(0, chans[k]);
      if (call.Call(zyndcsFwProc::kReadChan) < 0) return BailOut(plan_.unit, lines[k]);
      read[k] = call.Float(zyndcsFwProc::kItemValue);
    }
    voltage = read[0] - read[1];
    current = read[2];
  }
  if (volts != nullptr) *volts = voltage;
  (*dcTel_)[static_cast<size_t>(entry)] = voltage;
  // Stored only after the reads have succeeded; a failure part way leaves the earlier voltage and
  // current in place.
  currents_[static_cast<size_t>(entry)] = current;
  return Success();
}

int zyndcsFWBIAS::TelDC(int entry, double* volts) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_) return FailAt_(kTelDC, "bias channel number out of range");
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(entry)];
  // An entry without a telemetry channel reports its set voltage as its reading, and its stored
  // current is not touched.
  if (e.telChan < 0) {
    if (volts != nullptr) *volts = e.value;
    (*dcTel_)[static_cast<size_t>(entry)] = e.value;
    return Success();
  }
  // TelArg_ turns the entry into the number TelChan expects, and TelChan checks that number
  // against the range again.
  return TelChan(TelArg_(entry), volts);
}

int zyndcsFWBIAS::TelClk(int clock, int level, double* volts) {
  if (clk_ == nullptr || clock < 0 || clock >= nclk_) return FailAt_(kTelClk, "clock channel number out of range");
  if (level != 0 && level != 1) return FailAt_(kTelClk, "clock level number out of range [0,1]");
  const double v = (*clk_)[static_cast<size_t>(clock)].level[static_cast<size_t>(level)].value;
  if (volts != nullptr) *volts = v;
  (*clkTel_)[static_cast<size_t>(clock)][static_cast<size_t>(level)] = v;
  return Success();
}

int zyndcsFWBIAS::TelClk(int clock, zyndcs_clkv_t* both) {
  double low = 0.0;
  double high = 0.0;
  if (TelClk(clock, 0, &low) != Success() || TelClk(clock, 1, &high) != Success())
    return Fail_(plan_.header, ErrText(), Line_(kTelClkPair));
  // Filled only when both levels were read, so a failure leaves the caller's pair as it was.
  if (both != nullptr) *both = {low, high};
  return Success();
}

int zyndcsFWBIAS::TelIntern(int which) {
  // Numbers past the named supplies succeed without a read. A negative number asks for all of
  // them, which takes a full snapshot and so refreshes the biases too.
  if (which >= plan_.intNamed) return Success();
  if (which < 0 || Simulated_()) return Snapshot();
  zyndcsFwProc call(*this, zyndcsFwProc::kReadChanSize);
  // Supplies follow at an offset in the firmware's numbering: with intTelChan at 40, supply 2
  // would be read as channel 42.
  call.Int(0, which + plan_.intTelChan);
  if (call.Call(zyndcsFwProc::kReadChan) < 0) return BailAt_(kTelIntern);
  intTel_[static_cast<size_t>(which)].value = call.Float(zyndcsFwProc::kItemValue);
  return Success();
}

int zyndcsFWBIAS::SimSnapshot_() {
  for (int c = 0; c < nclk_; ++c) {
    zyndcs_clkv_t both;
    if (TelClk(c, &both) != Success()) return BailAt_(kSnapClk);
  }
  for (int i = 0; i < ndc_; ++i) {
    double v = 0.0;
    if (TelDC(i, &v) != Success()) return BailAt_(kSnapDC);
  }
  const std::vector<double>& nominal = Nominal_();
  // Bounded by both lists, so supplies without a nominal value keep what they had.
  for (size_t k = 0; k < nominal.size() && k < intTel_.size(); ++k) intTel_[k].value = nominal[k];
  voltChanged_ = 0;
  return Success();
}

int zyndcsFWBIAS::Snapshot() {
  if (Connected() == 0) return Success();
  Log_("telemetry snapshot");
  if (Simulated_()) return SimSnapshot_();

  // The buffer has room for the count word and the number of items the board's plan expects.
  zyndcsFwProc call(*this, 4 + zyndcsFwProc::kItemSize * plan_.snapshotItems);
  const int got = call.Call(zyndcsFwProc::kSnapshot);
  if (got < 0) return BailAt_(kSnapProc);
  if (got < 4) return FailAt_(kSnapShort, zynbFmt("incomplete snapshot payload - got %d bytes", got));
  // The count word is limited to the whole items the reply holds, also when
  // the reply fills the buffer: a larger count would read past it.
  const unsigned whole = static_cast<unsigned>((static_cast<size_t>(got) - 4) / zyndcsFwProc::kItemSize);
  // If the count word says 10 but only 3 whole items arrived, n is 3. A reply of just 4 bytes
  // gives 0, and no reading changes.
  const unsigned n = std::min(call.Uint(0), whole);
  Verbose(0, "%s%s%d: got %u channels\n", plan_.cls, sep_, Instance() + 1, n);

  // The zeros are only filler. Entries have to be tested with carried before use, or a channel
  // that was not read would pass as 0 V.
  std::vector<double> table(static_cast<size_t>(plan_.chanTable), 0.0);
  // A channel beyond the reply was not read: its entry keeps its reading.
  const auto carried = [n](int chan) { return chan >= 0 && static_cast<unsigned>(chan) < n; };
  for (unsigned k = 0; k < n; ++k) {
    const double v = call.Float(4 + zyndcsFwProc::kItemSize * k + zyndcsFwProc::kItemValue);
    const int chan = static_cast<int>(k);
    // Channel numbers below chanTable go to the table, the next intNamed ones go to the supplies
    // in order, and the rest are ignored.
    if (chan < plan_.chanTable) {
      table[k] = v;
    } else if (chan < plan_.chanTable + plan_.intNamed) {
      intTel_[static_cast<size_t>(chan - plan_.chanTable)].value = v;
    }
  }
  for (int i = 0; i < ndc_; ++i) {
    const int chan = ChanV_(i);
    int line = 0;
    const int ref = ChanRef_(i, &line);
    // A reference that is configured but did not arrive also skips the entry, since subtracting 0
    // in its place would store a wrong voltage.
    if (!carried(chan) || chan >= plan_.chanTable || (ref >= 0 && (!carried(ref) || ref >= plan_.chanTable))) continue;
    const double base = ref >= 0 ? table[static_cast<size_t>(ref)] : 0.0;
    (*dcTel_)[static_cast<size_t>(i)] = table[static_cast<size_t>(chan)] - base;
  }
  // A loop of its own, so that an entry skipped above for its voltage can still get its current.
  for (int i = 0; i < ndc_; ++i) {
    const int chan = ChanC_(i);
    if (carried(chan) && chan < plan_.chanTable) currents_[static_cast<size_t>(i)] = table[static_cast<size_t>(chan)];
  }
  // Cleared only after a complete pass; the error returns above leave the flag set by the last
  // switching.
  voltChanged_ = 0;
  return Success();
}

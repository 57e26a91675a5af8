// The basic module's analog stage: the preamplifier supplies with their
// on/off transitions, offsets, gains, filters and switches.
//
// Every setter follows the pattern of the class comment (variant, offline
// store, procedure, log and store); a procedure failure returns before
// anything is stored, so the stored value is always the one the module
// last accepted or the one Enable will send.
#include <cmath>

#include "zyn/core/zyndcsFwProc.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kZyn2AnalogUnit = "core/zyndcs/src/zyndcsZYN2";

// The bandwidth (Hz) the hardware of a variant picks for a requested
// filter; what the simulated module reports as applied.
double SimFilter(bool single, double hz) {
  // The limits lie midway between neighbouring bandwidths, so the nearest one is picked and a tie
  // goes up. With a single supply, 750 kHz is halfway between 500 kHz and 1 MHz and gives 1 MHz.
  if (single) {
    if (hz < 750000.0) return 500000.0;
    if (hz < 3000000.0) return 1000000.0;
    if (hz >= 7500000.0) return 10000000.0;
    return 5000000.0;
  }
  if (hz < 665000.0) return 330000.0;
  if (hz < 2150000.0) return 1000000.0;
  if (hz >= 6650000.0) return 10000000.0;
  return 3300000.0;
}

}  // namespace

// Switches the supply with the procedure of the variant. ppsOn_ changes only after the module has
// taken the command, since both SetPA forms decide from it whether a transition is needed.
int zyndcsZYN2::SwitchPps_(int on, int line) {
  Log_(on != 0 ? "enabling preamp PPS" : "disabling preamp PPS");
  if (!Simulated_()) {
    const int result = SingleSupply() ? CallBytes_(kSsPsu, {1, 1, on}, line) : CallBytes_(kDsPps, {on}, line);
    if (result != Success()) return Failure();
  }
  ppsOn_ = on;
  return Success();
}

// Sets the single supply's voltage; zero or less means off. Other variants ignore the call and
// report success.
int zyndcsZYN2::SetPA(double volts) {
  if (!SingleSupply()) return Success();
  if (Connected() == 0) {
    pa_ = volts;
    return Success();
  }
  if (volts > 0.0) {
    // The supply is enabled before its voltage is set. When it is already on, only the voltage
    // changes.
    if (ppsOn_ == 0 && SwitchPps_(1, __LINE__) != Success()) return Failure();
    if (!Simulated_()) {
      Log_("setting preamp voltage");
      if (SetDac_(0, volts, __LINE__) != Success()) return Failure();
    }
  } else if (ppsOn_ != 0) {
    if (!Simulated_()) {
      Log_("setting preamp voltage");
      // Going off runs the other way round: the voltage is brought to 0 first, then the supply is
      // disabled.
      if (SetDac_(0, 0.0, __LINE__) != Success()) return Failure();
    }
    if (SwitchPps_(0, __LINE__) != Success()) return Failure();
  }
  Log_("preamp supply = %.6f V", volts);
  pa_ = volts;
  return Success();
}

// The dual-supply form takes both voltages together, because whether the supply is on depends on
// the pair.
int zyndcsZYN2::SetPA(double pos, double neg) {
  if (!DualSupply()) return Success();
  if (Connected() == 0) {
    paPos_ = pos;
    paNeg_ = neg;
    return Success();
  }
  // Equal voltages mean off: 0 and 0 switch the supply off, while 5 and 0 or 5 and -5 switch it
  // on.
  const bool on = pos != neg;
  // Sets the positive side, then the negative; a failure on the first skips the second.
  auto setBoth = [this, pos, neg] {
    if (Simulated_()) return Success();
    Log_("setting preamp voltages");
    if (SetDac_(2, pos, __LINE__) != Success()) return Failure();
    return SetDac_(3, neg, __LINE__);
  };
  if (on) {
    if (ppsOn_ == 0 && SwitchPps_(1, __LINE__) != Success()) return Failure();
    if (setBoth() != Success()) return Failure();
  } else if (ppsOn_ != 0) {
    // Both sides get their new, equal voltages while the supply is still on. If it was off
    // already, no command is sent and the values are only logged and stored.
    if (setBoth() != Success()) return Failure();
    if (SwitchPps_(0, __LINE__) != Success()) return Failure();
  }
  Log_("PA = %.6f V (pos), %.6f V (neg)", pos, neg);
  paPos_ = pos;
  paNeg_ = neg;
  return Success();
}

// Reads the preamplifier voltage back from the module. A failed or short reply leaves `*volts` as
// the caller had it.
int zyndcsZYN2::GetPA(double* volts) {
  if (volts == nullptr) return Success();
  // Offline there is nothing to read: the supply is reported off rather
  // than whatever the caller's variable held.
  if (!SingleSupply() || Connected() == 0 || ppsOn_ == 0) {
    *volts = 0.0;
    return Success();
  }
  if (Simulated_()) {
    *volts = pa_;
    return Success();
  }
  zyndcsFwProc call(*this, 8);
  const int got = call.Call(kPaGet);
  if (got < 0) return BailOut(kZyn2AnalogUnit, __LINE__);
  // The value is a float in bytes 4 to 7, so a reply of fewer than 8 bytes does not hold all of
  // it.
  if (got < 8) return Fail_(zynbFmt("incomplete payload - got %d of 8 bytes", got), __LINE__);
  *volts = call.Float(4);
  return Success();
}

int zyndcsZYN2::SetAqOffset(double off0, double off1) {
  if (!DualSupply()) return Success();
  if (Connected() != 0) {
    // Here channels 0 and 1 of SetDac_ carry the offsets; the single-supply SetPA uses channel 0
    // for the preamplifier voltage, so a channel's meaning depends on the variant.
    if (!Simulated_() && (SetDac_(0, off0, __LINE__) != Success() || SetDac_(1, off1, __LINE__) != Success()))
      return Failure();
    Log_("offset0=%.6f V, offset1=%.6f V", off0, off1);
  }
  aqOffset_ = {off0, off1};
  return Success();
}

int zyndcsZYN2::SetAqGain(double g0, double g1) {
  if (!SingleSupply() && !DualSupply()) return Success();
  if (Connected() != 0) {
    // The gains go in by address, and the log and the store below use whatever the two variables
    // hold after the call.
    if (!Simulated_() && CallPair_(SingleSupply() ? kSsGain : kDsGain, &g0, &g1, __LINE__) != Success())
      return Failure();
    Log_("gain0=%.6f, gain1=%.6f", g0, g1);
  }
  aqGain_ = {g0, g1};
  return Success();
}

int zyndcsZYN2::SetAqFilter(double f0, double f1) {
  if (!SingleSupply() && !DualSupply()) return Success();
  if (Connected() != 0) {
    if (Simulated_()) {
      // The request is replaced by the bandwidth picked, so that is what gets logged and stored:
      // 700 kHz becomes 500 kHz with a single supply and 1 MHz with a dual one. Offline the
      // request is stored unchanged.
      f0 = SimFilter(SingleSupply(), f0);
      f1 = SimFilter(SingleSupply(), f1);
    } else if (CallPair_(SingleSupply() ? kSsFilter : kDsFilter, &f0, &f1, __LINE__) != Success()) {
      return Failure();
    }
    Log_("filter0=%.3E, filter1=%.3E", f0, f1);
  }
  aqFilter_ = {f0, f1};
  return Success();
}

int zyndcsZYN2::SetAqShort(int s0, int s1) {
  if (!SingleSupply() && !DualSupply()) return Success();
  if (Connected() != 0) {
    // Both switches travel in one command, so a caller changing one must pass the current state of
    // the other, as SetupKey does.
    if (!Simulated_() && CallBytes_(SingleSupply() ? kSsShort : kDsShort, {s0, s1}, __LINE__) != Success())
      return Failure();
    Log_("short0=%d, short1=%d", s0, s1);
  }
  aqShort_ = {s0, s1};
  return Success();
}

int zyndcsZYN2::SetAqCancel(int c0, int c1) {
  // Only the single-supply variant has this switch pair; for others nothing is sent or stored.
  if (!SingleSupply()) return Success();
  if (Connected() != 0) {
    if (!Simulated_() && CallBytes_(kSsCancel, {c0, c1}, __LINE__) != Success()) return Failure();
    Log_("cancel0=%d, cancel1=%d", c0, c1);
  }
  aqCancel_ = {c0, c1};
  return Success();
}

int zyndcsZYN2::SetAqCross(int x) {
  if (!DualSupply()) return Success();
  if (Connected() != 0) {
    if (!Simulated_() && CallBytes_(kDsCross, {x}, __LINE__) != Success()) return Failure();
    Log_("cross=%d", x);
  }
  aqCross_ = x;
  return Success();
}

int zyndcsZYN2::SetAqBypass(int b0, int b1) {
  if (!DualSupply()) return Success();
  if (Connected() != 0) {
    if (!Simulated_() && CallBytes_(kDsBypass, {b0, b1}, __LINE__) != Success()) return Failure();
    Log_("bypass0=%d, bypass1=%d", b0, b1);
  }
  aqBypass_ = {b0, b1};
  return Success();
}

// The C24 clock board: construction, names, life cycle, switching and
// telemetry. Bank settings, monitor ports and keywords are in
// zyndcsC24Ports.cpp.
#include "zyn/core/zyndcsC24.h"

#include "zynb/zynbStr.h"

namespace {

const zyndcsFWBIAS::Plan kC24Plan{
    "zyndcsC24", "core/zyndcs/src/zyndcsC24", "core/zyndcs/src/include/zyn/core/zyndcsC24", 0,
    zyndcsC24::kIntNamed, zyndcsC24::kIntTelChan, 80, 0,
    {190, 255, 263, 276, 285, 295, 307, 322, 345, 357, 366, 402, 385, 394, 420, 425, 454, 441, 446, 0, 0,
     674, 683, 683, 702, 725, 750, 755, 783, 795, 844, 871, 879, 907, 913, 1423, 1440, 1444, 1546, 198, 120, 127}};

constexpr const char* kTrimNames[] = {"FAST_P_TRIM", "FAST_N_TRIM", "SLOW_P_TRIM", "SLOW_N_TRIM"};
// The table starts with four trims, followed by a low and high entry for each fast bank and then
// four levels for each slow clock. Four fast banks take entries 4 to 11, which is why the slow
// clocks begin at 12.
constexpr int kFastFirst = 4;
constexpr int kSlowFirst = 12;
constexpr size_t kTelReadSize = 8;

}  // namespace

zyndcsC24::zyndcsC24(const zynb_route_t& route) : zyndcsC24(nullptr, route) {}

zyndcsC24::zyndcsC24(zynbIFC* ifc, const zynb_route_t& route) : zyndcsFWBIAS(ifc, route, 0, kEntries, kC24Plan) {
  Init_();
}

void zyndcsC24::Init_() {
  // The bank, clock and port settings get their defaults before the common initialisation and the
  // default table are run.
  for (FastBank& b : fast_) b = FastBank{};
  slow_ = {{{1, 0}, {1, 1}, {0, 0}, {0, 1}}};
  sclk_ = {};
  ports_ = {};
  InitFw_();
  DefaultSetup(nullptr);
  for (zyndcs_itel_t& t : intTel_) t = zyndcs_itel_t{};
  for (int bank = 0; bank < kBanks; ++bank) {
    for (int ch = 0; ch < 4; ++ch) {
      // The readings form four blocks of sixteen: fast voltages, fast currents, slow voltages,
      // slow currents. Bank 2 channel 1 has k = 9 and fills 9, 25, 41 and 57. The supplies start
      // behind them at 64.
      const auto k = static_cast<size_t>(4 * bank + ch);
      intTel_[k].name = zynbFmt("FCLK BANK%d CH%d Voltage", bank, ch);
      intTel_[16 + k] = {0.0, zynbFmt("FCLK BANK%d CH%d Current", bank, ch), "A"};
      intTel_[32 + k].name = zynbFmt("PCLK BANK%d CH%d Voltage", bank, ch);
      intTel_[48 + k] = {0.0, zynbFmt("PCLK BANK%d CH%d Current", bank, ch), "A"};
    }
  }
  constexpr const char* kSupplies[] = {"+3V3 Supply Monitoring",       "+5V Supply Monitoring",
                                       "+10V Supply Monitoring",       "Pos. End Stage Supply (Slow)",
                                       "Pos. End Stage Supply (Fast)", "-5V Supply Monitoring",
                                       "-10V Supply Monitoring",       "Neg. End Stage Supply (Slow)",
                                       "Neg. End Stage Supply (Fast)"};
  for (size_t k = 0; k < std::size(kSupplies); ++k) intTel_[64 + k].name = kSupplies[k];
}

void zyndcsC24::DefaultNames_() {
  auto name = [this](int i, const std::string& text) {
    // Drops names for entries beyond the count, so the loops below can run over the full layout.
    if (i < ndc_) (*dc_)[static_cast<size_t>(i)].name = text;
  };
  for (int i = 0; i < 4; ++i) name(i, kTrimNames[i]);
  for (int bank = 0; bank < kBanks; ++bank) {
    name(kFastFirst + 2 * bank, zynbFmt("FAST_B%d_LOW", bank));
    name(kFastFirst + 2 * bank + 1, zynbFmt("FAST_B%d_HIGH", bank));
  }
  // Clock 5, level 2 lands at 12 + 20 + 2 = 34 and is named "SLOW_B1_CH1_L2", since four clocks
  // share a bank.
  for (int c = 0; c < kSlowClocks; ++c) {
    for (int level = 0; level < 4; ++level)
      name(kSlowFirst + 4 * c + level, zynbFmt("SLOW_B%d_CH%d_L%d", c / 4, c % 4, level));
  }
}

const std::vector<double>& zyndcsC24::Nominal_() const {
  static const std::vector<double> nominal = [] {
    // The 64 clock readings have 0 as their nominal value; they are needed as padding so that the
    // supply values begin at index 64, matching the names set in Init_.
    std::vector<double> v(64, 0.0);
    v.insert(v.end(), {3.3, 5, 10, 5, 5, -5, -10, -5, -5});
    return v;
  }();
  return nominal;
}

int zyndcsC24::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  for (int i = 0; i < kMaxDC; ++i) {
    const bool on = i < ndc_;
    table[i].dacChan = table[i].telChan = on ? i : -1;
    table[i].used = on ? 1 : 0;
  }
  return Success();
}

// ---- life cycle and switching ----

int zyndcsC24::Enable(int full) {
  // The maps are refreshed after initialisation, and the monitor ports are brought into line with
  // the board before the files are enabled. A port that cannot be reconciled stops the sequence
  // there.
  if (Initialize() != Success()) return BailAt_(kEnableInit);
  ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
  DcMap(dc_ != nullptr ? dc_->data() : nullptr);
  protTripped_ = 0;
  for (int p = 0; p < kPorts; ++p)
    if (ReconcilePort_(p) != Success()) return Failure();
  return EnableFiles_(full);
}

// Bit b stands for bank b, so banks 0 and 2 enabled give 5. A bank that is not enabled is sent as
// 0 and is thereby switched off by OutputEnable.
unsigned char zyndcsC24::FastMask_() const {
  unsigned mask = 0;
  for (int b = 0; b < kBanks; ++b)
    if (fast_[static_cast<size_t>(b)].enabled != 0) mask |= 1U << b;
  return static_cast<unsigned char>(mask);
}

unsigned char zyndcsC24::SlowMask_() const {
  unsigned mask = 0;
  for (int b = 0; b < kBanks; ++b)
    if (slow_[static_cast<size_t>(b)].enabled != 0) mask |= 1U << b;
  return static_cast<unsigned char>(mask);
}

// Slow banks are switched first, then fast banks, and the general output call follows from
// protocol 2 on. The status changes after the calls have succeeded, so an early return leaves the
// old one in place.
int zyndcsC24::OutputEnable() {
  bool initial = false;
  if (InitialSetBegin_(&initial) != Success()) return Failure();
  Log_("enabling output");
  if (!Simulated_()) {
    zyndcsFwProc slow(*this, 1);
    slow.Byte(0, SlowMask_());
    if (slow.Call(kSlowEnable) < 0) return BailAt_(kOnReg);
    zyndcsFwProc fast(*this, 1);
    fast.Byte(0, FastMask_());
    if (fast.Call(kFastEnable) < 0) return BailAt_(kOnStatus);
    zyndcsFwProc on(*this, 0);
    if (Protocol_() >= 2 && on.Call(zyndcsFwProc::kOutOn) < 0) return BailAt_(kOnProc);
  }
  NewStatus_(1);
  voltChanged_ = 1;
  // InitialSetEnd_ closes what InitialSetBegin_ opened and is therefore run just when that call
  // set the flag.
  return initial ? InitialSetEnd_() : Success();
}

int zyndcsC24::OutputDisable() {
  Log_("disabling output");
  if (!Simulated_()) {
    // Uses the same order as switching on, slow before fast. If a call fails, the function returns
    // before NewStatus_, and the outputs still count as enabled.
    for (const int code : {kSlowEnable, kFastEnable}) {
      zyndcsFwProc off(*this, 1);
      if (off.Call(code) < 0) return BailAt_(code == kSlowEnable ? kOffReg : kOffStatus);
    }
    zyndcsFwProc off(*this, 0);
    if (Protocol_() >= 2 && off.Call(zyndcsFwProc::kOutOff) < 0) return BailAt_(kOffProc);
  }
  NewStatus_(0);
  voltChanged_ = 1;
  return Success();
}

int zyndcsC24::VStatus(int* status) {
  if (status != nullptr) *status = 0;
  return Success();
}

int zyndcsC24::Zero() { return Success(); }

int zyndcsC24::Monitor(int, int) { return Success(); }

// ---- telemetry ----

int zyndcsC24::TelChan(int channel, double* volts) {
  // A channel that no entry uses is not an error: on a simulated board it reads 0.0, on a real one
  // the board is asked for it.
  if (channel < 0) return FailAt_(kTelRange, "invalid telemetry channel");
  double v = 0.0;
  if (Simulated_()) {
    for (int i = 0; i < ndc_; ++i) {
      if ((*dc_)[static_cast<size_t>(i)].telChan == channel) {
        v = (*dc_)[static_cast<size_t>(i)].value;
        break;
      }
    }
  } else {
    zyndcsFwProc call(*this, kTelReadSize);
    // The request carries the channel in bytes 0 to 3, and the reply has the voltage as a float in
    // bytes 4 to 7. The length is tested before reading, since a short reply would not contain the
    // value.
    call.Int(0, channel);
    const int got = call.Call(kTelRead);
    if (got < 0) return BailAt_(kTelVolt);
    if (got < static_cast<int>(kTelReadSize))
      return FailAt_(kTelCurr, zynbFmt("incomplete payload - got %d of 8 bytes", got));
    v = call.Float(4);
  }
  // Records the value for each entry mapped to this channel, as several may share it. The current
  // is set to 0 because this call delivers a voltage alone.
  for (int i = 0; i < ndc_; ++i) {
    if ((*dc_)[static_cast<size_t>(i)].telChan != channel) continue;
    (*dcTel_)[static_cast<size_t>(i)] = v;
    currents_[static_cast<size_t>(i)] = 0.0;
  }
  if (volts != nullptr) *volts = v;
  return Success();
}

// A board that is simulated or not connected needs nothing beyond the common snapshot. Otherwise
// each entry is read as well, and voltChanged_ is cleared after the last one, so a failed reading
// leaves the flag raised.
int zyndcsC24::Snapshot() {
  if (Connected() == 0 || Simulated_()) return zyndcsFWBIAS::Snapshot();
  if (zyndcsFWBIAS::Snapshot() != Success()) return Failure();
  for (int i = 0; i < ndc_; ++i) {
    double v = 0.0;
    if (TelDC(i, &v) != Success()) return Fail_(plan_.unit, ErrText(), 934);
  }
  voltChanged_ = 0;
  return Success();
}

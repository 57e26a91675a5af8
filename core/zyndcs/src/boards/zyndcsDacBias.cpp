// The AO camera and ZODU bias boards' common body: over-temperature status,
// the set-value telemetry, the clock map and the default-setup keys.
#include "zyn/core/zyndcsDACBIAS.h"

#include "zyn/core/zyndcsNoClk.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

// Serves bias boards that report set values instead of measuring them: the telemetry calls copy
// the value held in the tables into the reading caches and touch no hardware. Only VStatus and
// ResetWord_ access the board. VStatus confirms an over-temperature flag with a second read, then
// latches protTripped_ and switches off through Trip_. The board's Plan supplies the names and
// line numbers used in messages, and DefaultSetup keeps a copy of the starting voltages so that
// single keys can be restored later.
zyndcsDACBIAS::zyndcsDACBIAS(zynbIFC* ifc, const zynb_route_t& route, int ndc, const Plan& plan)
    : zyndcsCLDC(ifc, route, 0, ndc), plan_(plan) {}

zyndcsDACBIAS::~zyndcsDACBIAS() {
  Verbose(0, "%s%d: terminating\n", plan_.cls, Instance() + 1);
  Verbose(0, "%s%d: down\n", plan_.cls, Instance() + 1);
}

// ---- status ----

int zyndcsDACBIAS::VStatus(int* status) {
  int word = 0;
  if (ReadAddr(kRegStatus, &word, 1) != Success()) return BailOut(plan_.unit, plan_.lineRead);
  if (status != nullptr) *status = word;
  // Once the protection has tripped, the flag is no longer acted on: the word is handed out and
  // the call succeeds.
  if (protTripped_ != 0 || (word & kOverTemp) == 0) return Success();

  // One flagged word is not enough to switch off. The flag must still be set after this pause,
  // otherwise it is only logged as a false positive.
  zynbMicroSleep(-1, kRereadUs);
  int again = 0;
  if (ReadAddr(kRegStatus, &again, 1) != Success()) return BailOut(plan_.unit, plan_.lineReread);
  if (status != nullptr) *status = again;
  if ((again & kOverTemp) != 0) {
    // Set first: the switch-off reads the status again, and that read
    // must not trip a second time.
    protTripped_ = 1;
    Trip_();
    const char* text = "temperature protection triggered";
    ErrState(text, 1);
    return Fail_(plan_.unit, text, plan_.lineTrip);
  }
  // The message shows the first word, which carried the flag, whereas the caller's status already
  // holds the second one.
  const std::string text =
      zynbFmt("false positive over-temperature flag - 0x%08x", static_cast<unsigned>(word));
  Verbose(0, "%s%d: %s\n", plan_.cls, Instance() + 1, text.c_str());
  if (LogLevel() <= 0) ErrLog("%s%d %s", plan_.tag, Instance() + 1, text.c_str());
  return Success();
}

void zyndcsDACBIAS::ResetWord_(int word) {
  // The caller's error setting is saved and put back, so only this one write runs with errors
  // ignored and its result is dropped.
  const int saved = IgnoreErr();
  IgnoreErr(1);
  (void)Write1_(kRegDac, word);
  IgnoreErr(saved);
}

// ---- telemetry: the set values ----

double zyndcsDACBIAS::Reading_(int entry) {
  // There is no range check here; callers must have checked dc_ and the entry first.
  const double v = (*dc_)[static_cast<size_t>(entry)].value;
  (*dcTel_)[static_cast<size_t>(entry)] = v;
  return v;
}

int zyndcsDACBIAS::TelChan(int entry, double* volts) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_)
    return Fail_(plan_.header, "bias channel number out of range", plan_.lineTelChan);
  const double v = Reading_(entry);
  if (volts != nullptr) *volts = v;
  return Success();
}

int zyndcsDACBIAS::TelDC(int entry, double* volts) {
  if (dc_ == nullptr || entry < 0 || entry >= ndc_)
    return Fail_(plan_.header, "bias channel number out of range", plan_.lineTelDC);
  const double v = Reading_(entry);
  if (volts != nullptr) *volts = v;
  return Success();
}

int zyndcsDACBIAS::TelClk(int clock, int level, double* volts) {
  if (clk_ == nullptr || clock < 0 || clock >= nclk_ || level < 0 || level > 1)
    return Fail_(plan_.header, "clock channel number out of range", plan_.lineTelClk);
  const double v = (*clk_)[static_cast<size_t>(clock)].level[static_cast<size_t>(level)].value;
  if (volts != nullptr) *volts = v;
  (*clkTel_)[static_cast<size_t>(clock)][static_cast<size_t>(level)] = v;
  return Success();
}

int zyndcsDACBIAS::TelClk(int clock, zyndcs_clkv_t* both) {
  double low = 0.0;
  double high = 0.0;
  // Both levels go to locals first, so the caller's pair stays unchanged when either one fails.
  if (TelClk(clock, 0, &low) != Success() || TelClk(clock, 1, &high) != Success())
    return Fail_(plan_.header, ErrText(), plan_.lineTelClkPair);
  if (both != nullptr) *both = {low, high};
  return Success();
}

// ---- maps and defaults ----

int zyndcsDACBIAS::ClkMap(zyndcs_clk_t* table) {
  zyndcsNoClk::ClkMap(table);
  return Success();
}

// Sets only the fields the boards have in common. Limits, gains and channel numbers are not
// touched here and have to come from elsewhere.
void zyndcsDACBIAS::CommonRow_(int i) {
  zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  e.name = zynbFmt("DC-%d", i + 1);
  e.value = 0.0;
  e.errComp = 0.0;
  e.margin = -1.0;
  e.dacReg = 0;
  e.rawReg = 0;
}

int zyndcsDACBIAS::DefaultSetup(const char* key) {
  if (key == nullptr) {
    ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
    if (dc_ == nullptr) return Success();
    DcMap(dc_->data());
    DefaultTable_();
    // Copied last, after the board's own table is in place, because the keyed path below restores
    // from this copy. The loop runs to kMaxDC rather than ndc_, so the table must hold that many
    // entries.
    for (int i = 0; i < kMaxDC; ++i) defaults_[static_cast<size_t>(i)] = (*dc_)[static_cast<size_t>(i)].value;
    return Success();
  }
  // The result is a one-based entry number, so 3 restores entry 2. Zero or less restores nothing
  // and still counts as success.
  const int n = zyndcsNoClk::DefaultKeyEntry(key, ndc_);
  if (n > 0 && dc_ != nullptr) (*dc_)[static_cast<size_t>(n - 1)].value = defaults_[static_cast<size_t>(n - 1)];
  return Success();
}

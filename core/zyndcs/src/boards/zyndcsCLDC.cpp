// The standard clock/bias board: construction, enable, reset, output
// switching, interlock, protection and status, channel maps and defaults.
#include "zyn/core/zyndcsCLDC.h"

#include <algorithm>
#include <vector>

#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// Unit name given to BailOut as the failure location. The kCldcLine constants go with it in place
// of __LINE__, so they are fixed identifiers: moving code in this file does not change them, and a
// new failure path needs its own constant.
constexpr const char* kCldcUnit = "core/zyndcs/src/zyndcsCLDC";

constexpr int kCldcLineStatusRead = 269;
constexpr int kCldcLineStatusReread = 331;
constexpr int kCldcLineTripOff = 396;
constexpr int kCldcLineTrip = 454;
constexpr int kCldcLineEnableId = 620;
constexpr int kCldcLineEnableType = 661;
constexpr int kCldcLineIlckOn = 736;
constexpr int kCldcLineIlckOff = 750;
constexpr int kCldcLineAtOnline = 765;
constexpr int kCldcLineEnableLoad = 775;
constexpr int kCldcLineEnableSetup = 783;
constexpr int kCldcLineEnableCal = 796;
constexpr int kCldcLineEnableCheck = 805;
constexpr int kCldcLineEnableOn = 815;
constexpr int kCldcLineEnableSetupNoFile = 827;
constexpr int kCldcLineDisable = 853;
constexpr int kCldcLineOnOff = 1199;
constexpr int kCldcLineOnInitLoad = 1210;
constexpr int kCldcLineOnInitSetup = 1219;
constexpr int kCldcLineOnWrite = 1234;
constexpr int kCldcLineOnStatus = 1248;
constexpr int kCldcLineOnLoad = 1258;
constexpr int kCldcLineOnSetup = 1263;
constexpr int kCldcLineOffWrite = 1282;
constexpr int kCldcLineOffStatus = 1296;
constexpr int kCldcLineProtection = 1313;

// First DAC channel of the DC outputs, placed above the clock channels. Each clock takes two
// channels, so base 36 leaves room for 18 clocks, and the older base 32 matches 16 clocks on
// channels 0 to 31.
constexpr int kDcBase = 36;
constexpr int kDcBaseOld = 32;      // boards of revision below 4
constexpr int kOldRevision = 4;
constexpr int kOldLimit = 16;       // clocks and DC entries on those boards
constexpr int kStandardKind = 3;    // module-kind code of the plain standard board

// Waits in microseconds: 1 ms between two status readings, half a second for the initial voltages
// to settle, and one second between switching on and applying the held configuration.
constexpr long long kStatusRereadUs = 1000;
constexpr long long kInitSettleUs = 500000;
constexpr long long kPowerUpUs = 1000000;

// The position in this list is the index into intTel_, so the order must not change. Entries of
// intTel_ past these names stay unnamed.
constexpr const char* kIntTelNames[] = {"Power-High(neg.)",     "PREAMP-Supply(pos.)", "Power-Variable(neg.)",
                                        "Power-Variable(pos.)", "ANALOG(+5V)",         "Power-High(pos.)",
                                        "DAC-Supply(neg.)",     "DAC-Supply(pos.)"};

// Only type codes 1 and 3 count as clock or bias boards here. Revision limits, the second DAC and
// the interlock are all skipped for other types.
bool ClkOrBiasType(int type) { return type == 1 || type == 3; }

}  // namespace

// ---- held alarm ----

zyndcsCLDC::HeldAlarm::~HeldAlarm() {
  // A null sink means the trip was recorded without being issued, so there is nothing to cancel.
  // Otherwise the sink is called here and must still exist when the alarm is released.
  if (sink_ != nullptr) sink_->Cancel(id_);
}

// ---- construction ----

zyndcsCLDC::zyndcsCLDC(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc)
    : zyndcsCLDC0(ifc, route, nclk, ndc), intTel_(kIntTelEntries) {
  // The base constructor has already clamped its counts and allocated the tables. The raw
  // arguments are stored again here, and Init_ clamps them a second time before any table is
  // touched.
  nclk_ = nclk;
  ndc_ = ndc;
  Init_();
}

zyndcsCLDC::zyndcsCLDC(const zynb_route_t& route, int nclk, int ndc) : zyndcsCLDC(nullptr, route, nclk, ndc) {}

// The alarm is released explicitly so that its cancellation falls between the two log messages,
// while the board object is still whole.
zyndcsCLDC::~zyndcsCLDC() {
  Verbose(0, "zyndcsCLDC%d: terminating\n", Instance() + 1);
  alarm_.reset();
  Verbose(0, "zyndcsCLDC%d: down\n", Instance() + 1);
}

// Runs after the base class has built its tables, and fills them with this board's channel numbers
// and ranges. It works in memory alone; the limits that depend on the board's revision are applied
// later in Enable.
void zyndcsCLDC::Init_() {
  statusText_.clear();
  NewStatus_(0);

  nclk_ = std::clamp(nclk_, 0, kMaxClk);
  ndc_ = std::clamp(ndc_, 0, kMaxDC);

  // Zero makes BoardType take the type from the identity fields; a nonzero code overrides them.
  boardTypeCode_ = 0;
  dcBase_ = kDcBase;
  // These three vectors are indexed by DAC channel, not by clock or DC number, and therefore have
  // one slot for each of the kDacChannels channels.
  cal_.assign(kDacChannels, 0.0);
  prog_.assign(kDacChannels, 0.0);
  writeTime_.assign(kDacChannels, zynbGetTime());

  listeners_.fill(nullptr);
  // Both order tables start as the identity, so entry 0 refers to channel 0, entry 1 to channel 1,
  // and so on.
  for (int c = 0; c < kMaxClk; ++c) clkOrder_[static_cast<size_t>(c)] = c;
  for (int j = 0; j < kMaxDC; ++j) dcOrder_[static_cast<size_t>(j)] = j;

  SetErr("CLDC error message");

  clkOffSet_ = 0.0;
  dcOffSet_ = 0.0;
  monSel_ = {1, 1};
  preamp_ = 0.0;
  diode_ = 0.0;
  lbnlGn_ = lbnlTGn_ = 20.356;
  lbnlOff_ = lbnlTOff_ = 5.0;
  dacDelay_ = 0.0;
  videoOff_ = 0.0;
  secondDac_ = 0;
  ctrlCopy_ = 0;
  appliedClkOff_ = appliedDcOff_ = 0.0;
  clkOffCode_ = dcOffCode_ = 0;
  cfgText_.clear();
  HeldCfg_("", "");
  cvg1_ = 1.259;
  cvg2_ = 1.076;
  cvOff_ = 0.0;
  calibrated_ = 0;
  telSel_ = 0;
  ilckActive_ = ilckCfg_;
  alarm_.reset();

  clkOut_.reset();
  dcOut_.reset();
  // The output table exists exactly when the base allocated the clock table. Reset relies on this
  // when it tests clk_ and then writes clkOut_.
  if (nclk_ > 0 && clk_ != nullptr) {
    clkOut_ = std::make_unique<ClkOutTable>();
    for (int c = 0; c < kMaxClk; ++c) {
      zyndcs_clk_t& clk = (*clk_)[static_cast<size_t>(c)];
      // Set first and cleared again below for a clock without DAC channels.
      clk.used = 1;
      for (int l = 0; l < 2; ++l) {
        zyndcs_dc_t& e = clk.level[static_cast<size_t>(l)];
        e.name = zynbFmt("CLOCK_%d_L%d", c + 1, l);
        if (c < kMaxMappedClk) {
          // Low and high level lie side by side: the clock named CLOCK_3 has c = 2, so its low
          // level gets channel 4 and its high level channel 5.
          e.dacChan = 2 * c + l;
        } else {
          // A channel of -1 marks an entry that has no place on the board.
          e.dacChan = -1;
          clk.used = 0;
        }
        e.telChan = e.dacChan;
        e.used = 1;
        e.minimum = 0.0;
        e.maximum = 5.0;
        (*clkOut_)[static_cast<size_t>(c)][static_cast<size_t>(l)] = e.value;
        (*clkTel_)[static_cast<size_t>(c)][static_cast<size_t>(l)] = 0.0;
      }
    }
  }
  if (ndc_ > 0 && dc_ != nullptr) {
    dcOut_ = std::make_unique<DcOutTable>();
    for (int j = 0; j < kMaxDC; ++j) {
      zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(j)];
      e.name = zynbFmt("DC-%d", j + 1);
      e.minimum = -9.0;
      e.maximum = 9.0;
      e.telGain = 3.0;
      if (j < kMaxMappedDC) {
        // Output and telemetry share one number. With base 36 the entry named DC-6 has j = 5 and
        // gets channel 41. DcMap recomputes this once Enable knows the base that fits the
        // revision.
        e.dacChan = e.telChan = dcBase_ + j;
        e.used = 1;
      } else {
        e.dacChan = e.telChan = -1;
        e.used = 0;
      }
      (*dcOut_)[static_cast<size_t>(j)] = e.value;
      (*dcTel_)[static_cast<size_t>(j)] = 0.0;
    }
  }

  // All entries are cleared before the names are set, so no reading survives from earlier use.
  for (zyndcs_itel_t& t : intTel_) t = zyndcs_itel_t{};
  for (size_t k = 0; k < std::size(kIntTelNames); ++k) intTel_[k].name = kIntTelNames[k];
}

// ---- small helpers ----

int zyndcsCLDC::Fail_(const char* unit, std::string_view text, int line) {
  SetErr(text);
  return BailOut(unit, line);
}

// The parameter is a local copy, so its address can serve as a one-word buffer for the duration of
// the call.
int zyndcsCLDC::Write1_(int addr, int word) { return WriteAddr(addr, &word, 1); }

// Keeps the flag and its text in step. Any value other than 1 reads as disabled.
void zyndcsCLDC::NewStatus_(int s) {
  outputEnabled_ = s;
  statusText_ = s == 1 ? "enabled" : "disabled";
}

// A channel out of range gets no time stamp, but the voltages are still marked as changed.
void zyndcsCLDC::TimeStamp(int chan) {
  if (ChanOk_(chan)) writeTime_[static_cast<size_t>(chan)] = zynbGetTime();
  voltChanged_ = 1;
}

void zyndcsCLDC::AlarmSink(zyndcsALARM_SINK* sink) {
  // The held alarm belongs to the sink it was raised on.
  if (sink != alarmSink_) alarm_.reset();
  // Setting the same sink again keeps a standing alarm. A different sink starts without one, so
  // the next trip is issued to it.
  alarmSink_ = sink;
}

// Outputs are numbered from 1, so output 2 reads monSel_[1]. Any other number gives 0 instead of
// reading outside the array.
int zyndcsCLDC::MonSel(int output) const {
  if (output == 1 || output == 2) return monSel_[static_cast<size_t>(output - 1)];
  return 0;
}

// ---- identity ----

int zyndcsCLDC::BoardType() const {
  if (boardTypeCode_ != 0) return boardTypeCode_ & 0xF;
  return IdentityFields()[0] & 0xF;
}

int zyndcsCLDC::Revision() const { return IdentityFields()[1]; }

int zyndcsCLDC::SubVersion() const { return IdentityFields()[2]; }

// The subversion is split into two nibbles that are compared separately. At revision 5, 0x0A has
// low 10 and high 0 and does not qualify, while 0x1A and 0x0B do. Any revision above 5 qualifies
// on clock and bias types.
bool zyndcsCLDC::IlckCapable() const {
  if (!ClkOrBiasType(BoardType())) return false;
  const int rev = Revision();
  const int low = SubVersion() & 0xF;
  const int high = (SubVersion() >> 4) & 0xF;
  return rev > 5 || (rev == 5 && (low > 10 || (low == 10 && high != 0)));
}

// ---- life cycle ----

int zyndcsCLDC::Enable(int full) {
  // Must come first: the board type and revision read below decide the limits, the channel maps
  // and whether the interlock may be written.
  if (Initialize() != Success()) return BailOut(kCldcUnit, kCldcLineEnableId);
  const int type = BoardType();

  // The refusal applies to a full enable of real hardware. In simulation, or with full at 0, types
  // 2 and 5 pass.
  if (full != 0 && Sim() == 0 && (type == 2 || type == 5)) {
    return Fail_(kCldcUnit, zynbFmt("invalid board - ZYN board type %d has no clock/bias function", type),
                 kCldcLineEnableType);
  }

  // Older revisions carry fewer channels at a lower DC base; newer ones may
  // drive four channels through the 16-bit second DAC.
  if (ModKind() == kStandardKind && ClkOrBiasType(type)) {
    const int rev = Revision();
    if (rev < kOldRevision) {
      // The counts can only shrink here. A board set up for more channels than an old revision
      // carries keeps the lower count, and later range checks then refuse the rest.
      nclk_ = std::min(nclk_, kOldLimit);
      ndc_ = std::min(ndc_, kOldLimit);
      dcBase_ = kDcBaseOld;
    } else {
      nclk_ = std::min(nclk_, kMaxClk);
      ndc_ = std::min(ndc_, kMaxDC);
      dcBase_ = kDcBase;
      // At revision 7 any of subversion bits 1 to 3 selects the second DAC: subversion 1 gives 0,
      // subversion 2 gives 1. Later revisions have it regardless.
      secondDac_ = (rev > 7 || (rev == 7 && (SubVersion() & 0xE) != 0)) ? 1 : 0;
    }
  }
  // The maps depend on nclk_, ndc_ and dcBase_, so they are rebuilt after the revision limits are
  // settled and before VSetup uses the tables.
  ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
  DcMap(dc_ != nullptr ? dc_->data() : nullptr);

  protTripped_ = 0;
  // The control bit is inverted: set means protection off. This changes the copy alone; the bit
  // reaches the board with the next control write, such as the interlock write below or
  // OutputEnable.
  ctrlCopy_ = protection_ == 0 ? (ctrlCopy_ | kCtrlProtOff) : (ctrlCopy_ & ~kCtrlProtOff);

  // Earlier calibration and programmed values are dropped, so calibrated_ must fall back to 0 with
  // them.
  std::fill(cal_.begin(), cal_.end(), 0.0);
  std::fill(prog_.begin(), prog_.end(), 0.0);
  calibrated_ = 0;

  // A board without clocks cannot route a monitor; that is no reason to
  // refuse the board.
  const int savedIgnore = IgnoreErr();
  // Errors are ignored just for the two monitor calls. The previous setting is put back right
  // after, so that later failures are reported as before.
  IgnoreErr(1);
  Monitor(1, monSel_[0]);
  Monitor(2, monSel_[1]);
  IgnoreErr(savedIgnore);

  if (ClkOrBiasType(type)) {
    if (IlckCapable()) {
      const bool arm = ilckCfg_ != 0;
      // The new word is built aside and copied to ctrlCopy_ after the write succeeds. A failed
      // write thus leaves the copy as it was.
      const int word = arm ? (ctrlCopy_ | kCtrlIlck) : (ctrlCopy_ & ~kCtrlIlck);
      if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcUnit, arm ? kCldcLineIlckOn : kCldcLineIlckOff);
      ctrlCopy_ = word;
      ilck_ = arm ? 1 : 0;
      Verbose(0, arm ? "zyndcsCLDC%d: interlock enabled\n" : "zyndcsCLDC%d: interlock disabled\n", Instance() + 1);
    } else {
      // A board without the feature gets no interlock write, and ilck_ reports it as off whatever
      // was configured.
      ilck_ = 0;
    }
  }

  if (AtOnline() != Success()) return BailOut(kCldcUnit, kCldcLineAtOnline);

  if (!cfgFile_.empty()) {
    // The file is read again and its voltages applied even when full is 0. Calibration, checking
    // and automatic switch-on are left to a full enable, in that order, so that outputs come on
    // after both have passed.
    if (ReloadCfgFile_() != Success()) return BailOut(kCldcUnit, kCldcLineEnableLoad);
    if (VSetup(0) != Success()) return BailOut(kCldcUnit, kCldcLineEnableSetup);
    if (full != 0) {
      if (autoCal_ != 0 && Calibrate(1) != Success()) return BailOut(kCldcUnit, kCldcLineEnableCal);
      if (Check() != Success()) return BailOut(kCldcUnit, kCldcLineEnableCheck);
      if (autoEna_ != 0 && OutputEnabled() == 0 && OutputEnable() != Success())
        return BailOut(kCldcUnit, kCldcLineEnableOn);
    }
  } else if (VSetup(0) != Success()) {
    return BailOut(kCldcUnit, kCldcLineEnableSetupNoFile);
  }
  return Success();
}

// Clears the state held in memory without writing to the board. Since ctrlCopy_ drops to 0, the
// protection and interlock bits are missing until Enable builds them again from the settings.
int zyndcsCLDC::Reset() {
  alarm_.reset();
  protTripped_ = 0;
  for (int c = 0; c < nclk_ && clk_ != nullptr; ++c) {
    for (int l = 0; l < 2; ++l) {
      (*clkTel_)[static_cast<size_t>(c)][static_cast<size_t>(l)] = 0.0;
      (*clkOut_)[static_cast<size_t>(c)][static_cast<size_t>(l)] = 0.0;
      (*clk_)[static_cast<size_t>(c)].level[static_cast<size_t>(l)].written = 0;
    }
  }
  for (int j = 0; j < ndc_ && dc_ != nullptr; ++j) {
    (*dcTel_)[static_cast<size_t>(j)] = 0.0;
    (*dcOut_)[static_cast<size_t>(j)] = 0.0;
    (*dc_)[static_cast<size_t>(j)].written = 0;
  }
  // The applied offsets are cleared together with their codes, since both describe the same past
  // write.
  appliedClkOff_ = appliedDcOff_ = 0.0;
  clkOffCode_ = dcOffCode_ = 0;
  ctrlCopy_ = 0;
  std::fill(cal_.begin(), cal_.end(), 0.0);
  std::fill(prog_.begin(), prog_.end(), 0.0);
  calibrated_ = 0;
  NewStatus_(0);
  voltChanged_ = 1;
  return Success();
}

// Clears the trip and its alarm first, so they are gone even if switching off fails. Without a
// connection no register is touched and the call succeeds.
int zyndcsCLDC::Disable() {
  protTripped_ = 0;
  alarm_.reset();
  if (Connected() != 0 && OutputDisable() != Success()) return BailOut(kCldcUnit, kCldcLineDisable);
  return Success();
}

// ---- outputs ----

int zyndcsCLDC::OutputEnable() {
  // With an initial-voltage file the outputs come up on those voltages
  // first and are brought to the held configuration afterwards.
  const bool powerUp = !cfgFile_.empty() && !initFile_.empty();
  // Outputs that are already on go off first, so that the initial voltages are loaded and given
  // time to settle before the switch-on. LoadInitFile_ keeps the held configuration name, which
  // the second half of this method needs.
  if (powerUp) {
    if (OutputEnabled() != 0 && OutputDisable() != Success()) return BailOut(kCldcUnit, kCldcLineOnOff);
    if (LoadInitFile_() != Success()) return BailOut(kCldcUnit, kCldcLineOnInitLoad);
    if (VSetup(0) != Success()) return BailOut(kCldcUnit, kCldcLineOnInitSetup);
    zynbMicroSleep(-1, kInitSettleUs);
  }

  Verbose(0, "zyndcsCLDC%d: enabling output\n", Instance() + 1);
  // Adds the output bits to the copy, leaving the protection and interlock bits as they are.
  const int word = ctrlCopy_ | kCtrlOutputs;
  if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcUnit, kCldcLineOnWrite);
  ctrlCopy_ = word;
  Verbose(0, "zyndcsCLDC%d: control register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(ctrlCopy_));
  // Must precede VStatus, which looks for a trip only while the outputs are marked on. A
  // protection flag raised by switching on then fails this call.
  NewStatus_(1);
  voltChanged_ = 1;

  int status = 0;
  if (VStatus(&status) != Success()) return BailOut(kCldcUnit, kCldcLineOnStatus);

  if (powerUp) {
    // The file goes into the tables first, but its voltages are applied by VSetup after the wait,
    // so the outputs spend that second on the initial voltages.
    if (ReloadCfgFile_() != Success()) return BailOut(kCldcUnit, kCldcLineOnLoad);
    zynbMicroSleep(-1, kPowerUpUs);
    if (VSetup(0) != Success()) return BailOut(kCldcUnit, kCldcLineOnSetup);
  }
  return Success();
}

int zyndcsCLDC::OutputDisable() {
  Verbose(0, "zyndcsCLDC%d: disabling output\n", Instance() + 1);
  const int word = ctrlCopy_ & ~kCtrlOutputs;
  if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcUnit, kCldcLineOffWrite);
  ctrlCopy_ = word;
  Verbose(0, "zyndcsCLDC%d: control register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(ctrlCopy_));
  // Marked off before the status is read, so a protection flag still standing cannot count as a
  // new trip. VStatus may set the state to enabled again if the board still reports its outputs
  // on.
  NewStatus_(0);
  voltChanged_ = 1;
  int status = 0;
  if (VStatus(&status) != Success()) return BailOut(kCldcUnit, kCldcLineOffStatus);
  return Success();
}

int zyndcsCLDC::OutputEnabled() { return outputEnabled_ == 1 ? 1 : 0; }

// Without a connection the wish is just stored, and Enable puts it into the control word later.
// With one, protection_ changes after the write succeeds, so a failure leaves the old setting in
// force.
int zyndcsCLDC::Protection(int on) {
  if (Connected() != 0) {
    const int word = on != 0 ? (ctrlCopy_ & ~kCtrlProtOff) : (ctrlCopy_ | kCtrlProtOff);
    if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcUnit, kCldcLineProtection);
    ctrlCopy_ = word;
    Verbose(0, "zyndcsCLDC%d: control register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(ctrlCopy_));
  }
  protection_ = on;
  return Success();
}

// ---- status and protection ----

const std::string& zyndcsCLDC::VStatusString() { return statusText_; }

// Reads the status word, confirms any alarming reading with a second one and brings the output
// state in line with the board. A confirmed trip switches the outputs off through ProtectionOff_
// and comes back as a failure.
int zyndcsCLDC::VStatus(int* status) {
  int dummy = 0;
  // The reference lets the code below work the same for a null pointer. A caller that passes one
  // sees the latest reading, including a repeated one.
  int& word = status != nullptr ? *status : dummy;

  // A trip: outputs on and a protection flag, or an armed interlock that
  // reads open.
  const auto trips = [this](int w) {
    // With the outputs off, protection flags and an open interlock are left for the caller to see
    // and cause no action.
    if (outputEnabled_ != 1) return false;
    return (w & kStatProtFlags) != 0 || ((ctrlCopy_ & kCtrlIlck) != 0 && (w & kStatIlckOpen) != 0);
  };

  if (ReadAddr(kRegStatus, &word, 1) != Success()) return BailOut(kCldcUnit, kCldcLineStatusRead);

  // A single reading may catch a glitch: only a second one confirms it.
  if (trips(word)) {
    zynbMicroSleep(-1, kStatusRereadUs);
    if (ReadAddr(kRegStatus, &word, 1) != Success()) return BailOut(kCldcUnit, kCldcLineStatusRead);
    if (trips(word)) return ProtectionOff_(word);
    Verbose(0, "zyndcsCLDC%d: false-positive protection flag - 0x%08x\n", Instance() + 1,
            static_cast<unsigned>(word));
    if (LogLevel() <= 0)
      ErrLog("CLDC%d false-positive protection flag - 0x%08x", Instance() + 1, static_cast<unsigned>(word));
  }

  // While marked off, the board's own flag is taken as it is, so outputs that were switched on
  // elsewhere are noticed here.
  if (outputEnabled_ != 1) {
    NewStatus_((word & kStatOutputsOn) != 0 ? 1 : 0);
    return Success();
  }
  if ((word & kStatOutputsOn) != 0) {
    NewStatus_(1);
    return Success();
  }

  // Outputs marked on but reading off: look once more before believing it.
  const int first = word;
  zynbMicroSleep(-1, kStatusRereadUs);
  int again = 0;
  if (ReadAddr(kRegStatus, &again, 1) != Success()) return BailOut(kCldcUnit, kCldcLineStatusReread);
  word = again;
  if ((again & kStatOutputsOn) != 0) {
    Verbose(0, "zyndcsCLDC%d: voltage-enabled-flag inconsistency - 0x%08x\n", Instance() + 1,
            static_cast<unsigned>(first));
    if (LogLevel() <= 0)
      ErrLog("CLDC%d voltage-enabled-flag inconsistency - 0x%08x", Instance() + 1, static_cast<unsigned>(first));
    NewStatus_(1);
    return Success();
  }
  // The outputs went off although no trip was seen in the earlier reading. This is handled as a
  // trip too, so the control word and the alarm agree with the board.
  return ProtectionOff_(again);
}

// Switches the outputs off before anything is reported. protTripped_ is set ahead of the write, so
// the trip stays recorded even if that write fails; Enable, Reset and Disable clear it.
int zyndcsCLDC::ProtectionOff_(int status) {
  protTripped_ = 1;
  Verbose(0, "zyndcsCLDC%d: disabling output\n", Instance() + 1);
  const int word = ctrlCopy_ & ~kCtrlOutputs;
  if (Write1_(kRegCtrl, word) != Success()) return BailOut(kCldcUnit, kCldcLineTripOff);
  ctrlCopy_ = word;
  Verbose(0, "zyndcsCLDC%d: control register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(ctrlCopy_));
  voltChanged_ = 1;
  NewStatus_(0);

  // Clearing the output bits above left the interlock bit alone, so the copy still tells whether
  // the interlock was armed.
  const bool ilckOpen = (ctrlCopy_ & kCtrlIlck) != 0 && (status & kStatIlckOpen) != 0;
  std::string message;
  // Several causes may stand at once and are joined in fixed order: bias low with clock high gives
  // "output disabled by protection circuit - bias low - clock high".
  if ((status & kStatProtFlags) != 0) {
    message = "output disabled by protection circuit";
    if ((status & kStatBiasLow) != 0) message += " - bias low";
    if ((status & kStatBiasHigh) != 0) message += " - bias high";
    if ((status & kStatClkLow) != 0) message += " - clock low";
    if ((status & kStatClkHigh) != 0) message += " - clock high";
    if (ilckOpen) message += " - interlock";
  } else if (ilckOpen) {
    message = "output disabled by interlock";
  } else {
    message = zynbFmt("output disabled - status=0x%08x", static_cast<unsigned>(status));
  }

  // One alarm per trip period: it stands until Reset, Disable or destruction.
  if (alarm_ == nullptr) {
    // Without a sink the id is 0, yet the alarm object is still created, so its presence marks the
    // trip period in both cases.
    const unsigned long id =
        alarmSink_ != nullptr ? alarmSink_->Issue(zynbFmt("CLDC%d-PROTECTION", Instance() + 1), kAlarmCode, message)
                              : 0;
    alarm_ = std::make_unique<HeldAlarm>(alarmSink_, id);
  }
  ErrState(message.c_str(), 1);
  return Fail_(kCldcUnit, message, kCldcLineTrip);
}

// ---- channel maps and defaults ----

int zyndcsCLDC::ClkMap(zyndcs_clk_t* table) {
  // A board without clocks has no table, which is not an error.
  if (table == nullptr) return Success();
  const int n = std::min(nclk_, kMaxMappedClk);
  // Runs over the whole table and not just nclk_, so entries cut off by a lower limit lose their
  // old channels. The caller's table must hold kMaxClk entries.
  for (int c = 0; c < kMaxClk; ++c) {
    zyndcs_clk_t& clk = table[c];
    for (int l = 0; l < 2; ++l) {
      zyndcs_dc_t& e = clk.level[static_cast<size_t>(l)];
      e.dacChan = e.telChan = c < n ? 2 * c + l : -1;
      e.used = c < n ? 1 : 0;
    }
    clk.used = c < n ? 1 : 0;
  }
  return Success();
}

int zyndcsCLDC::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  for (int j = 0; j < kMaxDC; ++j) {
    zyndcs_dc_t& e = table[j];
    // Both limits count: the configured number of outputs and the number the board can map. With
    // base 32 entry 0 gets channel 32, with base 36 channel 36; the rest get -1.
    const bool mapped = j < ndc_ && j < kMaxMappedDC;
    e.dacChan = e.telChan = mapped ? dcBase_ + j : -1;
    e.used = mapped ? 1 : 0;
  }
  return Success();
}

void zyndcsCLDC::DefaultClkTable(ClkTable& table) {
  // Mapping covers the full table, while the loop below resets the first nclk_ clocks. Later
  // entries keep their names and values.
  ClkMap(table.data());
  for (int c = 0; c < nclk_; ++c) {
    for (int l = 0; l < 2; ++l) {
      zyndcs_dc_t& e = table[static_cast<size_t>(c)].level[static_cast<size_t>(l)];
      e.name = zynbFmt("CLOCK_%d_L%d", c + 1, l);
      e.value = 0.0;
      e.minimum = 0.0;
      e.maximum = 5.0;
      e.errComp = 0.0;
      e.margin = -1.0;
      e.dacReg = 0;
      e.rawReg = 0;
    }
  }
}

void zyndcsCLDC::DefaultDcTable(DcTable& table) {
  // As with the clocks, all entries are mapped but just the first ndc_ get default values. The
  // telemetry gain is not among the fields reset.
  DcMap(table.data());
  for (int j = 0; j < ndc_; ++j) {
    zyndcs_dc_t& e = table[static_cast<size_t>(j)];
    e.name = zynbFmt("DC-%d", j + 1);
    e.value = 0.0;
    e.minimum = -9.0;
    e.maximum = 9.0;
    e.errComp = 0.0;
    e.margin = -1.0;
    e.dacReg = 0;
    e.rawReg = 0;
  }
}

// A null key restores both tables and their offsets. A key sets the voltage of one entry to zero
// and leaves its limits and name alone. Either way the change is made in the tables, with no write
// to the board.
int zyndcsCLDC::DefaultSetup(const char* key) {
  if (key == nullptr) {
    if (clk_ != nullptr) DefaultClkTable(*clk_);
    clkOffSet_ = 0.0;
    if (dc_ != nullptr) DefaultDcTable(*dc_);
    dcOffSet_ = 0.0;
    return Success();
  }

  const std::string text = zynbStrCut(key, 127);
  if (text.empty()) return Success();
  std::string name;
  std::vector<int> indexes;
  std::string error;
  // A key that cannot be parsed or has no index is ignored and counts as success, as does an
  // unknown name or an index out of range.
  if (zynbKeyIdx(text, name, indexes, error) != 0 || indexes.empty()) return Success();
  // The last index counts from 1: index 3 selects entry 2, and index 0 becomes -1 and fails the
  // range tests below. Those tests also cover a missing table, whose count is 0.
  const int i = indexes.back() - 1;
  if ((name == "DC" || name == "DCX") && i >= 0 && i < ndc_) {
    (*dc_)[static_cast<size_t>(i)].value = 0.0;
  } else if ((name == "CLKLO" || name == "CLKLOX") && i >= 0 && i < nclk_) {
    (*clk_)[static_cast<size_t>(i)].level[0].value = 0.0;
  } else if ((name == "CLKHI" || name == "CLKHIX") && i >= 0 && i < nclk_) {
    (*clk_)[static_cast<size_t>(i)].level[1].value = 0.0;
  }
  return Success();
}

// The APD bias board: its channel plan, construction, enable, the
// per-channel output switches, the status read with the interlock and
// feedback report, and its status keywords. Voltage writes and telemetry
// are the firmware boards' common body.
#include "zyn/core/zyndcsAPD.h"

#include <algorithm>

#include "zynb/zynbStr.h"

namespace {

// Switches the APD bias outputs and reads their state back, on top of the common firmware board
// body. Enable starts from outputs off; OutputEnable and OutputDisable send two switch commands
// through Switch_, note the new state and end in VStatus. VStatus fills chan_ from the board, then
// lets OutputState_ settle whether the outputs count as on and Interlock_ report faults, in that
// order. outputEnabled_ also decides which telemetry channels the Chan functions return. The
// status keywords handled here run VStatus before they answer.
constexpr const char* kApdUnit = "core/zyndcs/src/zyndcsAPD";

const zyndcsFWBIAS::Plan kApdPlan{
    "zyndcsAPD", kApdUnit, "core/zyndcs/src/include/zyn/core/zyndcsAPD", 12, 9, 12, 128, 1,
    {104, 142, 150, 163, 172, 182, 194, 209, 238, 250, 259, 280, 287, 300, 310, 315, 338, 343, 356, 415, 710,
     727, 736, 736, 755, 777, 818, 864, 883, 895, 938, 965, 973, 1000, 1006, 1071, 1089, 1093, 1141, 159, 81, 88}};

constexpr int kApdLineEnableOff = 123;
constexpr int kApdLineStateOff = 451;
constexpr int kApdLineFault = 463;
constexpr int kApdLineRef2 = 833;
constexpr int kApdLineRef8 = 847;

constexpr size_t kSwitchSize = 2;
// The state and the fault call share this size, although the state read takes just the first two
// bytes.
constexpr size_t kStateSize = 4;

// The index is the entry number, so this order must match kApdRows.
constexpr const char* kApdNames[zyndcsAPD::kMaxEntries] = {"BIAS0_COM", "BIAS0_PRV", "BIAS1_COM", "BIAS1_PRV"};

// Telemetry channels per entry: voltage with the outputs off and on, the
// reference subtracted with them on, current.
struct ApdPlanRow {
  // A ref of -1 marks an entry without a reference. ChanRef_ returns before it looks at refLine
  // then, so the 0 in those rows is not handed out.
  int off, on, ref, current, refLine;
};
// Entry 2, for example, reads its voltage on channel 10 with the outputs off and on 11 with them
// on, its reference on 8 and its current on 9.
constexpr ApdPlanRow kApdRows[zyndcsAPD::kMaxEntries] = {
    {4, 5, 2, 3, kApdLineRef2}, {1, 2, -1, 0, 0}, {10, 11, 8, 9, kApdLineRef8}, {7, 8, -1, 6, 0}};

// Gives null for an entry outside the table, which the Chan functions turn into -1.
const ApdPlanRow* ApdRowOf(int entry) {
  return entry >= 0 && entry < zyndcsAPD::kMaxEntries ? &kApdRows[static_cast<size_t>(entry)] : nullptr;
}

// The reply bytes are the firmware's signed bytes.
int Signed(unsigned char byte) { return static_cast<signed char>(byte); }

}  // namespace

// The count is clamped before the base class sees it, so a count of -1 becomes 0 and one above
// kMaxEntries becomes kMaxEntries.
zyndcsAPD::zyndcsAPD(zynbIFC* ifc, const zynb_route_t& route, int dcCount)
    : zyndcsFWBIAS(ifc, route, 0, std::clamp(dcCount, 0, kMaxEntries), kApdPlan) {
  sep_ = "";
  Init_();
}

zyndcsAPD::zyndcsAPD(const zynb_route_t& route, int dcCount) : zyndcsAPD(nullptr, route, dcCount) {}

zyndcsAPD::~zyndcsAPD() = default;

void zyndcsAPD::Init_() {
  InitFw_();
  DefaultSetup(nullptr);
  constexpr const char* kIntNames[] = {"Ref Module Supply Current", "Supply Rail +3.3V", "Supply Rail +15V Ref",
                                       "Supply Rail +10V",          "Supply Rail +9V",   "Supply Rail -20V",
                                       "Supply Rail -19V",          "Supply Rail -10V",  "Supply Rail -9V"};
  // Clearing first leaves entries beyond the listed names empty. The list shares its order with
  // Nominal_, so a change in one needs the same change in the other.
  for (zyndcs_itel_t& t : intTel_) t.name.clear();
  for (size_t k = 0; k < std::size(kIntNames); ++k) intTel_[k].name = kIntNames[k];
  // Entry 0 is a supply current among voltages, hence its own unit.
  intTel_[0].unit = std::string("A");
}

// Index 5, for example, is -20.0 for the -20V rail. The vector is static so that the returned
// reference outlives the call.
const std::vector<double>& zyndcsAPD::Nominal_() const {
  static const std::vector<double> nominal{0.0, 3.3, 15.0, 10.0, 9.0, -20.0, -19.0, -10.0, -9.0};
  return nominal;
}

void zyndcsAPD::DefaultNames_() {
  // Named whatever the count: the table always holds every entry.
  for (int i = 0; i < kMaxEntries; ++i) (*dc_)[static_cast<size_t>(i)].name = kApdNames[i];
}

// Entries below ndc_ map to their own number and the rest to -1 and unused: with ndc_ at 2, entry
// 1 gets channel 1 and entry 2 gets -1. A table passed in must hold kMaxDC entries; null is
// accepted and does nothing.
int zyndcsAPD::DcMap(zyndcs_dc_t* table) {
  if (table == nullptr) return Success();
  for (int i = 0; i < kMaxDC; ++i) {
    const bool on = i < ndc_;
    table[i].dacChan = table[i].telChan = on ? i : -1;
    table[i].used = on ? 1 : 0;
  }
  return Success();
}

// The voltage moves to another channel when the outputs go on: entry 0 reads channel 5 if
// outputEnabled_ is exactly 1, otherwise 4.
int zyndcsAPD::ChanV_(int entry) const {
  const ApdPlanRow* r = ApdRowOf(entry);
  if (r == nullptr) return -1;
  return outputEnabled_ == 1 ? r->on : r->off;
}

// Channel 0 is a valid answer, for entry 1, so a bad entry has to be -1.
int zyndcsAPD::ChanC_(int entry) const {
  const ApdPlanRow* r = ApdRowOf(entry);
  return r == nullptr ? -1 : r->current;
}

// A reference applies only while the outputs are on. On -1 the caller's line is left untouched;
// entry 2 with outputs on returns 8 and kApdLineRef8.
int zyndcsAPD::ChanRef_(int entry, int* line) const {
  const ApdPlanRow* r = ApdRowOf(entry);
  if (r == nullptr || outputEnabled_ != 1 || r->ref < 0) return -1;
  if (line != nullptr) *line = r->refLine;
  return r->ref;
}

bool zyndcsAPD::Used_(int entry) const {
  return dc_ != nullptr && entry >= 0 && entry < ndc_ && (*dc_)[static_cast<size_t>(entry)].used != 0;
}

// ---- life cycle and switching ----

int zyndcsAPD::Enable(int full) {
  if (Initialize() != Success()) return BailAt_(kEnableInit);
  ClkMap(clk_ != nullptr ? clk_->data() : nullptr);
  DcMap(dc_ != nullptr ? dc_->data() : nullptr);
  // Forgetting the old trip makes the status read at the end of OutputDisable announce a fault
  // that is still present.
  protTripped_ = 0;
  if (OutputDisable() != Success()) return BailOut(kApdUnit, kApdLineEnableOff);
  Monitor(1, monSel_[0]);
  Monitor(2, monSel_[1]);
  return EnableFiles_(full);
}

// Both channel states travel in one two-byte request. A negative call result is reported under the
// line the caller passes in, so each switch step keeps its own position.
int zyndcsAPD::Switch_(int code, bool first, bool second, int line) {
  zyndcsFwProc call(*this, kSwitchSize);
  call.Byte(0, first ? 1 : 0);
  call.Byte(1, second ? 1 : 0);
  if (call.Call(code) < 0) return BailOut(kApdUnit, line);
  return Success();
}

int zyndcsAPD::OutputEnable() {
  bool initial = false;
  if (InitialSetBegin_(&initial) != Success()) return Failure();
  Log_("enabling output");
  if (!Simulated_()) {
    const bool more = ndc_ > 2;
    // A channel goes on if either of its two entries is used. With entries 0 and 1 used and ndc_
    // at 2, this call sends 1,0 and the next one 1,0 as well; with only entry 0 used the next
    // sends 0,0.
    if (Switch_(kProcSwitch, Used_(0) || Used_(1), more && (Used_(2) || Used_(3)), Line_(kOnProc)) != Success())
      return Failure();
    // The second switch follows entry 2 alone.
    if (Switch_(kProcSwitch2, Used_(1), more && Used_(2), Line_(kOnReg)) != Success()) return Failure();
  }
  // The new state is noted before VStatus because a simulated board has no state to read: VStatus
  // then fills the channel flags from outputEnabled_.
  NewStatus_(1);
  voltChanged_ = 1;
  int status = 0;
  if (VStatus(&status) != Success()) return BailAt_(kOnStatus);
  // The initial setting is closed only if InitialSetBegin_ raised the flag, and only after the
  // status read succeeded.
  return initial ? InitialSetEnd_() : Success();
}

int zyndcsAPD::OutputDisable() {
  Log_("disabling output");
  if (!Simulated_()) {
    if (Switch_(kProcSwitch, false, false, Line_(kOffProc)) != Success()) return Failure();
    if (Switch_(kProcSwitch2, false, false, Line_(kOffReg)) != Success()) return Failure();
  }
  NewStatus_(0);
  voltChanged_ = 1;
  int status = 0;
  if (VStatus(&status) != Success()) return BailAt_(kOffStatus);
  return Success();
}

// ---- status ----

void zyndcsAPD::Tell_(const char* text, bool alarm) {
  Verbose(0, "zyndcsAPD%d: %s\n", Instance() + 1, text);
  if (alarm) {
    ErrLog("APD%d: %s\n", Instance() + 1, text);
  } else {
    Log(0, "APD%d: %s\n", Instance() + 1, text);
  }
}

int zyndcsAPD::OutputState_() {
  // Without a used entry in the second pair, channel 0 alone decides the state and channel 1 is
  // not compared.
  if (!(ndc_ > 2 && (Used_(2) || Used_(3)))) {
    NewStatus_(chan_[0].enabled != 0 ? 1 : 0);
    return Success();
  }
  const bool on0 = chan_[0].enabled != 0;
  const bool on1 = chan_[1].enabled != 0;
  // With two channels, on means both: 1,1 notes 1, while 0,0 and 1,0 note 0. The mixed case then
  // goes on to the switch-off below.
  NewStatus_(on0 && on1 ? 1 : 0);
  if (on0 == on1) return Success();
  // One channel on alone: both go off. A board that still says so after
  // that switch-off is not switched again (the switch-off ends with this
  // very status read).
  if (switchingOff_)
    return Fail_(kApdUnit, zynbFmt("APD channel %d still on after switching the outputs off", on0 ? 0 : 1),
                 kApdLineStateOff);
  switchingOff_ = true;
  const int off = OutputDisable();
  // Reset before the result is tested, so a failed switch-off does not stop a later status read
  // from trying again.
  switchingOff_ = false;
  if (off != Success()) return BailOut(kApdUnit, kApdLineStateOff);
  return Success();
}

void zyndcsAPD::Interlock_() {
  const bool on = outputEnabled_ == 1;
  if (TwoChannel()) {
    const auto feedback = [this] {
      Tell_(chan_[0].feedback != 0 ? "interlock-0 feedback on" : "interlock-0 feedback off", false);
      Tell_(chan_[1].feedback != 0 ? "interlock-1 feedback on" : "interlock-1 feedback off", false);
    };
    if (chan_[0].fault != 0 || chan_[1].fault != 0) {
      // protTripped_ limits the alarm to the change from clear to tripped. If the second interlock
      // follows while the first is active, it gets no message of its own.
      if (protTripped_ == 0) {
        if (chan_[0].fault != 0) Tell_("interlock-0 active", true);
        if (chan_[1].fault != 0) Tell_("interlock-1 active", true);
      }
      protTripped_ = 1;
      if (on) feedback();
    } else {
      // Reached only when both faults are gone, so the two interlocks are reported cleared
      // together.
      if (protTripped_ != 0) {
        Tell_("interlock-0 cleared", false);
        Tell_("interlock-1 cleared", false);
        protTripped_ = 0;
      }
      // Without a fault, feedback is worth a message only if the outputs are on and a channel
      // lacks it.
      if (on && (chan_[0].feedback == 0 || chan_[1].feedback == 0)) feedback();
    }
    return;
  }
  if (chan_[0].fault != 0) {
    if (protTripped_ == 0) Tell_("interlock active", true);
    protTripped_ = chan_[0].fault;
    if (on) Tell_(chan_[0].feedback != 0 ? "interlock feedback on" : "interlock feedback off", false);
  } else {
    if (protTripped_ != 0) {
      Tell_("interlock cleared", false);
      protTripped_ = 0;
    }
    if (on && chan_[0].feedback == 0) Tell_("interlock feedback off", false);
  }
}

int zyndcsAPD::VStatus(int* status) {
  // The result of the read lands in chan_; the caller's status stays 0 on each path.
  if (status != nullptr) *status = 0;
  if (Connected() == 0) return Success();
  if (Simulated_()) {
    const int on = outputEnabled_ == 1 ? 1 : 0;
    chan_[0].enabled = chan_[0].feedback = on;
    // The simulated second channel follows the first only on a two-channel setup; faults are not
    // simulated here.
    chan_[1].enabled = chan_[1].feedback = on != 0 && TwoChannel() ? 1 : 0;
    return Success();
  }
  zyndcsFwProc state(*this, kStateSize);
  if (state.Call(kProcState) < 0) return BailAt_(kVStatus);
  chan_[0].enabled = Signed(state.Byte(0));
  chan_[1].enabled = Signed(state.Byte(1));
  // This must precede Interlock_, which reads outputEnabled_ to decide on feedback messages. It
  // may itself switch off and run a complete nested status read.
  if (OutputState_() != Success()) return Failure();

  zyndcsFwProc fault(*this, kStateSize);
  if (fault.Call(kProcFault) < 0) return BailOut(kApdUnit, kApdLineFault);
  // Bytes 0 and 1 carry the faults, 2 and 3 the feedbacks. Signed turns 0xFF into -1, which still
  // counts as set because the tests compare with zero.
  chan_[0].fault = Signed(fault.Byte(0));
  chan_[1].fault = Signed(fault.Byte(1));
  chan_[0].feedback = Signed(fault.Byte(2));
  chan_[1].feedback = Signed(fault.Byte(3));
  Interlock_();
  return Success();
}

// ---- keywords ----

int zyndcsAPD::ChannelKey_(const int* idx, int lineIdx, int lineStatus, int Channel::*field, std::string& out) {
  // Keyword indices count from 1, so index 2 reads chan_[1]. A null index becomes 0 and is
  // refused.
  const int n = idx != nullptr ? idx[0] : 0;
  if (n != 1 && n != 2) return Fail_(kApdUnit, "invalid apd-channel index", lineIdx);
  int status = 0;
  if (VStatus(&status) != Success()) return BailOut(kApdUnit, lineStatus);
  out = std::string(chan_[static_cast<size_t>(n - 1)].*field != 0 ? "T" : "F");
  return Success();
}

int zyndcsAPD::StatusKey(std::string_view key, const int* idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  if (key == "DET.CLDC.FEEDBACK") return ChannelKey_(idx, 1102, 1106, &Channel::feedback, out);
  if (key == "DET.CLDC.FAULT") return ChannelKey_(idx, 1116, 1120, &Channel::fault, out);
  if (key == "DET.CLDC.APDENA") return ChannelKey_(idx, 1130, 1134, &Channel::enabled, out);
  return zyndcsFWBIAS::StatusKey(key, idx, out, found);
}

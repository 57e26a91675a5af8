// The sequencer interface: defaults, settings and the bodies that answer
// without hardware.
#include "zyn/core/zyndcsSEQ0.h"

#include <cstring>

#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"

namespace {

// Bits of the base event condition.
constexpr int kRunBit = static_cast<int>(0x80000000u);
constexpr int kNotRunBits = 0x7fffffff;

}  // namespace

zyndcsSEQ0::zyndcsSEQ0(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc)
    : zyndcsCLDC0(ifc, route, nclk, ndc) {
  ClassName("zyndcsSEQ");
}

// The program parameter lists go with the members, before the voltage-table
// part and the module base.
zyndcsSEQ0::~zyndcsSEQ0() = default;

int zyndcsSEQ0::Selftest() {
  Log(0, "zyndcsSEQ%d: selftest\n", Instance() + 1);
  return Success();
}

// ---- run control ----

int zyndcsSEQ0::RunCtrl(int on) {
  runCtrl_ = on;
  return Success();
}

int zyndcsSEQ0::CvtExt(int on) {
  cvtExt_ = on;
  return Success();
}

int zyndcsSEQ0::Convert(int strobe, int on) {
  if (strobe == 1 || strobe == 2) convert_[strobe - 1] = on;
  return Success();
}

int zyndcsSEQ0::SyncExt(int on) {
  syncExt_ = on;
  return Success();
}

int zyndcsSEQ0::TriggerOn(int on) {
  trigger_ = on;
  return Success();
}

int zyndcsSEQ0::TriggerMode(int mode) {
  trigMode_ = mode;
  return Success();
}

int zyndcsSEQ0::Align() { return Success(); }

int zyndcsSEQ0::Disarm() { return Success(); }

// ---- execution ----

int zyndcsSEQ0::Start() {
  NewStatus(kRunning);
  return Success();
}

int zyndcsSEQ0::Pause() {
  NewStatus(kPaused);
  return Success();
}

int zyndcsSEQ0::Stop(int /*align*/, int /*force*/) {
  NewStatus(kIdle);
  return Success();
}

// Without hardware a break ends the program at once; going through the
// virtual Stop lets an implementation that only replaces Stop keep a
// consistent break.
int zyndcsSEQ0::Break(int /*trig*/) { return Stop(1, 1); }

int zyndcsSEQ0::BreakTimeout(int /*recompute*/) { return 0; }

int zyndcsSEQ0::Wait(int /*event*/, int /*timeout*/, int /*period*/) { return Success(); }

int zyndcsSEQ0::Trigger(int /*keep*/) { return Success(); }

unsigned int zyndcsSEQ0::NumTrigger() { return 0; }

unsigned int zyndcsSEQ0::BlindTrigger() { return 0; }

unsigned int zyndcsSEQ0::LostTrigger() { return 0; }

// ---- program, patterns, timing ----

int zyndcsSEQ0::ClearPrgFile() {
  prgFile_.clear();
  prgJudged_ = {};
  prgFileMark_ = 0;
  ClearPrgParams_();
  return Success();
}

int zyndcsSEQ0::LoadPrgFile(const char* file) {
  // Refused as the sequencers' compiler refuses it: a cut name is another file.
  if (file != nullptr && std::strlen(file) > kMaxFileName) return Fail_("filename is too long", __LINE__);
  if (file != nullptr) PrgFileName(file);
  reloadMark_ = 0;
  prgFileMark_ = 0;
  ClearPrgParams_();
  return Success();
}

void zyndcsSEQ0::DecideScripts_(const std::string& realFile) {
  if (!scriptsAwaited_) return;
  scriptsAwaited_ = false;
  // A descriptor whose place is unknown leaves nothing for the gate to
  // vouch for.
  scriptBlock_ = ScriptBlockOf(realFile);
}

std::string zyndcsSEQ0::ScriptBlockOf(const std::string& realPath) const {
  if (scriptRefusal_.empty()) return {};
  const std::string why = zynbScriptRefusal(realPath);
  return why.empty() ? std::string() : scriptRefusal_ + " - " + why;
}

int zyndcsSEQ0::LoadClkFile(const char* /*file*/) { return Success(); }

int zyndcsSEQ0::DwellTime(int factor, int add) {
  timeFactor_ = factor;
  timeAdd_ = add;
  return Success();
}

int zyndcsSEQ0::TimeFactor(int factor) {
  timeFactor_ = factor;
  return Success();
}

int zyndcsSEQ0::TimeAdd(int add) {
  timeAdd_ = add;
  return Success();
}

int zyndcsSEQ0::SimSeqTiming() { return Success(); }

int zyndcsSEQ0::Window(zyndcs_win_t w) {
  // Only the area and the rotation: the reference size and the given-flags
  // of the kept window belong to the detector configuration and the program.
  win_.strx = w.strx;
  win_.stry = w.stry;
  win_.nx = w.nx;
  win_.ny = w.ny;
  win_.rot = w.rot;
  reloadMark_ = 1;
  Log(0, "zyndcsSEQ%d: window is [%d,%d,%d,%d] - rot = %d\n", Instance() + 1, win_.strx, win_.stry, win_.nx,
      win_.ny, win_.rot);
  return Success();
}

// ---- status ----

const char* zyndcsSEQ0::StatusText(int code) {
  switch (code) {
    case kIdle: return "idle";
    case kWaiting: return "waiting";
    case kRunning: return "running";
    case kPaused: return "paused";
    case kFailure: return "failure";
    default: return "unknown";
  }
}

void zyndcsSEQ0::NewStatus(int code) {
  status_ = code;
  seqStatusText_ = StatusText(code);
}

const char* zyndcsSEQ0::StatusString() { return seqStatusText_; }

int zyndcsSEQ0::Status(int* reg) {
  if (reg != nullptr) *reg = 0;
  return Success();
}

int zyndcsSEQ0::RunningState() { return (status_ & ~kFailure) != 0 ? 1 : 0; }

int zyndcsSEQ0::FailureState() { return status_ == kFailure ? 1 : 0; }

zynb_evt_cond_t zyndcsSEQ0::Event(int state) {
  zynb_evt_cond_t cond;
  cond.hops = Route().Valid() ? Route().n : 0;
  cond.addr = kEvtRegister;
  cond.mask = kRunBit;
  cond.value = state == kRunning ? kRunBit : kNotRunBits;
  cond.flags = 1;
  return cond;
}

// ---- settings ----

int zyndcsSEQ0::ConvertFlag(int strobe) const {
  return strobe == 1 || strobe == 2 ? convert_[strobe - 1] : 0;
}

void zyndcsSEQ0::ClkFileName(std::string_view name) { ClkFileName(name, zynbJudgedStoredOf(std::string(name))); }

void zyndcsSEQ0::ClkFileName(std::string_view name, const zynbJudgedStored& judged) {
  clkFile_ = name;
  clkJudged_ = judged;
}

void zyndcsSEQ0::PrgFileName(std::string_view name) { PrgFileName(name, zynbJudgedStoredOf(std::string(name))); }

void zyndcsSEQ0::PrgFileName(std::string_view name, const zynbJudgedStored& judged) {
  prgFile_ = name;
  prgJudged_ = judged;
}

int zyndcsSEQ0::MonSel(int monitor) const {
  return monitor >= 1 && monitor <= static_cast<int>(monSel_.size()) ? monSel_[monitor - 1] : 0;
}

void zyndcsSEQ0::MonSel(int monitor, int clock) {
  if (monitor >= 1 && monitor <= static_cast<int>(monSel_.size())) monSel_[monitor - 1] = clock;
}

int zyndcsSEQ0::Payload(int channel) const {
  return channel >= 0 && channel < kNumChannels ? payload_[channel] : 0;
}

void zyndcsSEQ0::Payload(int channel, int value) {
  if (channel >= 0 && channel < kNumChannels) payload_[channel] = value;
}

void zyndcsSEQ0::ClearPrgParams_() {
  devParams_.Clear();
  prgParams_.Clear();
}

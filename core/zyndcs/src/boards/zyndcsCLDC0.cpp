// The voltage-table model: construction of the tables and the memory-only
// bodies of the clock/bias operations.
#include "zyn/core/zyndcsCLDC0.h"

#include <cstring>
#include <utility>

#include "zynb/zynbStr.h"
#include "zynb/zynbFile.h"

namespace {

// Source unit named in failure locations (the model's bodies are those of
// the module header).
constexpr const char* kCldc0Unit = "core/zyndcs/src/include/zyn/core/zyndcsCLDC";

// Failure locations passed to BailOut with kCldc0Unit. Both levels of a clock pair share one
// number, so the location alone does not tell which level failed.
constexpr int kCldc0LineZeroClk = 302;
constexpr int kCldc0LineZeroDC = 309;
constexpr int kCldc0LineVoltageDC = 322;
constexpr int kCldc0LineVoltageClk = 334;
constexpr int kCldc0LineVoltageClkPair = 347;
constexpr int kCldc0LineRegDC = 359;
constexpr int kCldc0LineRegClk = 371;
constexpr int kCldc0LineErrDC = 382;
constexpr int kCldc0LineErrClk = 393;
constexpr int kCldc0LineTelDC = 410;
constexpr int kCldc0LineTelClk = 421;
constexpr int kCldc0LineTelClkPair = 435;

constexpr const char* kEnabled = "enabled";
constexpr const char* kCldcDisabled = "disabled";

int Clamp(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

zyndcsCLDC0::zyndcsCLDC0(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc)
    : zynbMOD(ifc, route), nclk_(nclk), ndc_(ndc) {
  ClassName("zyndcsCLDC");
  // During base construction this runs the model's own Init_. A derived board therefore finds the
  // tables allocated when its constructor body starts.
  Init_();
}

// The tables are owned by unique_ptr members, which are destroyed before the
// module base.
zyndcsCLDC0::~zyndcsCLDC0() = default;

void zyndcsCLDC0::Init_() {
  statusText_ = kCldcDisabled;
  outputEnabled_ = 0;
  autoEna_ = 0;
  autoCtrl_ = 0;
  ilckCfg_ = 0;
  ilck_ = 0;
  protTripped_ = 0;
  // Protection is on unless it is switched off explicitly.
  protection_ = 1;
  autoCal_ = 0;
  calMax_ = kCalMaxLimit;
  margin_ = kMarginLimit;
  dacTime_ = 10.0;
  cvg1_ = 1.0;
  cvg2_ = 1.0;
  cvOff_ = 0.0;
  serialNo_.clear();
  serialNo2_.clear();
  calibrated_ = 0;
  // The tables are dropped before the counts are checked, so a count of 0 leaves null pointers.
  // Code that uses a table must test the pointer or the channel range first.
  clk_.reset();
  clkTel_.reset();
  dc_.reset();
  dcTel_.reset();

  // A negative count becomes 0 and one above the maximum is cut to it, which keeps every loop up
  // to nclk_ or ndc_ inside the tables.
  nclk_ = Clamp(nclk_, 0, kMaxClk);
  ndc_ = Clamp(ndc_, 0, kMaxDC);

  if (nclk_ > 0) {
    // The table has its full fixed size whatever the count; the loop names the channels in use.
    // Names count from 1, so entry 0 with level 1 is CLOCK_1_L1.
    clk_ = std::make_unique<ClkTable>();
    clkTel_ = std::make_unique<ClkTelCache>();
    for (int c = 0; c < nclk_; ++c) {
      for (int l = 0; l < 2; ++l) (*clk_)[c].level[l].name = zynbFmt("CLOCK_%d_L%d", c + 1, l);
    }
  }
  if (ndc_ > 0) {
    dc_ = std::make_unique<DcTable>();
    dcTel_ = std::make_unique<DcTelCache>();
    for (int j = 0; j < ndc_; ++j) (*dc_)[j].name = zynbFmt("DC-%d", j + 1);
  }

  InitFile("");
  HeldCfg_("", "");
  cfgToggle_ = 0;
  // The fresh tables count as changed voltages.
  voltChanged_ = 1;
}

int zyndcsCLDC0::Fail_(std::string_view text, int line) {
  SetErr(text);
  return BailOut(kCldc0Unit, line);
}

// The caller passes its own line constant, so the failure location names the operation and not
// this helper. With ndc_ = 4, indexes 0 to 3 pass and 4 is refused.
int zyndcsCLDC0::CheckDC_(int i, int line) {
  if (i < 0 || i >= ndc_) return Fail_("bias channel number out of range", line);
  return Success();
}

int zyndcsCLDC0::CheckClk_(int i, int level, int line) {
  if (i < 0 || i >= nclk_) return Fail_("clock channel number out of range", line);
  // Only levels 0 and 1 exist; anything else would reach outside the record.
  if (level < 0 || level > 1)
    return Fail_(zynbFmt("clock level number out of range [0,%d]", 1), line);
  return Success();
}

// ---- settings ----

void zyndcsCLDC0::InitFile(std::string_view name) { InitFile(name, zynbJudgedStoredOf(std::string(name))); }

// Stores the name together with its judgement and reads nothing. LoadInitFile_ opens the file
// later and checks it against this judgement, so the two must be replaced together.
void zyndcsCLDC0::InitFile(std::string_view name, const zynbJudgedStored& judged) {
  initFile_ = name;
  initJudged_ = judged;
}

// A longer text is shortened to kMaxText without an error.
void zyndcsCLDC0::SerialNo(std::string_view text) { serialNo_ = zynbStrCut(text, kMaxText); }

void zyndcsCLDC0::SerialNo2(std::string_view text) { serialNo2_ = zynbStrCut(text, kMaxText); }

// ---- life cycle and outputs ----

int zyndcsCLDC0::AtOnline() { return Success(); }

int zyndcsCLDC0::Selftest() {
  Verbose(0, "zyndcsCLDC%d: selftest\n", Instance() + 1);
  return Success();
}

int zyndcsCLDC0::VSetup(int /*mode*/) { return Success(); }

int zyndcsCLDC0::Check() { return Success(); }

// In the model, switching is a change of flag and text together, with no register write or status
// reading.
int zyndcsCLDC0::OutputEnable() {
  outputEnabled_ = 1;
  statusText_ = kEnabled;
  return Success();
}

int zyndcsCLDC0::OutputDisable() {
  outputEnabled_ = 0;
  statusText_ = kCldcDisabled;
  return Success();
}

int zyndcsCLDC0::OutputEnabled() { return outputEnabled_ == 1 ? 1 : 0; }

int zyndcsCLDC0::Protection(int on) {
  protection_ = on;
  return Success();
}

// No measurement takes place in the model: the flag alone changes, and ClearCalibration takes it
// back.
int zyndcsCLDC0::Calibrate(int /*keep*/) {
  calibrated_ = 1;
  return Success();
}

int zyndcsCLDC0::ClearCalibration() {
  calibrated_ = 0;
  return Success();
}

int zyndcsCLDC0::Calibrated() { return calibrated_; }

int zyndcsCLDC0::Zero() {
  // Through the virtual slots, so that a derived board writes its hardware.
  for (int i = 0; i < nclk_; ++i) {
    // Stops at the first failure, so channels handled before it are already at zero while the rest
    // keep their voltages.
    if (VoltageClk(i, zyndcs_clkv_t{0.0, 0.0}, 0) != Success()) return BailOut(kCldc0Unit, kCldc0LineZeroClk);
  }
  for (int j = 0; j < ndc_; ++j) {
    if (VoltageDC(j, 0.0, 0) != Success()) return BailOut(kCldc0Unit, kCldc0LineZeroDC);
  }
  // Reached when all channels succeeded; an early return leaves the flag as it was.
  voltChanged_ = 1;
  return Success();
}

// ---- voltages ----

int zyndcsCLDC0::VoltageDC(int i, double v, int /*check*/) {
  // The check has already set the error text and location, so Failure is returned without a second
  // BailOut.
  if (CheckDC_(i, kCldc0LineVoltageDC) != Success()) return Failure();
  (*dc_)[i].value = v;
  return Success();
}

int zyndcsCLDC0::VoltageClk(int i, int level, double v, int /*check*/) {
  if (CheckClk_(i, level, kCldc0LineVoltageClk) != Success()) return Failure();
  (*clk_)[i].level[level].value = v;
  return Success();
}

int zyndcsCLDC0::VoltageClk(int i, zyndcs_clkv_t v, int check) {
  // The low level is set first. If the high one then fails, the low level keeps its new value. A
  // bad clock number already fails here, before either is changed.
  if (VoltageClk(i, 0, v.low, check) != Success()) return BailOut(kCldc0Unit, kCldc0LineVoltageClkPair);
  if (VoltageClk(i, 1, v.high, check) != Success()) return BailOut(kCldc0Unit, kCldc0LineVoltageClkPair);
  return Success();
}

// Stores the register value alone. The voltage in value is not recomputed from it, so the two can
// differ.
int zyndcsCLDC0::VoltageRegDC(int i, int reg, int /*check*/) {
  if (CheckDC_(i, kCldc0LineRegDC) != Success()) return Failure();
  (*dc_)[i].dacReg = reg;
  return Success();
}

int zyndcsCLDC0::VoltageRegClk(int i, int level, int reg, int /*check*/) {
  if (CheckClk_(i, level, kCldc0LineRegClk) != Success()) return Failure();
  (*clk_)[i].level[level].dacReg = reg;
  return Success();
}

int zyndcsCLDC0::VoltageErrDC(int i, double err) {
  if (CheckDC_(i, kCldc0LineErrDC) != Success()) return Failure();
  (*dc_)[i].errComp = err;
  return Success();
}

int zyndcsCLDC0::VoltageErrClk(int i, int level, double err) {
  if (CheckClk_(i, level, kCldc0LineErrClk) != Success()) return Failure();
  (*clk_)[i].level[level].errComp = err;
  return Success();
}

// ---- telemetry and status ----

double zyndcsCLDC0::TelCurrent(int /*chan*/) { return 0.0; }

int zyndcsCLDC0::TelDC(int i, double* v) {
  if (CheckDC_(i, kCldc0LineTelDC) != Success()) return Failure();
  // The model has no measurement and gives back the voltage that was set. A null pointer turns the
  // call into a plain range check.
  if (v != nullptr) *v = (*dc_)[i].value;
  return Success();
}

int zyndcsCLDC0::TelClk(int i, int level, double* v) {
  if (CheckClk_(i, level, kCldc0LineTelClk) != Success()) return Failure();
  if (v != nullptr) *v = (*clk_)[i].level[level].value;
  return Success();
}

int zyndcsCLDC0::TelClk(int i, zyndcs_clkv_t* v) {
  // The addresses are formed only for a non-null pair. With null, both calls below still check the
  // clock number and store nothing.
  double* low = v != nullptr ? &v->low : nullptr;
  double* high = v != nullptr ? &v->high : nullptr;
  if (TelClk(i, 0, low) != Success()) return BailOut(kCldc0Unit, kCldc0LineTelClkPair);
  if (TelClk(i, 1, high) != Success()) return BailOut(kCldc0Unit, kCldc0LineTelClkPair);
  return Success();
}

int zyndcsCLDC0::Snapshot() { return Success(); }

const std::string& zyndcsCLDC0::VStatusString() { return statusText_; }

int zyndcsCLDC0::VStatus(int* status) {
  // A zero word has no flag set. The output state is left alone, so it follows OutputEnable and
  // OutputDisable.
  if (status != nullptr) *status = 0;
  return Success();
}

// ---- voltage configuration files ----

int zyndcsCLDC0::LoadCfgFile(const char* name) {
  // Null keeps the held file and its judgement as they are.
  if (name == nullptr) return Success();
  // Refused as the boards' reader refuses it: a cut name is another file.
  if (std::strlen(name) > kMaxFileName) return Fail_("filename is too long", __LINE__);
  // The cleaned path is held as the name, while the judgement is taken from the name as given. No
  // voltages are read in the model.
  HeldCfg_(zynbPathNormal(name), name);
  // Switches between 0 and 1 on each accepted load, so a reload of the same name can be noticed
  // too.
  cfgToggle_ = (cfgToggle_ + 1) % 2;
  return Success();
}

void zyndcsCLDC0::HeldCfg_(std::string name, const std::string& read) {
  cfgFile_ = std::move(name);
  // An empty name gets an empty judgement, since there is no file to judge.
  cfgJudged_ = read.empty() ? zynbJudgedStored{} : zynbJudgedStoredOf(read);
  // Checked later under the name held, which may be the read path cleaned.
  if (cfgJudged_.Judged()) cfgJudged_.path = cfgFile_;
}

int zyndcsCLDC0::ReloadCfgFile_() {
  // Copies are needed because LoadCfgFile replaces both members through HeldCfg_. Passing a
  // pointer into cfgFile_ itself would leave the loader reading a string that is being
  // overwritten.
  const std::string held = cfgFile_;
  const zynbJudgedStored judged = cfgJudged_;
  int loaded = Failure();
  {
    // The check object covers just the load: it is destroyed at the end of this block, before the
    // held judgement is restored.
    const zynbJudgedCheck check(judged, zynbFmt("DET.CLDC%d.FILE", Instance() + 1));
    loaded = LoadCfgFile(held.c_str());
  }
  // The same name read as the same file: its judgement carries on.
  if (cfgFile_ == held) cfgJudged_ = judged;
  return loaded;
}

int zyndcsCLDC0::LoadInitFile_() {
  // Loading goes through the same LoadCfgFile and so overwrites the held name and judgement. Both
  // are put back afterwards, even on failure, so that ReloadCfgFile_ still finds the actual
  // configuration.
  const std::string held = cfgFile_;
  const zynbJudgedStored judged = cfgJudged_;
  const std::string init = initFile_;
  int loaded = Failure();
  {
    // The check uses the judgement stored with the initial file, not the one of the held
    // configuration.
    const zynbJudgedCheck check(initJudged_, zynbFmt("DET.CLDC%d.INITFILE", Instance() + 1));
    loaded = LoadCfgFile(init.c_str());
  }
  cfgFile_ = held;
  cfgJudged_ = judged;
  return loaded;
}

int zyndcsCLDC0::WriteNamedFile_(const std::string& path, std::string_view text) {
  zynbErrText error;
  // An installed writer takes over completely: when it fails, its own error is reported and the
  // direct replacement below is not tried.
  if (fileWriter_) {
    if (fileWriter_(path, text, error) == 0) return Success();
  } else {
    std::string why;
    if (zynbReplaceFile(path, text, why) == 0) return Success();
    // The direct path yields a plain reason, which is turned into the same error type the writer
    // fills, so that both cases end in one report.
    error = zynbErrAboutFile(path, why);
  }
  return SetErr(zynbErrHeld::Fitted(error, {}));
}

// The model writes no files, so a success here does not mean that a file exists.
int zyndcsCLDC0::SaveCfgFile(const char* /*name*/) { return Success(); }

int zyndcsCLDC0::SaveErrFile(const char* /*name*/) { return Success(); }

int zyndcsCLDC0::Restore(const char* /*keyword*/) { return Success(); }

// The keyword operations SetupKey and StatusKey live in zyndcsCldcSetup.cpp
// and zyndcsCldcStatus.cpp.

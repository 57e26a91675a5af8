// The basic module's life cycle: construction with its defaults, Enable
// (identification, init files, supply switches, the stored settings sent
// again, monitor ports reconciled with the module), Disable, Reset and the
// output switch.
//
// Enable re-applies every stored setting through the same setters the
// keywords use, so a setting made while offline and one made online take
// the same path to the module; the setters ignore what the variant does not
// serve, which keeps this sequence free of variant tests.
#include "zyn/core/zyndcsZYN2.h"

#include <algorithm>
#include <cstdarg>
#include <functional>

#include "zyn/core/zyndcsFwProc.h"
#include "zynb/zynbStr.h"

namespace {

// Keeps the wanted settings of the basic module in members and brings the hardware in line with
// them. Enable initializes, runs the init files, switches the supplies, replays the settings,
// settles each monitor port and, if asked to, turns the output on; the first failing stage ends
// it. Module calls go through small helpers that pack arguments into a firmware call and report a
// negative result as an error. Disable runs its own files and then turns the output off.
constexpr const char* kZyn2Unit = "core/zyndcs/src/zyndcsZYN2";

struct TelName {
  const char* name;
  const char* unit;
};

// A row's position is its telemetry index, since NameTel_ copies row i to tel_[i]; reordering rows
// would put names on the wrong readings.
constexpr TelName kSingleNames[zyndcsZYN2::kSingleTel] = {
    {"Voltage +3.3V Supply", "V"},         {"Voltage +6.5V Supply (Bank0)", "V"},
    {"Voltage +6.5V Supply (Bank1)", "V"}, {"Voltage -1.5V Supply (Bank0)", "V"},
    {"Voltage -1.5V Supply (Bank1)", "V"}, {"Voltage -6.5V Supply (Bank0)", "V"},
    {"Voltage -6.5V Supply (Bank1)", "V"}, {"Voltage PPS DCDC Converter", "V"},
    {"Voltage PPS Output (Local)", "V"},   {"Voltage PPS Output (Remote)", "V"},
    {"Current PPS DCDC Output", "A"}};

constexpr TelName kDualNames[zyndcsZYN2::kDualTel] = {
    {"Offset Voltage Bank 0", "V"},          {"Offset Voltage Bank 1", "V"},
    {"Voltage +3.3V Supply", "V"},           {"Voltage +10V Supply", "V"},
    {"Voltage +5V Supply", "V"},             {"Voltage -10V Supply", "V"},
    {"Voltage -5V Supply", "V"},             {"Voltage +10V AUX Supply", "V"},
    {"Voltage +5V AUX Supply", "V"},         {"Voltage -5V AUX Supply", "V"},
    {"Voltage -10V AUX Supply", "V"},        {"Voltage Pos. PreAmp DC/DC", "V"},
    {"Voltage Pos. PreAmp Supply", "V"},     {"Voltage Pos. PreAmp Rem. Sense", "V"},
    {"Current Pos. PreAmp Output", "A"},     {"Voltage Neg. PreAmp DC/DC", "V"},
    {"Voltage Neg. PreAmp Supply", "V"},     {"Voltage Neg. PreAmp Rem. Sense", "V"},
    {"Current Neg. PreAmp Output", "A"}};

}  // namespace

zyndcsZYN2::zyndcsZYN2(const zynb_route_t& route) : zynbMOD(route) { Init_(); }

zyndcsZYN2::zyndcsZYN2(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) { Init_(); }

zyndcsZYN2::~zyndcsZYN2() {
  Log_("terminating");
  Log_("down");
}

void zyndcsZYN2::Init_() {
  ClassName("zyndcsZYN2");
  initFile_.fill({});
  rstFile_.fill({});
  pa_ = paPos_ = paNeg_ = 0.0;
  autoEnable_ = 0;
  aqOffset_ = {0.0, 0.0};
  aqGain_ = {1.0, 1.0};
  aqFilter_ = {1e6, 1e6};
  aqShort_ = {0, 0};
  aqCancel_ = {0, 0};
  aqCross_ = 0;
  aqBypass_ = {0, 0};
  tel_.fill({});
  mon_.fill({});
  ppsOn_ = 0;
  outputState_ = "disabled";
}

int zyndcsZYN2::Fail_(std::string_view text, int line) {
  SetErr(text);
  return BailOut(kZyn2Unit, line);
}

void zyndcsZYN2::Log_(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = zynbVFmt(format, args);
  va_end(args);
  Verbose(0, "zyndcsZYNII%d: %s\n", Instance() + 1, text.c_str());
}

int zyndcsZYN2::Protocol_() const { return Dev() != nullptr ? Dev()->protocol : 0; }

// The index counts from 0 while the message and the key count from 1, so i = 0 is stored under a
// key ending in 1. A path of 255 characters is accepted, one of 256 is refused, and a refusal
// leaves the table as it was.
int zyndcsZYN2::StoreFile_(std::array<zynbInstrFile, kFiles>& table, int i, const std::string& path,
                           const char* key) {
  if (i < 0 || i >= kFiles) return Fail_(zynbFmt("index out of range [1, %d]", kFiles), __LINE__);
  if (path.size() > 255) return Fail_("file name too long", __LINE__);
  zynbInstrFile& entry = table[static_cast<size_t>(i)];
  entry = zynbInstrFile::Stored(entry, path, zynbFmt("DET.ZYNII%d.%s%d", Instance() + 1, key, i + 1));
  return Success();
}

// Packs one byte per flag in list order, with nonzero values reduced to 1, so {1, 1, on} makes a
// three-byte argument. The caller passes its own line so that the error trace names the place of
// the call and not this helper.
int zyndcsZYN2::CallBytes_(int code, std::initializer_list<int> flags, int line) {
  zyndcsFwProc call(*this, flags.size());
  size_t at = 0;
  for (const int flag : flags) call.Byte(at++, flag != 0 ? 1 : 0);
  return call.Call(code) < 0 ? BailOut(kZyn2Unit, line) : Success();
}

// The argument block is 8 bytes: the channel as an integer at offset 0 and the voltage as a float
// at offset 4.
int zyndcsZYN2::SetDac_(int channel, double volts, int line) {
  zyndcsFwProc call(*this, 8);
  call.Int(0, channel);
  call.Float(4, static_cast<float>(volts));
  return call.Call(kDac) < 0 ? BailOut(kZyn2Unit, line) : Success();
}

// The two values go both ways: they are sent as floats, then overwritten with what the call left
// in the same slots. Both pointers must be valid. On failure the caller's values stay untouched;
// on success they carry float precision only.
int zyndcsZYN2::CallPair_(int code, double* v0, double* v1, int line) {
  zyndcsFwProc call(*this, 8);
  call.Float(0, static_cast<float>(*v0));
  call.Float(4, static_cast<float>(*v1));
  if (call.Call(code) < 0) return BailOut(kZyn2Unit, line);
  *v0 = call.Float(0);
  *v1 = call.Float(4);
  return Success();
}

void zyndcsZYN2::NameTel_() {
  const TelName* names = SingleSupply() ? kSingleNames : kDualNames;
  const int count = SingleSupply() ? kSingleTel : kDualTel;
  for (int i = 0; i < count; ++i) {
    tel_[static_cast<size_t>(i)].name = names[i].name;
    tel_[static_cast<size_t>(i)].unit = names[i].unit;
  }
}

int zyndcsZYN2::Reset() {
  Log_("soft-reset");
  return Success();
}

// The state text changes only after a needed call has succeeded. In simulation, below protocol 2
// or on a variant with neither supply type, no call is made and only the state is recorded.
int zyndcsZYN2::OutputEnable() {
  if (SingleSupply() || DualSupply()) {
    Verbose(0, "zyndcsZYNII-%d: enabling output\n", Instance() + 1);
    if (!Simulated_() && Protocol_() >= 2) {
      zyndcsFwProc call(*this, 0);
      if (call.Call(kOutOn) < 0) return BailOut(kZyn2Unit, __LINE__);
    }
  }
  outputState_ = "enabled";
  return Success();
}

int zyndcsZYN2::OutputDisable() {
  if (SingleSupply() || DualSupply()) {
    Verbose(0, "zyndcsZYNII-%d: disabling output\n", Instance() + 1);
    if (!Simulated_() && Protocol_() >= 2) {
      zyndcsFwProc call(*this, 0);
      if (call.Call(kOutOff) < 0) return BailOut(kZyn2Unit, __LINE__);
    }
  }
  outputState_ = "disabled";
  return Success();
}

int zyndcsZYN2::Disable() {
  if (Connected() == 0) return Success();
  if (RunInstrFiles(InstrWhen::kDisable) != Success()) return BailOut(kZyn2Unit, __LINE__);
  return OutputDisable() == Success() ? Success() : BailOut(kZyn2Unit, __LINE__);
}

// Lists the non-empty entries in slot order. Offline, the disable list is empty.
std::vector<zynbInstrFile> zyndcsZYN2::InstrFiles(InstrWhen when) const {
  std::vector<zynbInstrFile> files;
  if (when == InstrWhen::kDisable && Connected() == 0) return files;
  for (const zynbInstrFile& file : when == InstrWhen::kEnable ? initFile_ : rstFile_)
    if (!file.empty()) files.push_back(file);
  return files;
}

// Settles one monitor port: gaps in the stored setting are filled from the module, the result is
// sent, and the port is read back. A negative signal, enable or invert means not set. For example,
// a stored signal of -1 with a module reading of 3 sends 3 and takes over the module's name for
// it.
int zyndcsZYN2::CompletePort_(int port) {
  zyndcs_fpm_t want = mon_[static_cast<size_t>(port)];
  bool completed = false;
  if (want.signal < 0 || want.enable < 0 || want.invert < 0) {
    zyndcs_fpm_t read;
    if (GetMon(port, &read) != Success()) return BailOut(kZyn2Unit, __LINE__);
    if (want.signal < 0) {
      want.signal = std::max(read.signal, 0);
      want.name = read.name;
      completed = true;
    }
    // If the module has no value either, the port defaults to enabled, while signal and invert
    // fall back to 0.
    if (want.enable < 0) want.enable = read.enable < 0 ? 1 : read.enable;
    if (want.invert < 0) want.invert = std::max(read.invert, 0);
  }
  // A port the module refuses does not stop the module from coming up; what
  // it holds instead is read back below.
  const int quiet = IgnoreErr();
  IgnoreErr(1);
  const int set = SetMon(port, want);
  // Restores the caller's setting and not simply 0, so an outer request to ignore errors survives.
  // It must come before the read-back, whose failure does count.
  IgnoreErr(quiet);
  zyndcs_fpm_t back = mon_[static_cast<size_t>(port)];
  if (GetMon(port, &back) != Success()) return BailOut(kZyn2Unit, __LINE__);
  // The completed setting is kept only if its signal was filled in here and the module took it.
  // Otherwise the read-back wins, so after a refusal the member shows what the module really
  // holds.
  mon_[static_cast<size_t>(port)] = completed && set == Success() ? want : back;
  return Success();
}

int zyndcsZYN2::Enable(int) {
  if (Initialize() != Success()) return BailOut(kZyn2Unit, __LINE__);
  Log_("enabling basic module");
  if (RunInstrFiles(InstrWhen::kEnable) != Success()) return BailOut(kZyn2Unit, __LINE__);

  if (SingleSupply() || DualSupply()) {
    NameTel_();
    if (DualSupply() && !Simulated_()) {
      // Equal voltages mean the supply is not wanted: 0 and 0 switch it off, 5 and -5 switch it
      // on.
      const int on = paPos_ != paNeg_ ? 1 : 0;
      Log_(on != 0 ? "enabling PPS" : "disabling PPS");
      // CallBytes_ has already recorded the error with this line, so a plain failure is enough.
      if (CallBytes_(kDsPps, {on}, __LINE__) != Success()) return Failure();
      ppsOn_ = on;
    }
    if (SingleSupply() && !Simulated_()) {
      const int on = pa_ > 0.0 ? 1 : 0;
      Log_(on != 0 ? "enabling PSU with preamp" : "enabling PSU without preamp");
      if (CallBytes_(kSsPsu, {1, 1, on}, __LINE__) != Success()) return Failure();
      ppsOn_ = on;
      Log_("enabling ADC BANKS");
      if (CallBytes_(kSsBanks, {1, 1}, __LINE__) != Success()) return Failure();
    }

    // The setters read the members they are given, so each gets a copy.
    struct Step {
      const char* what;
      std::function<int()> apply;
    };
    // The steps run in this order, after the supplies have been switched. Both forms of SetPA are
    // listed, for one voltage and for a positive and negative pair.
    const Step steps[] = {
        {"preamp-supply", [this, v = pa_] { return SetPA(v); }},
        {"preamp-supply", [this, p = paPos_, n = paNeg_] { return SetPA(p, n); }},
        {"AQ offset", [this, v = aqOffset_] { return SetAqOffset(v[0], v[1]); }},
        {"AQ gain", [this, v = aqGain_] { return SetAqGain(v[0], v[1]); }},
        {"AQ filter", [this, v = aqFilter_] { return SetAqFilter(v[0], v[1]); }},
        {"AQ short", [this, v = aqShort_] { return SetAqShort(v[0], v[1]); }},
        {"AQ cancel", [this, v = aqCancel_] { return SetAqCancel(v[0], v[1]); }},
        {"AQ cross mode", [this, v = aqCross_] { return SetAqCross(v); }},
        {"AQ bypass", [this, v = aqBypass_] { return SetAqBypass(v[0], v[1]); }},
    };
    // Stops at the first setting that fails, so later ones are not sent and the monitor ports are
    // not touched. The log line names the step along with the error text.
    for (const Step& step : steps) {
      if (step.apply() == Success()) continue;
      Log_("cannot set %s - %s", step.what, ErrMsg());
      return BailOut(kZyn2Unit, __LINE__);
    }

    for (int port = 0; port < kPorts; ++port)
      if (CompletePort_(port) != Success()) return Failure();
  }

  // Comes last so that the output goes live only after supplies, settings and ports are in place.
  if (autoEnable_ != 0) return OutputEnable();
  return Success();
}

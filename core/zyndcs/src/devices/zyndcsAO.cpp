// The AO camera head's life cycle: construction and defaults, Enable,
// Disable, the soft and the head reset, the control-register switches, the
// sequencer hooks and the mirror of register writes that bypass the class.
//
// Enable rebuilds the hardware from the stored settings alone, so Disable
// and Reset leave the settings as they are and only clear what reflects the
// hardware (latched states and register images). The phase-control image
// survives Reset because the phase-control register holds the
// parallel-phases delay that is not rebuilt from any other image.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {
constexpr const char* kAoUnit = "zyndcsAO";
}  // namespace

zyndcsAO::zyndcsAO(const zynb_route_t& route) : zynbMOD(route) { Init_(); }

zyndcsAO::zyndcsAO(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) { Init_(); }

// Resetting ovrAlarm_ in the body, instead of leaving it to member destruction, ends it while all
// other members still exist.
zyndcsAO::~zyndcsAO() {
  Say_("zyndcsAO%d: terminating\n", Number());
  ovrAlarm_.reset();
  Say_("zyndcsAO%d: down\n", Number());
}

// Sets members only and writes no register, so the head first sees these defaults when Enable
// replays them.
void zyndcsAO::Init_() {
  ClassName("zyndcsAO");
  SettleStart_();
  rev_ = 1;
  initFile_.fill({});
  rstFile_.fill({});
  autoStart_ = 0;
  temp_.AttachLogging(this);
  rhum_.AttachLogging(this);
  pressure_.AttachLogging(this);
  temp_.lowLimit = -20.0;
  temp_.highLimit = 200.0;
  temp_.hysteresis = 1.0;
  rhum_.lowLimit = 0.0;
  rhum_.highLimit = 100.0;
  rhum_.hysteresis = 1.0;
  pressure_.lowLimit = 0.0;
  pressure_.highLimit = 200.0;
  pressure_.hysteresis = 0.0;
  temp_.check = rhum_.check = pressure_.check = 0;
  ovrCount_ = 0;
  ovrIllum_ = 0;
  ovrAlarm_.reset();
  master_ = 0;
  dataLink_ = 0;
  serLink_ = 1;
  gain_ = 1;
  maxGain_ = kMaxGain;
  rstStart_ = 0;
  expAbort_ = 0;
  sensEna_ = 1;
  sensFill_ = 1;
  sensTim_ = 2.0;
  shpWidth_ = 9;
  delay_.fill(0);
  reDelay_.fill(0.0);
  feDelay_.fill(0.0);
  sPhLvl_.fill(0.0);
  iPhLvl_.fill(0.0);
  width_ = 240;
  height_ = 240;
  // The register images start at 0. Switch_ derives its next word from ctrlImg_, so bits absent
  // from the image are written as 0.
  ctrlImg_ = 0;
  delayImg_.fill(0);
  delayExtImg_ = 0;
  phaseCtrlImg_ = 0;
  iPhaseImg_ = 0;
  sPhaseImg_ = 0;
  bias_ = nullptr;
  seq_ = nullptr;
  vidar_ = 1;
  // kNoAdcWord marks an ADC whose data register has not been written yet; WrAddrCB then ignores a
  // control write instead of decoding a made-up command.
  adcWord_.fill(kNoAdcWord);
}

// ---- small helpers shared by the aspects ----

void zyndcsAO::SettleStart_() { settleStart_ = zynbMonoTime(); }

// Seconds left of sensTim_ since the last SettleStart_: with 2.0 s set and 0.5 s passed it gives
// 1.5. Once the time is over the result is negative; it is not held at 0.
double zyndcsAO::SettleRemaining() const { return sensTim_ - (zynbMonoTime() - settleStart_); }

// Any result of WriteAddr other than Success() becomes Failure(), so callers have just two
// outcomes to tell apart.
int zyndcsAO::Write1_(int addr, unsigned value) {
  const int word = static_cast<int>(value);
  return WriteAddr(addr, &word, 1) == Success() ? Success() : Failure();
}

// The long long factor widens the product before it can overflow an int.
void zyndcsAO::Wait_(int ms) { zynbMicroSleep(-1, 1000LL * ms); }

int zyndcsAO::Fail_(int line) { return BailOut(kAoUnit, line); }

// Returns before formatting when verbosity is off. Text beyond 511 characters is cut, and the
// finished text goes out through "%s" so that a '%' in it is not read as a format again.
void zyndcsAO::Say_(const char* format, ...) {
  if (VerboseLevel() <= 0) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Verbose(0, "%s", text);
}

void zyndcsAO::Log_(const char* text) {
  Verbose(0, "zyndcsAO%d: %s\n", Number(), text);
  // With log level 0 or below the verbose line would be the only trace of
  // an event the head reports on its own (sensor and over-illumination
  // errors), so it goes to the log regardless.
  if (LogLevel() <= 0) ErrLog("AO%d %s", Number(), text);
}

// The former value of quiet_ is kept and put back by the destructor, so guards can nest: an inner
// one ending leaves the outer one's quiet in force.
zyndcsAO::QuietGuard::QuietGuard(zyndcsAO& ao) : ao_(ao), quiet_(ao.quiet_) { ao_.quiet_ = 1; }

zyndcsAO::QuietGuard::~QuietGuard() { ao_.quiet_ = quiet_; }

namespace {

void StoreNamed(zynbInstrFile& entry, std::string_view name, size_t most, std::string what) {
  entry = zynbInstrFile::Stored(entry, std::string(name.substr(0, most)), std::move(what));
}

}  // namespace

// n counts from 0 and must be a valid index, while the keyword counts from 1: on head 1, n = 0 is
// labelled DET.AO1.INITFILE1. A name longer than kMaxFileName is cut.
void zyndcsAO::InitFile(int n, std::string_view name) {
  StoreNamed(initFile_[static_cast<size_t>(n)], name, kMaxFileName, zynbFmt("DET.AO%d.INITFILE%d", Number(), n + 1));
}

void zyndcsAO::RstFile(int n, std::string_view name) {
  StoreNamed(rstFile_[static_cast<size_t>(n)], name, kMaxFileName, zynbFmt("DET.AO%d.RSTFILE%d", Number(), n + 1));
}

// Whole: its setters refuse a path beyond kMaxFileName (SetupKey, the calibration driver).
void zyndcsAO::PixMask(std::string_view name) {
  pixMask_ = name;
  // Derived from pixMask_, so it must be renewed after each change of the path.
  pixMaskJudged_ = zynbJudgedStoredOf(pixMask_);
}

// An unconnected head has no files to run on disable, but on enable the connection is not asked
// for. Empty slots are skipped and the others keep their slot order.
std::vector<zynbInstrFile> zyndcsAO::InstrFiles(InstrWhen when) const {
  std::vector<zynbInstrFile> files;
  if (when == InstrWhen::kDisable && Connected() == 0) return files;
  for (const zynbInstrFile& file : when == InstrWhen::kEnable ? initFile_ : rstFile_)
    if (!file.empty()) files.push_back(file);
  return files;
}

int zyndcsAO::PeerGain(double gain) {
  if (!std::isfinite(gain) || gain < 1.0 || gain > static_cast<double>(maxGain_))
    return ErrMsg("gain out of range [%d,%d]", 1, maxGain_);
  return Gain(static_cast<int>(std::lround(gain)));
}

// ---- Enable ----

int zyndcsAO::Enable(int) {
  SettleStart_();
  if (Initialize() != Success()) return Fail_(__LINE__);
  if (seq_ != nullptr) seq_->PostStopWait(50);

  char name[32];
  std::snprintf(name, sizeof name, "AO%d-RHUM", Number());
  rhum_.Prefix(name);
  std::snprintf(name, sizeof name, "AO%d-TEMP", Number());
  temp_.Prefix(name);
  std::snprintf(name, sizeof name, "AO%d-PRESSURE", Number());
  pressure_.Prefix(name);

  // The head is reset before the files run, so its bias-generator writes cannot undo what a file
  // sets. The stored delays and switches follow the files.
  if (ResetHead() != Success()) return Fail_(__LINE__);
  if (RunInstrFiles(InstrWhen::kEnable) != Success()) return Fail_(__LINE__);
  if (Dim(width_, height_) != Success()) return Fail_(__LINE__);
  if ((Vidar() ? EnableVidar_() : EnableStd_()) != Success()) return Fail_(__LINE__);

  if (Master(master_) != Success()) return Fail_(__LINE__);
  if (DataLink(dataLink_) != Success()) return Fail_(__LINE__);
  if (SerialLink(serLink_) != Success()) return Fail_(__LINE__);

  if (afe_.enable != 0) {
    QuietGuard quiet(*this);
    ReplayAfe_();
  }
  return Success();
}

// The steps of two follow the register layout that WrAddrCB decodes: delays 1 to 24 lie in pairs,
// 25 stands alone, and the pairs from 26 on belong to the ADCs. CalibDelays_ runs between the two
// groups.
int zyndcsAO::EnableVidar_() {
  if (AlInitRMP_() != Success()) return Fail_(__LINE__);
  for (int n = 1; n <= 25; n += 2)
    if (Delay(n, delay_[static_cast<size_t>(n - 1)]) != Success()) return Fail_(__LINE__);
  if (CalibDelays_() != Success()) return Fail_(__LINE__);
  for (int n = 26; n <= 40; n += 2)
    if (Delay(n, delay_[static_cast<size_t>(n - 1)]) != Success()) return Fail_(__LINE__);
  return Success();
}

// Packs delays 1 to 15 four to a word, one byte each with six bits used: delay 7 goes to word 1,
// shifted by 16. The results go to the caller's variables, so the stored images change only once a
// write succeeds.
void zyndcsAO::BuildDelayImages_(std::array<unsigned, 4>& delays, unsigned& ext, unsigned& phase) const {
  delays.fill(0);
  ext = 0;
  for (int k = 1; k <= 15; ++k) {
    unsigned v = static_cast<unsigned>(delay_[static_cast<size_t>(k - 1)]);
    // Delays 5 and 6 may exceed six bits. Without this cap the mask below would turn 64 into 0;
    // the part above 63 goes to the extension word.
    if ((k == 5 || k == 6) && v > 63) v = 63;
    delays[static_cast<size_t>((k - 1) / 4)] |= (v & 63u) << (8 * ((k - 1) % 4));
  }
  // The excess of delays 5 and 6 fills up to two further bytes. A delay 5 of 100 gives 63 in its
  // delay register and 37 in byte 0; 150 gives 63, then 63 in byte 0 and 24 in byte 2.
  for (int c = 0; c < 2; ++c) {
    const int v = delay_[static_cast<size_t>(4 + c)];
    if (v <= 63) continue;
    if (v <= 126) {
      ext |= static_cast<unsigned>(v - 63) << (8 * c);
    } else {
      ext |= 63u << (8 * c);
      ext |= static_cast<unsigned>(v - 126) << (8 * (c + 2));
    }
  }
  phase = static_cast<unsigned>(delay_[15]) & 7u;
}

int zyndcsAO::EnableStd_() {
  std::array<unsigned, 4> delays{};
  unsigned ext = 0;
  unsigned phase = 0;
  BuildDelayImages_(delays, ext, phase);

  // One register from its image: a refused write leaves the image 0, so
  // that no later change builds on a value the head does not hold.
  auto put = [this](int reg, unsigned value, unsigned& image, const std::string& what) {
    if (Write1_(reg, value) != Success()) {
      image = 0;
      return Fail_(__LINE__);
    }
    image = value;
    Say_("zyndcsAO%d: %s = 0x%08x\n", Number(), what.c_str(), value);
    return Success();
  };
  auto delayReg = [](int reg) { return zynbFmt("delay-register 0x%04x", reg); };
  for (int r = 0; r < 4; ++r)
    if (put(kRegDelay + r, delays[static_cast<size_t>(r)], delayImg_[static_cast<size_t>(r)], delayReg(kRegDelay + r)) !=
        Success())
      return Failure();
  {
    // Quiet because a refusal is tolerated here: it limits the delays and Enable goes on, whereas
    // a refusal of the other registers ends it.
    QuietGuard quiet(*this);
    if (put(kRegDelayExt, ext, delayExtImg_, delayReg(kRegDelayExt)) != Success()) {
      // A head without the extension register runs delays 5 and 6 at most
      // at 63; the stored values say so from now on.
      for (size_t k = 4; k <= 5; ++k)
        if (delay_[k] > 63) delay_[k] = 63;
    }
  }
  if (put(kRegPhaseCtrl, phase, phaseCtrlImg_, "phase-control register") != Success()) return Failure();
  if (put(kRegIPhase, LevelImage_(iPhLvl_), iPhaseImg_, "I-phase-level register") != Success()) return Failure();
  if (put(kRegSPhase, LevelImage_(sPhLvl_), sPhaseImg_, "S-phase-level register") != Success()) return Failure();
  return Success();
}

// ---- Disable, Reset, ResetHead ----

int zyndcsAO::Disable() {
  // Failed writes in this block do not stop the shutdown. master_ keeps its value, so the next
  // Enable makes the head sync-master again.
  if (Connected() != 0 && !Vidar()) {
    QuietGuard quiet(*this);
    if (master_ != 0) {
      Say_("zyndcsAO%d: resetting master flag\n", Number());
      const unsigned copy = ctrlImg_ & ~kCtrlMaster;
      if (Write1_(kRegCtrl, copy) == Success()) ctrlImg_ = copy;
    }
    Say_("zyndcsAO%d: resetting bias generator\n", Number());
    if (Sim() == 0) (void)Write1_(kRegBiasGen, 0xF0000u);
  }
  if (RunInstrFiles(InstrWhen::kDisable) != Success()) return Fail_(__LINE__);
  temp_.Reset();
  rhum_.Reset();
  pressure_.Reset();
  ovrAlarm_.reset();
  Say_("zyndcsAO%d: standby\n", Number());
  return Success();
}

// Writes no register itself; it only makes the object forget hardware state and restarts the
// settling time.
int zyndcsAO::Reset() {
  Say_("zyndcsAO%d: soft-reset\n", Number());
  SettleStart_();
  ovrIllum_ = 0;
  ctrlImg_ = 0;
  delayImg_.fill(0);
  delayExtImg_ = 0;
  iPhaseImg_ = 0;
  sPhaseImg_ = 0;
  temp_.Reset();
  rhum_.Reset();
  pressure_.Reset();
  ovrAlarm_.reset();
  return Success();
}

int zyndcsAO::ResetHead() {
  // With no connection, or with Vidar set, there is nothing to reset and this counts as success,
  // so Enable carries on.
  if (Connected() == 0 || Vidar()) return Success();
  Say_("zyndcsAO%d: resetting AO camera\n", Number());
  Wait_(10);
  Say_("zyndcsAO%d: resetting bias generator\n", Number());
  if (Sim() == 0 && Write1_(kRegBiasGen, 0xF0000u) != Success()) return Fail_(__LINE__);
  Wait_(10);
  Say_("zyndcsAO%d: setting reference to 2.5 V\n", Number());
  if (Sim() == 0 && Write1_(kRegBiasGen, 0xC1C00u) != Success()) return Fail_(__LINE__);
  Wait_(10);
  if (ResetSensors(0) != Success()) return Fail_(__LINE__);
  // ResetSensors has just run, so settling counts from here and not from the start of Enable.
  SettleStart_();
  return Success();
}

// ---- switches ----

int zyndcsAO::Switch_(unsigned bit, int on, const char* onText, const char* offText, int& flag) {
  // Without a connection, or with Vidar set, only the flag is stored; Enable passes it in again
  // later. If the write fails, neither the image nor the flag changes, so both still describe the
  // last accepted state.
  if (Connected() != 0 && !Vidar()) {
    Say_(on != 0 ? onText : offText, Number());
    const unsigned word = on != 0 ? (ctrlImg_ | bit) : (ctrlImg_ & ~bit);
    if (Write1_(kRegCtrl, word) != Success()) return Fail_(__LINE__);
    ctrlImg_ = word;
    Say_("zyndcsAO%d: control register = 0x%08x\n", Number(), word);
    Wait_(10);
  }
  flag = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsAO::Master(int on) {
  return Switch_(kCtrlMaster, on, "zyndcsAO%d: sync-master\n", "zyndcsAO%d: sync-slave\n", master_);
}

int zyndcsAO::DataLink(int on) {
  return Switch_(kCtrlDataLink, on, "zyndcsAO%d: enabling data-link\n", "zyndcsAO%d: disabling data-link\n",
                 dataLink_);
}

// Only the flag is stored; no register is written, so this cannot fail.
int zyndcsAO::SerialLink(int on) {
  serLink_ = on != 0 ? 1 : 0;
  return Success();
}

// ---- sequencer hooks ----

int zyndcsAO::AtStart() {
  if (rstStart_ != 0 && ResetOvrIllum() != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsAO::AutoStart() {
  if (autoStart_ != 0 && Connected() != 0) Say_("zyndcsAO%d: starting\n", Number());
  return Success();
}

int zyndcsAO::AtStop() {
  if (Connected() != 0) Say_("zyndcsAO%d: stopping ...\n", Number());
  return Success();
}

int zyndcsAO::AfterStop() {
  if (Connected() != 0) Say_("zyndcsAO%d: ... stopping\n", Number());
  return Success();
}

// ---- register-write mirror ----

int zyndcsAO::CkAddrCB(int, const int*, int) { return Success(); }

void zyndcsAO::WrAddrCB(int addr, const int* data, int count) {
  // Only the first word is mirrored, whatever the count.
  if (data == nullptr || count < 1) return;
  const unsigned word = static_cast<unsigned>(data[0]);
  // Each register holds two nine-bit delays, in the low and the high half. Word 0x00050003 at k =
  // 2 sets delay 5 to 3 and delay 6 to 5.
  if (addr >= kRegVidarDelay && addr < kRegVidarCalib) {
    const size_t k = static_cast<size_t>(addr - kRegVidarDelay);
    delay_[2 * k] = static_cast<int>(word & 0x1FFu);
    delay_[2 * k + 1] = static_cast<int>((word >> 16) & 0x1FFu);
    return;
  }
  if (addr == kRegVidarCalib) {
    delay_[24] = static_cast<int>(word & 0xFu);
    return;
  }
  // The registers of successive ADCs lie 0x100 apart, downwards. A data write is only remembered;
  // the control write that follows makes it count.
  for (int g = 0; g < kAdcs; ++g) {
    if (addr == kRegAdcData0 - 0x100 * g) {
      adcWord_[static_cast<size_t>(g)] = word;
      return;
    }
    if (addr != kRegAdcCtrl0 - 0x100 * g) continue;
    const unsigned cmd = adcWord_[static_cast<size_t>(g)];
    // Bit 1 of the control word must be set for the remembered command to be taken over. The
    // command is kept afterwards, so a repeated control write applies it again.
    if ((word & 2u) == 0 || cmd == kNoAdcWord) return;
    const int first = static_cast<int>((cmd >> 8) & 63u);
    const int second = static_cast<int>((cmd >> 14) & 63u);
    if ((cmd & 0xFFu) == 0x91) {
      shpWidth_ = first;
    } else if ((cmd & 0xFFu) == 0x90) {
      // Select 0 or 1 picks one pair, 15 both, and other values change nothing. On ADC 0, command
      // 0x11C590 has select 1, first 5 and second 7, so delay 28 becomes 5 and delay 29 becomes 7.
      const unsigned select = (cmd >> 20) & 15u;
      for (unsigned pair = 0; pair < 2; ++pair) {
        if (select != pair && select != 15u) continue;
        const size_t n = static_cast<size_t>(26 + 4 * g + 2 * static_cast<int>(pair));  // 1-based delay number
        delay_[n - 1] = first;
        delay_[n] = second;
      }
    }
    return;
  }
}

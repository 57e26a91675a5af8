// The shutter module: construction, life cycle, the action words (logged
// only), the commands, the status check and the control-bit settings.
#include "zyn/core/zyndcsSHUTTER.h"

#include <cctype>
#include <string>

#include "zynb/zynbStr.h"

namespace {

// Drives a shutter board through a control register and an exposure time register. Writing the
// control register carries both lasting settings and cycle commands, and reading it gives status
// flags. The settings methods build each new word from the remembered ctrl_ instead of reading the
// board, and store it only after a successful write. Commands go out as bare words that leave
// ctrl_ alone, while Status_ and the start and reset commands share the completed_ flag.
constexpr const char* kUnit = "core/zyndcs/src/zyndcsSHUTTER";
constexpr int kLineEnable = 100;
constexpr int kLineCommand = 200;
constexpr int kLineStatus = 300;
constexpr int kLineSetting = 400;

// This bit has inverted sense: set means the auxiliary output is off, so Aux_ clears it to switch
// on.
constexpr int kBitAuxOff = 0x0004;
constexpr int kBitOpenHigh = 0x0400;
constexpr int kBitDark = 0x0800;
constexpr int kMaskMode = 0x0003;
constexpr int kStatFail = 0x0100;

// The text without leading and trailing blanks.
std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  // The cast matters because isspace is undefined for negative values, which a plain char can hold
  // for non-ASCII bytes.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t first = 0;
  while (first < s.size() && blank(s[first])) ++first;
  size_t last = s.size();
  while (last > first && blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

}  // namespace

zyndcsSHUTTER::zyndcsSHUTTER(const zynb_route_t& route) : zynbMOD(route) { ClassName("zyndcsSHUTTER"); }

zyndcsSHUTTER::zyndcsSHUTTER(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) {
  ClassName("zyndcsSHUTTER");
}

zyndcsSHUTTER::~zyndcsSHUTTER() {
  Verbose(0, "zyndcsSHUTTER%d: terminating\n", Instance() + 1);
  Verbose(0, "zyndcsSHUTTER%d: down\n", Instance() + 1);
}

int zyndcsSHUTTER::Fail_(int line) { return BailOut(kUnit, line); }

int zyndcsSHUTTER::Fail_(int line, const std::string& text) {
  SetErr(text);
  return BailOut(kUnit, line);
}

int zyndcsSHUTTER::Enable(int) {
  if (Initialize() != Success()) return Fail_(kLineEnable);
  Verbose(0, "zyndcsSHUTTER%d: operational\n", Instance() + 1);
  return Success();
}

int zyndcsSHUTTER::Reset() {
  Verbose(0, "zyndcsSHUTTER%d: soft-reset\n", Instance() + 1);
  return Success();
}

// The action words are the shutter's log only: any word is taken and none
// reaches the board, so a client's "open" or "close" can never start a
// timed cycle with whatever exposure time the register holds. The command
// bits stay within reach: Start_, Pause_, Abort_ and ResetShutter_ for code
// that drives a cycle, DET.SHUT.REGCTRL (written as given) for an engineer.
int zyndcsSHUTTER::Action(const char* action, std::string* reply) {
  // Null or blank text trims to an empty word, which is not logged but still gets the OK reply.
  const std::string word = Trimmed(action);
  if (!word.empty()) Verbose(0, "zyndcsSHUTTER%d: %s\n", Instance() + 1, word.c_str());
  if (reply != nullptr) *reply = "OK";
  return Success();
}

// The word is sent without the bits of ctrl_, and ctrl_ is not updated, so a command never enters
// the remembered settings.
int zyndcsSHUTTER::Command_(int word) {
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(kLineCommand);
  return Success();
}

int zyndcsSHUTTER::Start_() {
  if (Command_(kCmdStart) != Success()) return Failure();
  // The flag is cleared only once the start has been written; after a failed write the previous
  // cycle still counts as completed.
  completed_ = 0;
  return Success();
}

int zyndcsSHUTTER::Pause_() { return Command_(kCmdPause); }

int zyndcsSHUTTER::Abort_() { return Command_(kCmdAbort); }

int zyndcsSHUTTER::ResetShutter_() {
  if (Command_(kCmdReset) != Success()) return Failure();
  completed_ = 0;
  return Success();
}

int zyndcsSHUTTER::Status_(int* word, int check) {
  int status = 0;
  if (ReadAddr(kRegCtrl, &status, 1) != Success()) return Fail_(kLineStatus);
  if (word != nullptr) *word = status;
  // Completion is latched: a later reading without the flag does not clear it, only Start_ and
  // ResetShutter_ do.
  if ((status & kStatCompleted) != 0) completed_ = 1;
  // Without the check the error flags are ignored, though the word and the completion flag have
  // already been updated.
  if (check == 0) return Success();
  std::string overrun;
  // Bits 4 to 7 flag the four event counters, so a status of 0x50 reports evt1 and evt3.
  for (int e = 0; e < 4; ++e)
    if ((status & (0x10 << e)) != 0) overrun += zynbFmt(" evt%d", e + 1);
  std::string report = overrun.empty() ? "" : "counter overrun (" + overrun + ")";
  if ((status & kStatFail) != 0) report += " shutter fail signal";
  // Overrun and fail signal are collected into one message, so neither hides the other.
  if (!report.empty()) return Fail_(kLineStatus, "error - " + report);
  return Success();
}

int zyndcsSHUTTER::ExpTime_(unsigned int ms) {
  int word = static_cast<int>(ms);
  if (WriteAddr(kRegExpTime, &word, 1) != Success()) return Fail_(kLineSetting);
  Verbose(0, "znydcsSHUTTER%d: exposure time = %d ms \n", Instance() + 1, word);
  // Remembered only after the board has accepted it; the reading overload below does not change
  // this member.
  expTime_ = ms;
  return Success();
}

int zyndcsSHUTTER::ExpTime_(unsigned int* ms) {
  int word = 0;
  if (ReadAddr(kRegExpTime, &word, 1) != Success()) return Fail_(kLineSetting);
  if (ms != nullptr) *ms = static_cast<unsigned int>(word);
  return Success();
}

// Settings go through here so that ctrl_ matches the last word written. Each caller changes its
// own bits and keeps the others.
int zyndcsSHUTTER::WriteCtrl_(int word) {
  if (WriteAddr(kRegCtrl, &word, 1) != Success()) return Fail_(kLineSetting);
  ctrl_ = word;
  return Success();
}

int zyndcsSHUTTER::Dark_(int on) {
  if (WriteCtrl_(on != 0 ? ctrl_ | kBitDark : ctrl_ & ~kBitDark) != Success()) return Failure();
  dark_ = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsSHUTTER::OpenActHi_(int on) {
  if (WriteCtrl_(on != 0 ? ctrl_ | kBitOpenHigh : ctrl_ & ~kBitOpenHigh) != Success()) return Failure();
  openActHi_ = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsSHUTTER::Aux_(int on) {
  if (WriteCtrl_(on != 0 ? ctrl_ & ~kBitAuxOff : ctrl_ | kBitAuxOff) != Success()) return Failure();
  aux_ = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsSHUTTER::Mode_(int mode) {
  // The check keeps the mode within its two bits; a larger number would spill into the
  // neighbouring auxiliary bit.
  if (mode < 0 || mode > 3) return Fail_(kLineSetting, zynbFmt("shutter mode %d out of range [0,3]", mode));
  if (WriteCtrl_((ctrl_ & ~kMaskMode) | mode) != Success()) return Failure();
  mode_ = mode;
  return Success();
}

int zyndcsSHUTTER::EventRising_(int event, int rising) {
  if (event < 1 || event > 4) return Fail_(kLineSetting, "event index out of range [1,4]");
  // Events 1 to 4 use bits 4 to 7, so event 3 gives 1 << 6, or 0x40. On reading, Status_ takes the
  // same positions as overrun flags.
  const int bit = 1 << (event + 3);
  if (WriteCtrl_(rising != 0 ? ctrl_ | bit : ctrl_ & ~bit) != Success()) return Failure();
  rising_[static_cast<size_t>(event - 1)] = rising != 0 ? 1 : 0;
  return Success();
}

int zyndcsSHUTTER::CtrlReg_(int value) {
  // Written as given, command bits included; only the control bits are kept.
  if (WriteAddr(kRegCtrl, &value, 1) != Success()) return Fail_(kLineSetting);
  Verbose(0, "znydcsSHUTTER%d: control register = 0x%08x \n", Instance() + 1, static_cast<unsigned>(value));
  // Command bits are masked off so that the next setting, which is built from ctrl_, does not send
  // the command again.
  ctrl_ = value & kCtrlMask;
  mode_ = value & kMaskMode;
  dark_ = (value & kBitDark) != 0 ? 1 : 0;
  openActHi_ = (value & kBitOpenHigh) != 0 ? 1 : 0;
  // The single settings are derived again from the raw word to stay in step with ctrl_; 0x50 marks
  // events 1 and 3 as rising.
  for (int e = 0; e < 4; ++e) rising_[static_cast<size_t>(e)] = (value >> (e + 4)) & 1;
  aux_ = (value & kBitAuxOff) == 0 ? 1 : 0;
  return Success();
}

// One shutter-control module of the front end: a control/status register
// (0xE000), the exposure-time register (0xE001, milliseconds) and four event
// counters (0xE002-0xE005).
//
// The module keeps a copy of the control bits it last wrote (mode, auxiliary
// output, open-signal polarity, dark mode, event edges). Every setting
// changes that copy, writes the result and keeps it, with its member, only
// after the write succeeded: a failed write leaves the module as it was.
// The commands (start, pause, abort, reset) are written alone, never mixed
// into the control bits.
//
// Control register (written): bits 0-1 mode, bit 2 auxiliary output off,
// bits 4-7 events 1-4 counted on the rising edge, bit 10 open signal active
// high, bit 11 dark, bits 12-15 the commands reset, pause, abort, start.
// Status register (read): bits 4-7 counter overrun of events 1-4, bit 8 the
// shutter's failure signal, bit 12 the cycle completed.
//
// Results: Success() (0), or Failure() through BailOut with the text in
// ErrMsg(); register failures keep the module base's texts ("write failed
// (0x%08x) - %s", "read failed (0x%08x) - %s").
//
// Threads: main-loop thread only.
#pragma once

#include <array>
#include <string>

#include "zyn/dfe/zynbMOD.h"

class zyndcsSHUTTER : public zynbMOD {
 public:
  static constexpr int kRegCtrl = 0xE000;  // written: control; read: status
  static constexpr int kRegExpTime = 0xE001;
  static constexpr int kRegEvtCnt = 0xE002;  // event 1; events 2-4 follow
  static constexpr int kCmdReset = 0x1000;
  static constexpr int kCmdPause = 0x2000;
  static constexpr int kCmdAbort = 0x4000;
  static constexpr int kCmdStart = 0x8000;
  // The control bits the module itself keeps.
  static constexpr int kCtrlMask = 0xCF7;
  static constexpr int kStatCompleted = 0x1000;

  explicit zyndcsSHUTTER(const zynb_route_t& route);
  zyndcsSHUTTER(zynbIFC* ifc, const zynb_route_t& route);
  // Logs "zyndcsSHUTTER%d: terminating" and "zyndcsSHUTTER%d: down".
  ~zyndcsSHUTTER() override;

  // ---- zynbMOD ----
  // Reads the board identity; logs "operational" on success.
  int Enable(int on) override;
  int Disable() override { return Success(); }
  // Only logs "soft-reset": the shutter keeps its state.
  int Reset() override;

  virtual int Selftest() { return Success(); }
  // An action word ("open", "close", any other): logged as
  // "zyndcsSHUTTER%d: <word>" (an empty text logs nothing), never written
  // to the board; `reply` (may be null) gets "OK". Always Success(): the
  // commands that move the shutter are Start_, Pause_, Abort_ and
  // ResetShutter_, and the command bits of DET.SHUT.REGCTRL.
  virtual int Action(const char* action, std::string* reply);
  // Keywords without module index ("DET.SHUT.EXPTIME"); `index` is the
  // keyword's own index (the n of DET.SHUT.EVTCNTn; null or 0: none).
  // `found` (may be null) is set to 1 for a handled keyword; an unknown one
  // sets it to 0 and succeeds, or fails with "invalid keyword" without it.
  // A value that does not parse fails with "invalid parameter value".
  virtual int SetupKey(const std::string& key, const int* index, const char* value, int* found);
  virtual int StatusKey(const std::string& key, const int* index, std::string& answer, int* found);

  // ---- commands (written alone to the control register) ----
  int Start_();         // clears the completed mark after the write
  int Pause_();
  int Abort_();
  int ResetShutter_();  // clears the completed mark after the write
  int Completed_() const { return completed_; }

  // Reads the status register into *word and records the completion bit.
  // With `check` non-zero, counter overruns and the failure signal fail with
  // "error - counter overrun ( evt1 evt3) shutter fail signal" and the like.
  int Status_(int* word, int check);

  // ---- settings ----
  int ExpTime_(unsigned int ms);  // writes 0xE001 and keeps the value
  int ExpTime_(unsigned int* ms);  // reads 0xE001 back
  int Dark_(int on);
  int OpenActHi_(int on);
  int Aux_(int on);         // on: auxiliary output enabled (bit 2 clear)
  int Mode_(int mode);      // 0..3
  int EventRising_(int event, int rising);  // event 1..4
  // Writes `value` unchanged to the control register; then keeps value &
  // kCtrlMask as the control copy and sets every member from it.
  int CtrlReg_(int value);

  // The module-kind code the server's factory stamps (5 shutter, 6
  // preamplifier).
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // ---- read back ----
  int CtrlCopy() const { return ctrl_; }
  unsigned int ExpTimeValue() const { return expTime_; }
  int DarkValue() const { return dark_; }
  int OpenActHiValue() const { return openActHi_; }
  int AuxValue() const { return aux_; }
  int ModeValue() const { return mode_; }
  int EventRisingValue(int event) const {
    return event >= 1 && event <= 4 ? rising_[static_cast<size_t>(event - 1)] : 0;
  }

 private:
  int Command_(int word);
  // Writes `word` as control word and keeps it as the copy on success.
  int WriteCtrl_(int word);
  int Fail_(int line);
  int Fail_(int line, const std::string& text);

  int ctrl_ = 0;
  int completed_ = 0;
  unsigned int expTime_ = 0;
  int dark_ = 0;
  int openActHi_ = 0;
  std::array<int, 4> rising_{};
  int aux_ = 1;
  int mode_ = 0;
  int modKind_ = 0;
};

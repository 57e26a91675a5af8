// One preamplifier board of the front end: per video channel (up to 8) a
// gain, a bandwidth, an input short and an attenuator, a monitor output
// switched to one channel, a signal inversion, and per channel a reference
// voltage from a digital-to-analog converter.
//
// The settings live in six 16-bit registers on the module's serial bus
// (gain, bandwidth and input, each for channels 1-4 and 5-8). The module
// keeps a shadow of each with a written flag. A setting made while the
// interface is not connected is only recorded; while connected it is written
// at once and recorded only after the write succeeded, so a failed write
// leaves shadow and member unchanged. Enable (going online) writes every
// recorded register and reference voltage again.
//
// Addresses: a bus register r is the module address
// (bus command << 16) | 0xC000 | r; the reference converters are
// (bus command << 16) | 0xC010 (channels 1-4) and | 0xC02C (channels 5-8),
// three bytes each; the control register 0xC400 holds the inversion (bit 0).
// A board revision below 3.0 has 3-bit bandwidth fields, the input-short bits
// in bits 12-15 of the bandwidth register, and only records attenuator,
// monitor and reference voltages.
//
// Results: Success() (0), or Failure() through BailOut with the text in
// ErrMsg(). Range errors change nothing.
//
// Threads: main-loop thread only.
#pragma once

#include <array>
#include <string>

#include "zyn/dfe/zynbMOD.h"

class zyndcsPREAMP : public zynbMOD {
 public:
  static constexpr int kMaxChan = 8;
  static constexpr int kRegCtrl = 0xC400;
  static constexpr int kBusBase = 0xC000;
  static constexpr int kDacLow = 0xC010;   // reference converter, channels 1-4
  static constexpr int kDacHigh = 0xC02C;  // channels 5-8
  static constexpr double kMaxVref = 5.0;
  static constexpr int kCodesPerVolt = 13107;

  // The six shadow records, in this order.
  enum Record { kGainLow, kGainHigh, kBwLow, kBwHigh, kInputLow, kInputHigh, kRecords };
  struct Register {
    int address;  // bus register (0x20, 0x24, 0x21, 0x25, 0x22, 0x26)
    int value;
    int written;
  };

  explicit zyndcsPREAMP(const zynb_route_t& route);
  zyndcsPREAMP(zynbIFC* ifc, const zynb_route_t& route);
  // Logs "zyndcsPREAMP%d: terminating" and "zyndcsPREAMP%d: down".
  ~zyndcsPREAMP() override;

  // ---- zynbMOD ----
  // Identifies the board, sets bit 15 of the bus command on type-1 boards
  // above revision 7.2, writes the inversion (a failure there is ignored),
  // then every written register and every set reference voltage; the first
  // failure of those is returned.
  int Enable(int on) override;
  int Disable() override { return Success(); }
  // Logs "soft-reset" and clears the control copy.
  int Reset() override;

  virtual int Selftest() { return Success(); }
  virtual int Invert(int on);
  // Channel operations: channel 1..Channels(), else "channel index out of
  // range [1, %d]" (Vref: "index out of range [1, %d]").
  virtual int Gain(int channel, int code);       // code & 15
  virtual int Bandwidth(int channel, int code);  // code & 15 (& 7 below 3.0)
  virtual int ShortInput(int channel, int on);
  virtual int Attn(int channel, int on);
  // The monitor output goes to min(channel, 4).
  virtual int Monitor(int channel);
  // Volts rounded to 1 mV; outside 0..5.0 V (or not a number) fails with
  // "reference voltage out of range [0.000, 5.000]" before anything is
  // written.
  virtual int Vref(int channel, double volts);
  // Keywords without module index ("DET.PREAMP.GAIN"); `index` points at
  // the keyword's own index (the channel: the 3 of DET.PREAMP2.GAIN3; null:
  // none). `found` (may be null) is set to 1 for a handled keyword; an
  // unknown one sets it to 0 and succeeds, or fails with "invalid keyword"
  // without it. Booleans are exactly "T" or "F"; anything else, like a
  // number that does not parse, fails with "invalid parameter value".
  virtual int SetupKey(const std::string& key, const int* index, const char* value, int* found);
  virtual int StatusKey(const std::string& key, const int* index, std::string& answer, int* found);

  // ---- settings without register access ----
  // 1..8, else "number of channels out of range [1, 8]".
  int Channels(int n);
  void Revision(double rev) { revision_ = rev; }
  void RefCommand(int cmd) { refCmd_ = cmd & 0xF; }
  void BusCommand(int cmd) { busCmd_ = cmd & 0xFFFF; }

  // The module-kind code the server's factory stamps (5 shutter, 6
  // preamplifier).
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // ---- read back ----
  int Channels() const { return channels_; }
  double Revision() const { return revision_; }
  int RefCommand() const { return refCmd_; }
  int BusCommand() const { return busCmd_; }
  int InvertValue() const { return invert_; }
  int MonitorValue() const { return monitor_; }
  int CtrlCopy() const { return ctrl_; }
  // Channel c (1..8) members; 0 outside.
  int GainValue(int c) const { return At_(gain_, c); }
  int BandwidthValue(int c) const { return At_(bw_, c); }
  int ShortValue(int c) const { return At_(short_, c); }
  int AttnValue(int c) const { return At_(attn_, c); }
  double VrefValue(int c) const { return c >= 1 && c <= kMaxChan ? vref_[static_cast<size_t>(c - 1)] : 0.0; }
  const Register& Reg(Record r) const { return reg_[static_cast<size_t>(r)]; }

  // The converter code of `volts` (13107 codes per volt, nearest integer).
  static int Volt2Reg_(double volts);

 private:
  template <class A>
  static int At_(const A& a, int c) {
    return c >= 1 && c <= kMaxChan ? a[static_cast<size_t>(c - 1)] : 0;
  }
  int CheckChannel_(int channel, const char* format);
  // Gives record `r` the value `value` (written at once while connected)
  // and marks it written; the caller stores its member after success.
  int SetRecord_(Record r, int value);
  int WriteRecord_(Record r, int value);
  int WriteVref_(int channel, double volts);
  int BusAddr_(int reg) const { return static_cast<int>((static_cast<unsigned>(busCmd_) << 16) | kBusBase | reg); }
  // Record of kind `low` (kGainLow, kBwLow, kInputLow) for channel c.
  static Record RecordOf_(Record low, int c) { return static_cast<Record>(low + (c > 4 ? 1 : 0)); }
  static int Slot_(int c) { return (c - 1) % 4; }
  bool Old_() const { return revision_ < 3.0; }
  int Fail_(int line);
  int Fail_(int line, const std::string& text);

  std::array<int, kMaxChan> gain_{};
  std::array<int, kMaxChan> bw_{};
  std::array<int, kMaxChan> short_{};
  std::array<int, kMaxChan> attn_{};
  int monitor_ = 1;
  std::array<double, kMaxChan> vref_{};
  int channels_ = 4;
  double revision_ = 3.0;
  int refCmd_ = 0;
  int busCmd_ = 0x40;
  int invert_ = 0;
  std::array<Register, kRecords> reg_{{{0x20, 0, 0}, {0x24, 0, 0}, {0x21, 0, 0}, {0x25, 0, 0}, {0x22, 0xF0, 0},
                                       {0x26, 0xF0, 0}}};
  int ctrl_ = 0;
  std::array<int, kMaxChan> refSet_{};
  int modKind_ = 0;
};

// The video converter board: the converter channels that sample the
// detector's video outputs and send the pixels down the link in packets.
//
// The module keeps a software copy of the board's control register (0x3000)
// and of every setting. While the interface is connected each setting is
// written at once; a setting or control word is stored only after its write
// succeeded (or at once while not connected), so a failed write leaves both
// unchanged. Enable identifies the board and pushes every stored setting.
// Features depend on the board type and revision read by Enable (type 0
// until then).
//
// Results: Success() (0), or Failure() through BailOut with the text in
// ErrMsg(). Background operations (Update, Status, Clear, LED) never fail.
//
// Threads: main-loop thread only.
#pragma once

#include <array>
#include <string>

#include "zyn/core/zyndcsPEER.h"
#include "zyn/dfe/zynbMOD.h"

class zyndcsCLDC0;

class zyndcsADC : public zynbMOD, public zyndcsPEER {
 public:
  static constexpr int kHalfChannels = 16;  // video channels per half of the board
  static constexpr int kRegCtrl = 0x3000;
  static constexpr int kRegDelay = 0x3001;
  static constexpr int kRegChainReset = 0x3003;
  static constexpr int kRegPPDim = 0x3010;
  static constexpr int kRegPPCount = 0x3011;
  static constexpr int kRegPPSamp = 0x3012;
  static constexpr int kRegPPMode = 0x3013;
  static constexpr int kRegDac = 0x8000;
  static constexpr int kRegMonitor = 0xB000;
  static constexpr int kMaxDelay = 1024;
  static constexpr int kMaxFrame = 81920;

  // Control word bits.
  static constexpr unsigned kBitClamp = 1u << 6;
  static constexpr unsigned kBitFilter = 1u << 7;
  static constexpr unsigned kBitStrobe1 = 1u << 20;
  static constexpr unsigned kBitStrobe2 = 1u << 21;
  static constexpr unsigned kBitFirst = 1u << 24;
  static constexpr unsigned kBitLedOff = 1u << 25;
  static constexpr unsigned kBitDualLink = 1u << 31;

  explicit zyndcsADC(const zynb_route_t& route);
  zyndcsADC(zynbIFC* ifc, const zynb_route_t& route);
  zyndcsADC(const zynb_route_t& route, int channels, int bits);
  zyndcsADC(zynbIFC* ifc, const zynb_route_t& route, int channels, int bits);
  // Logs "zyndcsADC%d: terminating" and "zyndcsADC%d: down".
  ~zyndcsADC() override;

  // ---- zynbMOD and zyndcsPEER ----
  int Reset() override { return Success(); }
  int Disable() override { return Success(); }
  int Enable(int on) override;
  void PeerCLDC(zyndcsCLDC0* cldc) override { cldc_ = cldc; }
  int PeerChannels() const override { return channels_; }

  // ---- settings (write the board while connected) ----
  // Active channels and packet size from scratch, no register access.
  void Preset(int size, int channels);
  int Convert(int strobe1, int strobe2);
  int First(int on);
  int PacketCnt(int n);    // 0..15
  int PacketSize(int n);   // clamped to 0..255, a multiple of the words per pixel group
  int OpMode(int mode);    // 0 normal, 1 simulation
  int SimMode(int mode);   // 0 or more
  int ChanEnable(int n);   // negative: all
  int ChanEnable() { return ChanEnable(channels_); }
  int ChanDisable() { return ChanEnable(0); }
  int Delay(int delay);    // 0..1024
  int Clamp(int on);
  int Filter(int value);   // 1 on, anything else off
  int DualLink(int on);
  void LED(int on);        // quiet: failures only logged
  int Monitor(int monitor, int channel);
  int Offset(double volts);
  int Clear();             // data-chain reset, always Success()
  // The board has no test of its own: succeeds without touching it.
  int Selftest() { return Success(); }
  // Reads the temperature when connected and the board has it: 1, else 0.
  int Update();
  // Hardware status (0 when not connected or unreadable) and control word.
  int Status(int* hardware, int* software);

  // ---- pre-processor of type-5 boards ----
  int PPDim(int nx, int ny);
  int PPNumInt(int n);
  int PPNumSamp(int n);
  int PPEnable();
  int PPDisable();
  int PPFowler(int on);
  int PPInvert(int on);

  // ---- keywords (key without module number, e.g. "DET.ADC.MON") ----
  // `index` is the keyword's index (the n of DET.ADCi.MONn; null: none);
  // `found` (may be null) is set to 1 for a handled key. An unknown key
  // sets found 0 and succeeds, or fails with "invalid keyword" without
  // `found`. "invalid parameter value" for a value of the wrong form.
  int SetupKey(const std::string& key, const int* index, const char* value, int* found);
  int StatusKey(const std::string& key, const int* index, std::string& answer, int* found);

  // ---- read back ----
  int PixPerWord() const;
  int Bits() const { return bits_; }
  int Channels() const { return channels_; }
  int Active() const { return active_; }
  int DelayValue() const { return delay_; }
  int OpModeValue() const { return opMode_; }
  int SimModeValue() const { return simMode_; }
  int Strobe1() const { return strobe1_; }
  int Strobe2() const { return strobe2_; }
  int PacketSizeValue() const { return packetSize_; }
  int PacketCntValue() const { return packetCnt_; }
  int FirstValue() const { return first_; }
  int DualLinkValue() const { return dualLink_; }
  double OffsetValue() const { return offset_; }
  int MonitorChannel(int monitor) const { return monitor == 2 ? mon2_ : mon1_; }
  int ClampValue() const { return clamp_; }
  int FilterValue() const { return filter_; }
  double TemperatureValue() const { return temperature_; }
  unsigned CtrlWord() const { return ctrl_; }
  int PPNx() const { return ppNx_; }
  int PPNy() const { return ppNy_; }
  int PPInt() const { return ppInt_; }
  int PPSamp() const { return ppSamp_; }
  int PPOn() const { return ppOn_; }
  int PPFowlerValue() const { return ppFowler_; }
  int PPInvertValue() const { return ppInvert_; }
  int PPIntX() const { return ppIntX_; }
  void PPIntX(int flag) { ppIntX_ = flag != 0 ? 1 : 0; }

  // Module-kind code the server's selector stamps (4).
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // ---- board features (from the identity read by Enable) ----
  int BoardType() const { return IdentityFields()[0] & 0xF; }
  bool HasClampBits() const;
  bool HasDac16() const;
  bool HasMonTable() const;
  bool HasChainReset() const;
  bool HasTemperature() const;

  // The DAC value of `volts`, replacing `volts` by the clipped value.
  int Volt2Reg_(double& volts) const;
  int SetDac_(double volts, int channel);
  int SetDacDiff_(double& volts, int positive, int negative);

 private:
  void Init_(int channels, int bits);
  // Writes `word` as the control word when connected; stores it on success.
  int WriteCtrl_(unsigned word);
  // The data-source bits 28-29 of the operation and simulation mode.
  unsigned SourceBits_(int opMode, int simMode) const;
  int PacketOf_(int active, int request) const;
  int Fail_(int line);
  int Fail_(int line, const char* text);
  int WritePP_(int addr, int value, const char* format, int a, int b = 0);
  int Counter_() const;

  int modKind_ = 0;
  int bits_ = 16;
  int channels_ = 4;
  int active_ = 4;
  int delay_ = 0;
  int opMode_ = 0;
  int simMode_ = 0;
  int strobe1_ = 1;
  int strobe2_ = 0;
  int packetSize_ = 2;
  int packetCnt_ = 0;
  int first_ = 1;
  int dualLink_ = 0;
  double offset_ = 0.0;
  int mon1_ = 1;
  int mon2_ = 1;
  int clamp_ = 0;
  int filter_ = 0;
  double temperature_ = 0.0;
  zyndcsCLDC0* cldc_ = nullptr;
  int ppNx_ = 0;
  int ppNy_ = 0;
  int ppInt_ = 1;
  int ppSamp_ = 1;
  int ppOn_ = 0;
  int ppFowler_ = 0;
  int ppInvert_ = 0;
  int ppIntX_ = 1;
  unsigned ctrl_ = 0;
  int request_ = 2;
};

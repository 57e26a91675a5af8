// Firmware clock/bias boards behind the stand-in front-end server: the
// procedures the B24, C20B20 and C24 boards call on channel 1, answered
// with the reply layouts those boards read, and the state the procedures
// change. Every call the model answers is kept in its journal (channel,
// code, request payload bytes as received), whatever the outcome; the
// journal keeps the latest kJournal calls, so a long-running stand-in does
// not grow without end.
//
// Shared procedures (zynbFE2FW):
//   0x20001 snapshot   count word, then one 48-byte item per channel (name
//                      32 bytes, unit 8, value float at byte 40), as many
//                      items as the request buffer holds; the reply is
//                      4 + 48 x items bytes long
//   0x20003 one channel the value of the channel in bytes 0-3 as a float at
//                      bytes 40-43 (the request's size comes back)
//   0x60002 set output channel (bytes 0-3) to volts (bytes 4-7)
//   0x90001 state      byte 0: 1 outputs on, 0 off
//   0x90002/0x90003    outputs on / off
// C24 procedures (zynbFE2C24) are listed with that class.
//
// Refusals: a channel other than 1 or a channel, bank, clock or port number
// the board lacks gives 0x80000007 (unknown channel), a payload too short
// for its fields 0x80000006 (buffer too small); both leave the state as it
// was and send no reply bytes.
//
// Faults a test sets: `failing` answers a code with its status (nothing
// changes), `replyBytes` cuts or pads a code's reply to that many bytes,
// `announce` puts another count word into the snapshot, `holdOutputs`
// accepts the switch procedures without switching.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "zynbFe2Model.h"

class zynbFE2FW : public zynbFE2MODEL {
 public:
  // The second-generation basic module's two variants (zynbFe2Zyn2.h) share
  // these procedures.
  enum class Board { B24, C20B20, C24, ZyniiSS, ZyniiDS };
  struct Channel {
    std::string name;
    std::string unit = "V";
    float value = 0.0F;
  };
  struct Call {
    int channel;
    int code;
    std::vector<unsigned char> payload;
  };

  static constexpr int kChannel = 1;
  static constexpr int kSnapshot = 0x20001;
  static constexpr int kReadChan = 0x20003;
  static constexpr int kSetOutput = 0x60002;
  static constexpr int kOutState = 0x90001;
  static constexpr int kOutOn = 0x90002;
  static constexpr int kOutOff = 0x90003;
  static constexpr size_t kItemSize = 48;
  static constexpr size_t kItemValue = 40;
  static constexpr int kOutputs = 128;
  static constexpr size_t kJournal = 4096;
  static constexpr uint32_t kUnknownCommand = 0x80000001u;
  static constexpr uint32_t kBufferTooSmall = 0x80000006u;
  static constexpr uint32_t kUnknownChannel = 0x80000007u;

  // The telemetry channels of `board`, named "CH<k>", unit "V", value 0:
  // 102 on B24 (88 output channels, 14 internal), 83 on C20B20 (70 + 13),
  // 80 on C24, 11 on the single-supply and 19 on the dual-supply basic
  // module.
  explicit zynbFE2FW(Board board);

  std::string Kind() const override;
  bool Answer(int channel, int code, std::vector<unsigned char>& payload, uint32_t& status) override;

  // Channel k's value becomes k + offset (so a reading tells its channel).
  void Ramp(float offset);

  Board board;
  std::vector<Channel> tel;
  std::map<int, float> volts;  // last voltage per output channel
  bool on = false;
  bool holdOutputs = false;
  int announce = -1;  // snapshot count word; -1: the items sent
  std::map<int, uint32_t> failing;
  std::map<int, size_t> replyBytes;
  std::vector<Call> journal;

 protected:
  // Whether `code` is one of this board's procedures.
  virtual bool Knows_(int code) const;
  // Serves a known code on channel 1 with the request in `p`; the status.
  virtual uint32_t Serve_(int code, std::vector<unsigned char>& p);
};

// Monitor ports and signal names, on the boards that route internal signals
// to four front-panel ports (C24, basic module):
//   0x50004     port, signal, flags       0x50003     port: signal, flags
//   0x50002     count of signal names, then 16 bytes per name (at most 15
//               characters and a terminator), as many as the buffer holds
// A port number outside 0-3 or a negative signal is refused as an unknown
// channel, a payload too short for its fields as a buffer too small.
class zynbFE2MON {
 public:
  struct Port {
    int signal = 0;
    int flags = 1;  // bit 0 enable, bit 1 invert
  };
  static constexpr int kSignalNames = 0x50002;
  static constexpr int kMonGet = 0x50003;
  static constexpr int kMonSet = 0x50004;

  static bool IsMonitor(int code) { return code == kSignalNames || code == kMonGet || code == kMonSet; }

  std::array<Port, 4> ports{};
  std::vector<std::string> names;  // signal names by signal number
  int announceNames = -1;          // count word of 0x50002; -1: the names sent

 protected:
  // Serves one of the three codes; the status.
  uint32_t Monitor_(int code, std::vector<unsigned char>& p);
};

// The C24 clock board adds its procedures (channel numbers, banks 0-3,
// slow clocks 0-7, ports 0-3; masks are one byte, bit b = bank b + 1):
//   0x60003     hardware channel (bytes 0-3, 0-43): its value as a float at
//               bytes 4-7 (8 bytes back); a voltage set with 0x60002 on
//               output k is what channel k then measures
//   0x10010001  slow-bank enable mask     0x10010007  fast-bank enable mask
//   0x10010003  slow-bank source mask (byte 0 of 8)
//   0x10010009  fast bank, limit          0x1001000a  the limit read back
//   0x10010005  slow clock, edge (2 rising, 1 falling), limit
//   0x10010006  the limit of that edge read back at bytes 8-11
//   0x50002-0x50004  the monitor ports and signal names (zynbFE2MON)
// Limits are kept in steps of `limitStep` (nearest step; 0: as sent), so a
// read-back can differ from what was sent, as on the board.
class zynbFE2C24 : public zynbFE2FW, public zynbFE2MON {
 public:
  static constexpr int kTelRead = 0x60003;
  static constexpr int kSlowEnable = 0x10010001;
  static constexpr int kSlowSource = 0x10010003;
  static constexpr int kSlowLimitSet = 0x10010005;
  static constexpr int kSlowLimitGet = 0x10010006;
  static constexpr int kFastEnable = 0x10010007;
  static constexpr int kFastLimitSet = 0x10010009;
  static constexpr int kFastLimitGet = 0x1001000a;
  static constexpr int kHwChannels = 44;

  zynbFE2C24();

  std::array<float, kHwChannels> hw{};  // 0x60003 readings by channel
  unsigned slowEnable = 0;
  unsigned fastEnable = 0;
  unsigned slowSource = 0;
  std::array<float, 4> fastLimit{};
  std::array<std::array<float, 2>, 8> slowLimit{};  // [clock][0 rising, 1 falling]
  float limitStep = 0.0F;

 protected:
  bool Knows_(int code) const override;
  uint32_t Serve_(int code, std::vector<unsigned char>& p) override;

 private:
  float Step_(float limit) const;
  uint32_t Limit_(int code, std::vector<unsigned char>& p);
};

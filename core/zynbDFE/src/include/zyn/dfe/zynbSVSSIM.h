// The sensor bus of a simulated front-end board: three byte-wide devices
// behind the board registers 0x8488, 0x84C0 and 0x84E8.
//
//   0x8488  humidity and temperature sensor (SHT31 commands, conversions
//           and CRC-8);
//   0x84C0  pressure and temperature sensor (MPL3115A2 registers);
//   0x84E8  supply supervisor of 21 pages answering PMBus command codes.
//
// Every word of a transfer carries one byte (0-255). A write is the word
// list [k, b1, ..., bk] (n = k + 1 words); a read asks for n bytes and
// receives n words. Values are fixed or drawn from a pseudo-random
// generator owned by the object (deterministic from construction), enough
// to exercise the monitoring code; nothing else of the devices is modelled.
//
// No time, no thread, no lock: every call answers at once.
#pragma once

#include <array>
#include <random>
#include <span>

class zynbSVSSIM {
 public:
  static constexpr int kAddrHumidity = 0x8488;
  static constexpr int kAddrPressure = 0x84C0;
  static constexpr int kAddrSupervisor = 0x84E8;
  static constexpr int kChannels = 12;  // supervisor channels (pages 0-11)
  static constexpr int kAllPages = 255;

  zynbSVSSIM() = default;
  zynbSVSSIM(const zynbSVSSIM&) = delete;
  zynbSVSSIM& operator=(const zynbSVSSIM&) = delete;
  virtual ~zynbSVSSIM() = default;

  // A write of `words` to the device at `address` (the low 16 bits of the
  // board register; `high` is its high half, which no device uses).
  // Returns 0 when accepted, -1 when refused or for an unknown address.
  int Write(int address, std::span<const int> words, int high);
  // A read of reply.size() bytes into `reply` (the caller clears it first).
  // Returns 0, or -1 for an unknown address.
  int Read(int address, std::span<int> reply, int high);

  // CRC-8 of the low bytes of `words`: polynomial 0x31, initial value 0xFF,
  // most significant bit first, no reflection, no final XOR (0xFF for none).
  static int CRC_(std::span<const int> words);
  // A pseudo-random value from a to b.
  double Rand_(double a, double b);

  // ---- inspection ----
  double Humidity() const { return humidity_; }
  double Temperature() const { return temperature_; }
  int Page() const { return page_; }
  int Command() const { return command_; }
  int ChannelOn(int channel) const;
  int Active() const { return active_; }

 private:
  int WriteSens1_(std::span<const int> words);
  int WriteSens2_(std::span<const int> words);
  int WriteSVS_(std::span<const int> words);
  int ReadSens1_(std::span<int> reply);
  int ReadSens2_(std::span<int> reply);
  int ReadSVS_(std::span<int> reply);
  int Sens2Register_(std::span<const int> words, bool refuseShort);
  void Sens2Control_(int value);
  int Draw_();

  int page_ = 0;
  int command_ = 0;
  std::array<int, kChannels> channelOn_{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  double humidity_ = 0.0;
  double temperature_ = -45.0;
  int active_ = 0;
  int dataReadyEvents_ = 0;
  int pressureEvents_ = 0;
  int temperatureEvents_ = 0;
  int registerPointer_ = 0;
  std::minstd_rand random_;
};

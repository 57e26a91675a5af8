// The sensor bus simulator: a humidity and temperature sensor (0x8488), a
// pressure and temperature sensor (0x84C0) and a supply supervisor (0x84E8),
// each spoken to one byte per word.
#include <algorithm>
#include <array>
#include <string_view>

#include "zyn/dfe/zynbSVSSIM.h"
#include "zynb/zynbStr.h"

namespace {

// Humidity sensor commands (second byte of a write).
constexpr int kSens1Measure = 0x24;  // with a first byte of 2: single-shot measurement
constexpr int kSens1Reset1 = 0x30;   // soft reset: 0x30, 0xA2
constexpr int kSens1Reset2 = 0xA2;
constexpr int kSens1ReadBytes = 6;

// Pressure sensor registers and control bits.
constexpr int kSens2DataCfg = 0x13;
constexpr int kSens2Control = 0x26;
// ReadSens2_ uses the stored pointer as an index into its seven-word block, so this limit has to
// stay one below the block's length.
constexpr int kSens2LastPointer = 6;
constexpr int kSens2CtrlReset = 0x4;
constexpr int kSens2CtrlActive = 0x1;

// Supervisor commands.
constexpr int kSvsPage = 0x00;
constexpr int kSvsOperation = 0x01;
// WriteSVS_ switches channels for these two values alone; other operation values are acknowledged
// and change nothing.
constexpr int kSvsOn = 0x82;
constexpr int kSvsOff = 0x42;
constexpr int kSvsStatusMfr = 0x80;
constexpr int kSvsRevision = 0x9B;
constexpr int kSvsLocation = 0x9C;
constexpr int kSvsDate = 0x9D;
constexpr int kSvsSerial = 0x9E;
constexpr int kSvsE0 = 0xE0;

// Output-voltage values of the supervisor by command, for the page groups
// 4-6, 7, 8, 9, 11 and 14-15.
struct VoutRow {
  int command;
  // One value per page group, in the column order that VoutColumn returns; a new group needs a new
  // column in each row and a new case there.
  std::array<int, 6> value;
};
constexpr std::array<VoutRow, 9> kVoutRows{{
    {0x40, {1600, 1820, 1810, 1800, 400, 450}},  // VOUT_OV_FAULT_LIMIT
    {0x42, {1580, 1800, 1790, 1770, 300, 150}},  // VOUT_OV_WARN_LIMIT
    {0x43, {1420, 1700, 1680, 1700, 100, 100}},  // VOUT_UV_WARN_LIMIT
    {0x44, {1400, 1650, 1650, 1680, 50, 50}},    // VOUT_UV_FAULT_LIMIT
    {0x5E, {1480, 1720, 1700, 1720, 150, 95}},   // POWER_GOOD_ON
    {0x5F, {1520, 1790, 1750, 1760, 250, 105}},  // POWER_GOOD_OFF
    {0xD4, {1510, 1780, 1735, 1750, 210, 102}},
    {0xD7, {1490, 1760, 1715, 1730, 190, 98}},
    {0x8B, {1500, 1770, 1725, 1740, 200, 100}},  // READ_VOUT
}};

struct Entry {
  int command;
  int value;
};
// Current values of pages 0-3, 12 and 13.
constexpr std::array<Entry, 5> kCurrentRows{{{0x46, 15}, {0x4A, 10}, {0x8C, 2}, {0xD5, 3}, {0xE2, 2}}};
// Temperature values of pages 16-20.
constexpr std::array<Entry, 4> kTempRows{{{0x4F, 3000}, {0x51, 2800}, {0x8D, 2000}, {0xD6, 2100}}};

// The column of kVoutRows for a page, or -1.
int VoutColumn(int page) {
  // Page 10 belongs to no group here, so it ends at -1 and SupervisorValue answers 0 for it.
  if (page >= 4 && page <= 6) return 0;
  if (page == 7) return 1;
  if (page == 8) return 2;
  if (page == 9) return 3;
  if (page == 11) return 4;
  if (page == 14 || page == 15) return 5;
  return -1;
}

template <size_t N>
int Lookup(const std::array<Entry, N>& rows, int command) {
  for (const Entry& e : rows) {
    if (e.command == command) return e.value;
  }
  return 0;
}

// The 16-bit supervisor value of a page and command (0 outside the table).
int SupervisorValue(int page, int command) {
  if ((page >= 0 && page <= 3) || page == 12 || page == 13) return Lookup(kCurrentRows, command);
  if (page >= 16 && page <= 20) return Lookup(kTempRows, command);
  const int column = VoutColumn(page);
  if (column < 0) return 0;
  for (const VoutRow& row : kVoutRows) {
    // For example, page 8 selects column 2, and command 0x8B then yields 1725.
    if (row.command == command) return row.value[static_cast<size_t>(column)];
  }
  return 0;
}

// The character codes of `text`, as many as fit.
void Answer(std::span<int> reply, std::string_view text) {
  // The cast through unsigned char keeps codes above 127 from turning negative. Words past the end
  // of the text are left alone, so ReadSVS_ zeroes the reply first.
  for (size_t i = 0; i < reply.size() && i < text.size(); ++i) reply[i] = static_cast<unsigned char>(text[i]);
}

// A well-formed write [k, b1, ..., bk].
bool Framed(std::span<const int> words) {
  // The first word counts the words after it: [2, 0x30, 0xA2] passes with three words. A negative
  // count converts to a huge or wrapped size and fails the comparison.
  return words.size() >= 2 && static_cast<size_t>(words[0]) + 1 == words.size();
}

}  // namespace

// ---- dispatch ----

int zynbSVSSIM::Write(int address, std::span<const int> words, int /*high*/) {
  switch (address) {
    case kAddrHumidity:
      return WriteSens1_(words);
    case kAddrPressure:
      return WriteSens2_(words);
    case kAddrSupervisor:
      return WriteSVS_(words);
    default:
      return -1;
  }
}

int zynbSVSSIM::Read(int address, std::span<int> reply, int /*high*/) {
  switch (address) {
    case kAddrHumidity:
      return ReadSens1_(reply);
    case kAddrPressure:
      return ReadSens2_(reply);
    case kAddrSupervisor:
      return ReadSVS_(reply);
    default:
      return -1;
  }
}

int zynbSVSSIM::ChannelOn(int channel) const {
  // An unknown channel reads as off instead of indexing outside the array.
  return channel >= 0 && channel < kChannels ? channelOn_[static_cast<size_t>(channel)] : 0;
}

// ---- helpers ----

int zynbSVSSIM::CRC_(std::span<const int> words) {
  // CRC-8 with start value 0xFF and polynomial 0x31, high bit first, over the low byte of each
  // word. A single word 0xFF cancels the start value and gives 0.
  unsigned crc = 0xFF;
  for (const int word : words) {
    crc ^= static_cast<unsigned>(word) & 0xFF;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x31) & 0xFF : (crc << 1) & 0xFF;
  }
  return static_cast<int>(crc);
}

int zynbSVSSIM::Draw_() { return static_cast<int>(random_()); }

// Scales a draw linearly: 0 gives a, and 2147483647 gives b.
double zynbSVSSIM::Rand_(double a, double b) { return Draw_() / (2147483647.0 / (b - a)) + a; }

// ---- humidity and temperature sensor ----

int zynbSVSSIM::WriteSens1_(std::span<const int> w) {
  if (!Framed(w)) return -1;
  // The third word is not looked at, so any variant of the measurement works. The new values lie
  // at 31 to 32 for humidity and 21 to 22 for temperature, and stay until the next measurement or
  // reset.
  if (w[0] == 2 && w[1] == kSens1Measure) {
    humidity_ = Rand_(1, 2) + 30;
    temperature_ = Rand_(1, 2) + 20;
  } else if (w.size() >= 3 && w[1] == kSens1Reset1 && w[2] == kSens1Reset2) {
    humidity_ = 0.0;
    // -45 is the zero point of the raw scale in ReadSens1_, so after a reset both raw values read
    // as 0.
    temperature_ = -45.0;
  }
  return 0;
}

int zynbSVSSIM::ReadSens1_(std::span<int> reply) {
  std::fill(reply.begin(), reply.end(), 0);
  // Another reply length is still a successful read, but of zeros without checksums.
  if (reply.size() != kSens1ReadBytes) return 0;
  // Maps -45 to 130 degrees onto 0 to 65535. At 21.5 degrees, 66.5 * 65535 / 175 rounds to 24903
  // (0x6147), sent as 0x61, 0x47.
  long long t = zynbRound((temperature_ + 45) * 65535 / 175);
  long long h = zynbRound(humidity_ * 655.35);
  if (t < 0) t = 0;
  if (h < 0) h = 0;
  reply[0] = static_cast<int>((t >> 8) & 0xFF);
  reply[1] = static_cast<int>(t & 0xFF);
  // Each value carries its own checksum over just its two bytes, so this must follow the two
  // assignments above.
  reply[2] = CRC_(reply.subspan(0, 2));
  reply[3] = static_cast<int>((h >> 8) & 0xFF);
  reply[4] = static_cast<int>(h & 0xFF);
  reply[5] = CRC_(reply.subspan(3, 2));
  return 0;
}

// ---- pressure and temperature sensor ----

void zynbSVSSIM::Sens2Control_(int value) {
  // Reset is handled before the active bit, so a value of 5 clears everything and leaves the
  // sensor active. Without the reset bit, a clear active bit does not stop it.
  if ((value & kSens2CtrlReset) != 0) {
    registerPointer_ = 0;
    active_ = 0;
    dataReadyEvents_ = 0;
    pressureEvents_ = 0;
    temperatureEvents_ = 0;
  }
  if ((value & kSens2CtrlActive) != 0) active_ = 1;
}

// Expects w as [count, register, value, ...]. With refuseShort, a two-word write to a register
// that needs a value is refused before w[2] is read; callers passing false must guarantee at least
// three words.
int zynbSVSSIM::Sens2Register_(std::span<const int> w, bool refuseShort) {
  const int reg = w[1];
  if (reg == kSens2DataCfg) {
    if (refuseShort && w.size() == 2) return -1;
    // Bits 2, 1 and 0 are separate enables: 4 turns on data ready alone, 7 all three.
    dataReadyEvents_ = (w[2] >> 2) & 1;
    pressureEvents_ = (w[2] >> 1) & 1;
    temperatureEvents_ = w[2] & 1;
  } else if (reg == kSens2Control) {
    if (refuseShort && w.size() == 2) return -1;
    Sens2Control_(w[2]);
  } else if (reg >= 0 && reg <= kSens2LastPointer) {
    registerPointer_ = reg;
  }
  return 0;
}

int zynbSVSSIM::WriteSens2_(std::span<const int> w) {
  if (w.size() <= 4) {
    if (!Framed(w)) return -1;
    return Sens2Register_(w, true);
  }
  // This form has to be tested before Framed, which would reject it: a count of 1 never matches
  // five or more words. In [1, 1, 0x26, x, value] the control value is the fifth word.
  if (w[0] == 1) {
    // A register select followed by a repeated-start write.
    if (w[1] != 1) return -1;
    if (w[2] == kSens2Control) Sens2Control_(w[4]);
    return 0;
  }
  if (!Framed(w)) return -1;
  return Sens2Register_(w, false);
}

int zynbSVSSIM::ReadSens2_(std::span<int> reply) {
  // Data appears only after both the active bit and the data-ready enable have been written; until
  // then a read succeeds with zeros.
  if (active_ == 0 || dataReadyEvents_ == 0) {
    std::fill(reply.begin(), reply.end(), 0);
    return 0;
  }
  const int r1 = Draw_();
  // The fixed value equals the formula with a draw of 0: (0 + 7) * 16 = 0x70. The temperature line
  // does the same with 5 and 0x50.
  const int pressureLow = pressureEvents_ != 0 ? ((Draw_() & 15) + 7) * 16 : 0x70;
  const int temperatureLow = temperatureEvents_ != 0 ? ((Draw_() & 15) + 5) * 16 : 0x50;
  const std::array<int, 7> block{0x0E, 0x4F, 0x13 + (r1 & 15), pressureLow, 0x14, temperatureLow, 0x0E};
  // Only a one-word read follows the register pointer; longer reads start at the beginning of the
  // block.
  if (reply.size() == 1) {
    reply[0] = block[static_cast<size_t>(registerPointer_)];
    return 0;
  }
  std::copy_n(block.begin(), std::min(block.size(), reply.size()), reply.begin());
  return 0;
}

// ---- supply supervisor ----

int zynbSVSSIM::WriteSVS_(std::span<const int> w) {
  // Long writes are acknowledged before the frame check and have no effect.
  if (w.size() >= 5) return 0;
  if (!Framed(w)) return -1;
  if (w.size() == 2) {
    // A lone command byte is remembered and decides what later ReadSVS_ calls return; page writes
    // leave it unchanged.
    command_ = w[1];
  } else if (w.size() == 3) {
    if (w[1] == kSvsPage) {
      // The mask keeps the page within 0 to 255, so the upper-bound checks are enough before it is
      // used as an index.
      page_ = w[2] & 0xFF;
    } else if (w[1] == kSvsOperation && (w[2] == kSvsOn || w[2] == kSvsOff)) {
      const int on = w[2] == kSvsOn ? 1 : 0;
      if (page_ == kAllPages) {
        channelOn_.fill(on);
      } else if (page_ < kChannels) {
        channelOn_[static_cast<size_t>(page_)] = on;
      }
    }
  }
  return 0;
}

int zynbSVSSIM::ReadSVS_(std::span<int> reply) {
  std::fill(reply.begin(), reply.end(), 0);
  switch (command_) {
    case kSvsStatusMfr:
      if (page_ < kChannels) {
        // The sense is inverted: a channel that is on reports 0, one that is off reports 1.
        if (!reply.empty()) reply[0] = channelOn_[static_cast<size_t>(page_)] != 0 ? 0 : 1;
        return 0;
      }
      // Pages without a channel go on to the table lookup, which has no row for this command and
      // so gives 0.
      break;
    case kSvsRevision:
      Answer(reply, "AB");
      return 0;
    case kSvsLocation:
      Answer(reply, "KELDRAST");
      return 0;
    case kSvsDate:
      Answer(reply, "01012019");
      return 0;
    case kSvsSerial:
      Answer(reply, "12345678");
      return 0;
    case kSvsE0:
      Answer(reply, "\x0D\x0E");
      return 0;
    default:
      break;
  }
  // Low byte first: 1725 (0x06BD) goes out as 0xBD, 0x06. A shorter reply keeps its zeros.
  if (reply.size() >= 2) {
    const int v = SupervisorValue(page_, command_);
    reply[0] = v & 0xFF;
    reply[1] = v >> 8;
  }
  return 0;
}

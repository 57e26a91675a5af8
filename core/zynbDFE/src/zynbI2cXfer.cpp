// The transactions that the address dispatch runs on the serial buses behind
// a module: I2C reads and writes (seven- and ten-bit addresses) and the
// analog-front-end frame.
//
// A transaction stops at the first failing step and sends no stop condition
// of its own: the byte exchange has already freed the bus when a slave did
// not acknowledge, and after a failed register access the bus cannot be
// reached anyway. The caller's words are written only after a complete read.
//
// Ten-bit reads use the bus's own form: the address in write direction, a
// repeated start, the first address byte again in read direction, and
// not-acknowledge on the last byte. Reading straight after the two address
// bytes would leave the slave in write mode, and acknowledging the last byte
// lets it hold the data line through the stop.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "zyn/dfe/zynbI2C.h"
#include "zyn/dfe/zynbIFC.h"

namespace {

constexpr int kSpeedPause[4] = {0, 1000, 10000, 100000};  // microseconds per access
constexpr int kSpeedTries[4] = {500, 500, 50, 5};         // reads of a clock wait

// The fields of an I2C address word.
struct I2cAddress {
  explicit I2cAddress(int addr) : word(static_cast<unsigned int>(addr)) {}
  int Device() const { return static_cast<int>(word & 0x3FFu); }
  bool TenBit() const { return (word & 0x380u) != 0; }
  // Devices 0x20..0x27 exchange 16-bit words, low byte first.
  int Width() const { return !TenBit() && (Device() >> 3) == 4 ? 2 : 1; }
  int Speed() const { return static_cast<int>((word >> 16) & 3u); }
  int Bit(int n) const { return static_cast<int>((word >> n) & 1u); }
  unsigned int word;
};

// The first byte of a ten-bit address: 11110 a9 a8 r/w.
unsigned char TenBitHead(int device, bool read) {
  return static_cast<unsigned char>(0xF0 | ((device >> 7) & 6) | (read ? 1 : 0));
}

// A master set up from the address word for one access.
void SetUp(zynbI2C_IO& m, const I2cAddress& a) {
  m.pause = kSpeedPause[a.Speed()];
  m.clockTries = kSpeedTries[a.Speed()];
  m.stretchSlave = a.Bit(20);
  m.stretchMaster = a.Bit(21);
  m.noAckCheck = a.Bit(22);
}

int SendByte(zynbI2C& m, unsigned char byte) {
  int states[24];
  m.ByteStates(byte, states);
  return m.SendByte_(states);
}

// Start (or repeated start) condition: data falls while the clock is high.
int Start(zynbI2C& m) {
  if (const int code = m.Write_(m.C() | m.D()); code != 0) return code;
  return m.Write_(m.C());
}

// Stop condition: data rises while the clock is high.
int Stop(zynbI2C& m) {
  if (const int code = m.Write_(m.C()); code != 0) return code;
  return m.Write_(m.C() | m.D());
}

// count x width bytes, or false when that many cannot be held.
bool Allocate(std::vector<unsigned char>& bytes, int count, int width) {
  try {
    bytes.resize(static_cast<size_t>(count) * static_cast<size_t>(width));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// The checks and set-up of one transaction: the count, the caller's
// buffer, the master from the address word and the bytes of count words.
// 0, or the result code with its text.
int Prepare(int addr, const void* data, int count, const char* dir, zynbI2C_IO& m, std::vector<unsigned char>& bytes,
            std::string& text) {
  if (count < 0) {
    char line[96];
    std::snprintf(line, sizeof line, "wrong transfer size (%d words %s I2C address 0x%08x)", count, dir,
                  static_cast<unsigned int>(addr));
    text = line;
    return ZYNB_RES_WRONG_SIZE;
  }
  if (count > 0 && data == nullptr) {
    text = "invalid i/o data buffer";
    return ZYNB_RES_INVALID_BUFFER;
  }
  const I2cAddress a(addr);
  SetUp(m, a);
  if (!Allocate(bytes, count, a.Width())) {
    text = "I2C buffer allocation failed";
    return ZYNB_RES_FAILED;
  }
  return 0;
}

}  // namespace

int zynbIFC::I2cRead_(const zynb_route_t& route, int addr, int* data, int count, int* result) {
  const I2cAddress a(addr);
  zynbI2C_IO m(this, route, 0);
  std::vector<unsigned char> bytes;
  std::string text;
  *result = Prepare(addr, data, count, "from", m, bytes, text);
  if (*result != 0) return SetErr(text);
  const int width = a.Width();

  const auto run = [&]() -> int {
    if (const int code = Start(m); code != 0) return code;
    const int device = a.Device();
    if (a.TenBit()) {
      if (const int code = SendByte(m, TenBitHead(device, false)); code != 0) return code;
      if (const int code = SendByte(m, static_cast<unsigned char>(device & 0xFF)); code != 0) return code;
      if (const int code = Start(m); code != 0) return code;
      if (const int code = SendByte(m, TenBitHead(device, true)); code != 0) return code;
    } else {
      if (const int code = SendByte(m, static_cast<unsigned char>((device << 1) | 1)); code != 0) return code;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (const int code = m.RecvByte_(&bytes[i], i + 1 == bytes.size() ? 1 : 0); code != 0) return code;
    }
    return Stop(m);
  };
  if (const int code = run(); code != 0) {
    *result = code;
    return ErrFmt("I2C-bus operation failed - %s", m.errText.c_str());
  }
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(width);
    data[i] = width == 2 ? bytes[at] | (bytes[at + 1] << 8) : bytes[at];
  }
  return 0;
}

int zynbIFC::I2cWrite_(const zynb_route_t& route, int addr, const int* data, int count, int* result) {
  const I2cAddress a(addr);
  zynbI2C_IO m(this, route, 0);
  std::vector<unsigned char> bytes;
  std::string text;
  *result = Prepare(addr, data, count, "to", m, bytes, text);
  if (*result != 0) return SetErr(text);
  const int width = a.Width();
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(width);
    bytes[at] = static_cast<unsigned char>(data[i] & 0xFF);
    if (width == 2) bytes[at + 1] = static_cast<unsigned char>((data[i] >> 8) & 0xFF);
  }

  const auto run = [&]() -> int {
    if (const int code = Start(m); code != 0) return code;
    const int device = a.Device();
    if (a.TenBit()) {
      if (const int code = SendByte(m, TenBitHead(device, false)); code != 0) return code;
      if (const int code = SendByte(m, static_cast<unsigned char>(device & 0xFF)); code != 0) return code;
    } else {
      if (const int code = SendByte(m, static_cast<unsigned char>(device << 1)); code != 0) return code;
    }
    for (unsigned char byte : bytes) {
      if (const int code = SendByte(m, byte); code != 0) return code;
    }
    return Stop(m);
  };
  if (const int code = run(); code != 0) {
    *result = code;
    return ErrFmt("I2C-bus operation failed - %s", m.errText.c_str());
  }
  return 0;
}

int zynbIFC::AfeWrite_(const zynb_route_t& route, int addr, const int* data, int count, int* result) {
  *result = 0;
  // One frame carries one word; a count of 0 or below has no word to send.
  if (count != 1) {
    *result = ZYNB_RES_WRONG_SIZE;
    return ErrFmt("wrong transfer size (%d words to analog-front-end address 0x%08x)", count,
                  static_cast<unsigned int>(addr));
  }
  if (data == nullptr) {
    *result = ZYNB_RES_INVALID_BUFFER;
    return SetErr("invalid i/o data buffer");
  }
  const auto address = static_cast<unsigned int>(addr);
  const int select = static_cast<int>((address >> 7) & 1u);
  const int pause = static_cast<int>((address >> 16) & 0xFu) * 5000;
  const int s = static_cast<int>(address & 0xF00u);

  // Each bit is two words: data on bits 0-1 with the select bits, then the
  // same with the clock (bits 4-5) raised.
  std::vector<int> words{0, 0};
  const auto bit = [&](unsigned int v) {
    const int w = (v != 0 ? 3 : 0) | s;
    words.push_back(w);
    words.push_back(w | 0x30);
  };
  bit(0);
  bit(address & 1u);
  bit((address >> 1) & 1u);
  bit(0);
  const auto d = static_cast<unsigned int>(data[0]);
  for (int i = 0; i <= 10; ++i) bit((d >> i) & 1u);
  words.push_back(0);
  words.push_back(0);

  zynbAFE_IO writer(this, route, pause);
  for (int w : words) {
    int code = 0;
    std::string text;
    if (writer.OutCB(select, w, &code, &text) != 0) {
      *result = code != 0 ? code : ZYNB_RES_FAILED;
      return ErrFmt("I2C-bus operation failed - %s", text.c_str());
    }
  }
  return 0;
}

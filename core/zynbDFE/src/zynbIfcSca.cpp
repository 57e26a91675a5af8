// ASIC block access: register reads and writes of a detector ASIC behind a
// front-end module, framed as packets of 16-bit words, write packets guarded
// by a CRC16, moved through the module's transmit FIFO (0x2000), receive
// FIFO (0x2400) and control register (0x2700) with plain register transfers.
//
// Blocks never cross register 0x7000: the registers below are 16 bits wide
// and those from 0x7000 on 24 bits, and a write packet's data width follows
// its start register. A call that spans both areas therefore goes as one
// block per area (each at most as large as its own area allows), so no value
// lands in a packet of the wrong width.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kScaRegTxFifo = 0x2000;
constexpr int kScaRegRxFifo = 0x2400;
constexpr int kScaRegControl = 0x2700;
constexpr int kScaCtrlInit = static_cast<int>(0x80000000u);
constexpr int kScaCtrlWrite = 0x8000;
constexpr int kScaCtrlRead = 0x9000;

constexpr int kFirst24Bit = 0x7000;
constexpr int kMaxId = 15;
constexpr int kMaxBlock16 = 512;
constexpr int kMaxBlock24 = 256;
constexpr int kFlagBit0 = 1;
constexpr int kFlagBit1 = 2;
constexpr int kFlag24Bit = 4;
constexpr int kFlagPause = 8;
constexpr long long kPauseMicros = 1000;

constexpr uint16_t kPoly = 0x8005;

// The flag bits 0 and 1 in their command-word positions (read and one-value
// write).
int CommandFlags(int flags) { return ((flags & kFlagBit0) << 8) | (((flags & kFlagBit1) >> 1) << 13); }

std::string Binary16(unsigned value) {
  std::string s(16, '0');
  for (int i = 0; i < 16; ++i) {
    if ((value >> (15 - i)) & 1u) s[static_cast<size_t>(i)] = '1';
  }
  return s;
}

}  // namespace

int zynbIFC::ScaCRC16_(const int* words, int m) {
  if (words == nullptr || m < 1) return 0x7FFB;
  uint32_t crc = 0xFFFF;
  auto step = [&crc](uint32_t bit) {
    const uint32_t feedback = ((crc >> 15) & 1u) ^ bit;
    crc = (crc << 1) & 0xFFFFu;
    if (feedback != 0) crc ^= kPoly;
  };
  for (int i = 0; i < m; ++i) {
    const auto word = static_cast<uint32_t>(words[i]);
    step(i == 0 ? 1u : (word >> 16) & 1u);  // the marker bit
    for (int b = 15; b >= 0; --b) step((word >> b) & 1u);
  }
  step(0);
  return static_cast<int>(crc & 0xFFFFu);
}

// Moves `count` words of a packet to or from a FIFO register, in pieces that
// fit one link packet together with the route and the transfer header.
int zynbIFC::ScaFifo_(const zynb_route_t& route, bool write, int* words, int count, int* result) {
  const int piece = std::max(1, MaxPacket() - route.Hops() - 5);
  for (int done = 0; done < count;) {
    const int n = std::min(piece, count - done);
    const int rc = write ? _WriteAddr(route, kScaRegTxFifo, words + done, n, result)
                         : _ReadAddr(route, kScaRegRxFifo, words + done, n, result);
    if (rc != 0) return -1;
    done += n;
  }
  return 0;
}

int zynbIFC::ScaCheck_(int reg, int id, int n, bool write, int* result) {
  const bool wide = write ? reg >= kFirst24Bit : reg > kFirst24Bit;
  if (n > kMaxBlock16 || (wide && n > kMaxBlock24)) {
    *result = ZYNB_RES_WRONG_SIZE;
    return SetErr("wrong transfer size");
  }
  if (id < 0 || id > kMaxId) {
    *result = ZYNB_RES_INVALID_ADDRESS;
    return SetErr("invalid ASIC id");
  }
  return 0;
}

int zynbIFC::ScaReadBlock_(zynb_route_t route, int reg, int id, int flags, int* data, int n, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (n <= 0) return 0;
  if (ScaCheck_(reg, id, n, false, &res) != 0) return -1;
  if (data == nullptr) {
    res = ZYNB_RES_INVALID_BUFFER;
    return SetErr("invalid i/o data buffer");
  }
  const bool wide = (flags & kFlag24Bit) != 0;
  const int count = wide ? 2 * (n - 1) : n - 1;
  int request[3] = {0xC080 | (id << 9) | CommandFlags(flags) | (wide ? 1 : 0), reg & 0xFFFF, count};

  int init = kScaCtrlInit;
  if (_WriteAddr(route, kScaRegControl, &init, 1, &res) != 0) return -1;
  if (ScaFifo_(route, true, request, 3, &res) != 0) return -1;
  int start = kScaCtrlRead;
  if (_WriteAddr(route, kScaRegControl, &start, 1, &res) != 0) return -1;

  const int words = n == 1 ? 3 : (wide ? 2 * n + 3 : n + 3);
  std::vector<int> answer(static_cast<size_t>(words), 0);
  if (ScaFifo_(route, false, answer.data(), words, &res) != 0) return -1;

  if (!wide) {
    for (int i = 0; i < n; ++i) data[i] = answer[static_cast<size_t>(2 + i)] & 0xFFFF;
  } else if (n == 1) {
    data[0] = ((answer[0] & 0xFF) << 16) | (answer[2] & 0xFFFF);
  } else {
    for (int i = 0; i < n; ++i) {
      data[i] = ((answer[static_cast<size_t>(2 + 2 * i)] & 0xFF) << 16) | (answer[static_cast<size_t>(3 + 2 * i)] & 0xFFFF);
    }
  }
  return 0;
}

int zynbIFC::ScaWriteBlock_(zynb_route_t route, int reg, int id, int flags, const int* data, int n, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (n <= 0) return 0;
  if (ScaCheck_(reg, id, n, true, &res) != 0) return -1;
  if (data == nullptr) {
    res = ZYNB_RES_INVALID_BUFFER;
    return SetErr("invalid i/o data buffer");
  }
  const bool wide = reg >= kFirst24Bit;

  std::vector<int> packet;
  packet.reserve(static_cast<size_t>(2 * n + 3));
  if (n == 1) {
    const int high = wide ? (data[0] >> 16) & 0xFF : 0;
    packet = {0x8000 | (id << 9) | CommandFlags(flags) | high, reg & 0xFFFF, data[0] & 0xFFFF};
  } else {
    const int count = wide ? 2 * (n - 1) : n - 1;
    packet.push_back(((flags & kFlagBit0) << 14) | (((flags & kFlagBit1) >> 1) << 13) | (id << 9) | count);
    packet.push_back(reg & 0xFFFF);
    for (int i = 0; i < n; ++i) {
      if (wide) packet.push_back((data[i] >> 16) & 0xFF);
      packet.push_back(data[i] & 0xFFFF);
    }
    const int crc = ScaCRC16_(packet.data(), static_cast<int>(packet.size()));
    if (VerboseLevel() >= 2 || LogLevel() >= 2) {
      Verbose("zynbIFC: CRC16 = 0x%04x %s\n", crc, Binary16(static_cast<unsigned>(crc)).c_str());
    }
    packet.push_back(~crc & 0xFFFF);
  }

  int init = kScaCtrlInit;
  if (_WriteAddr(route, kScaRegControl, &init, 1, &res) != 0) return -1;
  if (ScaFifo_(route, true, packet.data(), static_cast<int>(packet.size()), &res) != 0) return -1;
  int start = kScaCtrlWrite;
  if (_WriteAddr(route, kScaRegControl, &start, 1, &res) != 0) return -1;
  if (n == 1) return 0;
  int ack = 0;  // the ASIC's acknowledgement; its value is the ASIC's business
  return ScaFifo_(route, false, &ack, 1, &res);
}

int zynbIFC::ScaRead_(zynb_route_t route, int reg, int id, int flags, int* data, int n, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (n < 1) return 0;
  const int most = (flags & kFlag24Bit) != 0 ? kMaxBlock24 : kMaxBlock16;
  for (int done = 0; done < n;) {
    const int size = std::min(most, n - done);
    if (ScaReadBlock_(route, reg + done, id, flags, data + done, size, &res) != 0) return -1;
    done += size;
    if ((flags & kFlagPause) != 0) zynbMicroSleep(-1, kPauseMicros);
  }
  return 0;
}

int zynbIFC::ScaWrite_(zynb_route_t route, int reg, int id, int flags, const int* data, int n, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (n < 1) return 0;
  for (int done = 0; done < n;) {
    const int start = reg + done;
    // Each block's size and data width follow its own start register, and a
    // 16-bit block ends at 0x7000.
    int size = std::min(start < kFirst24Bit ? kMaxBlock16 : kMaxBlock24, n - done);
    if (start < kFirst24Bit) size = std::min(size, kFirst24Bit - start);
    if (ScaWriteBlock_(route, start, id, flags, data + done, size, &res) != 0) return -1;
    done += size;
    if ((flags & kFlagPause) != 0) zynbMicroSleep(-1, kPauseMicros);
  }
  return 0;
}

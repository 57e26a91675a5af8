// The second-generation interface: the sequencer by procedure call and the
// old sequencer register window built on it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC2.h"

namespace {

constexpr int kSeqConfig = 0x000F0001;
constexpr int kSeqStatus = 0x000F0002;
constexpr int kSetSeqRam = 0x000F0010;
constexpr int kGetSeqRam = 0x000F0011;
constexpr int kSetPatLow = 0x000F0012;
constexpr int kGetPatLow = 0x000F0013;
constexpr int kSetPatHigh = 0x000F0014;
constexpr int kGetPatHigh = 0x000F0015;
constexpr int kSeqStart = 0x000F0020;
constexpr int kSeqStopReset = 0x000F0021;
constexpr int kSeqBreak = 0x000F0022;
constexpr int kSeqTrigger = 0x000F0024;
constexpr int kRamWords = 2048;

// Host-order 32-bit fields of a payload.
void Put32(std::vector<unsigned char>& out, uint32_t value) {
  // resize and copy: GCC 12 at -O3 misjudges insert() of a byte range.
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &value, 4);
}

uint32_t Get32(const std::vector<unsigned char>& in, size_t word) {
  uint32_t value = 0;
  if (4 * word + 4 <= in.size()) std::memcpy(&value, in.data() + 4 * word, 4);
  return value;
}

}  // namespace

void zynbIFC2::SeqCall_(int board, int code, std::vector<unsigned char>& payload) {
  if (RPC(board, 0, code, payload.data(), static_cast<unsigned>(payload.size()), nullptr) >= 0) return;
  const std::string text = ErrText();
  ErrFmt("RPC error (board %d RTM, 0x%08X) - %s", board, static_cast<unsigned>(code), text.c_str());
  throw std::runtime_error(ErrText());
}

void zynbIFC2::SeqConfig(int board, int flags) {
  std::vector<unsigned char> payload;
  Put32(payload, static_cast<uint32_t>(flags));
  Put32(payload, 0);
  Put32(payload, 0);
  SeqCall_(board, kSeqConfig, payload);
}

int zynbIFC2::SeqStatus(int board) {
  std::vector<unsigned char> payload(12, 0);
  SeqCall_(board, kSeqStatus, payload);
  const uint32_t w1 = Get32(payload, 1);
  const uint32_t w2 = Get32(payload, 2);
  int status = static_cast<int>(w1 & 0x1F);
  if ((w2 & 0x2) != 0) status |= 0x20000;
  if ((w2 & 0x4) != 0) status |= 0x40000;
  if ((w2 & 0x8) != 0) status |= 0x80000;
  return status;
}

void zynbIFC2::RamSet_(int board, int code, int offset, const int* data, int n) {
  std::vector<unsigned char> payload;
  payload.reserve(4 + 4 * static_cast<size_t>(std::max(n, 0)));
  Put32(payload, static_cast<uint32_t>(offset) * 4);
  for (int i = 0; i < n; ++i) Put32(payload, static_cast<uint32_t>(data[i]));
  SeqCall_(board, code, payload);
}

void zynbIFC2::RamGet_(int board, int code, int offset, int* data, int n) {
  // The byte offset, then room for the words that come back.
  std::vector<unsigned char> payload(4 + 4 * static_cast<size_t>(std::max(n, 0)), 0);
  const uint32_t bytes = static_cast<uint32_t>(offset) * 4;
  std::memcpy(payload.data(), &bytes, sizeof(bytes));
  SeqCall_(board, code, payload);
  for (int i = 0; i < n; ++i) data[i] = static_cast<int>(Get32(payload, static_cast<size_t>(i) + 1));
}

void zynbIFC2::SetSeqRam(int board, int offset, const int* data, int n) { RamSet_(board, kSetSeqRam, offset, data, n); }
void zynbIFC2::GetSeqRam(int board, int offset, int* data, int n) { RamGet_(board, kGetSeqRam, offset, data, n); }
void zynbIFC2::SetPatRamLow(int board, int offset, const int* data, int n) {
  RamSet_(board, kSetPatLow, offset, data, n);
}
void zynbIFC2::GetPatRamLow(int board, int offset, int* data, int n) { RamGet_(board, kGetPatLow, offset, data, n); }
void zynbIFC2::SetPatRamHigh(int board, int offset, const int* data, int n) {
  RamSet_(board, kSetPatHigh, offset, data, n);
}
void zynbIFC2::GetPatRamHigh(int board, int offset, int* data, int n) {
  RamGet_(board, kGetPatHigh, offset, data, n);
}

void zynbIFC2::SeqStart(int board) {
  std::vector<unsigned char> payload(8, 0);
  SeqCall_(board, kSeqStart, payload);
}
void zynbIFC2::SeqStopAndReset(int board) {
  std::vector<unsigned char> payload(8, 0);
  SeqCall_(board, kSeqStopReset, payload);
}
void zynbIFC2::SeqBreak(int board) {
  std::vector<unsigned char> payload(8, 0);
  SeqCall_(board, kSeqBreak, payload);
}
void zynbIFC2::SeqTrigger(int board) {
  std::vector<unsigned char> payload(8, 0);
  SeqCall_(board, kSeqTrigger, payload);
}

// ---- the old register window ----

namespace {

struct Window {
  int start;
  void (zynbIFC2::*get)(int, int, int*, int);
  void (zynbIFC2::*set)(int, int, const int*, int);
};

const Window* FindWindow(int addr) {
  static const Window windows[] = {
      {0x4000, &zynbIFC2::GetSeqRam, &zynbIFC2::SetSeqRam},
      {0x4800, &zynbIFC2::GetPatRamLow, &zynbIFC2::SetPatRamLow},
      {0x5000, &zynbIFC2::GetPatRamHigh, &zynbIFC2::SetPatRamHigh},
  };
  for (const Window& w : windows) {
    if (addr >= w.start && addr < w.start + kRamWords) return &w;
  }
  return nullptr;
}

// Bits of the procedure status as the old status word carried them.
int LegacyStatus(int s) {
  int word = s & 0x7;
  if ((s & 0x8) != 0) word |= 0x10;
  if ((s & 0x10) != 0) word |= 0x20;
  if ((s & 0x20000) != 0) word |= 0x40;
  if ((s & 0x40000) != 0) word |= 0x80;
  if ((s & 0x80000) != 0) word |= 0x100;
  return word;
}

}  // namespace

int zynbIFC2::LegacyRead_(int board, int addr, int* data, int count, int* result) {
  try {
    if (addr == 0x6000) {
      if (count > 0) data[0] = LegacyStatus(SeqStatus(board));
    } else if (const Window* w = FindWindow(addr)) {
      // Never past the window's end.
      const int offset = addr - w->start;
      (this->*w->get)(board, offset, data, std::min(count, kRamWords - offset));
    }
  } catch (const std::runtime_error&) {
    if (result != nullptr) *result = 2;
    return -1;
  }
  if (result != nullptr) *result = 0;
  return 0;
}

int zynbIFC2::LegacyWrite_(int board, int addr, const int* data, int count, int* result) {
  try {
    if (addr == 0x6000) {
      const int d = count > 0 ? data[0] : 0;
      if ((d & 0x1) != 0) {
        int flags = 0;
        if ((d & 0x2) == 0) flags += 1;
        if ((d & 0x4) == 0) flags += 2;
        if ((d & 0x40) != 0) flags += 4;
        if ((d & 0x10) != 0) flags += 8;
        SeqConfig(board, flags);
        SeqStart(board);
      } else if ((d & 0x80) != 0) {
        SeqTrigger(board);
      } else if ((d & 0x8000) != 0) {
        SeqStopAndReset(board);
      } else if ((d & 0x8) != 0) {
        SeqBreak(board);
      }
    } else if (const Window* w = FindWindow(addr)) {
      const int offset = addr - w->start;
      (this->*w->set)(board, offset, data, std::min(count, kRamWords - offset));
    }
  } catch (const std::runtime_error&) {
    if (result != nullptr) *result = 2;
    return -1;
  }
  if (result != nullptr) *result = 0;
  return 0;
}

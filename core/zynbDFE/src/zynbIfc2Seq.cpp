// The second-generation interface: the sequencer by procedure call. The
// old sequencer register window on top of it is shared with the
// third-generation interface (zynbIfc2Shared.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC2.h"
#include "zynbIfc2Shared.h"

namespace {

// Drives the sequencer through procedure calls on channel 0. Each operation packs its arguments
// into a byte vector and hands it to SeqCall_, which throws std::runtime_error on failure instead
// of returning a code. The reply comes back in the same vector, so a call that expects data must
// size it for the reply beforehand.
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

}  // namespace

using zynbIfc2Shared::GetField;
using zynbIfc2Shared::PutField;

void zynbIFC2::SeqCall_(int board, int code, std::vector<unsigned char>& payload) {
  // Success is any result from 0 up, since RPC returns a byte count that may be 0.
  if (RPC(board, 0, code, payload.data(), static_cast<unsigned>(payload.size()), nullptr) >= 0) return;
  // ErrFmt replaces the stored text, so the original reason is copied before it is built into the
  // longer message.
  const std::string text = ErrText();
  ErrFmt("RPC error (board %d RTM, 0x%08X) - %s", board, static_cast<unsigned>(code), text.c_str());
  throw std::runtime_error(ErrText());
}

void zynbIFC2::SeqConfig(int board, int flags) {
  std::vector<unsigned char> payload;
  PutField<uint32_t>(payload, static_cast<uint32_t>(flags));
  PutField<uint32_t>(payload, 0);
  PutField<uint32_t>(payload, 0);
  SeqCall_(board, kSeqConfig, payload);
}

int zynbIFC2::SeqStatus(int board) {
  // Twelve bytes make room for the three reply words; whatever a shorter reply does not cover
  // stays zero.
  std::vector<unsigned char> payload(12, 0);
  SeqCall_(board, kSeqStatus, payload);
  const uint32_t w1 = GetField<uint32_t>(payload, 4);
  const uint32_t w2 = GetField<uint32_t>(payload, 8);
  // The low five bits of the second word are kept and bits 1 to 3 of the third move to bits 17 to
  // 19. With w1 = 0x25 and w2 = 0x6 the result is 0x60005.
  int status = static_cast<int>(w1 & 0x1F);
  if ((w2 & 0x2) != 0) status |= 0x20000;
  if ((w2 & 0x4) != 0) status |= 0x40000;
  if ((w2 & 0x8) != 0) status |= 0x80000;
  return status;
}

void zynbIFC2::RamSet_(int board, int code, int offset, const int* data, int n) {
  std::vector<unsigned char> payload;
  payload.reserve(4 + 4 * static_cast<size_t>(std::max(n, 0)));
  // Offsets are given in words and sent in bytes, so offset 3 goes out as 12. If n is 0 or less,
  // only the offset is sent.
  PutField<uint32_t>(payload, static_cast<uint32_t>(offset) * 4);
  for (int i = 0; i < n; ++i) PutField<uint32_t>(payload, static_cast<uint32_t>(data[i]));
  SeqCall_(board, code, payload);
}

void zynbIFC2::RamGet_(int board, int code, int offset, int* data, int n) {
  // The byte offset, then room for the words that come back.
  std::vector<unsigned char> payload(4 + 4 * static_cast<size_t>(std::max(n, 0)), 0);
  const uint32_t bytes = static_cast<uint32_t>(offset) * 4;
  std::memcpy(payload.data(), &bytes, sizeof(bytes));
  SeqCall_(board, code, payload);
  for (int i = 0; i < n; ++i) {
    // The first four bytes belong to the offset, so word 0 is taken from byte 4 and word 1 from
    // byte 8.
    data[i] = static_cast<int>(GetField<uint32_t>(payload, 4 * (static_cast<size_t>(i) + 1)));
  }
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

// The four commands from here on send eight zero bytes, differ only in their code and ignore the
// reply. A failure reaches the caller as an exception.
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

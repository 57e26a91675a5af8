// What the second- and third-generation interfaces share below their
// classes (not exported): the route rules that drop a register access, the
// old sequencer register window, procedure payload fields and the procedure
// status texts.
//
// The third-generation interface has do-nothing sequencer operations of its
// own under the second generation's names (they hide, not override, the
// second generation's procedure calls), so the old window is a template over
// the class whose sequencer operations it drives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "zyn/dfe/zynbRoute.h"

namespace zynbIfc2Shared {

// The name that opens an interface with no board behind it.
constexpr const char* kDummyName = "0.0.0.0:0";

// The I2C write procedure (channel 1) behind register writes to
// 0xC000..0xC3FF.
constexpr int kI2cWrite = 0x10040013;

// ---- route rules ----

// A route of 1 to 16 hops ending in hop 8: nothing behind it answers.
bool LastHopIs8(const zynb_route_t& route);
// A first hop of 10, 11, 12 or 15: the interface-register routes of the
// first-generation link, which have no counterpart on these transports.
bool InterfaceHop(const zynb_route_t& route);
// The number of hops for log lines: 0 when outside 1..16.
int Hops(const zynb_route_t& route);

// ---- the old sequencer register window ----

// Status/control register; three RAM windows of kRamWords words each from
// 0x4000: sequence RAM, pattern RAM low, pattern RAM high.
constexpr int kSeqStatusAddr = 0x6000;
constexpr int kRamStart = 0x4000;
constexpr int kRamWords = 2048;
constexpr int kRamEnd = kRamStart + 3 * kRamWords - 1;

// True for 0x6000 and 0x4000..0x57FF.
bool InLegacyWindow(int addr);

// The old status word from a sequencer status: bits 0-2 as they are, bits 3
// and 4 to 4 and 5, bits 17-19 to 6-8.
int LegacyStatus(int seqStatus);

// What a control word written to 0x6000 asks for, first match wins: bit 0
// configure (with `flags`) and start, bit 7 trigger, bit 15 stop and reset,
// bit 3 break, else nothing.
enum class SeqAction { kNone, kConfigStart, kTrigger, kStopAndReset, kBreak };
SeqAction DecodeControl(int word, int& flags);

// An access at `addr` (inside a RAM window) of `count` words: the window
// (0..2), the word offset in it and the words that stay inside it.
struct RamSpan {
  int window;
  int offset;
  int n;
};
RamSpan SpanOf(int addr, int count);

// A read or write of the old window (InLegacyWindow(addr) must hold) on the
// sequencer operations of `ifc`. Those throw std::runtime_error with their
// text already in the interface's error buffer; that makes result 2 and -1.
// Otherwise result 0 and 0.
template <class Ifc>
int LegacyRead(Ifc& ifc, int board, int addr, int* data, int count, int* result) {
  using Get = void (Ifc::*)(int, int, int*, int);
  static constexpr Get kGet[] = {&Ifc::GetSeqRam, &Ifc::GetPatRamLow, &Ifc::GetPatRamHigh};
  try {
    if (addr == kSeqStatusAddr) {
      if (count > 0 && data != nullptr) data[0] = LegacyStatus(ifc.SeqStatus(board));
    } else {
      const RamSpan span = SpanOf(addr, count);
      (ifc.*kGet[span.window])(board, span.offset, data, span.n);
    }
  } catch (const std::runtime_error&) {
    if (result != nullptr) *result = 2;
    return -1;
  }
  if (result != nullptr) *result = 0;
  return 0;
}

template <class Ifc>
int LegacyWrite(Ifc& ifc, int board, int addr, const int* data, int count, int* result) {
  using Set = void (Ifc::*)(int, int, const int*, int);
  static constexpr Set kSet[] = {&Ifc::SetSeqRam, &Ifc::SetPatRamLow, &Ifc::SetPatRamHigh};
  try {
    if (addr == kSeqStatusAddr) {
      int flags = 0;
      switch (DecodeControl(count > 0 && data != nullptr ? data[0] : 0, flags)) {
        case SeqAction::kConfigStart:
          ifc.SeqConfig(board, flags);
          ifc.SeqStart(board);
          break;
        case SeqAction::kTrigger: ifc.SeqTrigger(board); break;
        case SeqAction::kStopAndReset: ifc.SeqStopAndReset(board); break;
        case SeqAction::kBreak: ifc.SeqBreak(board); break;
        case SeqAction::kNone: break;
      }
    } else {
      const RamSpan span = SpanOf(addr, count);
      (ifc.*kSet[span.window])(board, span.offset, data, span.n);
    }
  } catch (const std::runtime_error&) {
    if (result != nullptr) *result = 2;
    return -1;
  }
  if (result != nullptr) *result = 0;
  return 0;
}

// ---- procedure payloads ----

// Payload fields are host-order 32- and 64-bit values.
template <typename T>
void PutField(std::vector<unsigned char>& out, T value) {
  // resize and copy: GCC 12 at -O3 misjudges insert() of a byte range.
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// The field at byte `offset`, 0 when the payload is too short for it.
template <typename T>
T GetField(const std::vector<unsigned char>& in, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= in.size()) std::memcpy(&value, in.data() + offset, sizeof(T));
  return value;
}

// ---- procedure status ----

// The text of a procedure status word 0x80000001..0x80000008 ("RPC error -
// unknown command" ...), or nullptr for any other value; each interface
// words the others its own way.
const char* RpcStatusText(uint32_t status);

}  // namespace zynbIfc2Shared

// The third-generation interface's register path outside simulation: every
// access is dropped, answered by the test hook, turned into the I2C
// procedure, or mapped onto the legacy sequencer window of this class's own
// sequencer operations, which have nothing to talk to yet.
#include <algorithm>

#include "zyn/dfe/zynbIFC3.h"

namespace {

constexpr int kI2cWrite = 0x10040013;
constexpr int kSeqStatusAddr = 0x6000;
constexpr int kRamWindows = 0x4000;     // sequencer, pattern low, pattern high RAM
constexpr int kRamWindowsEnd = 0x57FF;

bool LastHopIs8(const zynb_route_t& route) {
  return route.n >= 1 && route.n <= zynb_route_t::kMaxHops && route.hop[route.n - 1] == 8;
}

bool InterfaceHop(const zynb_route_t& route) {
  if (route.n < 1) return false;
  const int first = route.hop[0];
  return first == 10 || first == 11 || first == 12 || first == 15;
}

int Hops(const zynb_route_t& route) { return route.n >= 1 && route.n <= zynb_route_t::kMaxHops ? route.n : 0; }

bool LegacyWindow(int addr) { return addr == kSeqStatusAddr || (addr >= kRamWindows && addr <= kRamWindowsEnd); }

// Which RAM window of 0x800 words an address of 0x4000..0x57FF falls in, its
// offset there and the words of `count` that stay inside the window.
struct RamSpan {
  RamSpan(int addr, int count)
      : window((addr - kRamWindows) / 0x800),
        offset((addr - kRamWindows) % 0x800),
        n(std::min(count, 0x800 - offset)) {}
  int window;
  int offset;
  int n;
};

int Dropped(int* data, int count) {
  if (data != nullptr) std::fill(data, data + std::max(count, 0), 0);
  return 0;
}

}  // namespace

int zynbIFC3::DevReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  if (result != nullptr) *result = 0;
  if (Connected() == 0) {
    if (result != nullptr) *result = 7;
    return SetErr("not connected");
  }
  if (LastHopIs8(route)) return Dropped(data, count);
  if (addr == 0x101) {
    if (result != nullptr) *result = 2;
    ErrorState(1);
    SetErr("test i/o-error");
    ErrState("test i/o-error", 0, nullptr);
    return -1;
  }
  if (InterfaceHop(route) || Fd() == kFdDummy) return Dropped(data, count);
  if (LegacyWindow(addr)) return LegacyRead_(Board(route), addr, data, count);
  Verbose("zynbIFC3: legacy call on board %d address 0x%08x\n", Hops(route), static_cast<unsigned int>(addr));
  return Dropped(data, count);
}

int zynbIFC3::DevWriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  if (result != nullptr) *result = 0;
  if (Connected() == 0) {
    if (result != nullptr) *result = 7;
    return SetErr("not connected");
  }
  if (LastHopIs8(route)) return 0;
  if (addr == 0x101) {
    if (result != nullptr) *result = 2;
    ErrorState(1);
    SetErr("test i/o-error");
    ErrState("test i/o-error", 0, nullptr);
    return -1;
  }
  if (InterfaceHop(route) || Fd() == kFdDummy) return 0;
  if (addr >= 0xC000 && addr <= 0xC3FF) return I2cRpc_(Board(route), addr, data, count, result);
  if (LegacyWindow(addr)) return LegacyWrite_(Board(route), addr, data, count);
  Verbose("zynbIFC3: legacy call on board %d address 0x%08x\n", Hops(route), static_cast<unsigned int>(addr));
  return 0;
}

int zynbIFC3::I2cRpc_(int board, int addr, const int* data, int count, int* result) {
  const int word = data != nullptr && count > 0 ? data[0] : 0;
  unsigned char payload[3] = {static_cast<unsigned char>(addr & 0xFF), static_cast<unsigned char>(word & 0xFF),
                              static_cast<unsigned char>((word >> 8) & 0xFF)};
  Verbose("zynbIFC2: I2C RPC on board %d (0x%02x, 0x%02x, 0x%02x)\n", board, payload[0], payload[1], payload[2]);
  if (RPC(board, 1, kI2cWrite, payload, sizeof(payload), nullptr) < 0) {
    if (result != nullptr) *result = 2;
    const std::string text = ErrText();
    return ErrFmt("I2C RPC (board %d) failed (0x%02x, 0x%02x, 0x%02x) - %s", board, payload[0], payload[1],
                  payload[2], text.c_str());
  }
  return 0;
}

// The old sequencer registers on top of the sequencer operations: status
// 0x6000 (read: the status word; write: a control word), RAM windows of
// 0x800 words each from 0x4000.
int zynbIFC3::LegacyRead_(int board, int addr, int* data, int count) {
  if (addr == kSeqStatusAddr) {
    if (count > 0 && data != nullptr) data[0] = SeqStatus(board);
    return 0;
  }
  static void (zynbIFC3::*const kGet[])(int, int, int*, int) = {&zynbIFC3::GetSeqRam, &zynbIFC3::GetPatRamLow,
                                                                  &zynbIFC3::GetPatRamHigh};
  const RamSpan span(addr, count);
  (this->*kGet[span.window])(board, span.offset, data, span.n);
  return 0;
}

int zynbIFC3::LegacyWrite_(int board, int addr, const int* data, int count) {
  if (addr == kSeqStatusAddr) {
    const int d = count > 0 && data != nullptr ? data[0] : 0;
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
    return 0;
  }
  static void (zynbIFC3::*const kSet[])(int, int, const int*, int) = {
      &zynbIFC3::SetSeqRam, &zynbIFC3::SetPatRamLow, &zynbIFC3::SetPatRamHigh};
  const RamSpan span(addr, count);
  (this->*kSet[span.window])(board, span.offset, data, span.n);
  return 0;
}

// Nothing to talk to: these keep the second-generation names so that the
// legacy window has the same shape on both classes.
void zynbIFC3::SeqConfig(int /*board*/, int /*flags*/) {}
int zynbIFC3::SeqStatus(int /*board*/) { return 0; }
void zynbIFC3::SetSeqRam(int /*board*/, int /*offset*/, const int* /*data*/, int /*n*/) {}
void zynbIFC3::GetSeqRam(int /*board*/, int /*offset*/, int* /*data*/, int /*n*/) {}
void zynbIFC3::SetPatRamLow(int /*board*/, int /*offset*/, const int* /*data*/, int /*n*/) {}
void zynbIFC3::GetPatRamLow(int /*board*/, int /*offset*/, int* /*data*/, int /*n*/) {}
void zynbIFC3::SetPatRamHigh(int /*board*/, int /*offset*/, const int* /*data*/, int /*n*/) {}
void zynbIFC3::GetPatRamHigh(int /*board*/, int /*offset*/, int* /*data*/, int /*n*/) {}
void zynbIFC3::SeqStart(int /*board*/) {}
void zynbIFC3::SeqStopAndReset(int /*board*/) {}
void zynbIFC3::SeqBreak(int /*board*/) {}
void zynbIFC3::SeqTrigger(int /*board*/) {}

// Route rules, the old sequencer window and procedure status texts shared by
// the second- and third-generation interfaces.
#include "zynbIfc2Shared.h"

namespace zynbIfc2Shared {

// Pure helpers without state, used to sort register accesses by route and address and to translate
// the old sequencer bits. The route tests bound the hop count before they index a hop, so an empty
// route matches neither rule.
bool LastHopIs8(const zynb_route_t& route) {
  return route.n >= 1 && route.n <= zynb_route_t::kMaxHops && route.hop[route.n - 1] == 8;
}

bool InterfaceHop(const zynb_route_t& route) {
  if (route.n < 1) return false;
  const int first = route.hop[0];
  return first == 10 || first == 11 || first == 12 || first == 15;
}

int Hops(const zynb_route_t& route) { return route.n >= 1 && route.n <= zynb_route_t::kMaxHops ? route.n : 0; }

bool InLegacyWindow(int addr) { return addr == kSeqStatusAddr || (addr >= kRamStart && addr <= kRamEnd); }

// Bits outside the listed ones are dropped, and bit 3 of the result stays 0. For example 0x20009
// (bits 0, 3 and 17) gives 0x1 + 0x10 + 0x40 = 0x51.
int LegacyStatus(int s) {
  int word = s & 0x7;
  if ((s & 0x8) != 0) word |= 0x10;
  if ((s & 0x10) != 0) word |= 0x20;
  if ((s & 0x20000) != 0) word |= 0x40;
  if ((s & 0x40000) != 0) word |= 0x80;
  if ((s & 0x80000) != 0) word |= 0x100;
  return word;
}

// Control bits 1 and 2 count inverted: a clear bit sets its flag. So 0x01 gives flags 3, 0x41
// gives 7 and 0x17 gives 8.
SeqAction DecodeControl(int d, int& flags) {
  flags = 0;
  if ((d & 0x1) != 0) {
    if ((d & 0x2) == 0) flags += 1;
    if ((d & 0x4) == 0) flags += 2;
    if ((d & 0x40) != 0) flags += 4;
    if ((d & 0x10) != 0) flags += 8;
    return SeqAction::kConfigStart;
  }
  if ((d & 0x80) != 0) return SeqAction::kTrigger;
  if ((d & 0x8000) != 0) return SeqAction::kStopAndReset;
  if ((d & 0x8) != 0) return SeqAction::kBreak;
  return SeqAction::kNone;
}

// Expects an address inside the RAM windows. 20 words at 0x4FF8 lie 4088 words in: window 1,
// offset 2040, cut to 8 words.
RamSpan SpanOf(int addr, int count) {
  const int window = (addr - kRamStart) / kRamWords;
  const int offset = (addr - kRamStart) % kRamWords;
  // Never past the window's end.
  return RamSpan{window, offset, std::min(count, kRamWords - offset)};
}

const char* RpcStatusText(uint32_t status) {
  switch (status) {
    case 0x80000001u: return "RPC error - unknown command";
    case 0x80000002u: return "RPC error - busy";
    case 0x80000003u: return "RPC error - out of memory";
    case 0x80000004u: return "RPC error - too long";
    case 0x80000005u: return "RPC error - unknown device";
    case 0x80000006u: return "RPC error - buffer too small";
    case 0x80000007u: return "RPC error - unknown channel";
    case 0x80000008u: return "RPC error - transfer failed";
    default: return nullptr;
  }
}

}  // namespace zynbIfc2Shared

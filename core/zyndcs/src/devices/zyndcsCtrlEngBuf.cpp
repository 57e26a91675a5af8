// Register access by word lists typed by hand: the route hop codes, the
// address and the count or data words, parsed from a text or taken from a
// word buffer.
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"

using zyndcs_eng::Number;
using zyndcs_eng::Words;

namespace {

// Splits a flat list of words into route, address and count or data, and hands them to ReadAddr or
// WriteAddr. Leading words from 1 to 8 are hops, and the first other word is the address. The text
// form of WriteBuffer only parses numbers and passes them to the word form, which also lets AO
// cameras on the same route check the data before the write and learn of it afterwards.
constexpr const char* kCtrlEngBufUnit = "core/zyndcs/src/zyndcsCTRL";
constexpr int kCtrlEngBufLineReadBuf = 1700;
constexpr int kCtrlEngBufLineWriteBuf = 1800;
constexpr int kHopEnd = 8;  // ends the route: the next word goes to address 0

bool IsHop(int word) { return word >= 1 && word <= kHopEnd; }

}  // namespace

int zyndcsCTRL::ReadBuffer(int dev, const char* text, int* data, int* got) {
  zynbIFC* ifc = Dev(dev);
  if (ifc == nullptr) return Fail_(kCtrlEngBufLineReadBuf, "invalid device index");
  zynb_route_t route;
  int addr = 0;
  int count = 0;
  bool haveAddr = false;
  bool haveCount = false;
  for (const std::string_view word : Words(text != nullptr ? text : "")) {
    int value = 0;
    // Reading stops at the first word that is not a number; what came before must then already
    // hold address and count.
    if (!Number(word, value)) break;
    // Small numbers are hops only until the address is known: "1 2 0x100 4" gives the hops 1 and
    // 2, address 0x100 and count 4, though 4 alone would pass as a hop.
    if (!haveAddr && IsHop(value)) {
      if (route.n >= zynb_route_t::kMaxHops) return Fail_(kCtrlEngBufLineReadBuf, "too large header");
      route.hop[static_cast<size_t>(route.n++)] = value;
    } else if (!haveAddr) {
      addr = value;
      haveAddr = true;
    } else {
      count = value;
      haveCount = true;
      break;
    }
  }
  // A count below 1 would reach the interface as a negative transfer.
  if (!haveCount || count < 1) return Fail_(kCtrlEngBufLineReadBuf, "no data specified");
  // A larger count is cut, not refused, so the caller has to look at got for the number of words
  // read.
  if (count > kMaxReadWords) count = kMaxReadWords;
  if (route.n == 0) return Fail_(kCtrlEngBufLineReadBuf, "no header specified");
  if (ReadAddr(ifc, route, addr, data, count) != Success()) return BailOut(kCtrlEngBufUnit, kCtrlEngBufLineReadBuf);
  if (got != nullptr) *got = count;
  return Success();
}

int zyndcsCTRL::WriteBuffer(int dev, const char* text) {
  zynbIFC* ifc = Dev(dev);
  if (ifc == nullptr) return Fail_(kCtrlEngBufLineWriteBuf, "invalid device index");
  std::vector<int> words;
  for (const std::string_view word : Words(text != nullptr ? text : "")) {
    int value = 0;
    // A list cut short would write other data than the operator typed.
    if (!Number(word, value))
      return Fail_(kCtrlEngBufLineWriteBuf, zynbFmt("invalid number <%s>", std::string(word).c_str()));
    if (static_cast<int>(words.size()) >= kMaxWriteWords)
      return Fail_(kCtrlEngBufLineWriteBuf, zynbFmt("too many data words (at most %d)", kMaxWriteWords));
    words.push_back(value);
  }
  if (words.empty()) return Fail_(kCtrlEngBufLineWriteBuf, "no data specified");
  if (WriteBuffer(ifc, words.data(), static_cast<int>(words.size())) != Success())
    return BailOut(kCtrlEngBufUnit, kCtrlEngBufLineWriteBuf);
  return Success();
}

int zyndcsCTRL::WriteBuffer(zynbIFC* ifc, const int* words, int n) {
  if (n < 1 || words == nullptr) return Fail_(kCtrlEngBufLineWriteBuf, "no header specified");
  zynb_route_t route;
  int i = 0;
  int addr = 0;
  int count = 0;
  const int* data = nullptr;
  bool routeEnd = false;
  // The hops end at the first word outside 1 to 8 or right after an 8. The words 1, 2, 0x100, 5, 6
  // write 5 and 6 from address 0x100 along 1, 2; the words 1, 8, 5 write 5 to address 0.
  for (; i < n && IsHop(words[i]); ++i) {
    if (route.n >= zynb_route_t::kMaxHops) return Fail_(kCtrlEngBufLineWriteBuf, "invalid route - too large header");
    route.hop[static_cast<size_t>(route.n++)] = words[i];
    if (words[i] == kHopEnd) {
      routeEnd = true;
      ++i;
      break;
    }
  }
  if (routeEnd) {
    if (i >= n) return Fail_(kCtrlEngBufLineWriteBuf, "no data specified");
    data = &words[i];
    count = 1;
  } else {
    if (i < n) addr = words[i++];
    if (route.n == 0) return Fail_(kCtrlEngBufLineWriteBuf, "no header specified");
    // Address 0 can only be reached by ending the route with kHopEnd.
    if (addr == 0) return Fail_(kCtrlEngBufLineWriteBuf, zynbFmt("invalid address (0x%08x)", 0u));
    if (i >= n) return Fail_(kCtrlEngBufLineWriteBuf, "no data specified");
    data = &words[i];
    count = n - i;
  }

  // All cameras on this route are asked before anything is sent, so one refusal stops the write
  // while the hardware is still untouched.
  for (int k = 0; k < ao.Count(); ++k) {
    zynbMOD* cam = ao[k];
    if (cam == nullptr || !cam->Route().SameHops(route)) continue;
    if (cam->CkAddrCB(addr, data, count) != Success()) return Fail_(kCtrlEngBufLineWriteBuf, cam->ErrMsg());
  }
  if (WriteAddr(ifc, route, addr, data, count) != Success()) return BailOut(kCtrlEngBufUnit, kCtrlEngBufLineWriteBuf);
  // Told only after the write succeeded, so a camera never hears of data that failed to go out.
  for (int k = 0; k < ao.Count(); ++k) {
    zynbMOD* cam = ao[k];
    if (cam != nullptr && cam->Route().SameHops(route)) cam->WrAddrCB(addr, data, count);
  }
  return Success();
}

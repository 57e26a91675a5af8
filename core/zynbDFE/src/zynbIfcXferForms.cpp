// Convenience forms of the register transfers: with a route given by
// reference, on the default route, with 64-bit values, and the raw packet
// buffer of WriteBuffer. They return 0 or -1; the text says what failed.
#include <climits>
#include <cstring>
#include <vector>

#include "zyn/dfe/zynbIFC.h"

namespace {

bool IsHopCode(int word) { return word >= 1 && word <= zynbIFC::kHopCommand; }

// The default route: the first board behind the interface.
const zynb_route_t& FirstBoard() {
  static const zynb_route_t route(1);
  return route;
}

// Words that `count` 64-bit values take; -1 when they do not fit an int.
int WordsOf64(int count) { return count < 0 || count > INT_MAX / 2 ? -1 : 2 * count; }

}  // namespace

int zynbIFC::ReadAddr(const zynb_route_t& route, int addr, int* data, int count) {
  int result = 0;
  return ReadAddr(zynb_route_t(route), addr, data, count, &result) != 0 ? -1 : 0;
}

int zynbIFC::WriteAddr(const zynb_route_t& route, int addr, const int* data, int count) {
  int result = 0;
  return WriteAddr(zynb_route_t(route), addr, data, count, &result) != 0 ? -1 : 0;
}

int zynbIFC::ReadAddr(int addr, int* data, int count) { return ReadAddr(FirstBoard(), addr, data, count); }

int zynbIFC::WriteAddr(int addr, const int* data, int count) { return WriteAddr(FirstBoard(), addr, data, count); }

int zynbIFC::WriteAddr(int addr, int value) { return WriteAddr(FirstBoard(), addr, &value, 1); }

int zynbIFC::ReadAddr64(const zynb_route_t& route, int addr, unsigned long* data, int count) {
  const int words = WordsOf64(count);
  if (words < 0) return SetErr("wrong transfer size");
  if (words > 0 && data == nullptr) return SetErr("invalid i/o data buffer");
  std::vector<int> buffer(static_cast<size_t>(words));
  if (ReadAddr(route, addr, buffer.data(), words) != 0) return -1;
  if (words > 0) std::memcpy(data, buffer.data(), buffer.size() * sizeof(int));
  return 0;
}

int zynbIFC::WriteAddr64(const zynb_route_t& route, int addr, const unsigned long* data, int count) {
  const int words = WordsOf64(count);
  if (words < 0) return SetErr("wrong transfer size");
  if (words > 0 && data == nullptr) return SetErr("invalid i/o data buffer");
  std::vector<int> buffer(static_cast<size_t>(words));
  if (words > 0) std::memcpy(buffer.data(), data, buffer.size() * sizeof(int));
  return WriteAddr(route, addr, buffer.data(), words);
}

int zynbIFC::ReadAddr64(int addr, unsigned long* data, int count) {
  return ReadAddr64(FirstBoard(), addr, data, count);
}

int zynbIFC::WriteAddr64(int addr, const unsigned long* data, int count) {
  return WriteAddr64(FirstBoard(), addr, data, count);
}

int zynbIFC::WriteAddr64(int addr, unsigned long value) { return WriteAddr64(FirstBoard(), addr, &value, 1); }

int zynbIFC::WriteBuffer(const int* words, int count, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (count < 1 || words == nullptr || !IsHopCode(words[0])) {
    res = ZYNB_RES_INVALID_ROUTE;
    return SetErr("no header specified");
  }

  zynb_route_t route;
  route.n = 0;
  int next = 0;
  bool command = false;
  while (next < count && IsHopCode(words[next])) {
    if (route.n == zynb_route_t::kMaxHops) {
      res = ZYNB_RES_INVALID_ROUTE;
      return SetErr("too large header");
    }
    const int hop = words[next++];
    route.hop[route.n++] = hop;
    if (hop == zynbIFC::kHopCommand) {
      command = true;
      break;
    }
  }

  // A link command carries exactly the word after its code 8 (at address 0);
  // otherwise the first word after the header is the address.
  int addr = 0;
  if (!command && next < count) addr = words[next++];
  if (next >= count) {
    res = ZYNB_RES_INVALID_BUFFER;
    return SetErr("no data specified");
  }
  const int dataCount = command ? 1 : count - next;
  return WriteAddr(route, addr, words + next, dataCount, &res) != 0 ? -1 : 0;
}

// Link packets of the register transfers (_ReadAddr/_WriteAddr): the hop
// codes of the route, then the address and the count word of each chunk, and
// for writes the data words.
//
// A read request is one packet of n + 2 words answered by exactly the words
// asked for, which the following raw read takes from the link. A write packet
// is not answered. Packets are built in one buffer of the maximum packet size.
//
// After a failed raw transfer the error has been reported to the listener,
// which may already have closed this interface: the packet functions then
// return at once and touch nothing of the interface any more.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"

namespace {

constexpr uint32_t kReadRequestFlag = 0x80000000u;  // bit 31 of the count word of a read request
constexpr uint32_t kSmallChunkFlag = 0x80000000u;   // bit 31 of the caller's address
constexpr int kSmallChunk = 8;                      // words per chunk with that bit
constexpr int kHopBoard = 2;                        // addresses the board reached
constexpr int kMaxReadHop = 7;
constexpr int kEventNoticeAddr = 0x300;
constexpr uint32_t kNoticeDefaultId = 0x1234567;    // id of a notice that carries none
constexpr uint32_t kUntracedLinkAddr = 0x400;           // written too often to be traced

static_assert(zynbIFC::kMaxPacket >= zynb_route_t::kMaxHops + 2 + kSmallChunk,
              "a packet must hold the longest header and a chunk");

// Addresses 0x101..0x103 stand for a module that reports an i/o error.
bool IsModuleErrorAddr(int addr) { return addr >= 0x101 && addr <= 0x103; }

void SwapWords(int* words, int count) {
  for (int i = 0; i < count; ++i) {
    words[i] = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(words[i])));
  }
}

// Lowers an interface's verbose and log levels for the lifetime of the guard,
// so that a dump reaches only the channels whose level is high enough.
class LevelDrop {
 public:
  LevelDrop(zynbIFC& ifc, int by) : ifc_(ifc), verbose_(ifc.VerboseLevel()), log_(ifc.LogLevel()) {
    ifc_.VerboseLevel(verbose_ - by);
    ifc_.LogLevel(log_ - by);
  }
  ~LevelDrop() {
    ifc_.VerboseLevel(verbose_);
    ifc_.LogLevel(log_);
  }
  LevelDrop(const LevelDrop&) = delete;
  LevelDrop& operator=(const LevelDrop&) = delete;

 private:
  zynbIFC& ifc_;
  int verbose_;
  int log_;
};

bool LevelAtLeast(const zynbIFC& ifc, int level) { return ifc.VerboseLevel() >= level || ifc.LogLevel() >= level; }

// The title, then the words five to a line, each line opened by
// "\nzynbIFC:", then a final line break; one output line per call so that no
// line is cut.
void Dump(zynbIFC& ifc, const std::string& title, const int* words, int count) {
  ifc.Verbose("%s", title.c_str());
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (i % 5 == 0) {
      if (!line.empty()) ifc.Verbose("%s", line.c_str());
      line = "\nzynbIFC:";
    }
    line += zynbFmt(" 0x%08x", static_cast<uint32_t>(words[i]));
  }
  line += "\n";
  ifc.Verbose("%s", line.c_str());
}

}  // namespace

int zynbIFC::_ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (fd_ < 0) {
    res = ZYNB_RES_NOT_OPEN;
    return SetErr("device is not online");
  }
  if (count < 0) {
    res = ZYNB_RES_WRONG_SIZE;
    return SetErr("wrong transfer size");
  }
  if (IsModuleErrorAddr(addr)) {
    errState_ = 1;
    res = ZYNB_RES_IO_ERROR;
    const std::string text = Result2Err(ZYNB_RES_IO_ERROR);
    SetErr(text);
    ErrState(text.c_str(), 0, nullptr);
    return -1;
  }
  if (count == 0) return 0;
  if (data == nullptr) {
    res = ZYNB_RES_INVALID_BUFFER;
    return SetErr("invalid i/o data buffer");
  }
  if (!route.Valid()) {
    res = ZYNB_RES_INVALID_ROUTE;
    return SetErr(Result2Err(ZYNB_RES_INVALID_ROUTE));
  }
  const int hops = route.n;
  for (int i = 0; i < hops; ++i) {
    if (route.hop[i] < 1 || route.hop[i] > kMaxReadHop) {
      res = ZYNB_RES_INVALID_ROUTE;
      return ErrFmt("invalid header (0x%08x)", static_cast<uint32_t>(route.hop[i]));
    }
  }

  uint32_t address = static_cast<uint32_t>(addr);
  int chunk = maxPacket_;
  if ((address & kSmallChunkFlag) != 0) {
    address &= ~kSmallChunkFlag;
    chunk = kSmallChunk;
  }
  const bool swap = BigEndian() != 0;

  std::array<int, zynb_route_t::kMaxHops + 2> request{};
  for (int done = 0; done < count;) {
    const int words = std::min(chunk, count - done);
    std::copy_n(route.hop.begin(), hops, request.begin());
    request[hops] = static_cast<int>(address + static_cast<uint32_t>(done));
    request[hops + 1] = static_cast<int>(static_cast<uint32_t>(words) | kReadRequestFlag);
    if (swap) SwapWords(request.data(), hops + 2);
    if (LevelAtLeast(*this, 2)) {
      LevelDrop drop(*this, 1);
      Dump(*this, "zynbIFC: writing...", request.data(), hops + 2);
    }
    if (const int rc = Write(request.data(), hops + 2); rc != 0) {
      res = rc;
      return -1;
    }
    if (const int rc = Read(data + done, words); rc != 0) {
      res = rc;
      return -1;
    }
    done += words;
  }

  if (swap) SwapWords(data, count);
  if (LevelAtLeast(*this, 3)) {
    LevelDrop drop(*this, 2);
    Dump(*this, zynbFmt("zynbIFC: received %d word(s) from device", count), data, count);
  }
  return 0;
}

int zynbIFC::_WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  int code = 0;
  int& res = result != nullptr ? *result : code;
  res = 0;
  if (fd_ < 0) {
    res = ZYNB_RES_NOT_OPEN;
    return SetErr("device is not online");
  }
  if (count < 0) {
    res = ZYNB_RES_WRONG_SIZE;
    return SetErr("wrong transfer size");
  }

  // Writes to a board itself (last hop 2) may be notices of the interface.
  if (route.Valid() && route.hop[route.n - 1] == kHopBoard) {
    if (IsModuleErrorAddr(addr)) {
      errState_ = 1;
      res = ZYNB_RES_IO_ERROR;
      const std::string text = Result2Err(ZYNB_RES_IO_ERROR);
      SetErr(text);
      ErrState(text.c_str(), 0, nullptr);
      return -1;
    }
    if (addr == kEventNoticeAddr) {
      if (listener == nullptr) return 0;
      if (count > 0 && data == nullptr) {
        res = ZYNB_RES_INVALID_BUFFER;
        return SetErr("invalid i/o data buffer");
      }
      zynb_evt_st_t status{count > 0 ? static_cast<uint32_t>(data[0]) : kNoticeDefaultId, ZYNB_EVT_RECEIVED};
      listener->DeviceEvent(this, &status);
      return 0;
    }
  }

  if (count == 0) return 0;
  if (data == nullptr) {
    res = ZYNB_RES_INVALID_BUFFER;
    return SetErr("invalid i/o data buffer");
  }
  if (!route.Valid()) {
    res = ZYNB_RES_INVALID_ROUTE;
    return SetErr(Result2Err(ZYNB_RES_INVALID_ROUTE));
  }

  // The header: the hops up to and including a link command code 8, which
  // ends it without address and count words.
  const int hops = route.n;
  int header = hops;
  bool command = false;
  for (int i = 0; i < hops; ++i) {
    const int hop = route.hop[i];
    if (hop < 1 || hop > zynbIFC::kHopCommand) {
      res = ZYNB_RES_INVALID_ROUTE;
      return ErrFmt("invalid header (0x%08x)", static_cast<uint32_t>(hop));
    }
    if (hop == zynbIFC::kHopCommand) {
      header = i + 1;
      command = true;
      break;
    }
  }

  uint32_t address = static_cast<uint32_t>(addr);
  int chunk = maxPacket_ - (hops + 2);
  if ((address & kSmallChunkFlag) != 0) {
    address &= ~kSmallChunkFlag;
    chunk = kSmallChunk;
  }
  const bool swap = BigEndian() != 0;
  const bool trace = address != kUntracedLinkAddr;

  std::array<int, kMaxPacket> packet{};
  for (int done = 0; done < count;) {
    const int words = std::min(chunk, count - done);
    std::copy_n(route.hop.begin(), header, packet.begin());
    int size = header;
    if (!command) {
      packet[size++] = static_cast<int>(address + static_cast<uint32_t>(done));
      packet[size++] = 0;
    }
    std::copy_n(data + done, words, packet.begin() + size);
    size += words;
    if (trace && LevelAtLeast(*this, 2)) {
      LevelDrop drop(*this, 1);
      Dump(*this, "zynbIFC: writing...", packet.data(), size);
    }
    if (swap) SwapWords(packet.data(), size);
    if (const int rc = Write(packet.data(), size); rc != 0) {
      res = rc;
      return -1;
    }
    done += words;
  }
  return 0;
}

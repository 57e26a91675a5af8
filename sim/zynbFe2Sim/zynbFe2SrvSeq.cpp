// The stand-in front-end server's sequencer procedures (codes 0x000F00xx):
// configuration, status, the three memories of 2048 words, start, stop,
// break and trigger, and the initial pattern.
//
// The memories live in the server thread alone (no lock). The initial
// pattern is read by tests while a client is served, so it is kept under
// the server's lock; its log line is the black-box tests' view of it.
#include <cstdio>

#include "zynbFe2Srv.h"

namespace {

constexpr size_t kSeqRamWords = 2048;
constexpr size_t kSeqMaxRamBoard = 16;
constexpr int kSeqConfig = 0x000F0001;
constexpr int kSeqStatus = 0x000F0002;
constexpr int kSeqInitPattern = 0x000F0003;
constexpr int kSeqStart = 0x000F0020;
constexpr int kSeqStopReset = 0x000F0021;
constexpr int kSeqBreak = 0x000F0022;
constexpr int kSeqTrigger = 0x000F0024;
// The initial pattern's payload: one 64-bit value, little-endian.
constexpr uint32_t kSeqInitPatternBytes = 8;

constexpr uint32_t kSeqUnknownCommand = 0x80000001u;
constexpr uint32_t kSeqTooLong = 0x80000004u;
constexpr uint32_t kSeqUnknownDevice = 0x80000005u;
constexpr uint32_t kSeqBufferTooSmall = 0x80000006u;
constexpr uint32_t kSeqUnknownChannel = 0x80000007u;

}  // namespace

bool zynbFE2SRV::InitPattern(int module, uint64_t& value) const {
  const std::lock_guard<std::mutex> guard(lock_);
  const auto it = initPat_.find(module);
  if (it == initPat_.end()) return false;
  value = it->second;
  return true;
}

uint32_t zynbFE2SRV::Sequencer_(int module, int channel, int code, uint32_t size, std::vector<uint32_t>& p) {
  // A RAM call: byte offset in word 0, then the words to write or the room
  // for the words read.
  const auto ram = [&](size_t which, bool set) -> uint32_t {
    const auto board = static_cast<size_t>(module);
    if (board > kSeqMaxRamBoard || p.empty()) return kSeqUnknownDevice;
    if (ram_.size() < 3 * (board + 1)) ram_.resize(3 * (board + 1), std::vector<uint32_t>(kSeqRamWords, 0));
    std::vector<uint32_t>& mem = ram_[3 * board + which];
    const size_t offset = p[0] / 4;
    for (size_t i = 1; i < p.size(); ++i) {
      if (offset + i - 1 >= kSeqRamWords) return kSeqTooLong;
      if (set) {
        mem[offset + i - 1] = p[i];
      } else {
        p[i] = mem[offset + i - 1];
      }
    }
    return 0;
  };
  switch (code) {
    case kSeqConfig:  // configuration, start, stop, break, trigger: recorded
    case kSeqStart:
    case kSeqStopReset:
    case kSeqBreak:
    case kSeqTrigger:
      return 0;
    case kSeqStatus:
      if (p.size() >= 3) {
        p[1] = 0;
        p[2] = 0;
      }
      return 0;
    case kSeqInitPattern:
      return InitPattern_(module, channel, size, p);
    case 0x000F0010: return ram(0, true);
    case 0x000F0011: return ram(0, false);
    case 0x000F0012: return ram(1, true);
    case 0x000F0013: return ram(1, false);
    case 0x000F0014: return ram(2, true);
    case 0x000F0015: return ram(2, false);
    default:
      return kSeqUnknownCommand;
  }
}

// Only channel 0 and exactly one 64-bit value are taken; a refused call
// leaves the kept value as it was.
uint32_t zynbFE2SRV::InitPattern_(int module, int channel, uint32_t size, const std::vector<uint32_t>& p) {
  if (channel != 0) return kSeqUnknownChannel;
  if (size < kSeqInitPatternBytes || p.size() < 2) return kSeqBufferTooSmall;
  if (size > kSeqInitPatternBytes) return kSeqTooLong;
  const uint64_t value = (static_cast<uint64_t>(p[1]) << 32) | p[0];
  {
    const std::lock_guard<std::mutex> guard(lock_);
    initPat_[module] = value;
  }
  char text[80];
  std::snprintf(text, sizeof(text), "initial pattern module %d value %llu", module,
                static_cast<unsigned long long>(value));
  Note_(text);
  return 0;
}

// The time-stamp unit and the real-time network registers of a simulated
// board (0x3000-0x3803): blocks and single registers that keep what is
// written. The time-stamp unit reports itself running (0x310E = 1) while a
// shot count is set (0x310C not 0).
#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

using namespace zynb_sim;

namespace {

constexpr uint32_t kTsuBase = 0x3100;
constexpr uint32_t kTsuShots = 0x310C - kTsuBase;
constexpr uint32_t kTsuRunning = 0x310E - kTsuBase;
constexpr uint32_t kNet9Base = 0x3110;
constexpr uint32_t kNet32Base = 0x3200;
constexpr uint32_t kDataIfc = 0x3700;  // data interface control, 12 bits

bool IsStoredNet(uint32_t a) { return a == 0x3000 || a == 0x3001 || a == 0x3004 || In(a, 0x3010, 0x3013); }

// Writes accepted without effect (0x3003 also reads as 0).
bool IsSink(uint32_t a) {
  return a == 0x3003 || In(a, 0x3005, 0x300D) || a == 0x3300 || In(a, 0x3303, 0x3305) || a == 0x3400 ||
         In(a, 0x3403, 0x3405) || In(a, 0x3800, 0x3803);
}

}  // namespace

int zynbSIM::TsuRead_(uint32_t a, std::span<int> out) {
  if (In(a, kTsuBase, kTsuBase + blocks_.tsu.size() - 1)) return ReadBlock(blocks_.tsu, a - kTsuBase, out);
  if (In(a, kNet9Base, kNet9Base + blocks_.net9.size() - 1)) return ReadBlock(blocks_.net9, a - kNet9Base, out);
  if (In(a, kNet32Base, kNet32Base + blocks_.net32.size() - 1)) return ReadBlock(blocks_.net32, a - kNet32Base, out);
  if (IsStoredNet(a) || a == kDataIfc) return ReadOne(out, stored_[a]);
  if (a == 0x3003) return OneWord(out.size());
  if (IsSink(a)) return kAckOnly;
  return kNotMine;
}

int zynbSIM::TsuWrite_(uint32_t a, std::span<const int> in) {
  if (In(a, kTsuBase, kTsuBase + blocks_.tsu.size() - 1)) {
    const int result = WriteBlock(blocks_.tsu, a - kTsuBase, in);
    blocks_.tsu[kTsuRunning] = blocks_.tsu[kTsuShots] != 0 ? 1 : 0;
    return result;
  }
  if (In(a, kNet9Base, kNet9Base + blocks_.net9.size() - 1)) return WriteBlock(blocks_.net9, a - kNet9Base, in);
  if (In(a, kNet32Base, kNet32Base + blocks_.net32.size() - 1)) return WriteBlock(blocks_.net32, a - kNet32Base, in);
  if (IsStoredNet(a)) return WriteOne(in, stored_[a]);
  if (a == kDataIfc) {
    stored_[a] = in[0] & 0xFFF;
    return OneWord(in.size());
  }
  if (IsSink(a)) return OneWord(in.size());
  return kNotMine;
}

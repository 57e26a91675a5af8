// The time-stamp unit and the real-time network registers of a simulated
// board (0x3000-0x3803): blocks and single registers that keep what is
// written. The time-stamp unit reports itself running (0x310E = 1) while a
// shot count is set (0x310C not 0).
#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr uint32_t kTsuBase = 0x3100;
constexpr uint32_t kTsuShots = 0x310C - kTsuBase;
constexpr uint32_t kTsuRunning = 0x310E - kTsuBase;
constexpr uint32_t kNet9Base = 0x3110;
constexpr uint32_t kNet32Base = 0x3200;
constexpr uint32_t kDataIfc = 0x3700;  // data interface control, 12 bits

bool IsStoredNet(uint32_t a) { return a == 0x3000 || a == 0x3001 || a == 0x3004 || zynb_sim::In(a, 0x3010, 0x3013); }

// Writes accepted without effect (0x3003 also reads as 0).
bool IsSink(uint32_t a) {
  return a == 0x3003 || zynb_sim::In(a, 0x3005, 0x300D) || a == 0x3300 || zynb_sim::In(a, 0x3303, 0x3305) ||
         a == 0x3400 || zynb_sim::In(a, 0x3403, 0x3405) || zynb_sim::In(a, 0x3800, 0x3803);
}

}  // namespace

int zynbSIM::TsuRead_(uint32_t a, std::span<int> out) {
  if (zynb_sim::In(a, kTsuBase, kTsuBase + blocks_.tsu.size() - 1))
    return zynb_sim::ReadBlock(blocks_.tsu, a - kTsuBase, out);
  if (zynb_sim::In(a, kNet9Base, kNet9Base + blocks_.net9.size() - 1))
    return zynb_sim::ReadBlock(blocks_.net9, a - kNet9Base, out);
  if (zynb_sim::In(a, kNet32Base, kNet32Base + blocks_.net32.size() - 1))
    return zynb_sim::ReadBlock(blocks_.net32, a - kNet32Base, out);
  if (IsStoredNet(a) || a == kDataIfc) return zynb_sim::ReadOne(out, stored_[a]);
  if (a == 0x3003) return zynb_sim::OneWord(out.size());
  if (IsSink(a)) return zynb_sim::kAckOnly;
  return zynb_sim::kNotMine;
}

int zynbSIM::TsuWrite_(uint32_t a, std::span<const int> in) {
  if (zynb_sim::In(a, kTsuBase, kTsuBase + blocks_.tsu.size() - 1)) {
    const int result = zynb_sim::WriteBlock(blocks_.tsu, a - kTsuBase, in);
    blocks_.tsu[kTsuRunning] = blocks_.tsu[kTsuShots] != 0 ? 1 : 0;
    return result;
  }
  if (zynb_sim::In(a, kNet9Base, kNet9Base + blocks_.net9.size() - 1))
    return zynb_sim::WriteBlock(blocks_.net9, a - kNet9Base, in);
  if (zynb_sim::In(a, kNet32Base, kNet32Base + blocks_.net32.size() - 1))
    return zynb_sim::WriteBlock(blocks_.net32, a - kNet32Base, in);
  if (IsStoredNet(a)) return zynb_sim::WriteOne(in, stored_[a]);
  if (a == kDataIfc) {
    stored_[a] = in[0] & 0xFFF;
    return zynb_sim::OneWord(in.size());
  }
  if (IsSink(a)) return zynb_sim::OneWord(in.size());
  return zynb_sim::kNotMine;
}

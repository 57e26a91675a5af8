// The shutter of a simulated board: open, close and hold by control word,
// and an exposure countdown (units of 10 microseconds) that closes the
// shutter when it runs out.
//
// Time advances only when a shutter register is read: each read first
// counts down the time since the last update.
#include <cmath>

#include "zyn/dfe/zynbSIM.h"
#include "zynb/zynbTime.h"
#include "zynbSIMAccess.h"

namespace {

// Control word bits.
constexpr int kCtrlSticky = 0x0C00;  // bits 10 and 11, copied into the status
constexpr int kCtrlHold = 0x2000;
constexpr int kCtrlClose = 0x4000;
constexpr int kCtrlOpen = 0x8000;

// Status bits.
constexpr int kStatOpened = 0x0003;
constexpr int kStatClosed = 0x000C;
constexpr int kStatFrozen = 0x0800;    // bit 11: the status no longer follows the shutter
constexpr int kStatFinished = 0x1000;  // bit 12: exposure time ran out

constexpr double kUnitsPerSecond = 100000.0;
constexpr int kStatFaults = 0x01F0;  // bits 4-7 counter overruns, bit 8 failure signal

}  // namespace

void zynbSIM::ShutterUpdate_() {
  Shutter& s = shutter_;
  const double now = zynbMonoTime();
  if (s.open != 0) {
    if ((s.status & kStatFrozen) == 0) {
      s.status |= kStatOpened;
      s.counter[0] = 1;
      s.counter[1] = 2;
    }
    if (s.hold == 0 && (s.status & kStatFinished) == 0) {
      const double t = now - s.updateTime;
      if (t >= 0.0 && t < s.remaining / kUnitsPerSecond) {
        s.remaining -= static_cast<int>(std::lround(t * kUnitsPerSecond));
      } else {
        s.remaining = 0;
        s.status |= kStatFinished;
        s.open = 0;
        s.counter[2] = 0;
      }
      s.updateTime = now;
    }
  }
  // A shutter that closed in this update shows it at once.
  if (s.open == 0 && (s.status & kStatFrozen) == 0 && ((s.status & kStatFinished) != 0 || s.remaining > 0)) {
    s.status |= kStatClosed;
    s.counter[2] = 1;
    s.counter[3] = 2;
  }
}

void zynbSIM::ShutterControl_(int c) {
  Shutter& s = shutter_;
  ShutterUpdate_();
  s.status |= c & kCtrlSticky;
  if ((c & kCtrlClose) != 0) {
    if (s.open != 0) {
      s.counter[2] = 0;
      s.counter[3] = 0;
    }
    s.open = 0;
  } else if ((c & kCtrlOpen) != 0 && s.open == 0) {
    s.status &= ~(0xFF | kStatFinished);
    s.open = 1;
    s.hold = 0;
    s.counter[0] = 0;
    s.counter[1] = 0;
    s.updateTime = zynbMonoTime();
  }
  if (s.open != 0) {
    if ((c & kCtrlHold) != 0) {
      s.hold = 1;
    } else if (s.hold != 0) {
      s.hold = 0;
      s.updateTime = zynbMonoTime();
    }
  }
  s.ctrl = c;
}

int zynbSIM::ShutterRead_(uint32_t a, std::span<int> out) {
  if (!zynb_sim::In(a, 0xE000, 0xE006)) return zynb_sim::kNotMine;
  if (a == 0xE006) return zynb_sim::ReadOne(out, shutter_.reg6);
  ShutterUpdate_();
  if (a == 0xE000) return zynb_sim::ReadOne(out, shutter_.status);
  if (a == 0xE001) return zynb_sim::ReadOne(out, shutter_.remaining);
  return zynb_sim::ReadOne(out, shutter_.counter[a - 0xE002]);
}

int zynbSIM::ShutterWrite_(uint32_t a, std::span<const int> in) {
  switch (a) {
    case 0xE000:
      ShutterControl_(in[0]);
      return zynb_sim::OneWord(in.size());
    case 0xE001:
      return zynb_sim::WriteOne(in, shutter_.remaining);
    case 0xE006:
      return zynb_sim::WriteOne(in, shutter_.reg6);
    default:
      return zynb_sim::kNotMine;
  }
}

void zynbSIM::ShutterFault(int bits) { shutter_.status = (shutter_.status & ~kStatFaults) | (bits & kStatFaults); }

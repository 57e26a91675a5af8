// The second-generation interface: the time-stamp unit by procedure call
// (protocol level 1 and above), by its 64-bit registers (level 0), or from
// the cache in simulation.
#include <cstring>
#include <vector>

#include "zyn/dfe/zynbIFC2.h"
#include "zynbIfc2Shared.h"

namespace {

using zynbIfc2Shared::GetField;
using zynbIfc2Shared::PutField;

// Each operation chooses its path from the protocol level and SimMode(). On the procedure path
// TsuCall_ sends a byte buffer whose reply is then read from the same buffer. TsuState_ hides the
// different state codes of the paths and keeps tsuCache.state as a plain 0 or 1, which TsuRunning
// relies on. The cache also supplies the period, and for TsuStart the start time and shot count.
constexpr int kSnapshot = 0x000D0001;
constexpr int kStatus = 0x000D0002;
constexpr int kTrigger = 0x000D0003;
constexpr int kStart = 0x000D0004;
constexpr int kStop = 0x000D0005;
constexpr int kStartShots = 0x000D0006;
constexpr int kConfig = 0x000D0007;

constexpr int kRegSnapNsec = 0x3100;
constexpr int kRegSnapSec = 0x3102;
constexpr int kRegStartNsec = 0x3104;
constexpr int kRegStartSec = 0x3106;
constexpr int kRegPeriodNsec = 0x3108;
constexpr int kRegPeriodSec = 0x310A;
constexpr int kRegShots = 0x310C;
constexpr int kRegStatus = 0x310E;

// The layout is fixed at 36 bytes: four 64-bit values at 0, 8, 16 and 24, then the 32-bit shot
// count at 32. The order of the PutField calls is the wire order.
std::vector<unsigned char> StartPayload(uint64_t s, uint64_t ns, const zynb_tsu_t& cache, bool withShots) {
  std::vector<unsigned char> out;
  PutField<uint64_t>(out, s);
  PutField<uint64_t>(out, ns);
  PutField<uint64_t>(out, cache.periodSec);
  PutField<uint64_t>(out, cache.periodNsec);
  PutField<int32_t>(out, withShots ? cache.shots : 0);
  return out;
}

// Matches the codes TsuState_ makes up in simulation: 1 stopped, 2 running with a shot count, 3
// running without one.
bool RunningState(int state) { return state == 2 || state == 3; }

}  // namespace

// The buffer must be sized for the reply as well as the request, since callers read their results
// from it. Only a negative RPC result counts as failure.
int zynbIFC2::TsuCall_(int code, std::vector<unsigned char>& payload) {
  return RPC(0, 0, code, payload.data(), static_cast<unsigned>(payload.size()), nullptr) < 0 ? -1 : 0;
}

// The start time comes from the arguments and the period from the cache; the cached start time is
// left alone.
int zynbIFC2::TsuStartAt(unsigned long seconds, unsigned long nanoseconds) {
  Verbose("zynbIFC2: start TSU at sec = %llu, nsec = 0x%016llX\n", static_cast<unsigned long long>(seconds),
          static_cast<unsigned long long>(nanoseconds));
  if (protocol >= 1) {
    if (SimMode() != 0) return 0;
    std::vector<unsigned char> payload = StartPayload(seconds, nanoseconds, tsuCache, false);
    return TsuCall_(kStart, payload);
  }
  // The count register is written last, so a failed time write returns before the unit is started.
  if (WriteAddr64(kRegStartNsec, nanoseconds) != 0 || WriteAddr64(kRegStartSec, seconds) != 0) return -1;
  return WriteAddr64(kRegShots, 0xFFFFFFFFul);
}

// Outside simulation a start that was accepted is not enough: the state is read back, and a unit
// not running or a failed read both give -1.
int zynbIFC2::TsuStart() {
  Verbose("zynbIFC2: start TSU\n");
  if (SimMode() != 0) {
    if (Connected() == 0) return SetErr("device is not connected");
    tsuCache.state = 1;
    return 0;
  }
  if (protocol >= 1) {
    // A cached count of 5 selects kStartShots with 5 in the payload; 0 or less selects kStart with
    // 0.
    const bool shots = tsuCache.shots >= 1;
    std::vector<unsigned char> payload = StartPayload(tsuCache.startSec, tsuCache.startNsec, tsuCache, shots);
    if (!shots) payload.resize(36);
    if (TsuCall_(shots ? kStartShots : kStart, payload) != 0) return -1;
  } else if (WriteAddr64(kRegShots, 0xFFFFFFFFul) != 0) {
    return -1;
  }
  return TsuRunning() == 1 ? 0 : -1;
}

int zynbIFC2::TsuStop() {
  Verbose("zynbIFC2: stop TSU\n");
  if (protocol >= 1) {
    if (SimMode() == 0) {
      std::vector<unsigned char> payload(4, 0);
      if (TsuCall_(kStop, payload) != 0) return -1;
    }
    tsuCache.state = 0;
    return 0;
  }
  if (SimMode() != 0) {
    tsuCache.state = 0;
    return 0;
  }
  // The cached state is not touched here; the next TsuState_ call derives it from the status
  // register.
  return WriteAddr64(kRegShots, 0ul);
}

int zynbIFC2::TsuTrigger() {
  Verbose("zynbIFC2: trigger TSU\n");
  if (protocol >= 1) {
    if (SimMode() != 0) return 0;
    std::vector<unsigned char> payload(4, 0);
    return TsuCall_(kTrigger, payload);
  }
  return WriteAddr64(kRegStatus, 2ul);
}

// The code handed out depends on the protocol level, while tsuCache.state does not. Use TsuRunning
// for a yes or no answer.
int zynbIFC2::TsuState_(int* state) {
  if (SimMode() != 0) {
    if (protocol >= 1) {
      *state = tsuCache.state == 0 ? 1 : (tsuCache.shots < 1 ? 3 : 2);
    } else {
      *state = tsuCache.state;
    }
    return 0;
  }
  if (protocol >= 1) {
    std::vector<unsigned char> payload(4, 0);
    if (TsuCall_(kStatus, payload) != 0) return -1;
    *state = GetField<int32_t>(payload, 0);
    tsuCache.state = RunningState(*state) ? 1 : 0;
    return 0;
  }
  unsigned long word = 0;
  if (ReadAddr64(kRegStatus, &word, 1) != 0) return -1;
  *state = static_cast<int>(word);
  // Only the low four bits decide: a word of 0x10 is handed out as 16 but cached as not running.
  tsuCache.state = (word & 0xF) != 0 ? 1 : 0;
  return 0;
}

// A null pointer is accepted and still refreshes the cached state; on failure the caller's value
// stays as it was.
int zynbIFC2::TsuStatus(int* state) {
  int value = 0;
  if (TsuState_(&value) != 0) return -1;
  if (state != nullptr) *state = value;
  return 0;
}

int zynbIFC2::TsuRunning() {
  if (SimMode() != 0) return tsuCache.state != 0 ? 1 : 0;
  int state = 0;
  if (TsuState_(&state) != 0) return -1;
  // The cache is tested instead of the raw code, because 1 means stopped in the procedure codes
  // but running in the register word.
  return tsuCache.state != 0 ? 1 : 0;
}

// The result is left in tsuCache.snapSec and snapNsec, not returned.
int zynbIFC2::TsuSnapshot() {
  if (protocol >= 1) {
    if (SimMode() != 0) {
      tsuCache.snapSec = 0;
      tsuCache.snapNsec = 0;
      return 0;
    }
    std::vector<unsigned char> payload(16, 0);
    if (TsuCall_(kSnapshot, payload) != 0) return -1;
    tsuCache.snapSec = GetField<uint64_t>(payload, 0);
    tsuCache.snapNsec = GetField<uint64_t>(payload, 8);
    return 0;
  }
  // Both halves go to locals first, so a failed second read cannot leave a mixed time in the
  // cache.
  unsigned long ns = 0;
  unsigned long s = 0;
  if (ReadAddr64(kRegSnapNsec, &ns, 1) != 0 || ReadAddr64(kRegSnapSec, &s, 1) != 0) return -1;
  tsuCache.snapNsec = ns;
  tsuCache.snapSec = s;
  return 0;
}

int zynbIFC2::TsuConfig(zynb_tsu_t* out) {
  if (out == nullptr) return SetErr("no TSU record given");
  if (SimMode() != 0) {
    // The caller's snapshot fields survive the whole-record copy, as they do on the other two
    // paths, which never write them.
    const uint64_t snapSec = out->snapSec;
    const uint64_t snapNsec = out->snapNsec;
    *out = tsuCache;
    out->snapSec = snapSec;
    out->snapNsec = snapNsec;
    return TsuState_(&out->state);
  }
  if (protocol >= 1) {
    // Reply layout: four 64-bit values in bytes 0 to 31, shots at 32 and state at 36.
    std::vector<unsigned char> payload(40, 0);
    if (TsuCall_(kConfig, payload) != 0) return -1;
    out->startSec = GetField<uint64_t>(payload, 0);
    out->startNsec = GetField<uint64_t>(payload, 8);
    out->periodSec = GetField<uint64_t>(payload, 16);
    out->periodNsec = GetField<uint64_t>(payload, 24);
    out->shots = GetField<int32_t>(payload, 32);
    out->state = GetField<int32_t>(payload, 36);
    tsuCache.state = RunningState(out->state) ? 1 : 0;
    return 0;
  }
  // All five registers are read before the record is filled, so a failed register read leaves it
  // unchanged.
  unsigned long v[5] = {};
  const int regs[5] = {kRegStartNsec, kRegStartSec, kRegPeriodNsec, kRegPeriodSec, kRegShots};
  for (int i = 0; i < 5; ++i) {
    if (ReadAddr64(regs[i], &v[i], 1) != 0) return -1;
  }
  out->startNsec = v[0];
  out->startSec = v[1];
  out->periodNsec = v[2];
  out->periodSec = v[3];
  // Keeps the low 32 bits, so the 0xFFFFFFFF written by a start without a shot count reads back as
  // -1.
  out->shots = static_cast<int32_t>(v[4]);
  return TsuState_(&out->state);
}

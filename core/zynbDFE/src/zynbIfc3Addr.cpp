// The third-generation interface's register path outside simulation: every
// access is dropped, answered by the test hook, turned into the I2C
// procedure, or mapped onto the legacy sequencer window of this class's own
// sequencer operations, which have nothing to talk to yet.
#include "zyn/dfe/zynbIFC3.h"
#include "zynbIfc2Shared.h"

using zynbIfc2Shared::Hops;
using zynbIfc2Shared::InterfaceHop;
using zynbIfc2Shared::LastHopIs8;

// The drops, the test hook and the I2C procedure are the second
// generation's; the protocol level is not consulted here, and the dummy
// connection drops everything past the test hook.
int zynbIFC3::DevReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  if (result != nullptr) *result = 0;
  if (Connected() == 0) return NotConnected_(result);
  if (LastHopIs8(route)) return Drop_(data, count, result);
  if (addr == 0x101) return TestHook_(result);
  if (InterfaceHop(route) || Fd() == kFdDummy) return Drop_(data, count, result);
  if (zynbIfc2Shared::InLegacyWindow(addr)) {
    return zynbIfc2Shared::LegacyRead(*this, Board(route), addr, data, count, result);
  }
  Verbose("zynbIFC3: legacy call on board %d address 0x%08x\n", Hops(route), static_cast<unsigned int>(addr));
  return Drop_(data, count, result);
}

int zynbIFC3::DevWriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  if (result != nullptr) *result = 0;
  if (Connected() == 0) return NotConnected_(result);
  if (LastHopIs8(route)) return 0;
  if (addr == 0x101) return TestHook_(result);
  if (InterfaceHop(route) || Fd() == kFdDummy) return 0;
  if (addr >= 0xC000 && addr <= 0xC3FF) return I2cWrite_(Board(route), addr, data, count, result);
  if (zynbIfc2Shared::InLegacyWindow(addr)) {
    return zynbIfc2Shared::LegacyWrite(*this, Board(route), addr, data, count, result);
  }
  Verbose("zynbIFC3: legacy call on board %d address 0x%08x\n", Hops(route), static_cast<unsigned int>(addr));
  return 0;
}

// Nothing to talk to: these keep the second-generation names so that the
// shared legacy window (zynbIfc2Shared.h) drives them as it drives the
// second generation's procedure calls.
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

// The second-generation interface: which register accesses reach the
// server, by protocol level and route, and the I2C write procedure.
#include <algorithm>

#include "zyn/dfe/zynbIFC2.h"
#include "zynbIfc2Shared.h"

using zynbIfc2Shared::Hops;
using zynbIfc2Shared::InterfaceHop;
using zynbIfc2Shared::LastHopIs8;

// Decides what becomes of each register access: refused, dropped, simulated, turned into a
// procedure call or sent as a request. ReadAddr and WriteAddr check the connection and the
// simulator, then _ReadAddr and _WriteAddr filter by route, address and protocol, where the first
// match wins. A dropped access counts as success, and a dropped read fills the caller's words with
// zeros.
int zynbIFC2::Drop_(int* data, int count, int* result) const {
  if (data != nullptr) std::fill(data, data + std::max(count, 0), 0);
  if (result != nullptr) *result = 0;
  return 0;
}

int zynbIFC2::NotConnected_(int* result) {
  if (result != nullptr) *result = 7;
  return SetErr("not connected");
}

int zynbIFC2::ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  if (Connected() == 0) return NotConnected_(result);
  // Only bits 8 to 15 are compared, so 0x3200 to 0x32FF match whatever the higher bits are. The
  // test precedes the simulator, which therefore does not see these accesses either.
  if (Board(route) == 0 && protocol == 1 && (addr & 0xFF00) == 0x3200) return Drop_(data, count, result);
  if (SimMode() != 0 && inner_) {
    if (inner_->ReadAddr(route, addr, data, count, result) != 0) return SetErr(inner_->ErrText());
    return 0;
  }
  return _ReadAddr(route, addr, data, count, result);
}

int zynbIFC2::WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  if (Connected() == 0) return NotConnected_(result);
  if (Board(route) == 0 && protocol == 1 && (addr & 0xFF00) == 0x3200) return Drop_(nullptr, 0, result);
  if (SimMode() != 0 && inner_) {
    if (inner_->WriteAddr(route, addr, data, count, result) != 0) return SetErr(inner_->ErrText());
    return 0;
  }
  return _WriteAddr(route, addr, data, count, result);
}

int zynbIFC2::TestHook_(int* result) {
  // TransportFail_ expects the lock to be held and releases it.
  Lock();
  return TransportFail_("test i/o-error", result);
}

int zynbIFC2::_ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  if (LastHopIs8(route)) return Drop_(data, count, result);
  if (addr == 0x101) return TestHook_(result);
  if (protocol >= 2 && (addr & 0xF000) == 0x1000) return Drop_(data, count, result);
  if (InterfaceHop(route)) return Drop_(data, count, result);
  // From protocol 3 on no plain read request is sent: an address is either translated in the
  // legacy window or dropped.
  if (protocol >= 3) {
    if (zynbIfc2Shared::InLegacyWindow(addr)) {
      return zynbIfc2Shared::LegacyRead(*this, Board(route), addr, data, count, result);
    }
    Verbose("zynbIFC2: legacy call on board %d address 0x%08x\n", Hops(route), addr);
    return Drop_(data, count, result);
  }
  return ReadReq_(Board(route), addr, data, count, result);
}

int zynbIFC2::_WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  if (LastHopIs8(route)) return Drop_(nullptr, 0, result);
  if (addr == 0x101) return TestHook_(result);
  if (protocol >= 2) {
    if ((addr & 0xF000) == 0x1000 || addr == 0xC400) return Drop_(nullptr, 0, result);
    // These writes become procedure calls. The test stands before the general drop of interface
    // routes, so it has to exclude them itself.
    if (addr >= 0xC000 && addr <= 0xC3FF && !InterfaceHop(route)) {
      return I2cWrite_(Board(route), addr, data, count, result);
    }
  }
  if (InterfaceHop(route)) return Drop_(nullptr, 0, result);
  if (protocol >= 3) {
    if (zynbIfc2Shared::InLegacyWindow(addr)) {
      return zynbIfc2Shared::LegacyWrite(*this, Board(route), addr, data, count, result);
    }
    Verbose("zynbIFC3: legacy call on board %d address 0x%08x\n", Hops(route), addr);
    return Drop_(nullptr, 0, result);
  }
  return WriteReq_(Board(route), addr, data, count, result);
}

int zynbIFC2::I2cWrite_(int board, int addr, const int* data, int count, int* result) {
  // Only the first word is sent, and missing data counts as 0. For address 0xC012 and word 0x3456
  // the payload is 0x12, 0x56, 0x34.
  const int word = data != nullptr && count > 0 ? data[0] : 0;
  unsigned char payload[3] = {static_cast<unsigned char>(addr & 0xFF), static_cast<unsigned char>(word & 0xFF),
                              static_cast<unsigned char>((word >> 8) & 0xFF)};
  Verbose("zynbIFC2: I2C RPC on board %d (0x%02x, 0x%02x, 0x%02x)\n", board, payload[0], payload[1], payload[2]);
  if (RPC(board, 1, zynbIfc2Shared::kI2cWrite, payload, sizeof(payload), nullptr) < 0) {
    if (result != nullptr) *result = 2;
    // Copied, because ErrFmt replaces the stored error text. The message uses addr and word, since
    // the call may have overwritten payload with its reply.
    const std::string text = ErrText();
    return ErrFmt("I2C RPC (board %d) failed (0x%02x, 0x%02x, 0x%02x) - %s", board, addr & 0xFF, word & 0xFF,
                  (word >> 8) & 0xFF, text.c_str());
  }
  if (result != nullptr) *result = 0;
  return 0;
}

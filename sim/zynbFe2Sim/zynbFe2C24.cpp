// The C24 clock board's own procedures in the stand-in front-end server:
// hardware telemetry, bank masks and sources, slew-rate limits with their
// read-backs; the monitor ports come from zynbFE2MON.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zynbFe2Fw.h"

zynbFE2C24::zynbFE2C24() : zynbFE2FW(Board::C24) {}

bool zynbFE2C24::Knows_(int code) const {
  // Answer asks here before it calls Serve_, so a new procedure must be added to both switches;
  // one missing here is never served.
  switch (code) {
    case kTelRead: case kSlowEnable: case kSlowSource: case kSlowLimitSet: case kSlowLimitGet:
    case kFastEnable: case kFastLimitSet: case kFastLimitGet:
      return true;
    default:
      return IsMonitor(code) || zynbFE2FW::Knows_(code);
  }
}

float zynbFE2C24::Step_(float limit) const {
  // With limitStep 0.25, a limit of 0.6 is 2.4 steps, rounds to 2 and is kept as 0.5.
  return limitStep > 0.0F ? std::round(limit / limitStep) * limitStep : limit;
}

uint32_t zynbFE2C24::Serve_(int code, std::vector<unsigned char>& p) {
  switch (code) {
    case kTelRead: {
      if (p.size() < 8) return kBufferTooSmall;
      const int k = Index(Word(p, 0), hw.size());
      if (k < 0) return kUnknownChannel;
      PutFloat(p, 4, hw[static_cast<size_t>(k)]);
      // The reply is 8 bytes even when the request buffer was longer.
      p.resize(8);
      return 0;
    }
    case kSetOutput: {
      // The board measures what it drives: output k on hardware channel k.
      const uint32_t status = zynbFE2FW::Serve_(code, p);
      // The base class accepts outputs up to 127, but hw has 44 entries: setting output 100
      // succeeds and is kept in volts without changing a reading. The payload is still as sent at
      // this point, so the voltage can be read from it again.
      const int k = Index(Word(p, 0), hw.size());
      if (status == 0 && k >= 0) hw[static_cast<size_t>(k)] = Float(p, 4);
      return status;
    }
    case kSlowEnable:
    case kFastEnable:
    case kSlowSource: {
      if (p.empty()) return kBufferTooSmall;
      // Only the low four bits are kept, one per bank: 0xF5 is stored as 5.
      const unsigned mask = p[0] & 0x0Fu;
      (code == kSlowEnable ? slowEnable : code == kFastEnable ? fastEnable : slowSource) = mask;
      return 0;
    }
    case kFastLimitSet: case kFastLimitGet: case kSlowLimitSet: case kSlowLimitGet:
      return Limit_(code, p);
    case kSignalNames: case kMonGet: case kMonSet:
      return Monitor_(code, p);
    default:
      return zynbFE2FW::Serve_(code, p);
  }
}

uint32_t zynbFE2C24::Limit_(int code, std::vector<unsigned char>& p) {
  const bool fast = code == kFastLimitSet || code == kFastLimitGet;
  // Offset of the limit in the payload. A fast request is bank and limit, 8 bytes; a slow one has
  // the edge in between and needs 12.
  const size_t value = fast ? 4 : 8;
  if (p.size() < value + 4) return kBufferTooSmall;
  float* limit = nullptr;
  if (fast) {
    const int bank = Index(Word(p, 0), fastLimit.size());
    if (bank < 0) return kUnknownChannel;
    limit = &fastLimit[static_cast<size_t>(bank)];
  } else {
    const int clock = Index(Word(p, 0), slowLimit.size());
    const uint32_t edge = Word(p, 4);
    if (clock < 0 || (edge != 1 && edge != 2)) return kUnknownChannel;
    // Edge numbers are not array positions: edge 2 uses entry 0 and edge 1 uses entry 1.
    limit = &slowLimit[static_cast<size_t>(clock)][edge == 2 ? 0 : 1];
  }
  // A set stores the rounded value but leaves the payload as sent, so only a read-back shows the
  // rounding.
  if (code == kFastLimitSet || code == kSlowLimitSet) {
    *limit = Step_(Float(p, value));
  } else {
    PutFloat(p, value, *limit);
  }
  return 0;
}

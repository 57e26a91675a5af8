// Register-condition events that an interface watches on the front-end
// boards, and the status record it reports for them to its listener.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

// Outcome codes of an event.
enum : uint32_t {
  ZYNB_EVT_RECEIVED = 0,  // the event completed
  ZYNB_EVT_TIMEOUT = 1,
  ZYNB_EVT_FAILED = 2,    // a read failed or a failure condition held
  ZYNB_EVT_INVALID = 3,   // removed, or the interface was not connected
};

// The status handed to zynbSERVICE::DeviceEvent.
struct zynb_evt_st_t {
  uint32_t id = 0;
  uint32_t code = ZYNB_EVT_RECEIVED;
};

// One condition on a module register. A freshly allocated record holds the
// values below until it is overwritten.
struct zynb_evt_cond_t {
  static constexpr int kFlagEqual = 0xFFFF;      // bits 0-15: equality test (else complement)
  static constexpr int kFlagFailure = 0x10000;   // bit 16: a failure condition

  int hops = 1;                                  // hop count of the module's default route
  int addr = 0x6000;                             // register; below 1: met without a read
  int mask = 6;
  int value = static_cast<int>(0xFFFFFFF9u);
  int flags = 1;
};

// An event: a set of conditions with an id chosen by the server. The server's
// own event class derives from it.
class zynbEVT {
 public:
  zynbEVT() = default;
  // An event with room for `capacity` condition records.
  explicit zynbEVT(size_t capacity) : cond(capacity) {}
  virtual ~zynbEVT() = default;

  uint32_t id = 0;
  int notify = 0;    // non-zero: watched in the background, outcome reported
  int all = 0;       // non-zero: every condition must hold
  int timeout = 0;   // seconds; 0: an unmet check times out at once; < 0: no limit
  int done = 0;
  std::vector<zynb_evt_cond_t> cond;  // the records; its size is the capacity
  uint64_t count = 0;                 // records in use (at most cond.size())
  timeval start{};
};

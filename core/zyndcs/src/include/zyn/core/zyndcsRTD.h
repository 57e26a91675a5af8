// The real-time-display connection table: a System V shared-memory record
// ("zyndcsrtd" and the server's instance name) through which real-time
// displays find the data port of each acquisition process.
//
// The table holds kNumRecords records of zyndcs_rtdacq_t, 76 bytes each,
// record n at byte 76 * n for the acquisition module with instance number
// n (from 0). A new table is all zero bytes. Each acquisition proxy fills
// its own record when it launches its process.
//
// The server creates the table during its system build-up when RTD.DB is T
// and removes it (segment, semaphore, key file) when it tears the system
// down. Displays attach to it by name.
//
// Results: 0, or -1 with the reason in ErrText(). Records are read and
// written under the table's lock, so a display never sees half a record.
// A semaphore set removed behind the table's back (EIDRM) makes the table's
// lock invalid for good: later writes fail with "invalid semaphore".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zynb/zynbSHMDB.h"

// One record of the table, in the host's byte order.
struct zyndcs_rtdacq_t {
  static constexpr size_t kMaxHost = 63;

  char host[64];     // host name of the acquisition process, NUL-terminated
  int32_t dataPort;  // its data port
  int32_t width;     // frame width in pixels
  int32_t height;    // frame height in pixels
};
static_assert(sizeof(zyndcs_rtdacq_t) == 76, "a table record is 76 bytes");

class zyndcsRTD : public zynbSHMDB {
 public:
  static constexpr const char* kPrefix = "zyndcsrtd";
  static constexpr int kNumRecords = 24;
  static constexpr size_t kSize = kNumRecords * sizeof(zyndcs_rtdacq_t);  // 1824 bytes

  // Creates the table for the instance `name` ("default" when empty),
  // replacing only a table that a dead owner of this user left behind; at
  // anything else the key moves (zynbSHMDB.h). Valid() tells the result.
  explicit zyndcsRTD(std::string_view name);

  // Writes record `n` (0..23); the host is cut at 63 characters. "RTD
  // record %d out of range [0,%d]", "RTD connection table not available".
  int Set(int n, std::string_view host, int dataPort, int width, int height);
  // Reads record `n`; the same failures.
  int Get(int n, zyndcs_rtdacq_t& record);

  // The record of the acquisition module with instance number `instance`,
  // written when its process has been launched. The same as Set, with the
  // texts the launch leaves for the display side: "invalid acquisition
  // module index" (outside 0..23), "invalid semaphore" (no usable table
  // lock), "cannot lock semaphore - <reason>".
  int Publish(int instance, std::string_view host, int dataPort, int width, int height);

  // Display size of a module's frames: the hardware window when both sizes
  // are above 0; otherwise the frame's bytes as 4-byte pixels in one row
  // (rounded up), folded (width halved, height doubled) while the width is
  // above 2048 and even.
  static std::pair<int, int> DisplaySize(int winNx, int winNy, int64_t frameSize);

 private:
  int Check_(int n);
  int Write_(int n, std::string_view host, int dataPort, int width, int height);
};

// Time, sleeping and waiting for descriptors, through one replaceable clock.
//
// Every wait of the system (sleeps, poll time-outs, time stamps) goes through
// the process-wide clock returned by zynbClock(). Production code uses the
// system clock; tests install a virtual clock (tests/support) so that waits of
// seconds run instantly and deterministically.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <string>

class zynbCLOCK {
 public:
  virtual ~zynbCLOCK() = default;

  // Wall-clock time (CLOCK_REALTIME): time stamps, UTC texts.
  virtual timespec Realtime() = 0;

  // Monotonic time (CLOCK_MONOTONIC): durations, deadlines, timers.
  virtual timespec Monotonic() = 0;

  // Sleeps `microseconds`. With fd >= 0 the sleep ends early when fd becomes
  // readable or is closed at the other end. Returns 0 when the full time
  // passed, -1 when fd ended it, -2 when a signal interrupted it.
  virtual int Sleep(int fd, long long microseconds) = 0;

  // poll(2) with a time-out in milliseconds (-1: no limit). Same result as poll.
  virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// The clock in use (the system clock unless a test installed another).
zynbCLOCK& zynbClock();

// Installs `clock` for the whole process; nullptr restores the system clock.
// The caller keeps ownership and must keep it alive while installed.
void zynbSetClock(zynbCLOCK* clock);

// Seconds since the epoch as a double, microsecond resolution (wall clock).
double zynbGetTime();

// Seconds on the monotonic clock as a double.
double zynbMonoTime();

// Nanoseconds since the epoch on the wall clock of the installed clock: the
// time stamp of frames. A plain C symbol, so that programs in any language
// that load the frame-source library find it.
extern "C" uint64_t zynbTimeStamp64(void);

// Sleeps through the installed clock; see zynbCLOCK::Sleep.
int zynbMicroSleep(int fd, long long microseconds);

// Current UTC time as ISO-8601 "YYYY-MM-DDThh:mm:ss", followed by "." and
// `precision` fraction digits when precision is 1..9; no zone letter.
std::string zynbGetUTC(int precision);

// The same for a given wall-clock time.
std::string zynbFormatUTC(const timespec& when, int precision);

// The time-stamp-unit record: the caller's buffer of zynbIFC::TsuConfig and
// the layout of the cache that every interface keeps.
#pragma once

#include <cstdint>

struct zynb_tsu_t {
  uint64_t snapSec = 0;     // time of the last snapshot
  uint64_t snapNsec = 0;
  uint64_t startSec = 0;    // start (compare) time
  uint64_t startNsec = 0;
  uint64_t periodSec = 0;   // period (increment)
  uint64_t periodNsec = 0;
  int32_t shots = 0;        // number of shots; below 1: no limit
  int32_t state = 0;        // unit state (in the interface's cache: running flag 0/1)
};

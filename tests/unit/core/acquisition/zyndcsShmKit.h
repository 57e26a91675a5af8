// Frame-export tests: a frame description and a look into buffer segments
// (the registry helpers and the fixture are zynbShmTestKit.h's).
#pragma once

#include <sys/shm.h>

#include <cstring>

#include "zyn/core/zyndcs_finfo_t.h"
#include "zynb/zynbShmHeader.h"
#include "zynbShmTestKit.h"

namespace zyndcs_shmkit {

// A frame of nx x ny 16-bit pixels at (startx, starty) from 1.
inline zyndcs_finfo_t Frame(int nx, int ny, int counter = 0) {
  zyndcs_finfo_t info;
  info.type = 4;
  info.bitpix = 16;
  info.nx = nx;
  info.ny = ny;
  info.startx = 3;
  info.starty = 5;
  info.counter = counter;
  info.counter0 = 1000 + counter;
  info.fileNo = 2;
  info.divisor = 4;
  info.setupMatch = 1;
  return info;
}

// The header of segment `shmId` (read through a mapping of its own).
inline zynb_shmhdr_t SegmentHeader(int shmId) {
  zynb_shmhdr_t header;
  void* at = shmat(shmId, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return header;
  std::memcpy(&header, at, sizeof header);
  shmdt(at);
  return header;
}

}  // namespace zyndcs_shmkit

// One frame definition of an acquisition module: what the server does with
// the frames of one type (one bit of the 32-bit frame-type mask) that the
// acquisition process produces - whether the process generates them, whether
// they are stored, kept on the process side or exported to shared memory,
// after how many frames the exposure breaks, and which window of the frame
// is taken.
//
// The acquisition proxy (zyndcsACQ) holds 32 of them, entry k for type bit
// 2^k; zyndcsACQ::FrameDef fills a caller's list with the types the process
// offers. The selection fields of the proxy's own entries are read by its
// receiver threads during an exposure: change them only under `lock`.
#pragma once

#include <cstdint>
#include <string>

#include "zyn/core/zyndcsCUBE.h"

class zynbSEM;

struct zyndcs_framedef_t {
  static constexpr size_t kMaxName = 63;  // `name` and `param` are cut here

  // The type bits the server itself treats apart.
  static constexpr uint32_t kTypeDit = 0x2;
  static constexpr uint32_t kTypeRaw = 0x4;
  static constexpr uint32_t kTypeStdev = 0x20;
  static constexpr uint32_t kTypeSample = 0x40;   // the burst program's frame type
  static constexpr uint32_t kTypeOffset = 0x200;  // guiding offsets: three 32-bit floats
  static constexpr uint32_t kTypeDump = 0x400;    // the queue dump: never offered to callers

  uint32_t type = 0;      // the type bit (one bit set for a declared type)
  std::string name;       // type name as the process declares it
  std::string param;      // process parameter that switches generation; empty = none
  int enabled = 0;        // 1 when the process declares the type
  int gen = 0;            // the process generates frames of the type
  int store = 0;          // frames of the type are stored in files
  int nStored = 0;        // frames stored in the running exposure
  int nReceived = 0;      // frames received in the running exposure
  int burstDone = 0;      // a burst inside the process delivered its last frame of the type
  int initCounter = 0;    // frame counter of the exposure's first frame
  long long frameNo = 0;  // number of the type's last frame (zyndcsFrameNumber)
  int breakCount = 0;     // the exposure ends after this many frames; 0 = no limit
  int local = 0;          // frames are kept by the process side
  int startX = 1;         // window start (from 1)
  int startY = 1;
  int nx = 0;             // window size; 0 = whole frame
  int ny = 0;
  zynbSEM* lock = nullptr;  // guards the selection fields (the proxy's statistics lock)
  int savedStore = -1;    // store/gen/breakCount kept while a burst or queue
  int savedGen = -1;      // overrides them; -1 = nothing kept
  int savedBreak = -1;
  int exportShm = 1;      // frames are exported to shared memory
  zyndcsCUBE cube;        // the type's data cube (formats "cube", "cube-ext"); stays with the slot

  // The whole frame: start (1, 1), size 0 x 0.
  void WholeFrame() {
    startX = 1;
    startY = 1;
    nx = 0;
    ny = 0;
  }
};

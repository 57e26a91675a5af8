// The receive record: the hand-shake between an acquisition proxy and one
// of its receiver threads (the exposure receiver or the background
// receiver).
//
// - `start` is posted once by the thread when it has sent its first frame
//   request (or failed to); the starter waits on it, so a start returns
//   only once the thread is really listening.
// - `lock` guards every other field but `sample`, which is the thread's
//   own. The exposure receiver's lock is the proxy's statistics lock: it
//   also guards the proxy's statistics, counters, setup identifier,
//   exposure flag (expActive), transfer and guiding switches and frame
//   definitions. Each of them is tested and changed in one hold of the
//   lock; StartExposure may test expActive and raise it in two only
//   because no other thread raises it (a receiver only clears it).
// - `testErr` is armed by the main loop (SimError) and taken, tested and
//   cleared in one hold by the thread that uses it (the background
//   receiver takes the exposure receiver's data-i/o flag).
// - `busy` is set by the thread once it listens and cleared when it ends;
//   a starter that finds it set without a thread clears what a thread that
//   is gone left behind.
// - `errFlag`/`errText` carry an error the thread ended with; the thread
//   cannot report it itself (it runs outside the main loop), so whoever
//   stops the thread turns it into the proxy's error state.
// - Order: the exposure receiver's lock may be held while the background
//   receiver's is taken (the exposure receiver starts it as it ends), never
//   the other way round; neither is held with the exposure record's lock
//   (zyndcsEXP.h).
#pragma once

#include <array>
#include <string>

#include "zyn/core/zyndcs_acqperf_t.h"
#include "zynb/zynbSEM.h"

struct zyndcs_recv_t {
  static constexpr size_t kMaxErrText = 255;
  // Test-error flags, in the order SimError arms them.
  enum : int {
    kTestDataIo = 0,     // 1024: the next frame header fails as an i/o error
    kTestStore = 1,      // 1025: the next store fails
    kTestThread = 2,     // 1028: the thread ends with an error
    kTestPostProc = 3,   // 1026: the next frame-handler call fails
  };

  zynbSEM start{zynbSEM::kCounting, 0};  // start hand-shake
  zynbSEM lock{zynbSEM::kMutex, 1};      // the record's lock
  int busy = 0;                          // the thread transfers (runs)
  std::array<int, 4> testErr{};          // armed test errors, each used once
  int errFlag = 0;                       // -1: the thread ended with errText
  int last = 0;                          // the exposure's last frame was recognised
  zyndcs_acqperf_t sample;               // statistics of the frame in hand (thread only)
  std::string errText;                   // kMaxErrText
};

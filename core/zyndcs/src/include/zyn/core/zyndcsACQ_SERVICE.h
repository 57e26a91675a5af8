// The server's service interface: what the objects it creates call back
// into it. Front-end interfaces and their simulators use the part they share
// with the front-end library (zynbSERVICE: Logger, DeviceEvent, DevError);
// acquisition proxies, sequencer and ASIC program loaders and exposure
// drivers use the whole interface.
//
// The server implements it (a non-public base of zyndcsSRV) and hands the
// pointer to the controller, which gives it to every interface as listener.
//
// Threads: every operation may be called from any thread. Logger takes the
// server's verbose lock; DeviceEvent, DevError and AcqError take the
// server's service lock when they are called from a thread other than the
// server's main-loop thread (zyndcsSRV.h says more); FrameHandler and
// FitsMerger take the exposure lock.
#pragma once

#include <string>

#include "zyn/dfe/zynbSERVICE.h"

struct zyndcs_finfo_t;
class zynbFITS;

class zyndcsACQ_SERVICE : public zynbSERVICE {
 public:
  ~zyndcsACQ_SERVICE() override = default;

  // Logger, DeviceEvent and DevError: see zynbSERVICE.

  // Looks a value up by keyword (given without detector index, at most 63
  // characters): 0 unknown, 1 found (value in `out`), 2 found as a stored
  // parameter or dictionary entry rather than a live status value. With
  // `withParams` non-zero the run-time parameters are searched too.
  virtual int ParamLookup(const char* name, std::string& out, int withParams) = 0;

  // One received frame, from an acquisition receiver thread: -1 and -4
  // failure (the reason in `errText`), -3 consumed by the handler (a file
  // it wrote named in `finfo->handlerFile`, announced whole; a name of more
  // than zyndcs_finfo_t::kMaxHandlerFile characters fails the exposure),
  // anything else goes on normally.
  virtual int FrameHandler(void* frame, zyndcs_finfo_t* finfo, std::string& errText) = 0;

  // Completes the header of a data file an acquisition module is writing:
  // -1 and -4 failure (the reason in `errText`), else success.
  virtual int FitsMerger(zynbFITS* header, std::string& errText) = 0;

  // An acquisition error state: `text` says what failed, `code` is the
  // proxy's code, `acq` the reporting proxy (a zyndcsACQ*).
  virtual void AcqError(const char* text, int code, void* acq) = 0;
};

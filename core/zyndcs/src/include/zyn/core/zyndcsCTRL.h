// The controller: the interface devices of the detector system and, per
// module kind, the device modules reached through them.
//
// The server creates an empty controller at start-up and fills it through
// the system build-up; the controller owns the device modules, the server
// owns the interfaces.
#pragma once

#include <string>

#include "zynb/zynbOBJ.h"

class zynbWATCHDOG;

class zyndcsCTRL : public zynbOBJ {
 public:
  static constexpr int kMaxDevices = 16;

  zyndcsCTRL();
  ~zyndcsCTRL() override;  // runs Shutdown()

  // Builds the module networks from the modules' routes and hands levels and
  // listeners down; no hardware access.
  int Initialize();

  // Stops what the devices are doing; resets devices and modules.
  int Abort();
  int Reset();

  // Deletes the modules of the tables; the counts become 0.
  void Shutdown();

  // Gives every interface the levels minus 2 and every module the levels minus 1.
  void UpdateLogging();

  // Operation mode of the controller and of every interface and module:
  // 0 normal, 1 hardware simulation, 2 workstation simulation. 0, or -1 with
  // the text of the first interface that refuses.
  int Sim(int mode);
  int Sim() const { return sim_; }

  // Number of interface devices.
  int NumDev() const { return numDev_; }

  // Set by the server.
  void Watchdog(zynbWATCHDOG* watchdog) { watchdog_ = watchdog; }
  zynbWATCHDOG* Watchdog() const { return watchdog_; }

  // Abort mark: set by the server around Abort() and Reset() at shutdown.
  int AbortMark() const { return abortMark_; }
  void AbortMark(int mark) { abortMark_ = mark; }

 private:
  int numDev_ = 0;
  int sim_ = 0;
  zynbWATCHDOG* watchdog_ = nullptr;
  int abortMark_ = 0;
};

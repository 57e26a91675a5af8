// The placeholder module of an acquisition process of type "TCCD": a module
// object without hardware that the server takes through its online and
// offline steps like its other modules. It programs nothing.
//
// The server creates one per such acquisition process, owns it, connects it
// to the acquisition proxy and deletes it at its shutdown; the controller
// never holds it.
//
// Results: Success() (0); nothing here fails.
//
// Log lines: "zyndcsTCCD%d: ..." with the instance number plus one, to the
// verbose output and the log as the levels allow.
//
// Ownership: the acquisition proxy is only pointed to.
#pragma once

#include "zynb/zynbOBJ.h"

class zyndcsACQ;

class zyndcsTCCD : public zynbOBJ {
 public:
  zyndcsTCCD();
  // Logs "zyndcsTCCD%d: terminating" and "zyndcsTCCD%d: down".
  ~zyndcsTCCD() override;
  zyndcsTCCD(const zyndcsTCCD&) = delete;
  zyndcsTCCD& operator=(const zyndcsTCCD&) = delete;

  // Attaches the acquisition proxy, replacing an earlier one.
  void Connect(zyndcsACQ* acq) { acq_ = acq; }
  zyndcsACQ* Acq() const { return acq_; }
  // Module-kind code the system build-up stamps (14).
  int ModKind() const { return modKind_; }
  void ModKind(int code) { modKind_ = code; }

  // Logs "zyndcsTCCD%d: operational"; the argument is not used.
  int Enable(int check);
  int Disable() { return Success(); }
  int Selftest() { return Success(); }
  // Logs "zyndcsTCCD%d: reset".
  int Reset();

 private:
  void Init_() { acq_ = nullptr; }
  // `format` holds one %d: the instance number plus one.
  void Say_(const char* format);

  zyndcsACQ* acq_ = nullptr;
  int modKind_ = 0;
};

// Where a module raises its alarms: the server's alarm system as a module
// sees it.
//
// A module raises an alarm with a name (such as "CLDC1-PROTECTION"), a code
// and a message, keeps the number it gets back while the alarm stands, and
// withdraws it with that number. The server's alarm system implements this;
// tests fill it with a recording double.
//
// Threads: called from the thread that drives the module (the server's
// main-loop thread); implementations do their own locking.
#pragma once

#include <string>

class zyndcsALARM_SINK {
 public:
  virtual ~zyndcsALARM_SINK() = default;

  // Raises an alarm; returns its number.
  virtual unsigned long Issue(const std::string& name, int code, const std::string& message) = 0;
  // Withdraws the alarm of that number.
  virtual void Cancel(unsigned long id) = 0;
};

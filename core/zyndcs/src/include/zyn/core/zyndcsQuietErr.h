// A scope guard for background accesses that must never fail a caller: it
// raises an object's error-ignore flag for its lifetime and restores the
// previous value, also when the access leaves early.
#pragma once

#include "zynb/zynbOBJ.h"

class zyndcsQuietErr {
 public:
  explicit zyndcsQuietErr(zynbOBJ& obj) : obj_(obj), old_(obj.IgnoreErr()) { obj_.IgnoreErr(1); }
  ~zyndcsQuietErr() { obj_.IgnoreErr(old_); }
  zyndcsQuietErr(const zyndcsQuietErr&) = delete;
  zyndcsQuietErr& operator=(const zyndcsQuietErr&) = delete;

 private:
  zynbOBJ& obj_;
  int old_;
};

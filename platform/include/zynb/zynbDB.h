// The attribute database behind the event port: an ordered set of attributes
// (zynbATTR) and an output text, the pool, that collects the event-port lines
// the server then sends.
//
// Every line is the attribute's name, one blank, its rendered value (see
// zynbATTR.h for the number and text formats) and a newline. The pool is a
// plain std::string that grows as needed, so no line is ever cut.
//
// Producers append to the pool; only PoolInit empties it (the server empties
// it before each Export and Update):
// - Add appends the new attribute's line. After PoolInit and a series of Adds
//   the pool therefore holds the full new attribute set, which the server
//   broadcasts at the end of its configuration, so clients that are already
//   connected learn the new set at once.
// - Export appends one line per attribute, in Add order.
// - Update appends, in Add order, the line of every attribute whose rendered
//   value differs from the one last put in the pool by Add or Update.
//
// Change tracking belongs to Update alone: Export does not move it. The
// server calls Export for one newly connected client and Update for all
// clients; if Export counted as "reported", a change picked up by an Export
// would never reach the clients that were connected before. So the first
// Update after an Add reports only what changed since that Add, and a new
// client may receive a value again with the next Update (never miss one).
// Values are compared as rendered text: a text change beyond the capacity is
// not a change, and a NaN that stays NaN is not one either.
//
// Names need not be unique: the server can register the same sensor name for
// two modules (an AO camera head and a ZODU module with the same number).
// Add accepts such an attribute; each one is kept, exported and tracked on
// its own, and both lines go out under the same name in Add order.
//
// Thread safety: none of its own. The server calls every operation under its
// database lock, which also keeps the pool from being rebuilt while it is
// being sent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zynb/zynbATTR.h"

class zynbDB {
 public:
  zynbDB() = default;
  zynbDB(const zynbDB&) = delete;
  zynbDB& operator=(const zynbDB&) = delete;

  // Deletes every attribute (and its change tracking). The pool is left
  // alone.
  void DelAttr();

  // Empties the pool.
  void PoolInit();

  // Waiting limits (a number of state checks; a time in ms). Export and
  // Update run to completion at once on the caller's thread, under the
  // caller's lock, so there is nothing to wait for: the values are accepted
  // and have no effect.
  void WaitState(int /*count*/) {}
  void WaitTime(int /*ms*/) {}

  // Takes the attribute and enters it after the others, appending its line
  // to the pool. Returns nonzero when entered; 0 when the attribute is null
  // or not valid (zynbATTR::Valid) or memory ran out; a refused attribute is
  // deleted and the set and the pool stay as they were.
  int Add(std::unique_ptr<zynbATTR> attr);

  // Appends one line per attribute with its current value; nonzero, or 0
  // when memory ran out (the pool is then left as it was).
  int Export();

  // Appends the lines of the attributes changed since they were last put in
  // the pool by Add or Update, and remembers the new values; nonzero (also
  // when nothing changed), or 0 when memory ran out (pool and remembered
  // values are then left as they were).
  int Update();

  // The pool text (c_str() gives it NUL-terminated) and its length in bytes.
  const std::string& Pool() const { return pool_; }
  size_t PoolSize() const { return pool_.size(); }

  // Number of attributes entered.
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::unique_ptr<zynbATTR> attr;
    std::string reported;  // rendered value last put in the pool by Add/Update
  };

  static void AppendLine_(std::string& out, const std::string& name, const std::string& value);

  std::vector<Entry> entries_;
  std::string pool_;
};

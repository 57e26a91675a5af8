// Alarms of the base library: an alarm object that stands while it lives, and
// the alarm system that numbers and keeps the standing alarms.
//
// Raising: an object that detects a condition constructs a zynbALARM on an
// alarm system with a code, a name (such as "CLDC1-PROTECTION"), a text, a
// value and a print format for the value. The constructor hands the alarm to
// the system's Issue, which gives it a number and stores it. Withdrawing:
// deleting the alarm object calls the system's Cancel with that number.
// An operator may acknowledge a stored alarm by number (the system's Ack):
// the alarm is marked acknowledged and leaves the store, while the object
// stays with its owner until the owner deletes it.
//
// Ownership: the object that raised an alarm owns it; the system only keeps
// pointers to the alarms it stores. A system that is destroyed while alarms
// raised on it still exist detaches them: deleting them later touches no
// system.
//
// Threads: the system's operations may be called from any thread; the store
// has its own lock. An alarm object is deleted by its owner only; the
// acknowledged mark may be read from any thread. A system must not be
// destroyed while another thread raises or deletes alarms on it.
//
// Derived systems (the server's) replace Issue, Cancel and Ack to log what
// happens and call Store and Remove of this class for the bookkeeping.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class zynbALARM_SYS;

class zynbALARM {
 public:
  // Raises the alarm on `system` (null: the alarm stands on no system and
  // keeps number 0). `format` is a printf conversion for one double (such as
  // "%.1f"); an empty format means the alarm carries no value text.
  zynbALARM(zynbALARM_SYS* system, int code, std::string_view name, std::string_view text, double value = 0.0,
            std::string_view format = "");
  // Withdraws the alarm from its system (Cancel with its number).
  virtual ~zynbALARM();
  zynbALARM(const zynbALARM&) = delete;
  zynbALARM& operator=(const zynbALARM&) = delete;

  int Code() const { return code_; }
  const std::string& Name() const { return name_; }
  const std::string& Text() const { return text_; }
  const std::string& Format() const { return format_; }
  double Value() const { return value_; }
  // The value as text: `form` 1 prints it with the alarm's format (empty text
  // when the alarm has no format); any other form prints it with "%g". A
  // format that is not a single floating-point conversion prints with "%g".
  std::string Value(int form) const;
  // The number the system gave the alarm; 0 without a system.
  unsigned long Id() const { return id_; }
  zynbALARM_SYS* System() const { return system_; }

  // Acknowledgement: Ack marks the alarm as acknowledged; Pending() is 1
  // until then.
  void Ack() { acked_ = 1; }
  int Acked() const { return acked_; }
  int Pending() const { return acked_ ? 0 : 1; }

 private:
  friend class zynbALARM_SYS;

  zynbALARM_SYS* system_ = nullptr;
  unsigned long id_ = 0;
  int code_ = 0;
  std::string name_;
  std::string text_;
  double value_ = 0.0;
  std::string format_;
  std::atomic<int> acked_{0};
};

class zynbALARM_SYS {
 public:
  zynbALARM_SYS() = default;
  // Detaches every alarm still raised on the system.
  virtual ~zynbALARM_SYS();
  zynbALARM_SYS(const zynbALARM_SYS&) = delete;
  zynbALARM_SYS& operator=(const zynbALARM_SYS&) = delete;

  // ---- overridable operations, in slot order ----

  // Gives the alarm the next number (from 1) and stores it; returns the
  // number, or 0 for a null alarm.
  virtual unsigned long Issue(zynbALARM* alarm);
  // Removes the stored alarm of that number: 0, or -1 when none is stored.
  virtual int Cancel(unsigned long id);
  // Marks the stored alarm of that number as acknowledged and removes it:
  // 0, or -1 when none is stored.
  virtual int Ack(unsigned long id);

  // ---- the store ----

  // Stores `alarm` under `id`: 0, or -1 for a null alarm, number 0 or a
  // number already in use.
  int Store(unsigned long id, zynbALARM* alarm);
  // Removes the alarm of that number from the store: 0, or -1 when none.
  int Remove(unsigned long id);
  // Marks the stored alarm of that number as acknowledged: 0, or -1 when none.
  int Acknowledge(unsigned long id);
  // 1 when an alarm of that number is stored; with `name`, its name is
  // copied there.
  int Stored(unsigned long id, std::string* name = nullptr) const;
  // Number of stored alarms and their numbers in ascending order.
  size_t Count() const;
  std::vector<unsigned long> Ids() const;

 private:
  friend class zynbALARM;

  // The alarm's constructor and destructor: raised alarms are known, so that
  // the system's destructor can detach them.
  void Attach_(zynbALARM* alarm);
  void Detach_(zynbALARM* alarm);

  mutable std::mutex mutex_;
  std::map<unsigned long, zynbALARM*> stored_;
  std::set<zynbALARM*> raised_;
  unsigned long counter_ = 0;
};

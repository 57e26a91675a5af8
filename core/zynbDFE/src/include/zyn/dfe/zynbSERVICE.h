// The listener of the front-end interfaces: the service interface through
// which an interface (and its simulator) reports log lines, device events and
// error states to the server.
//
// The server implements it (through its acquisition-service part) and hands
// a pointer to every interface. An interface may have no listener; it then
// prints verbose text on standard output and drops the rest.
//
// Every operation may be called from any thread that uses the interface; the
// implementation does its own locking.
#pragma once

class zynbIFC;

// What DevError's `pair` points to: the module that reported the error state
// (null when the interface itself reports it) and the interface.
struct zynb_dev_pair_t {
  void* module = nullptr;
  zynbIFC* ifc = nullptr;
};

class zynbSERVICE {
 public:
  virtual ~zynbSERVICE() = default;

  // Level 1: verbose output (the server's verbose stream or standard output).
  // Level 2 and every negative level: log output (the server's internal log
  // and its log hook). Other levels are ignored.
  virtual void Logger(int level, const char* text) = 0;

  // A device event of `ifc` (a zynbIFC*); `status` points to a zynb_evt_st_t
  // (zynbEVT.h) with the event id and its code.
  virtual void DeviceEvent(void* ifc, void* status) = 0;

  // An error state: `text` says what failed, `id` is 0 for a link error state
  // or a module-specific code; `pair` points to a zynb_dev_pair_t.
  virtual void DevError(const char* text, int id, void* pair) = 0;
};

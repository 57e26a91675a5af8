// The host side of the two serial buses that front-end boards expose only as
// register bits: a bit-level I2C master over the board's state register
// 0xC000, and the word writer of the analog front ends' serial control port
// on registers 0x8600/0x8601.
//
// Every line change is one register write along the access's own route
// through the interface's link operations (_WriteAddr/_ReadAddr), so the buses
// work wherever the link works; the bus timing is a pause after each access
// (zynbMicroSleep, so tests run on a virtual clock), not a clock of its own.
//
// The interface's address dispatch creates one master or writer per access as
// a local object: no bus state survives an access, and nothing here is
// shared between threads.
//
// Return convention of the byte and word operations: 0 done, otherwise a
// result code (zynbResult.h): 10 the clock line stayed low, 11 the slave did
// not acknowledge, or the code of a failed register access. The master's
// error text (ErrText) then says why.
#pragma once

#include <string>

#include "zyn/dfe/zynbRoute.h"

class zynbIFC;

// State register of the I2C bus and its bits as the master uses them.
//   written: bit 0 clock line, bit 1 data line, bit 3 release (set while the
//            slave drives the data bits);
//   read:    bit 0 clock level, bit 1 data level, bit 2 the slave's
//            acknowledgement (0 = acknowledged).
class zynbI2C {
 public:
  static constexpr int kStateReg = 0xC000;

  zynbI2C() = default;
  zynbI2C(const zynbI2C&) = delete;
  zynbI2C& operator=(const zynbI2C&) = delete;

  // ---- virtual operations, in slot order ----
  // Releases nothing.
  virtual ~zynbI2C();
  // Drives the lines with one state word / senses them. The base has no bus:
  // it sets the result word to 0 and returns 0 (reads give 0). Return 0, or
  // -1 with the access's code in *result and its text in `text`.
  virtual int OutCB(int state, int* result, std::string* text);
  virtual int InCB(int* state, int* result, std::string* text);

  // ---- byte level ----
  // Writes `n` state words; where `stretch` is non-zero, waits for a
  // stretched clock after every word that raises the clock (up to the clock
  // tries reads; 10 with "clock line is forced low" when none shows it high).
  int Out_(const int* states, int n, int stretch);
  // Sends one byte given as its 24 state words and takes the slave's
  // acknowledgement. On a missing acknowledgement a stop condition is sent
  // before 11 is returned ("no acknowledge from slave-device").
  int SendByte_(const int* states);
  // Receives one byte, most significant bit first, and answers with
  // not-acknowledge when `last` is non-zero, else with acknowledge.
  int RecvByte_(unsigned char* byte, int last);

  // The 24 state words of byte `b`: for each bit, most significant first,
  // x, x | C, x with x = D for a 1 and 0 for a 0.
  void ByteStates(unsigned char b, int* states) const;

  // One state word written or read with the books kept (last state, clock
  // level; a failure copies the access's text and leaves the clock level
  // unknown). Return 0 or the access's result code.
  int Write_(int state);
  int Read_(int* state);

  const std::string& ErrText() const { return errText; }

  // Masks of the bits the master drives (0 for a bit number of -1).
  int C() const { return Mask(clockOut); }
  int D() const { return Mask(dataOut); }
  int R() const { return Mask(releaseBit); }
  static int Mask(int bit) { return bit >= 0 && bit < 31 ? 1 << bit : 0; }

  // ---- members, with the values the dispatch gives them ----
  std::string errText;       // text of the last failure
  int clockOut = 0;          // bit of the state word that drives the clock
  int dataOut = 1;           // bit that drives the data line
  int clockIn = 0;           // bit of a word read that shows the clock line
  int dataIn = 1;            // bit that shows the data line
  int ackIn = 2;             // bit that shows the slave's acknowledgement
  int releaseBit = 3;        // added while the slave drives the data line; -1 none
  int clockSense = -1;       // added while waiting for a stretched clock; -1 none
  int clockLevel = -1;       // clock level of the last state written; -1 unknown
  int clockTries = 500;      // reads of a stretched-clock wait
  int noAckCheck = 0;        // address bit 22
  int stretchMaster = 0;     // address bit 21: wait on the clocks the master drives data at
  int stretchSlave = 0;      // address bit 20: wait on the clocks the slave drives data at
  int lastState = 0;         // the last state word written
};

// The I2C master over register 0xC000 of one module, reached through an
// interface along a route. The interface is not owned; without one the
// accesses only pause.
class zynbI2C_IO : public zynbI2C {
 public:
  zynbI2C_IO() = default;
  zynbI2C_IO(zynbIFC* ifc, const zynb_route_t& route, int pause);
  ~zynbI2C_IO() override;
  // At verbose level 2 or more logs "zynbI2C: <binary digits>"; writes the
  // word with the interface's _WriteAddr; on failure copies the interface's
  // text and returns -1 without pausing; else pauses and returns 0.
  int OutCB(int state, int* result, std::string* text) override;
  // The same with _ReadAddr, without the log.
  int InCB(int* state, int* result, std::string* text) override;

  int pause = 0;             // microseconds after each access
  zynbIFC* ifc = nullptr;    // carries the transfer; not owned
  zynb_route_t route{};      // the access's route, unused hops 0
};

// The analog-front-end word writer. The base has no port: OutCB sets the
// result word to 0 and returns 0.
class zynbAFE {
 public:
  static constexpr int kReg0 = 0x8600;
  static constexpr int kReg1 = 0x8601;

  zynbAFE() = default;
  zynbAFE(const zynbAFE&) = delete;
  zynbAFE& operator=(const zynbAFE&) = delete;
  virtual ~zynbAFE();
  virtual int OutCB(int select, int value, int* result, std::string* text);

  std::string errText;  // text of the last failure
};

// The analog-front-end writer over registers 0x8600 (select 0) and 0x8601
// (select non-zero) of one module.
class zynbAFE_IO : public zynbAFE {
 public:
  zynbAFE_IO() = default;
  zynbAFE_IO(zynbIFC* ifc, const zynb_route_t& route, int pause);
  ~zynbAFE_IO() override;
  // At verbose level 2 or more logs "zynbAFE: <binary digits> <0x%04x>";
  // writes the word with _WriteAddr; failure and pause as zynbI2C_IO.
  int OutCB(int select, int value, int* result, std::string* text) override;

  int pause = 0;
  zynbIFC* ifc = nullptr;
  zynb_route_t route{};
};

// The third-generation front-end interface: the second-generation class's
// interface without a transport of its own yet. Procedure calls are checked
// and logged, register accesses are dropped or mapped onto the legacy
// sequencer window of its own (do-nothing) sequencer operations, and the
// simulation mode runs an inner first-generation interface on "sim". No
// request ever leaves the process.
//
// Connection states (Fd): -1 closed, -2 the dummy connection ("0.0.0.0:0"),
// 0 simulation, 1 open. Connected for states >= 0 and -2.
//
// Pings: the second-generation ping would go to a socket this class never
// opens and put a healthy interface into its error state, so Ping answers 0
// without traffic and Keeper only stores the period.
//
// Results as every interface: 0 on success, -1 with the text in ErrMsg().
#pragma once

#include <memory>
#include <string>

#include "zyn/dfe/zynbIFC2.h"

class zynbIFC3 : public zynbIFC2 {
 public:
  static constexpr int kStateOpen = 1;

  // Type "zyn2v3", protocol level 4 (every time-stamp-unit operation goes
  // by procedure call); a non-empty `name` replaces the base name.
  zynbIFC3();
  explicit zynbIFC3(const char* name);
  // Logs "zynbIFC3: terminating" and closes.
  ~zynbIFC3() override;

  using zynbIFC::Open;
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;
  using zynbIFC::Timeout;
  using zynbIFC::SetTime;

  int Fd() const override { return state_; }
  int Sim(int on) override;
  // Simulation: the inner interface on "sim" (its text on failure), state 0;
  // "0.0.0.0:0": state -2; anything else: state 1 with a new connection
  // handle. The name is not stored and no keeper is started.
  int Open(const char* name) override;
  int Close() override;
  int Ping() override;
  int Keeper(int period) override;
  int Reset() override;
  int Timeout(int seconds) override;
  int SetTime(unsigned long seconds, unsigned long nanoseconds) override;
  // Checks connection and module ("not connected", "invalid module
  // number"); in simulation and on the dummy connection returns `size` with
  // status 255. Otherwise the target must be 0 (AMC) or 1 (RTM) ("invalid
  // RPC target (AMC, RTM)"); the call is logged, status 255, returns `size`.
  // The payload is never changed.
  int RPC(int module, int target, int code, void* payload, unsigned int size, unsigned int* status) override;
  // "not connected" (result 7); in simulation the inner interface ("simulator
  // not available" without one); otherwise DevReadAddr/DevWriteAddr.
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override;
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override;
  int Connected() const override { return state_ >= 0 || state_ == kFdDummy ? 1 : 0; }
  void* GetConnection() const override { return handle_.get(); }

  // Sets the type text and the protocol level.
  void Init();
  // The register path outside simulation: drops (routes ending in hop 8,
  // interface hops, the dummy connection), the test hook at 0x101 (result
  // 2, "test i/o-error", error state reported), I2C writes as the I2C
  // procedure, the legacy sequencer window, and everything else logged and
  // dropped. Reads that are dropped deliver zeros.
  int DevReadAddr(zynb_route_t route, int addr, int* data, int count, int* result);
  int DevWriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result);

  // The text of a procedure status word: empty when bit 31 is clear.
  static std::string RpcErrorString(unsigned int status);

  // ---- sequencer operations: nothing is sent, Get operations leave the
  // buffer unwritten, SeqStatus is 0 ----
  void SeqConfig(int board, int flags);
  int SeqStatus(int board);
  void SetSeqRam(int board, int offset, const int* data, int n);
  void GetSeqRam(int board, int offset, int* data, int n);
  void SetPatRamLow(int board, int offset, const int* data, int n);
  void GetPatRamLow(int board, int offset, int* data, int n);
  void SetPatRamHigh(int board, int offset, const int* data, int n);
  void GetPatRamHigh(int board, int offset, int* data, int n);
  void SeqStart(int board);
  void SeqStopAndReset(int board);
  void SeqBreak(int board);
  void SeqTrigger(int board);

  zynbIFC* Inner() const { return inner_.get(); }

 private:
  int state_ = kFdClosed;              // connection state
  std::unique_ptr<zynbIFC> inner_;     // simulation interface
  std::unique_ptr<int> handle_;        // connection handle while open
};

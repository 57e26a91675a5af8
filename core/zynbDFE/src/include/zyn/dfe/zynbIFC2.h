// The second-generation front-end interface: one TCP connection to a
// front-end server that carries register reads and writes, remote procedure
// calls and pings as big-endian 32-bit words (docs/protocols.md).
//
// Connection states by descriptor: -1 closed, -2 the dummy connection
// ("0.0.0.0:0": every request succeeds without traffic), 0 simulation (an
// inner first-generation interface on "sim" does the work), else the socket.
// Transport failures and protocol violations put the interface into its
// error state and report it to the listener; statuses the server returns
// (invalid request, access errors, procedure errors) fail only the call.
//
// Threads: the caller and the keeper thread. While the keeper runs, the
// connection lock covers every exchange, so a ping never interleaves with a
// request; a failed keeper ping is found by the next request or Ping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zyn/dfe/zynbIFC.h"

class zynbIFC2 : public zynbIFC {
 public:
  static constexpr int kDefaultPort = 2635;
  static constexpr int kConnectTimeout = 5;  // seconds
  static constexpr int kFdClosed = -1;
  static constexpr int kFdDummy = -2;
  static constexpr int kFdSim = 0;
  // Operation words of a request.
  static constexpr uint32_t kOpRead = 0;
  static constexpr uint32_t kOpWrite = 1;
  static constexpr uint32_t kOpRpc = 2;
  static constexpr uint32_t kOpPing = 0xFFFFFFFFu;
  // A response announcing more words than this breaks the protocol: no
  // request of this interface can ask for that many.
  static constexpr uint32_t kMaxWords = 1u << 22;

  // Name "$HOSTNAME:2635" ("localhost:2635" without HOSTNAME), keep-alive
  // 5 s, time-out 10 s; a non-empty `name` replaces the default.
  zynbIFC2();
  explicit zynbIFC2(const char* name);
  ~zynbIFC2() override;

  using zynbIFC::Open;
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;
  using zynbIFC::Timeout;
  using zynbIFC::SetTime;

  int Fd() const override { return fd_; }
  int Sim(int on) override;
  // "host:port" of the front-end server, or "0.0.0.0:0"; in simulation the
  // inner interface is opened on "sim". "server is busy", "protocol error -
  // got %s" or the transport's text.
  int Open(const char* name) override;
  int Close() override;
  int Connect() override;
  int Disconnect() override;
  int Ping() override;
  int Keeper(int period) override;
  int Reset() override;
  int Timeout(int seconds) override;
  int SetTime(unsigned long seconds, unsigned long nanoseconds) override;
  // Returns the reply payload bytes copied back into `payload` (at most
  // `size`), or -1.
  int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) override;
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override;
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override;
  int Status(int* word) override;
  int Connected() const override { return fd_ >= 0 || fd_ == kFdDummy ? 1 : 0; }
  int _ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override;
  int _WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override;

  // ---- the sequencer of board `board`, by procedure call ----
  // Each failure throws std::runtime_error with the text "RPC error (board
  // %d RTM, 0x000F00xx) - " and the call's own text, which also stays in
  // the error buffer. RAM offsets and counts are in words.
  void SeqConfig(int board, int flags);
  // (w1 & 0x1F) | 0x20000, 0x40000, 0x80000 for bits 1, 2, 3 of w2.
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

  // ---- the time-stamp unit: procedures at protocol level 1 and above,
  // the registers 0x3100..0x310E at level 0, the cache in simulation ----
  int TsuStartAt(unsigned long seconds, unsigned long nanoseconds) override;
  int TsuStart() override;
  int TsuStop() override;
  int TsuTrigger() override;
  int TsuSnapshot() override;
  int TsuStatus(int* state) override;
  int TsuConfig(zynb_tsu_t* out) override;
  int TsuRunning() override;

  // The connection lock; acts only while the keeper runs.
  void Lock();
  void Unlock();
  // Sends a ping; the response status, or -1 on a transport failure (its
  // text in `text`). 0 in simulation and on the dummy connection.
  int _Ping(std::string& text);
  // The board a route addresses: hops - 1 when the first hop is positive
  // (0xFF outside 1..16 hops), else minus the first hop.
  static int Board(const zynb_route_t& route);
  int KeeperState() const { return keeperState_; }
  uint32_t Sequence() const { return sequence_; }
  zynbIFC* Inner() const { return inner_.get(); }

 protected:
  int RPC_(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status);
  int DevWrite_(int fd, const void* buffer, size_t n, std::string& text);
  int DevRead_(int fd, void* buffer, size_t n, std::string& text);
  void StartKeeper_();
  void StopKeeper_();

  // ---- shared with the third-generation interface, which keeps its own
  // simulation interface and connection state; `who` names the class in
  // the log lines ----

  // A simulation interface named "sim", silent, with this listener.
  std::unique_ptr<zynbIFC> MakeInner_() const;
  // Sim(on) on `inner`: drops an existing one (closing this interface when
  // it was open in simulation), makes a new one when switching on.
  int SimSwitch_(int on, std::unique_ptr<zynbIFC>& inner, const char* who);
  // Reset: the inner interface's in simulation, else only logged.
  int SimReset_(zynbIFC* inner, const char* who);
  // SetTime: only logged.
  int LogTime_(unsigned long seconds, unsigned long nanoseconds, const char* who);
  // Result 7, "not connected", -1.
  int NotConnected_(int* result);
  // A dropped access: zeros for `count` words of `data` (when given),
  // result 0, 0.
  int Drop_(int* data, int count, int* result) const;
  // The test hook at address 0x101: error state, "test i/o-error".
  int TestHook_(int* result);
  // The I2C write procedure for a register write to 0xC000..0xC3FF through
  // the class's own RPC: {addr & 0xFF, low byte, high byte} of the first
  // data word (0 without one). Result 0 and 0, or result 2 and -1 with
  // the procedure's text prefixed.
  int I2cWrite_(int board, int addr, const int* data, int count, int* result);

 private:
  void Init_();
  int Greet_();
  // Step 2 of every exchange, under the lock: the error state and the
  // keeper's failure. 0 to go on, -1 (lock released, result 2) to stop.
  int CheckState_(int* result);

 public:
  // A transport failure while the lock is held: error state, lock
  // released, reported to the listener; result 2 and -1.
  int TransportFail_(const std::string& text, int* result);

 private:
  // One register request to the server (board in bits 24-31 of the
  // address word); result codes and texts as for ReadAddr/WriteAddr.
  int ReadReq_(int board, int addr, int* data, int count, int* result);
  int WriteReq_(int board, int addr, const int* data, int count, int* result);
  // The text and result code of a read or write response's status; `n`
  // words were transferred of `count` asked.
  int Judge_(bool write, uint32_t status, uint32_t word, int n, int count, int* result);
  // "zynbIFC2: wr|rd <n> " and the first 40 bytes.
  void LogBytes_(const char* what, const void* buffer, size_t n);
  // One sequencer procedure; throws on failure (see SeqConfig).
  void SeqCall_(int board, int code, std::vector<unsigned char>& payload);
  void RamSet_(int board, int code, int offset, const int* data, int n);
  void RamGet_(int board, int code, int offset, int* data, int n);
  // One time-stamp-unit procedure (module 0, channel 0).
  int TsuCall_(int code, std::vector<unsigned char>& payload);
  int TsuState_(int* state);
  void KeeperLoop_();

  std::recursive_mutex lock_;     // the connection lock
  int wake_[2] = {-1, -1};        // keeper wake-up pair
  std::string keeperText_;        // the keeper's last failure
  int keeperFailed_ = 0;          // set by the keeper thread
  int fd_ = kFdClosed;
  uint32_t sequence_ = 0;
  int keeperState_ = 0;           // 0 stopped, 1 running
  std::thread keeper_;
  std::unique_ptr<zynbIFC> inner_;  // simulation
};

// A stand-in second-generation front-end server for tests and demos: it
// speaks the front-end server protocol (docs/protocols.md) on 127.0.0.1,
// serves one client at a time (a second one is greeted and told "BUSY"),
// and answers register requests on board b from the project's front-end
// simulator along the default route of b + 1 hops.
//
// Procedures: the sequencer (0x000F00xx, zynbFe2SrvSeq.cpp: configuration,
// status words, sequence and pattern memories of 2048 words, start, stop and
// reset, break, trigger, and the initial pattern 0x000F0003: on channel 0
// one 64-bit value, kept per module for InitPattern and logged as "initial
// pattern module M value V"; another channel answers 0x80000007, a payload
// under 8 bytes 0x80000006, over 8 bytes 0x80000004), the time-stamp unit (0x000D000x: snapshot from the
// clock, start with and without shots, stop, trigger, status 1/2/3,
// configuration), the I2C write (0x10040013), the channel map
// (0x20200001) and the data-channel settings (0x000E0001..0x000E000A,
// 0x20100001..0x20100003, 0x20F00001..0x20F00004: every setting kept, drop
// counters set by SetDrop); any other code answers "unknown command" (0x80000001). A fault script bends the answers so that tests can run the
// client against every failure the protocol knows.
//
// Module models (zynbFe2Model.h): a module that holds one (SetModel) has its
// procedure calls answered by it first, e.g. a firmware clock/bias board
// (zynbFe2Fw.h); codes the model does not know are answered as above. Each
// call a model answers adds a log line with its payload words.
//
// Threads: Start runs the server in a thread of its own; the public
// accessors lock, so a test may change the faults or read the log while a
// client is served.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zynbFe2Model.h"

class zynbIFC;

class zynbFE2SRV {
 public:
  // How the next answers are bent; every field applies until changed.
  struct Faults {
    std::string whoAreYou = "WHOAREU?";  // first greeting answer (8 bytes sent)
    std::string go = "OKGO";             // second answer (4 bytes sent)
    uint32_t readStatus = 0;
    int readCountDelta = 0;   // announced words = asked + delta (extra words are 0xDEAD0000 + i)
    uint32_t writeStatus = 0;
    int writtenDelta = 0;     // written count = asked + delta
    uint32_t rpcTransport = 0;  // non-zero: status at offset 4, with rpcTransportWords body words
    uint32_t rpcTransportWords = 0;
    bool rpcShortBody = false;  // announce a body of one word
    uint32_t rpcStatus = 0;     // non-zero: the procedure status of every call
    int rpcExtraWords = 0;      // surplus words after the reply payload
    uint32_t rpcReplySize = 0;  // non-zero: the reply size announced
    bool dropMidResponse = false;  // close after the response header
    uint32_t hugeCount = 0;     // non-zero: a read announces this many words (then closes)
    bool pingFails = false;     // close the connection on a ping
    uint32_t seqW1 = 0;         // words 1 and 2 of the sequencer status reply
    uint32_t seqW2 = 0;
    uint64_t snapshotSec = 0;   // non-zero: the time-stamp unit's snapshot
    uint64_t snapshotFrac = 0;  // (as the unit reports it) instead of the clock
    int failProcedure = 0;      // this procedure code answers failStatus
    uint32_t failStatus = 0x80000008u;
  };

  // One request as received, header and data in host order.
  struct Request {
    std::vector<uint32_t> words;
  };

  zynbFE2SRV();
  ~zynbFE2SRV();
  zynbFE2SRV(const zynbFE2SRV&) = delete;
  zynbFE2SRV& operator=(const zynbFE2SRV&) = delete;

  // Builds a chain of `boards` simulated boards (1..8) and listens on
  // 127.0.0.1 at `port` (0: a free port). 0, or -1 with the text in `error`.
  int Start(int port, int boards, std::string& error);
  // Ends the thread and every connection.
  void Stop();
  int Port() const { return port_; }

  void SetFaults(const Faults& faults);
  std::vector<Request> Requests() const;
  std::vector<std::string> Log() const;
  void ClearLog();
  // Connections accepted as the served client so far.
  int Clients() const;
  // Drops the served client's connection.
  void DropClient();
  // Log lines go to standard output as well.
  void Echo(bool on) { echo_ = on; }
  // The drop counter of source `src` (0..3) of data channel `chan` (0..3),
  // as the data-channel procedure reports it (low 8 bits).
  void SetDrop(int chan, int src, int count);
  // The value of the last initial-pattern call (0x000F0003) the stand-in
  // took for `module`; false when none came.
  bool InitPattern(int module, uint64_t& value) const;
  // Puts `model` on module `module` (0..255), replacing the one there.
  void SetModel(int module, std::unique_ptr<zynbFE2MODEL> model);
  // Runs `use` on the model of `module` as an `M`, under the lock that the
  // server holds while a model answers; false when there is no such model.
  template <typename M, typename Use>
  bool WithModel(int module, Use use) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = models_.find(module);
    M* model = it == models_.end() ? nullptr : dynamic_cast<M*>(it->second.get());
    if (model == nullptr) return false;
    use(*model);
    return true;
  }

 private:
  void Run_();
  bool Serve_(int fd);  // false: drop the connection
  bool Greet_(int fd, bool busy);
  // A procedure: the reply payload words (in place) and the status.
  uint32_t Procedure_(int module, int channel, int code, uint32_t size, std::vector<uint32_t>& payload);
  // The sequencer procedures (zynbFe2SrvSeq.cpp); `size` is the announced
  // payload size in bytes.
  uint32_t Sequencer_(int module, int channel, int code, uint32_t size, std::vector<uint32_t>& payload);
  uint32_t InitPattern_(int module, int channel, uint32_t size, const std::vector<uint32_t>& payload);
  void Note_(const std::string& line);
  // The data-channel procedures (0x000E00xx, 0x201000xx, 0x20F000xx).
  uint32_t Channel_(int code, std::vector<uint32_t>& payload);
  // A procedure answered by the module's model: false when there is none or
  // it does not know the code; else the reply words, the reply size in
  // bytes and the status (zynbFe2SrvModel.cpp).
  bool Model_(int module, int channel, int code, uint32_t size, std::vector<uint32_t>& payload,
              uint32_t& replySize, uint32_t& status);

  mutable std::mutex lock_;
  Faults faults_;
  std::vector<Request> requests_;
  std::vector<std::string> log_;
  int clients_ = 0;
  std::unique_ptr<zynbIFC> sim_;
  // Sequencer memories (sequence, pattern low, pattern high) per board and
  // the time-stamp unit, served by the procedures.
  std::vector<std::vector<uint32_t>> ram_;
  // The last initial-pattern value per module (under the lock).
  std::map<int, uint64_t> initPat_;
  uint64_t tsuStart_[2] = {};
  uint64_t tsuPeriod_[2] = {};
  int32_t tsuShots_ = 0;
  int tsuState_ = 1;
  // Data-channel settings: the payload words of the last set, by set code
  // and channel (-1 for the network settings); drop counters per channel
  // and source.
  std::map<std::pair<int, int>, std::vector<uint32_t>> chanMem_;
  std::array<std::array<uint8_t, 4>, 4> drops_{};
  std::map<int, std::unique_ptr<zynbFE2MODEL>> models_;
  int listen_ = -1;
  int client_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> dropClient_{false};
  std::atomic<bool> echo_{false};
  std::thread thread_;
};

// Test kit of the standard clock/bias board: an interface on the front-end
// simulator that records every register write and can script the status
// register, a recording alarm sink and listener, and a fixture that puts a
// board on the first simulated board in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbFakeLinkDevice.h"
#include "zynbSimLinkDevice.h"
#include "zynbVirtualClock.h"

namespace cldc_test {

// One register write as the board issued it.
struct RegWrite {
  int addr;
  std::vector<int> words;
  bool operator==(const RegWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RegWrite& w) {
  os << std::hex << "0x" << w.addr << ":";
  for (int word : w.words) os << " 0x" << static_cast<unsigned>(word);
  return os << std::dec;
}

// An interface in simulation mode that records the register writes it
// carries, can serve scripted words for reads of one register before the
// simulator answers, and can be told to refuse writes to one register (only
// those of one word when failWord is set) or the reads of one register after
// a number of good ones.
class SimIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    if (addr == failAddr && (failWord < 0 || (count == 1 && data[0] == failWord))) {
      if (result != nullptr) *result = 1;
      return SetErr("refused by the test");
    }
    writes.push_back({addr, std::vector<int>(data, data + count)});
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }

  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    if (addr == failReadAddr && goodReads-- <= 0) {
      if (result != nullptr) *result = 1;
      return SetErr("read refused by the test");
    }
    if (addr == scriptAddr && !script.empty() && count == 1) {
      *data = script.front();
      script.pop_front();
      if (result != nullptr) *result = 0;
      return 0;
    }
    return zynbIFC::ReadAddr(route, addr, data, count, result);
  }

  // The writes to one register, in order.
  std::vector<std::vector<int>> WritesTo(int addr) const {
    std::vector<std::vector<int>> out;
    for (const RegWrite& w : writes) {
      if (w.addr == addr) out.push_back(w.words);
    }
    return out;
  }
  // The simulated board chain (null while the link is closed).
  zynbSIM* Simulator() const { return sim_.get(); }
  // The single words written to one register, in order.
  std::vector<int> WordsTo(int addr) const {
    std::vector<int> out;
    for (const RegWrite& w : writes) {
      if (w.addr == addr) out.insert(out.end(), w.words.begin(), w.words.end());
    }
    return out;
  }

  std::vector<RegWrite> writes;
  int failAddr = -1;
  int failWord = -1;
  int failReadAddr = -1;
  int goodReads = 0;
  int scriptAddr = zyndcsCLDC::kRegStatus;
  std::deque<int> script;
};

// The alarms a board raised and withdrew.
class RecordingAlarms : public zyndcsALARM_SINK {
 public:
  struct Raised {
    std::string name;
    int code;
    std::string message;
  };
  unsigned long Issue(const std::string& name, int code, const std::string& message) override {
    raised.push_back({name, code, message});
    return ++next;
  }
  void Cancel(unsigned long id) override { cancelled.push_back(id); }

  std::vector<Raised> raised;
  std::vector<unsigned long> cancelled;
  unsigned long next = 100;
};

// Error states reported to the interface's listener.
class RecordingListener : public zynbSERVICE {
 public:
  struct Error {
    std::string text;
    int id;
  };
  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char* text, int id, void*) override { errors.push_back({text, id}); }

  std::vector<Error> errors;
};

// The status register of the first simulated board, read past the board.
inline int SimStatus(SimIfc& ifc) {
  int word = 0;
  EXPECT_EQ(ifc.zynbIFC::ReadAddr(zynb_route_t(1), 0x1000, &word, 1), 0);
  return word;
}

// Identity words of the simulated board: board byte, revision, sub-version.
constexpr int IdWord(int type, int revision, int sub) { return (sub << 12) | (revision << 8) | type; }

// A board of 4 clocks and 4 DC entries on the first simulated board, in
// virtual time. The simulated board starts as type 1, revision 5,
// sub-version 0x1A (interlock-capable, no second DAC).
class CldcSimTest : public ::testing::Test {
 protected:
  static constexpr int kClocks = 4;
  static constexpr int kDCs = 4;

  void SetUp() override {
    ifc_.listener = &listener_;
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    board_ = std::make_unique<zyndcsCLDC>(&ifc_, zynb_route_t(1), kClocks, kDCs);
    board_->ModKind(3);
    board_->AlarmSink(&alarms_);
  }

  // Gives the simulated board another identity word.
  void Identity(int word) { ASSERT_EQ(ifc_.zynbIFC::WriteAddr(zynb_route_t(1), 0x1002, &word, 1), 0); }

  // Sets the simulated status register.
  void BoardStatus(int word) { ASSERT_EQ(ifc_.zynbIFC::WriteAddr(zynb_route_t(1), 0x1000, &word, 1), 0); }

  // The board's enable, with the writes it made forgotten.
  void Enabled(int full = 0) {
    ASSERT_EQ(board_->Enable(full), 0) << board_->ErrMsg();
    ifc_.writes.clear();
  }

  zynbScopedVirtualClock clock_;
  RecordingListener listener_;
  RecordingAlarms alarms_;
  SimIfc ifc_;
  std::unique_ptr<zyndcsCLDC> board_;
};

// The simulated board chain behind the fake link device: the interface
// talks to it as to hardware (simulation mode 0).
class HardwareRig {
 public:
  HardwareRig() { ifc.Open(); }

  zynbFakeLinkDevice device;
  zynbSIM sim;
  zynbSimLinkDevice link{device, sim};
  SimIfc ifc;
};

}  // namespace cldc_test

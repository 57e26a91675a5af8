// The fixture of the AO camera-head tests: a head on a simulated link whose
// writes to chosen addresses can be made to fail, the simulator's journal
// of register writes, and the virtual clock that makes the head's waits
// instant.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbVirtualClock.h"

namespace aotest {

// A simulating interface whose writes to the addresses in `failWrites`
// fail, and whose writes to an address in `passBefore` fail once that many
// have passed.
class SimIfc : public zynbIFC {
 public:
  using zynbIFC::WriteAddr;
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    const auto pass = passBefore.find(addr);
    const bool fail = failWrites.count(addr) != 0 || (pass != passBefore.end() && pass->second-- <= 0);
    if (fail) {
      *result = 0;
      return SetErr("forced write failure");
    }
    return zynbIFC::WriteAddr(route, addr, data, count, result);
  }
  std::set<int> failWrites;
  std::map<int, int> passBefore;
};

using Writes = std::vector<std::pair<int, std::vector<int>>>;

inline zynb_route_t First() { return zynb_route_t(1); }

// A head that keeps its verbose lines in `lines`.
class RecordingAO : public zyndcsAO {
 public:
  RecordingAO(zynbIFC* ifc, const zynb_route_t& route, std::vector<std::string>& lines)
      : zyndcsAO(ifc, route), lines_(lines) {
    VerboseLevel(1);
  }
  ~RecordingAO() override { VerboseLevel(0); }

 protected:
  void VerboseCB(const std::string& text, int /*level*/) override { lines_.push_back(text); }

 private:
  std::vector<std::string>& lines_;
};

class AoFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    ao_ = std::make_unique<zyndcsAO>(&ifc_, First());
  }

  // A head of kind `kind` replacing the fixture's head.
  zyndcsAO& Head(int kind) {
    ao_ = std::make_unique<zyndcsAO>(&ifc_, First());
    ao_->ModKind(kind);
    return *ao_;
  }

  zynbSIM& Sim() { return *ifc_.Simulator(); }
  void Clear() {
    Sim().ClearJournal();
    Sim().AoAdcClear();
  }
  // Every write since the last Clear, in order.
  Writes Journal() const {
    Writes out;
    for (const auto& e : ifc_.Simulator()->Journal()) out.emplace_back(e.address, e.words);
    return out;
  }
  // The addresses written since the last Clear that `keep` selects.
  template <class Keep>
  std::vector<int> Addresses(Keep keep) const {
    std::vector<int> out;
    for (const auto& e : ifc_.Simulator()->Journal())
      if (keep(e.address)) out.push_back(e.address);
    return out;
  }
  // The last word written to `addr` since the last Clear; -1 for none.
  int LastWrite(int addr) const {
    int word = -1;
    for (const auto& e : ifc_.Simulator()->Journal())
      if (e.address == addr && !e.words.empty()) word = e.words[0];
    return word;
  }
  int Read(int addr) {
    int word = 0;
    EXPECT_EQ(ifc_.ReadAddr(First(), addr, &word, 1), 0) << ifc_.ErrMsg();
    return word;
  }

  zynbScopedVirtualClock clock_;
  SimIfc ifc_;
  std::unique_ptr<zyndcsAO> ao_;
};

}  // namespace aotest

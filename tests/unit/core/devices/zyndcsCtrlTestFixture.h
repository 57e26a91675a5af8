// The fixture of the controller tests: a controller with a recording
// listener, scripted interface devices and helpers that make and file
// module doubles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyndcsCtrlTestKit.h"

namespace ctrltest {

class CtrlFixture : public testing::Test {
 protected:
  CtrlFixture() {
    ctrl_.Service(&listener_);
    // Level 1: the controller's lines are emitted, the modules' (level 0)
    // are not.
    ctrl_.VerboseLevel(1);
    ctrl_.LogLevel(1);
  }

  // A new scripted interface filed as the next device.
  FakeIfc* Device() {
    ifcs_.push_back(std::make_unique<FakeIfc>());
    EXPECT_EQ(ctrl_.AddDev(ifcs_.back().get()), 0) << ctrl_.ErrMsg();
    return ifcs_.back().get();
  }
  void Devices(int n) {
    for (int i = 0; i < n; ++i) Device();
  }
  FakeIfc* Ifc(int i) { return ifcs_[static_cast<size_t>(i)].get(); }

  Script S(const std::string& label) { return Script{&log_, label, {}, {}, {}}; }

  // Files `mod` into `table` and returns it.
  template <class T, int N, class M>
  M* File(zyndcsMODTAB<T, N>& table, std::unique_ptr<M> mod) {
    M* raw = mod.get();
    EXPECT_EQ(ctrl_.File(table, std::move(mod), "test"), 0) << ctrl_.ErrMsg();
    return raw;
  }

  RecCldc* Cldc(const std::string& label, int dev, const std::vector<int>& hops, int nclk = 0, int ndc = 0) {
    return File(ctrl_.cldc, std::make_unique<RecCldc>(S(label), Ifc(dev), Route(hops), nclk, ndc));
  }
  RecSeq* Seq(const std::string& label, int dev, const std::vector<int>& hops) {
    return File(ctrl_.seq, std::make_unique<RecSeq>(S(label), Ifc(dev), Route(hops)));
  }
  RecSeq* Sca(const std::string& label, int dev, const std::vector<int>& hops, int ndc = 0) {
    return File(ctrl_.sca, std::make_unique<RecSeq>(S(label), Ifc(dev), Route(hops), 0, ndc));
  }
  template <int N>
  RecPeer* Peer(zyndcsMODTAB<zynbMOD, N>& table, const std::string& label, int dev, const std::vector<int>& hops,
                int channels = 0) {
    return File(table, std::make_unique<RecPeer>(S(label), Ifc(dev), Route(hops), channels));
  }
  template <int N>
  Rec<zynbMOD>* Mod(zyndcsMODTAB<zynbMOD, N>& table, const std::string& label, int dev, const std::vector<int>& hops) {
    return File(table, std::make_unique<Rec<zynbMOD>>(S(label), Ifc(dev), Route(hops)));
  }
  std::unique_ptr<Rec<zynbMOD>> AddOn(const std::string& label, int dev, const std::vector<int>& hops) {
    return std::make_unique<Rec<zynbMOD>>(S(label), Ifc(dev), Route(hops));
  }

  // Destroyed in reverse: the controller first (it deletes the modules,
  // which log their deletion), then the interfaces (which log to the
  // listener).
  Listener listener_;
  CallLog log_;
  std::vector<std::unique_ptr<FakeIfc>> ifcs_;
  zyndcsCTRL ctrl_;
};

}  // namespace ctrltest

// Helpers of the ASIC module tests: a module on ASIC 1 of a simulated board
// in virtual time, with the interface's module addresses and the ASIC's
// executed packets at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsSCA.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSCASIM.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbTempDir.h"
#include "zynbVirtualClock.h"

namespace scakit {

// An interface that keeps the module addresses of its register reads.
class AddrIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    reads.push_back(addr);
    return zynbIFC::ReadAddr(route, addr, data, count, result);
  }
  std::vector<int> reads;
};

// The module with its protected steps opened for the tests.
class TestSCA : public zyndcsSCA {
 public:
  using zyndcsSCA::zyndcsSCA;
  using zyndcsSCA::GetFrameTime_;
  using zyndcsSCA::Initialize_;
  using zyndcsSCA::UpdateExpTime_;
};

using RegWrite = std::pair<int, std::vector<int>>;

class ScaFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open("sim"), 0) << ifc_.ErrMsg();
    sca_.AsicId(1);
    // Makes ASIC 1 exist so that it can be inspected and set up.
    ASSERT_EQ(sca_.WrReg(0x0001, 0), sca_.Success()) << sca_.ErrMsg();
    Clear();
  }
  zynbSIM& Sim() { return *ifc_.Simulator(); }
  zynbSCASIM& Asic() { return *Sim().Sca(1); }
  // Forget every packet and register write so far.
  void Clear() {
    Asic().ClearRecord();
    Sim().ClearJournal();
    Sim().ClearAsicSideWrites();
    ifc_.reads.clear();
  }
  // The ASIC register writes executed since the last Clear, in order.
  std::vector<RegWrite> Writes() {
    std::vector<RegWrite> out;
    for (const zynbSCASIM::Packet& p : Asic().Record()) {
      if (p.kind != zynbSCASIM::Kind::kRead && p.taken) out.emplace_back(p.reg, p.values);
    }
    return out;
  }
  // Registers written, one per packet.
  std::vector<int> WrittenRegs() {
    std::vector<int> out;
    for (const RegWrite& w : Writes()) out.push_back(w.first);
    return out;
  }
  int Reg(int reg) { return Asic().Get(reg); }
  void Level(int level) { sca_.McFileName(level == 0 ? "" : level == 1 ? "code.mcd0" : "code.mcd"); }

  zynbScopedVirtualClock clock_;
  AddrIfc ifc_;
  TestSCA sca_{&ifc_, zynb_route_t(1)};
  zynbTempDir dir_;
};

}  // namespace scakit

// A scripted interface for tests of the serial buses behind a module: every
// single-word link access (_ReadAddr/_WriteAddr) is recorded with its route,
// state-register accesses (0xC000) go to an I2C slave model when one is
// attached, other reads answer from a queue, and one chosen access can fail
// with a given result code and text. Nothing reaches a link device.
//
// Header-only: the programs that include it link the front-end library.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbI2cSlave.h"

struct zynbRegAccess {
  bool write = false;
  int addr = 0;
  int value = 0;
  zynb_route_t route{};
};

class zynbI2cBusIfc : public zynbIFC {
 public:
  static constexpr int kRead = -1;  // a read in Trace()

  zynbI2cSlave* slave = nullptr;  // answers register 0xC000; not owned
  std::deque<int> reads;          // answers of reads without a slave (0 when empty)
  int failAt = -1;                // index of the access that fails; -1 none
  int failCode = 0x104;
  std::string failText = "link down";

  std::vector<zynbRegAccess> accesses;

  // The accesses as written values, a read as kRead.
  std::vector<int> Trace() const {
    std::vector<int> out;
    for (const zynbRegAccess& a : accesses) out.push_back(a.write ? a.value : kRead);
    return out;
  }

  int _ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    if (count != 1 || data == nullptr) return Refuse(result);
    if (Fails(result)) return -1;
    if (slave != nullptr && addr == 0xC000) {
      data[0] = slave->Read();
    } else if (!reads.empty()) {
      data[0] = reads.front();
      reads.pop_front();
    } else {
      data[0] = 0;
    }
    accesses.push_back({false, addr, data[0], route});
    return 0;
  }

  int _WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    if (count != 1 || data == nullptr) return Refuse(result);
    if (Fails(result)) return -1;
    accesses.push_back({true, addr, data[0], route});
    if (slave != nullptr && addr == 0xC000) slave->Write(data[0]);
    return 0;
  }

 private:
  int Refuse(int* result) {
    *result = 6;
    return SetErr("scripted interface: single words only");
  }
  bool Fails(int* result) {
    if (failAt < 0 || static_cast<int>(accesses.size()) != failAt) return false;
    failAt = -1;
    *result = failCode;
    SetErr(failText);
    return true;
  }
};

// A second-generation interface and the stand-in front-end server on
// loopback (a chain of three simulated boards), without a keeper unless a
// test starts one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zyn/dfe/zynbIFC2.h"
#include "zynbDfeTestKit.h"
#include "zynbFe2Srv.h"

// A fault script: the defaults with `set` applied.
template <typename Set>
zynbFE2SRV::Faults WithFaults(Set set) {
  zynbFE2SRV::Faults f;
  set(f);
  return f;
}

class Ifc2Fixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(srv_.Start(0, 3, error), 0) << error;
    ifc_.keepAlive = 0;
    ifc_.listener = &rec_;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(srv_.Port()); }
  // Connects and forgets what the stand-in saw so far.
  void Connect() {
    ASSERT_EQ(ifc_.Open(Address().c_str()), 0) << ifc_.ErrMsg();
    srv_.ClearLog();
  }

  zynbFE2SRV srv_;
  RecordingListener rec_;
  zynbIFC2 ifc_;
};

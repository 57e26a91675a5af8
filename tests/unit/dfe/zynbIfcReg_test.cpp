// Interface board registers and the interface-internal routes of the
// register transfers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/drv/zynbCom.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// Hops are stored in the order given, with n serving both as the next index and as the final
// count. This relies on a default-constructed route starting with n at zero, and the list must fit
// into hop.
zynb_route_t IfcRegRoute(std::initializer_list<int> hops) {
  zynb_route_t route;
  for (int hop : hops) route.hop[route.n++] = hop;
  return route;
}

// Records the setup texts that reach it.
class SetupRecordingIfc : public zynbIFC {
 public:
  int SetupCB(const char* text) override {
    // The text is stored before refuse is looked at, so a refused setup still shows up in texts.
    texts.emplace_back(text);
    return refuse ? SetErr("setup refused") : 0;
  }
  std::vector<std::string> texts;
  bool refuse = false;
};

class IfcRegTest : public testing::Test {
 protected:
  // Members are destroyed in reverse order, so the clock and the fake device must stay declared
  // before the interface that uses them.
  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  SetupRecordingIfc ifc_;
};

TEST_F(IfcRegTest, RegistersNeedAnOpenLinkAndAnOffsetInRange) {
  int value = 5;
  EXPECT_EQ(ifc_.ReadLocal_(0xB8, &value), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "device is not online");

  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  // Open may make requests of its own; dropping them lets the final check count only what the
  // cases cause.
  device_.ClearRecords();
  struct Case {
    const char* what;
    std::function<int(zynbIFC&)> call;
  };
  // 256 and -1 lie just outside the range on either side, and 0x7fffffff is the largest int, where
  // a check that adds to the offset would overflow.
  const Case cases[] = {
      {"ReadLocal_(256)", [](zynbIFC& i) { int v = 9; return i.ReadLocal_(256, &v); }},
      {"ReadLocal_(-1)", [](zynbIFC& i) { int v = 9; return i.ReadLocal_(-1, &v); }},
      {"WriteLocal_(1024)", [](zynbIFC& i) { return i.WriteLocal_(1024, 1); }},
      {"ReadCfg_(-4)", [](zynbIFC& i) { int v = 9; return i.ReadCfg_(-4, &v); }},
      {"WriteCfg_(0x7fffffff)", [](zynbIFC& i) { return i.WriteCfg_(0x7fffffff, 1); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(ifc_), -1) << c.what;
    EXPECT_STREQ(ifc_.ErrMsg(), "address out of range [0, 255]") << c.what;
  }
  // The range is checked before the driver is called, so no case reaches the device.
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(IfcRegTest, DeviceRegistersGoThroughTheDriver) {
  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  device_.SetLocal(0xBC, 0xCAFE);
  int value = 0;
  EXPECT_EQ(ifc_.ReadLocal_(0xBC, &value), 0);
  EXPECT_EQ(value, 0xCAFE);
  EXPECT_EQ(ifc_.WriteCfg_(8, 0x77), 0);
  EXPECT_EQ(device_.Cfg(8), 0x77u);
  // Offset 8 exists in both register spaces; the configuration write must leave the local one at
  // 0.
  EXPECT_EQ(device_.Local(8), 0u);
  EXPECT_EQ(ifc_.ReadCfg_(8, &value), 0);
  EXPECT_EQ(value, 0x77);

  device_.RefuseRequest(ZYNB_COM_IOC_RD_CFG, EIO);
  // The preset 3 makes it visible that a failed read stores 0 in the output.
  value = 3;
  EXPECT_EQ(ifc_.ReadCfg_(8, &value), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(std::string(ifc_.ErrMsg()), std::string("ioctl error - ") + std::strerror(EIO));
}

TEST_F(IfcRegTest, SimulatedRegistersAreWholeWords) {
  ASSERT_EQ(ifc_.Open("sim"), 0);
  int value = 7;
  // Offset 2 passes the range check but is no multiple of four, so the simulator refuses it; 253 =
  // 4 * 63 + 1 fails the same way.
  EXPECT_EQ(ifc_.ReadLocal_(2, &value), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "ioctl error - invalid address");
  EXPECT_EQ(ifc_.WriteCfg_(253, 1), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "ioctl error - invalid address");

  EXPECT_EQ(ifc_.WriteLocal_(216, 1), 0);
  // 252 = 4 * 63 is the last whole word in range. Nothing wrote it, so the preset 7 must be
  // replaced by 0.
  value = 7;
  EXPECT_EQ(ifc_.ReadLocal_(252, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(IfcRegTest, InterfaceRoutesTakeOneHopAndOneWord) {
  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  device_.SetLocal(0xB8, 0x1234);
  int data[2] = {0, 0};
  int result = -1;

  struct Case {
    zynb_route_t route;
    int count;
    int result;
    const char* text;
  };
  // Two rules are covered: a single hop with a count other than 1 gives result 6, and an extra hop
  // after 10, 11, 12 or 15 gives result 3 even though the count is right.
  const Case bad[] = {
      {IfcRegRoute({11}), 2, 6, "wrong transfer size"},
      {IfcRegRoute({11}), 0, 6, "wrong transfer size"},
      {IfcRegRoute({11, 2}), 1, 3, "invalid route"},
      {IfcRegRoute({10, 2}), 1, 3, "invalid route"},
      {IfcRegRoute({15, 5, 2}), 1, 3, "invalid route"},
      {IfcRegRoute({12, 2}), 1, 3, "invalid route"},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(ifc_.ReadAddr(c.route, 0xB8, data, c.count, &result), -1) << c.text;
    EXPECT_EQ(result, c.result);
    EXPECT_STREQ(ifc_.ErrMsg(), c.text);
    EXPECT_EQ(ifc_.WriteAddr(c.route, 0xB8, data, c.count, &result), -1) << c.text;
    EXPECT_EQ(result, c.result);
  }

  EXPECT_EQ(ifc_.ReadAddr(IfcRegRoute({11}), 0xB8, data, 1, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(data[0], 0x1234);

  // Route and count are valid here, so the register access itself fails: result 2, with its own
  // error text passed on.
  EXPECT_EQ(ifc_.ReadAddr(IfcRegRoute({11}), 256, data, 1, &result), -1);
  EXPECT_EQ(result, 2);
  EXPECT_STREQ(ifc_.ErrMsg(), "address out of range [0, 255]");

  const int value = 0x99;
  // Hop 10 leads to the configuration registers, while hop 11 above led to the local ones.
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({10}), 0x10, &value, 1, &result), 0);
  EXPECT_EQ(device_.Cfg(0x10), 0x99u);

  // Route {1, hop 15}: address 1 is the software version as a number.
  EXPECT_EQ(ifc_.ReadAddr(IfcRegRoute({15}), 1, data, 1, &result), 0);
  EXPECT_EQ(data[0], 1);
  // data[0] still holds 1 from the read before, so the 0 must have been stored by this call.
  EXPECT_EQ(ifc_.ReadAddr(IfcRegRoute({15}), 2, data, 1, &result), 0);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({15}), 1, &value, 1, &result), 0);
}

TEST_F(IfcRegTest, SetupTextAndDeviceResetRoutes) {
  int result = -1;
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({13}), 0, nullptr, 0, &result), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "device is not online");

  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  // Unlike the other interface routes, hop 13 accepts further hops, and it needs neither data nor
  // a count. The reset count of 1 also shows that the attempt before Open did not reach the
  // device.
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({13, 5, 2}), 0, nullptr, 0, &result), 0);
  EXPECT_EQ(device_.DeviceResets(), 1);

  // The words of a setup text end at its terminator or with the words.
  int words[3];
  // Exactly 12 bytes are copied, which fills three 4-byte words; the terminator after "mode=12"
  // sits in the second word, and the z bytes behind it must not appear in the text.
  std::memcpy(words, "mode=12\0zzzz", sizeof(words));
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({12}), 0, words, 3, &result), 0);
  std::memcpy(words, "abcdefghijkl", sizeof(words));
  // Two words are 8 bytes without a terminator, so the text must stop at "abcdefgh" although
  // "ijkl" follows in memory.
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({12}), 0, words, 2, &result), 0);
  EXPECT_EQ(ifc_.texts, (std::vector<std::string>{"mode=12", "abcdefgh"}));

  ifc_.refuse = true;
  EXPECT_EQ(ifc_.WriteAddr(IfcRegRoute({12}), 0, words, 1, &result), -1);
  EXPECT_EQ(result, 2);
  EXPECT_STREQ(ifc_.ErrMsg(), "setup refused");

  // Reading on the setup route gives nothing back and succeeds.
  int data = 5;
  EXPECT_EQ(ifc_.ReadAddr(IfcRegRoute({12}), 0, &data, 1, &result), 0);
  EXPECT_EQ(data, 5);
}

}  // namespace

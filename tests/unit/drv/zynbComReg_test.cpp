// Local and configuration registers of the interface board.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// Each test starts with the link device open and no requests on record. The open sends a request
// of its own, so without the ClearRecords in SetUp the request counts and indexes in the tests
// would be off by one.
class ComRegTest : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = zynbComOpen(zynbFakeLinkDevice::kDefaultPath, msg_);
    ASSERT_GE(fd_, 0) << msg_;
    device_.ClearRecords();
  }
  void TearDown() override { zynbComClose(fd_); }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  int fd_ = -1;
  std::string msg_;
};

// Both banks get a write to the same register number, 200, with different values. If they shared
// storage, the 0x55 would replace the 3 and the first device check would fail.
TEST_F(ComRegTest, LocalAndConfigurationBanksAreSeparate) {
  EXPECT_EQ(zynbComWriteLocal(fd_, 200, 3, msg_), 0);
  EXPECT_EQ(zynbComWriteCfg(fd_, 200, 0x55, msg_), 0);
  EXPECT_EQ(device_.Local(200), 3u);
  EXPECT_EQ(device_.Cfg(200), 0x55u);

  device_.SetLocal(0xB8, 0xDEADBEEF);
  int value = 0;
  EXPECT_EQ(zynbComReadLocal(fd_, 0xB8, value, msg_), 0);
  // The int carries the register's 32 bits unchanged. 0xDEADBEEF has its top bit set and is
  // negative as an int, so the comparison is made on the unsigned value.
  EXPECT_EQ(static_cast<uint32_t>(value), 0xDEADBEEFu);
  EXPECT_EQ(zynbComReadCfg(fd_, 200, value, msg_), 0);
  EXPECT_EQ(value, 0x55);

  // Every request carries the record {0, value, register, 0}.
  const auto requests = device_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].argument, (std::vector<uint32_t>{0, 3, 200, 0}));
  // Index 2 is the first read, after the two writes. A read sends its value word as 0.
  EXPECT_EQ(requests[2].argument, (std::vector<uint32_t>{0, 0, 0xB8, 0}));
}

TEST_F(ComRegTest, BadRegistersFailWithoutARequest) {
  struct Case {
    int fd;
    int reg;
    const char* text;
  };
  const Case cases[] = {
      {-1, 0, "device is not open"},
      {0, -1, "address out of range [0, 255]"},
      {0, 256, "address out of range [0, 255]"},
      {0, 0x7fffffff, "address out of range [0, 255]"},
  };
  for (const Case& c : cases) {
    // The table only tells open from closed: -1 stays -1, and 0 stands for the fixture's open
    // descriptor.
    const int fd = c.fd < 0 ? -1 : fd_;
    int value = 77;
    std::string readMsg;
    std::string writeMsg;
    EXPECT_EQ(zynbComReadLocal(fd, c.reg, value, readMsg), -1);
    EXPECT_EQ(value, 0);  // reads clear the output first
    EXPECT_EQ(zynbComWriteCfg(fd, c.reg, 1, writeMsg), -1);
    EXPECT_EQ(readMsg, c.text);
    EXPECT_EQ(writeMsg, c.text);
  }
  EXPECT_TRUE(device_.Requests().empty());
}

// Register 2 lies within 0 to 255, so it passes the library's own range check and the request
// reaches the driver. The text therefore comes from errno and not from the range check.
TEST_F(ComRegTest, RefusedRequestGivesTheDriverError) {
  int value = 0;
  // The driver refuses a register that is not a word offset.
  EXPECT_EQ(zynbComReadCfg(fd_, 2, value, msg_), -1);
  EXPECT_EQ(msg_, "ioctl error - Invalid argument");

  device_.RefuseRequest(ZYNB_COM_IOC_WR_LOCAL, EPERM);
  EXPECT_EQ(zynbComWriteLocal(fd_, 216, 5, msg_), -1);
  // The error number must survive the building of the message, as callers may look at errno after
  // the call.
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(msg_, "ioctl error - Operation not permitted");
  EXPECT_EQ(device_.Local(216), 0u);
}

}  // namespace

// Opening and closing module handles: device texts, chain set-up, faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbMod.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

using ModOpenPackets = std::vector<std::vector<uint32_t>>;

// Shared by the open and close tests. The virtual clock and the fake device are members, so a test
// starts with no recorded traffic and no elapsed time left from another one.
class ModOpenTest : public testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the handle is closed while the fake device
  // and the clock still exist. Tests that closed the handle themselves are no problem, because a
  // second close is accepted.
  void TearDown() override { zynbModClose(&handle_, msg_); }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  zynb_mod_t handle_{};
  std::string msg_;
};

TEST_F(ModOpenTest, InitSetsTheDefaults) {
  // The handle starts with leftover values, so the checks show what zynbModInit itself writes.
  zynb_mod_t handle{3, 3, 7, 0, 12, nullptr};
  zynbModInit(&handle);
  EXPECT_EQ(handle.module, 0);
  EXPECT_EQ(handle.flags, 0);
  EXPECT_EQ(handle.fifo, 128);
  EXPECT_EQ(handle.poll_ms, 5);
  EXPECT_EQ(handle.fd, -1);
  EXPECT_EQ(handle.file, nullptr);
  // A null handle must be accepted. There is no result to check: the test passes when the call
  // returns.
  zynbModInit(nullptr);
}

TEST_F(ModOpenTest, LinkModuleIsResetAndEveryPositionSetUp) {
  ASSERT_EQ(zynbModOpen("/dev/zyn0_com:3", &handle_, msg_), 0) << msg_;
  EXPECT_EQ(handle_.module, 3);
  EXPECT_EQ(handle_.flags & ZYNB_MOD_SIM, 0);
  EXPECT_EQ(handle_.fd, device_.Fd());
  // The whole list is compared, so a missing, an additional or a reordered request fails the test.
  EXPECT_EQ(device_.RequestNumbers(), (std::vector<unsigned long>{0x40044903, 0x40044901, 0x4902}));
  EXPECT_EQ(device_.UpLink(), 0);
  // Each position gets a packet of its own, nearest first. A packet has one leading 5 for every
  // position it passes, then 8, then 0x10 plus the position: position 3 gives 5, 5, 8, 0x13.
  EXPECT_EQ(device_.Packets(), (ModOpenPackets{{8, 0x11}, {5, 8, 0x12}, {5, 5, 8, 0x13}}));
  EXPECT_EQ(clock_->ElapsedMicroseconds(), 10000);  // the pause after the link reset
}

TEST_F(ModOpenTest, InterfaceBoardNeedsNoChainSetUp) {
  ASSERT_EQ(zynbModOpen("/dev/zyn0_com", &handle_, msg_), 0) << msg_;
  // Without a number in the path the module of the handle stays, here 0. Module 0 is not part of
  // the chain, so there is neither a link reset nor a set-up packet.
  EXPECT_EQ(handle_.module, 0);
  EXPECT_EQ(device_.LinkResets(), 0);
  EXPECT_TRUE(device_.Packets().empty());
}

TEST_F(ModOpenTest, PlainUpLinkSetUpIsAcceptedWithoutDriverSupport) {
  // ENOTTY is what a driver answers to a request it does not know. Opening must go on then, unlike
  // after a refused reset, which ends it.
  device_.RefuseRequest(ZYNB_COM_IOC_UPLINK, ENOTTY);
  EXPECT_EQ(zynbModOpen("/dev/zyn0_com:1", &handle_, msg_), 0) << msg_;
}

TEST_F(ModOpenTest, VerboseSimulationOnlyPrintsTheSetUp) {
  testing::internal::CaptureStdout();
  const int result = zynbModOpen("+sim:3", &handle_, msg_);
  // The output is collected before the ASSERT, because a failing ASSERT leaves the test at once
  // and would leave stdout captured.
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0) << msg_;
  // Both flags come from the device text: the leading + asks for verbose output and the name sim
  // for the simulation.
  EXPECT_EQ(handle_.flags, ZYNB_MOD_SIM | ZYNB_MOD_VERBOSE);
  EXPECT_EQ(handle_.module, 3);
  EXPECT_NE(handle_.file, nullptr);
  EXPECT_GE(handle_.fd, 0);
  // These are the packets a real link would get for module 3, printed as eight hex digits per
  // word.
  EXPECT_EQ(printed,
            "opening device sim\n"
            "resetting DFE\n"
            "init: 0x00000008 0x00000011 \n"
            "init: 0x00000005 0x00000008 0x00000012 \n"
            "init: 0x00000005 0x00000005 0x00000008 0x00000013 \n");
  EXPECT_EQ(device_.OpenCount(), 0);
}

// One bad device text with the message expected for it. The name becomes part of the test name, so
// it must be unique and may hold no blanks or punctuation. The device is a std::string because two
// of the cases build theirs by concatenation.
struct SpecCase {
  const char* name;
  std::string device;
  const char* text;
};

// GoogleTest finds this overload through the namespace of SpecCase and then shows the case name
// instead of the raw bytes of the struct.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << c.name; }

// ModOpenTest already derives from testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class ModDeviceTextTest : public ModOpenTest, public testing::WithParamInterface<SpecCase> {};

TEST_P(ModDeviceTextTest, BadDeviceTextsFailAndLeaveTheHandleClosed) {
  EXPECT_EQ(zynbModOpen(GetParam().device.c_str(), &handle_, msg_), -1);
  EXPECT_EQ(msg_, GetParam().text);
  EXPECT_EQ(handle_.fd, -1);
  EXPECT_EQ(handle_.file, nullptr);
  // The device side is checked too, since a handle that reads closed could still have left a
  // descriptor open.
  EXPECT_EQ(device_.Fd(), -1);
}

// Both long paths have 5 + 123 = 128 characters before any colon, so adding a module number does
// not change the verdict. Module 7 is the first number above the valid range of 0 to 6; a negative
// number and one too large for 32 bits give the same message.
INSTANTIATE_TEST_SUITE_P(
    DeviceTexts, ModDeviceTextTest,
    testing::Values(SpecCase{"Empty", "", "invalid path"}, SpecCase{"OnlyVerbose", "+", "invalid path"},
                    SpecCase{"NoNumber", "sim:", "invalid path"}, SpecCase{"NotANumber", "sim:x", "invalid path"},
                    SpecCase{"NoPath", ":3", "invalid path"},
                    SpecCase{"PathTooLong", "/dev/" + std::string(123, 'z'), "invalid path"},
                    SpecCase{"PathTooLongWithModule", "/dev/" + std::string(123, 'z') + ":1", "invalid path"},
                    SpecCase{"ModuleSeven", "sim:7", "invalid module number"},
                    SpecCase{"NegativeModule", "sim:-1", "invalid module number"},
                    SpecCase{"ModuleBeyond32Bits", "sim:99999999999", "invalid module number"},
                    SpecCase{"UnknownDevice", "/dev/zyn9_com:1",
                             "cannot open device /dev/zyn9_com - No such file or directory"}),
    [](const testing::TestParamInfo<SpecCase>& info) { return std::string(info.param.name); });

TEST_F(ModOpenTest, DeviceTextForms) {
  struct Case {
    const char* device;
    int module;
  };
  // Several colons, blanks and a sign before the number are read like "%10u".
  const Case cases[] = {{"sim::2", 2}, {"sim: 6", 6}, {"sim:+1", 1}, {"sim:0", 0}, {"sim:-0", 0}};
  for (const Case& c : cases) {
    // Going back to the defaults keeps the module number of the previous case from standing in for
    // one that was not read.
    zynbModInit(&handle_);
    EXPECT_EQ(zynbModOpen(c.device, &handle_, msg_), 0) << c.device << ": " << msg_;
    EXPECT_EQ(handle_.module, c.module) << c.device;
    // Each round must close the handle, because an open one refuses the next open.
    EXPECT_EQ(zynbModClose(&handle_, msg_), 0);
  }
}

TEST_F(ModOpenTest, ModuleOfTheHandleIsCheckedWithoutANumber) {
  // With no number in the device text, the module the caller stored in the handle counts and
  // passes the same range check: 7 is refused, while 2 sets up two positions and so sends two
  // packets.
  handle_.module = 7;
  EXPECT_EQ(zynbModOpen("sim", &handle_, msg_), -1);
  EXPECT_EQ(msg_, "invalid module number");
  handle_.module = 2;
  EXPECT_EQ(zynbModOpen("/dev/zyn0_com", &handle_, msg_), 0) << msg_;
  EXPECT_EQ(device_.Packets().size(), 2u);
}

TEST_F(ModOpenTest, InvalidHandleAndSecondOpen) {
  EXPECT_EQ(zynbModOpen("sim", nullptr, msg_), -1);
  EXPECT_EQ(msg_, "invalid module handle");
  EXPECT_EQ(zynbModOpen(nullptr, &handle_, msg_), -1);
  EXPECT_EQ(msg_, "invalid path");

  ASSERT_EQ(zynbModOpen("sim", &handle_, msg_), 0);
  FILE* file = handle_.file;
  EXPECT_EQ(zynbModOpen("sim", &handle_, msg_), -1);
  EXPECT_EQ(msg_, "device is already open");
  // The refused open must leave the first one as it was. With the file pointer replaced, the later
  // close could no longer release the first file.
  EXPECT_EQ(handle_.file, file);
}

TEST_F(ModOpenTest, FailedResetClosesTheDevice) {
  // The device is already open when the reset fails, so the error path has to close it again. The
  // close count proves that this happens exactly once.
  device_.RefuseRequest(ZYNB_COM_IOC_RESET, EIO);
  EXPECT_EQ(zynbModOpen("/dev/zyn0_com:2", &handle_, msg_), -1);
  EXPECT_EQ(msg_, "device reset failed");
  EXPECT_EQ(handle_.fd, -1);
  EXPECT_EQ(device_.Fd(), -1);
  EXPECT_EQ(device_.CloseCount(), 1);
}

TEST_F(ModOpenTest, FailedChainSetUpClosesTheDevice) {
  // The second argument is the link status that goes into the error text: 0x0000 is reported as
  // link down. The failure hits the write for the first position.
  device_.FailNextWrite(EIO, 0x0000);
  EXPECT_EQ(zynbModOpen("/dev/zyn0_com:2", &handle_, msg_), -1);
  EXPECT_EQ(msg_, "write error (0x00000000) - link down");
  EXPECT_EQ(handle_.fd, -1);
  EXPECT_EQ(device_.Fd(), -1);
}

TEST_F(ModOpenTest, ReopeningFollowsTheNewPath) {
  ASSERT_EQ(zynbModOpen("+sim", &handle_, msg_), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(zynbModClose(&handle_, msg_), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "closing device\n");
  EXPECT_EQ(handle_.flags, ZYNB_MOD_SIM | ZYNB_MOD_VERBOSE);  // closing keeps the flags

  // The verbose flag stays, the simulation flag goes with the path.
  testing::internal::CaptureStdout();
  const int result = zynbModOpen("/dev/zyn0_com", &handle_, msg_);
  // The handle is still verbose, so opening prints. The text is captured and dropped to keep it
  // out of the test log.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0) << msg_;
  EXPECT_EQ(handle_.flags, ZYNB_MOD_VERBOSE);
  EXPECT_EQ(handle_.file, nullptr);
  EXPECT_EQ(device_.OpenCount(), 1);
  // Closing here, and not in TearDown, lets the capture swallow the closing message.
  testing::internal::CaptureStdout();
  zynbModClose(&handle_, msg_);
  testing::internal::GetCapturedStdout();
}

TEST_F(ModOpenTest, ClosingTwiceClosesOnce) {
  for (const char* device : {"sim", "/dev/zyn0_com"}) {
    zynbModInit(&handle_);
    ASSERT_EQ(zynbModOpen(device, &handle_, msg_), 0) << device;
    EXPECT_EQ(zynbModClose(&handle_, msg_), 0);
    EXPECT_EQ(zynbModClose(&handle_, msg_), 0);
    EXPECT_EQ(handle_.fd, -1);
    EXPECT_EQ(handle_.file, nullptr);
  }
  // Four closes were made on the two devices, but just one reaches the fake device: the simulation
  // does not use it, and the repeated close finds nothing open.
  EXPECT_EQ(device_.CloseCount(), 1);
  EXPECT_EQ(zynbModClose(nullptr, msg_), -1);
  EXPECT_EQ(msg_, "invalid module handle");
}

TEST_F(ModOpenTest, FailedCloseStillClosesTheHandle) {
  ASSERT_EQ(zynbModOpen("/dev/zyn0_com", &handle_, msg_), 0);
  device_.FailClose(EIO);
  EXPECT_EQ(zynbModClose(&handle_, msg_), -1);
  EXPECT_EQ(msg_, "cannot close device - Input/output error");
  // The handle gives up its descriptor even when close reports an error. Linux has released the
  // number by then, so a retry could close a file opened elsewhere in the meantime.
  EXPECT_EQ(handle_.fd, -1);
  EXPECT_EQ(device_.Fd(), -1);
}

TEST_F(ModOpenTest, TimeoutAndFifo) {
  EXPECT_EQ(zynbModTimeout(&handle_, 3, msg_), -1);
  EXPECT_EQ(msg_, "device is not open");
  EXPECT_EQ(zynbModFifo(&handle_, 64, msg_), -1);
  EXPECT_EQ(msg_, "device is not open");

  ASSERT_EQ(zynbModOpen("/dev/zyn0_com", &handle_, msg_), 0);
  EXPECT_EQ(zynbModTimeout(&handle_, 9, msg_), 0);
  EXPECT_EQ(device_.Timeout(), 9);
  // From here the driver refuses the request, and its errno text must reach the caller.
  device_.RefuseRequest(ZYNB_COM_IOC_TIMEOUT, EPERM);
  EXPECT_EQ(zynbModTimeout(&handle_, 2, msg_), -1);
  EXPECT_EQ(msg_, "cannot set timeout - Operation not permitted");

  EXPECT_EQ(zynbModFifo(&handle_, 64, msg_), 0);
  EXPECT_EQ(handle_.fifo, 64);
  for (int bad : {0, -5}) {
    EXPECT_EQ(zynbModFifo(&handle_, bad, msg_), -1);
    EXPECT_EQ(msg_, "invalid transfer FIFO size");
  }
  // The refused sizes 0 and -5 must not have replaced the 64 set before.
  EXPECT_EQ(handle_.fifo, 64);

  zynbModClose(&handle_, msg_);
  ASSERT_EQ(zynbModOpen("sim", &handle_, msg_), 0);
  // The records of the real device are cleared first, so the empty request list below speaks for
  // the simulated call alone.
  device_.ClearRecords();
  EXPECT_EQ(zynbModTimeout(&handle_, 2, msg_), 0);  // nothing to tell in simulation
  EXPECT_TRUE(device_.Requests().empty());
}

}  // namespace

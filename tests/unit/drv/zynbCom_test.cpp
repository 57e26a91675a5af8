// Link device access against the fake link device.
#include <fcntl.h>
#include <linux/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zyn/drv/zynbCom.h"
#include "zyn/drv/zynbDevIo.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// The request numbers are the Linux encodings of the driver's requests.
static_assert(ZYNB_COM_IOC_STATUS == _IOR('I', 0, int));
static_assert(ZYNB_COM_IOC_UPLINK == _IOW('I', 1, int));
// A request without an argument has neither direction nor size bits, so this one is just 0x4902.
static_assert(ZYNB_COM_IOC_RESET == _IO('I', 2));
static_assert(ZYNB_COM_IOC_TIMEOUT == _IOW('I', 3, int));
static_assert(ZYNB_COM_IOC_REVISION == _IOR('I', 0x15, int));
static_assert(ZYNB_COM_IOC_RSTDEV == _IO('I', 0x16));
static_assert(ZYNB_COM_IOC_RD_LOCAL == _IOR('I', 0x11, zynb_reg_rec_t));
static_assert(ZYNB_COM_IOC_WR_LOCAL == _IOW('I', 0x12, zynb_reg_rec_t));
// Reading and writing the configuration bank share the number 0x14. Only the direction bits keep
// them apart: 0x80104914 for the read, 0x40104914 for the write.
static_assert(ZYNB_COM_IOC_RD_CFG == _IOR('I', 0x14, zynb_reg_rec_t));
static_assert(ZYNB_COM_IOC_WR_CFG == _IOW('I', 0x14, zynb_reg_rec_t));

// This fixture does not open the device by itself, because some tests check the open. A negative
// fd_ means there is nothing to close, so a test that closes the descriptor must set fd_ back to
// -1, or TearDown would close it a second time.
class ComTest : public testing::Test {
 protected:
  void TearDown() override {
    if (fd_ >= 0) zynbComClose(fd_);
  }

  // Opens the device and drops the records of the open, so that a test sees only its own requests.
  // It checks with EXPECT because GoogleTest's ASSERT macros need a function returning void.
  int OpenDevice() {
    fd_ = zynbComOpen(zynbFakeLinkDevice::kDefaultPath, msg_);
    EXPECT_GE(fd_, 0) << msg_;
    device_.ClearRecords();
    return fd_;
  }

  // Leaves a saved error status behind by an EIO read.
  void FailReadWithStatus(uint32_t status) {
    // The second argument is the word the driver hands out when the library asks for the link
    // status after the EIO. The ASSERT below ends only this helper, not the test that called it.
    device_.FailNextRead(EIO, status);
    std::vector<uint32_t> words(2);
    std::string msg;
    ASSERT_EQ(zynbComRead(fd_, words.data(), 8, msg), -1);
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  int fd_ = -1;
  std::string msg_;
};

TEST_F(ComTest, OpenSetsCloseOnExecAndFiveSecondTimeout) {
  fd_ = zynbComOpen(zynbFakeLinkDevice::kDefaultPath, msg_);
  ASSERT_GE(fd_, 0) << msg_;
  EXPECT_EQ(device_.Fd(), fd_);
  EXPECT_EQ(device_.OpenFlags(), O_RDWR);
  // The descriptor flags are read before they are written, so the close-on-exec bit is added to
  // what was there.
  EXPECT_EQ(device_.FcntlCommands(), (std::vector<int>{F_GETFD, F_SETFD}));
  EXPECT_NE(::fcntl(fd_, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(device_.Requests().size(), 1u);
  // 0x40044903 is made of the write direction 0x40000000, the argument size 4 in bits 16 and up,
  // the letter 'I' (0x49) and the number 3.
  EXPECT_EQ(device_.Requests()[0].number, 0x40044903u);
  EXPECT_EQ(device_.Requests()[0].argument, (std::vector<uint32_t>{5}));
}

TEST_F(ComTest, OpenClearsTheSavedErrorStatus) {
  OpenDevice();
  FailReadWithStatus(0x1000);
  ASSERT_EQ(zynbComErrStatus(), 0x1000);
  zynbComClose(fd_);
  fd_ = -1;
  device_.FailOpen(ENXIO);
  std::string msg;
  EXPECT_EQ(zynbComOpen(zynbFakeLinkDevice::kDefaultPath, msg), -1);
  EXPECT_EQ(zynbComErrStatus(), 0);
}

// One way for the open to fail. An error number of 0 means that this step is not made to fail, and
// name becomes the suffix of the test's name.
struct OpenFault {
  const char* name;
  const char* path;
  int openErr;
  int fcntlErr;
  bool refuseTimeout;
  const char* text;
};

void PrintTo(const OpenFault& fault, std::ostream* os) { *os << fault.name; }

// A fixture without a descriptor or a TearDown, since each open in these tests is expected to
// fail.
class ComOpenFaultTest : public testing::TestWithParam<OpenFault> {
 protected:
  zynbFakeLinkDevice device_;
};

TEST_P(ComOpenFaultTest, FailsWithItsTextAndLeavesNothingOpen) {
  const OpenFault& fault = GetParam();
  device_.FailOpen(fault.openErr);
  device_.FailFcntl(fault.fcntlErr);
  if (fault.refuseTimeout) device_.RefuseRequest(ZYNB_COM_IOC_TIMEOUT, EINVAL);
  std::string msg;
  EXPECT_EQ(zynbComOpen(fault.path, msg), -1);
  EXPECT_EQ(msg, fault.text);
  EXPECT_EQ(device_.Fd(), -1);
  // In the FlagsFail and TimeoutRefused rows the device itself opens and a later step fails. The
  // library must then close the descriptor again; a leak would leave the two counts different.
  EXPECT_EQ(device_.OpenCount(), device_.CloseCount());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ComOpenFaultTest,
    testing::Values(
        OpenFault{"UnknownDevice", "/dev/zyn7_com", 0, 0, false,
                  "cannot open device /dev/zyn7_com - No such file or directory"},
        OpenFault{"DeviceRefusesOpen", "/dev/zyn0_com", EACCES, 0, false,
                  "cannot open device /dev/zyn0_com - Permission denied"},
        OpenFault{"FlagsFail", "/dev/zyn0_com", 0, EBADF, false, "device driver fcntl error - Bad file descriptor"},
        OpenFault{"TimeoutRefused", "/dev/zyn0_com", 0, 0, true, "error setting device driver timeout"}),
    [](const testing::TestParamInfo<OpenFault>& info) { return std::string(info.param.name); });

TEST_F(ComTest, TransferChecksComeBeforeAnySystemCall) {
  OpenDevice();
  struct Case {
    int fd;
    int count;
    int result;
    const char* text;
  };
  // The rows also fix the order of the checks. Size 0 on a closed descriptor is an error, so the
  // descriptor is looked at first; size 0 on an open one returns 0 with an empty message.
  const Case cases[] = {
      {-1, 0, -1, "device is not open"},
      {-1, 8, -1, "device is not open"},
      {fd_, -4, -1, "wrong transfer size"},
      {fd_, 0, 0, ""},
  };
  std::vector<uint32_t> words(2);
  for (const Case& c : cases) {
    std::string readMsg;
    std::string writeMsg;
    EXPECT_EQ(zynbComRead(c.fd, words.data(), c.count, readMsg), c.result) << c.text;
    EXPECT_EQ(zynbComWrite(c.fd, words.data(), c.count, writeMsg), c.result) << c.text;
    EXPECT_EQ(readMsg, c.text);
    EXPECT_EQ(writeMsg, c.text);
  }
  EXPECT_TRUE(device_.ReadSizes().empty());
  EXPECT_TRUE(device_.Packets().empty());
}

// Transfer sizes and results are in bytes, not words: the five-word packet is 20 and the two-word
// reply is 8.
TEST_F(ComTest, TransfersMoveTheWords) {
  OpenDevice();
  const std::vector<uint32_t> packet = {5, 2, 0x100, 0, 0xCAFE};
  EXPECT_EQ(zynbComWrite(fd_, packet.data(), 20, msg_), 20);
  device_.QueueReply({0x11, 0x22});
  std::vector<uint32_t> reply(2);
  EXPECT_EQ(zynbComRead(fd_, reply.data(), 8, msg_), 8);
  EXPECT_EQ(device_.Packets(), (std::vector<std::vector<uint32_t>>{packet}));
  EXPECT_EQ(reply, (std::vector<uint32_t>{0x11, 0x22}));
}

TEST_F(ComTest, EioStoresTheLinkStatusWord) {
  OpenDevice();
  std::vector<uint32_t> words(2);
  // Bits above 15 of the driver's word are dropped.
  device_.FailNextRead(EIO, 0x0003A000);
  EXPECT_EQ(zynbComRead(fd_, words.data(), 8, msg_), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(msg_, "read error (0x0000a000) - link down - link hard error - link framing error");
  EXPECT_EQ(zynbComErrStatus(), 0xA000);
  // One failed read causes exactly one status request, 0x80044900, and nothing else.
  EXPECT_EQ(device_.RequestNumbers(), (std::vector<unsigned long>{0x80044900}));

  // The second failure replaces the saved word. 0x1000 is link up without faults or acknowledge,
  // hence "timeout".
  device_.FailNextWrite(EIO, 0x1000);
  EXPECT_EQ(zynbComWrite(fd_, words.data(), 8, msg_), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(msg_, "write error (0x00001000) - timeout");
  EXPECT_EQ(zynbComErrStatus(), 0x1000);
}

TEST_F(ComTest, EioWithAFailingStatusRequestStoresThatFlag) {
  OpenDevice();
  // Reading the status is a system call too and may overwrite errno. The caller must still see the
  // EIO of the transfer, while the saved status and the text tell that the status request failed.
  device_.RefuseRequest(ZYNB_COM_IOC_STATUS, EPERM);
  std::vector<uint32_t> words(1);
  device_.FailNextRead(EIO);
  EXPECT_EQ(zynbComRead(fd_, words.data(), 4, msg_), -1);
  EXPECT_EQ(errno, EIO);  // not the status request's EPERM
  EXPECT_EQ(msg_, "read error (0x20000000) - status-command failed");
  EXPECT_EQ(zynbComErrStatus(), 0x20000000);
}

TEST_F(ComTest, OtherErrorsKeepTheSavedStatus) {
  OpenDevice();
  FailReadWithStatus(0x1000);
  std::vector<uint32_t> words(2);
  // Only an EIO makes the library fetch and save a link status. For EINTR the text comes from
  // errno, and the word saved by the earlier read stays as it was.
  device_.FailNextWrite(EINTR);
  EXPECT_EQ(zynbComWrite(fd_, words.data(), 8, msg_), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(msg_, "write error - Interrupted system call");
  EXPECT_EQ(zynbComErrStatus(), 0x1000);
}

TEST_F(ComTest, ShortTransferIsNotMistakenForAnEarlierError) {
  OpenDevice();
  device_.QueueReply({1, 2, 3});
  std::vector<uint32_t> words(3);
  device_.ShortNextRead(4);
  // A short transfer does not set errno, so the library has to clear it before the call. Otherwise
  // this old EIO would look like a link error and lead to a status request. The result stays the
  // number of bytes moved, 4, and only the message tells that 12 were wanted.
  errno = EIO;  // left over from something else
  EXPECT_EQ(zynbComRead(fd_, words.data(), 12, msg_), 4);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(msg_, "read error - short transfer (4 of 12 bytes)");
  EXPECT_EQ(zynbComErrStatus(), 0);

  device_.ShortNextWrite(8);
  EXPECT_EQ(zynbComWrite(fd_, words.data(), 12, msg_), 8);
  EXPECT_EQ(msg_, "write error - short transfer (8 of 12 bytes)");
}

TEST_F(ComTest, ResetPausesTenMillisecondsAndClearsTheSavedStatus) {
  OpenDevice();
  FailReadWithStatus(0x1000);
  // The pause is measured on the virtual clock, as the difference of two readings; 10000
  // microseconds are the ten milliseconds.
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(zynbComReset(fd_), 0);
  EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 10000);
  EXPECT_EQ(device_.LinkResets(), 1);
  EXPECT_EQ(zynbComErrStatus(), 0);
}

TEST_F(ComTest, RefusedResetsKeepTheSavedStatus) {
  OpenDevice();
  FailReadWithStatus(0x1000);
  device_.RefuseRequest(ZYNB_COM_IOC_RESET, EIO);
  device_.RefuseRequest(ZYNB_COM_IOC_RSTDEV, EIO);
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(zynbComReset(fd_), -1);
  EXPECT_EQ(zynbComRstDev(fd_), -1);
  // A refused reset returns without the pause, and the saved status is cleared only once the
  // driver has accepted a reset.
  EXPECT_EQ(clock_->ElapsedMicroseconds(), before);
  EXPECT_EQ(zynbComErrStatus(), 0x1000);
  EXPECT_EQ(zynbComReset(-1), -1);
}

TEST_F(ComTest, DeviceResetClearsTheSavedStatus) {
  OpenDevice();
  FailReadWithStatus(0x1000);
  EXPECT_EQ(zynbComRstDev(fd_), 0);
  EXPECT_EQ(device_.DeviceResets(), 1);
  EXPECT_EQ(zynbComErrStatus(), 0);
  // No descriptor check of its own: the request on -1 fails.
  EXPECT_EQ(zynbComRstDev(-1), -1);
}

TEST_F(ComTest, TimeoutRules) {
  OpenDevice();
  EXPECT_EQ(zynbComTimeout(fd_, 12), 0);
  EXPECT_EQ(device_.Timeout(), 12);
  // A time-out of -1 reaches the driver as 0x7fffffff, the largest int, and not as a negative
  // number.
  EXPECT_EQ(zynbComTimeout(fd_, -1), 0);
  EXPECT_EQ(device_.Timeout(), 0x7fffffff);
  device_.RefuseRequest(ZYNB_COM_IOC_TIMEOUT, EINVAL);
  EXPECT_EQ(zynbComTimeout(fd_, 3), -1);
  // The earlier requests must be dropped here, so that the empty list proves that the closed
  // descriptor is caught before any request.
  device_.ClearRecords();
  EXPECT_EQ(zynbComTimeout(-1, 3), -1);
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(ComTest, UpLinkRules) {
  OpenDevice();
  struct Case {
    int skip;
    int chain;
    bool refused;
    int result;
  };
  // A refusal is forgiven only when skip and chain are both 0. With either of them set, the caller
  // asked for something the driver cannot do and gets -1.
  const Case cases[] = {
      {0, 0, false, 0}, {2, 3, false, 0}, {0, 0, true, 0},  // plain set-up accepted without support
      {1, 0, true, -1}, {0, 1, true, -1},
  };
  for (const Case& c : cases) {
    // An error of 0 lifts the refusal. It is set anew for each row because a refusal stays in
    // force until it is changed.
    device_.RefuseRequest(ZYNB_COM_IOC_UPLINK, c.refused ? EINVAL : 0);
    device_.ClearRecords();
    EXPECT_EQ(zynbComUpLink(fd_, c.skip, c.chain), c.result) << c.skip << "/" << c.chain;
    ASSERT_EQ(device_.Requests().size(), 1u);
    // The argument holds chain from bit 8 upwards and skip below it: skip 2 with chain 3 gives
    // 0x302. The request goes out even in the rows where it is refused.
    EXPECT_EQ(device_.Requests()[0].argument[0], static_cast<uint32_t>((c.chain << 8) | c.skip));
  }
  device_.ClearRecords();
  EXPECT_EQ(zynbComUpLink(-1, 0, 0), -1);
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(ComTest, RevisionAndStatusRequests) {
  OpenDevice();
  device_.SetRevision(0x20240501);
  EXPECT_EQ(zynbComGetRev(fd_), 0x20240501);
  // Only the low 16 bits of the driver's word are kept. The bits from 0x10000000 upwards are the
  // library's own flags, so a driver bit up there would read as "not open" or a failed request.
  device_.SetStatus(0xFFFF1503);
  EXPECT_EQ(zynbComReadStatus(fd_), 0x1503);
  EXPECT_EQ(zynbComReadStatus(-1), 0x10000000);

  device_.RefuseRequest(ZYNB_COM_IOC_REVISION, ENOTTY);
  device_.RefuseRequest(ZYNB_COM_IOC_STATUS, EIO);
  // The two calls report failure differently: the revision becomes 0, while the status becomes the
  // flag 0x20000000.
  EXPECT_EQ(zynbComGetRev(fd_), 0);
  EXPECT_EQ(zynbComReadStatus(fd_), 0x20000000);
}

TEST_F(ComTest, CloseClearsTheSavedStatusAndReportsFailure) {
  OpenDevice();
  FailReadWithStatus(0x1000);
  // Closing -1 succeeds and still clears the saved status. The real descriptor stays open, so the
  // next failing read can use it.
  EXPECT_EQ(zynbComClose(-1), 0);
  EXPECT_EQ(zynbComErrStatus(), 0);

  FailReadWithStatus(0x1000);
  device_.FailClose(EIO);
  EXPECT_EQ(zynbComClose(fd_), -1);
  // The descriptor is gone although the close reported an error, so TearDown must not close it
  // again.
  fd_ = -1;
  EXPECT_EQ(zynbComErrStatus(), 0);
  EXPECT_EQ(device_.Fd(), -1);
}

// The records are not cleared after the open, so its time-out request leads the list. The same
// number comes back in sixth place for the call with 7. The register requests carry 0x10 in their
// size field, 16 bytes for the record of four words.
TEST_F(ComTest, DriverReceivesExactlyTheDocumentedRequests) {
  fd_ = zynbComOpen(zynbFakeLinkDevice::kDefaultPath, msg_);
  ASSERT_GE(fd_, 0);
  zynbComGetRev(fd_);
  zynbComUpLink(fd_, 1, 2);
  zynbComReset(fd_);
  zynbComRstDev(fd_);
  zynbComTimeout(fd_, 7);
  zynbComReadStatus(fd_);
  int value = 0;
  zynbComReadLocal(fd_, 0xA0, value, msg_);
  zynbComWriteLocal(fd_, 200, 3, msg_);
  zynbComReadCfg(fd_, 4, value, msg_);
  zynbComWriteCfg(fd_, 8, 9, msg_);
  EXPECT_EQ(device_.RequestNumbers(),
            (std::vector<unsigned long>{0x40044903, 0x80044915, 0x40044901, 0x4902, 0x4916, 0x40044903, 0x80044900,
                                        0x80104911, 0x40104912, 0x80104914, 0x40104914}));
}

// The table is installed by address and not copied, as the comparison with &copy shows. A table
// must therefore outlive its use, and passing nullptr puts the default back before copy goes out
// of scope.
TEST(DevIoTest, InstallingATableReturnsThePreviousOne) {
  const zynb_devio_t* libc = zynbDevIoDefault();
  EXPECT_EQ(&zynbDevIo(), libc);
  zynb_devio_t copy = *libc;
  EXPECT_EQ(zynbDevIoSet(&copy), libc);
  EXPECT_EQ(&zynbDevIo(), &copy);
  EXPECT_EQ(zynbDevIoSet(nullptr), &copy);
  EXPECT_EQ(&zynbDevIo(), libc);
}

TEST(DevIoTest, FakeDeviceRestoresThePreviousTable) {
  const zynb_devio_t* before = &zynbDevIo();
  {
    // Two fake devices are active together and each answers for its own path. They are destroyed
    // in reverse order at the end of the block, which must bring back the table that was there
    // before the first.
    zynbFakeLinkDevice first;
    zynbFakeLinkDevice second("/dev/zyn1_com");
    EXPECT_NE(&zynbDevIo(), before);
    std::string msg;
    const int a = zynbComOpen("/dev/zyn0_com", msg);
    const int b = zynbComOpen("/dev/zyn1_com", msg);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    EXPECT_EQ(first.Fd(), a);
    EXPECT_EQ(second.Fd(), b);
    EXPECT_EQ(zynbComClose(a), 0);
    EXPECT_EQ(zynbComClose(b), 0);
  }
  EXPECT_EQ(&zynbDevIo(), before);
}

}  // namespace

// Life cycle of the interface against the fake link device: open and close
// (device and simulation), reset, time-out, status, online, standby and off.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/drv/zynbCom.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

// Takes the interface through its states and compares what it returns with what the fake device
// and the listener recorded. Settings made on a closed link are stored and reach the device when
// it is opened or brought online. Online opens the link, writes the settings, resets the device
// and reads the identity, whereas on a link already connected it reads just the identity. Faults
// are injected into device_ and stay in force until cleared, except for a single refused write.
// ProcessIfc replaces the start, liveness and stop of a driver process to cover the branches for
// interfaces that are not in process.
class IfcLifeTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &rec_;
    // The tests look for log lines in the recorder, and these are expected at this level.
    ifc_.VerboseLevel(1);
  }

  // Local register writes the device received, as {register, value}.
  std::vector<std::pair<uint32_t, uint32_t>> LocalWrites() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : device_.Requests()) {
      // The request carries the value in word 1 and the register in word 2, so the two are swapped
      // to give {register, value}.
      if (r.number == ZYNB_COM_IOC_WR_LOCAL) out.emplace_back(r.argument[2], r.argument[1]);
    }
    return out;
  }

  zynbScopedVirtualClock clock_;
  // Declared before the interface, as the interface closes its device on destruction and the fake
  // must still be there to take it.
  zynbFakeLinkDevice device_;
  // The destructor of the interface still logs through its listener, so the recorder has to
  // outlive it.
  RecordingListener rec_;
  zynbIFC ifc_;
};

// ---- open and close ----

TEST_F(IfcLifeTest, OpenConfiguresUpLinksAndTimeoutAndCloseReleasesTheDevice) {
  ifc_.upLinkSkip = 1;
  ifc_.upLinkChain = 2;
  ifc_.DefaultTimeout(7);
  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.Fd(), device_.Fd());
  EXPECT_EQ(ifc_.Connected(), 1);
  // Chain goes into the second byte and skip into the lowest: 2 and 1 give 0x201.
  EXPECT_EQ(device_.UpLink(), (2 << 8) | 1);
  EXPECT_EQ(device_.Timeout(), 7);
  EXPECT_EQ(device_.RequestCount(ZYNB_COM_IOC_REVISION), 1);
  EXPECT_TRUE(rec_.Saw("zynbIFC: configuring up-links (skip = 1, chain = 2)\n"));
  EXPECT_TRUE(rec_.Saw("zynbIFC: device /dev/zyn0_com is open...\n"));

  int word = 0;
  EXPECT_EQ(ifc_.Status(&word), 0);
  // Compared as unsigned because the interface hands the status word out as a plain int.
  EXPECT_EQ(static_cast<uint32_t>(word), zynbFakeLinkDevice::kIdleStatus);

  EXPECT_EQ(ifc_.Close(), 0);
  EXPECT_EQ(ifc_.Fd(), -1);
  EXPECT_EQ(device_.CloseCount(), 1);
  EXPECT_TRUE(rec_.Saw("zynbIFC: /dev/zyn0_com closed\n"));
  // Asking a closed link for its status is not an error: the call succeeds and the word says that
  // it is not open.
  EXPECT_EQ(ifc_.Status(&word), 0);
  EXPECT_EQ(word, zynbIFC::kStatusNotOpen);

  // Closing again does nothing more.
  EXPECT_EQ(ifc_.Close(), 0);
  EXPECT_EQ(device_.CloseCount(), 1);
}

TEST_F(IfcLifeTest, ReopeningAnOpenLinkClosesTheOldDescriptorFirst) {
  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  // The device takes one open at a time: a lost descriptor would make this fail.
  ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
  EXPECT_EQ(device_.OpenCount(), 2);
  // One close for two opens: the first descriptor was released and the second is still in use.
  EXPECT_EQ(device_.CloseCount(), 1);
  EXPECT_EQ(ifc_.Fd(), device_.Fd());
}

// Lets a test rename the interface.
struct IfcLifeNamedIfc : zynbIFC {
  using zynbIFC::Name;
};

TEST_F(IfcLifeTest, FailedOpensLeaveTheLinkClosed) {
  struct Case {
    const char* what;
    std::function<void(zynbFakeLinkDevice&, IfcLifeNamedIfc&)> arrange;
    std::string text;  // start of the error text
    // It is 0 where the open itself failed, as there was no descriptor to release, and 1 where a
    // later step failed on an open device.
    int closes;        // closes of a descriptor that was opened
  };
  const Case cases[] = {
      {"device missing", [](zynbFakeLinkDevice&, IfcLifeNamedIfc& ifc) { ifc.Name("/dev/zyn9_com"); },
       "cannot open device /dev/zyn9_com - ", 0},
      {"open refused", [](zynbFakeLinkDevice& dev, IfcLifeNamedIfc&) { dev.FailOpen(EACCES); },
       "cannot open device /dev/zyn0_com - ", 0},
      {"up-links refused",
       [](zynbFakeLinkDevice& dev, IfcLifeNamedIfc& ifc) {
         dev.RefuseRequest(ZYNB_COM_IOC_UPLINK, EINVAL);
         ifc.upLinkSkip = 1;
       },
       "error configuring up-links", 1},
  };
  for (const Case& c : cases) {
    IfcLifeNamedIfc ifc;
    // The fake counts closes over the whole test, so each row compares the difference.
    const int closesBefore = device_.CloseCount();
    c.arrange(device_, ifc);
    EXPECT_EQ(ifc.Open(), -1) << c.what;
    // Searching backwards from position 0 can match only at the start, which leaves the system's
    // own error text after the prefix unchecked.
    EXPECT_EQ(std::string(ifc.ErrMsg()).rfind(c.text, 0), 0u) << c.what << ": " << ifc.ErrMsg();
    EXPECT_EQ(ifc.Fd(), -1) << c.what;
    EXPECT_EQ(ifc.Connected(), 0) << c.what;
    EXPECT_EQ(device_.CloseCount() - closesBefore, c.closes) << c.what;
    EXPECT_EQ(device_.Fd(), -1) << c.what;
    // The device is shared by the rows; an error number of 0 lifts the refusal so that it does not
    // leak into the next one.
    device_.FailOpen(0);
    device_.RefuseRequest(ZYNB_COM_IOC_UPLINK, 0);
  }
}

// An interface whose time-out cannot be applied.
class TimeoutFailingIfc : public zynbIFC {
 public:
  using zynbIFC::Timeout;
  // Open applies the time-out through this virtual method, so overriding it fails that step alone,
  // with the device already open.
  int Timeout(int /*seconds*/) override { return SetErr("time-out refused"); }
};

TEST_F(IfcLifeTest, OpenClosesAgainWhenTheTimeoutFails) {
  TimeoutFailingIfc ifc;
  EXPECT_EQ(ifc.Open(), -1);
  // The text of the failed step must survive the close that follows it.
  EXPECT_STREQ(ifc.ErrMsg(), "time-out refused");
  EXPECT_EQ(ifc.Fd(), -1);
  EXPECT_EQ(device_.OpenCount(), 1);
  EXPECT_EQ(device_.CloseCount(), 1);
}

TEST_F(IfcLifeTest, OpenWithoutAUsableName) {
  // A null name is refused, unlike a call without an argument, which uses the stored name.
  EXPECT_EQ(ifc_.Open(nullptr), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "no interface name defined");

  // An empty name is taken as the name; the open that follows finds none.
  EXPECT_EQ(ifc_.Open(""), -1);
  EXPECT_EQ(ifc_.Name(), "");
  EXPECT_EQ(ifc_.Open(), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "no interface name defined");
  EXPECT_EQ(device_.OpenCount(), 0);
}

// ---- simulation ----

TEST_F(IfcLifeTest, SimulationNamesOpenWithoutTheDevice) {
  struct Case {
    const char* name;
    // The log cuts the name before " -sim" and drops any options after it, while Name() keeps the
    // full string.
    const char* logged;  // name shown by the open log
  };
  const Case cases[] = {
      {"sim", "sim"},
      {"Sim", "Sim"},
      {"SIM", "SIM"},
      {"/dev/zyn0_com -sim", "/dev/zyn0_com"},
      {"/dev/zyn0_com -sim -x", "/dev/zyn0_com"},
  };
  for (const Case& c : cases) {
    // With a recorder per row, a log line from an earlier row cannot satisfy the checks of this
    // one.
    RecordingListener rec;
    zynbIFC ifc;
    ifc.listener = &rec;
    ifc.VerboseLevel(1);
    ifc.upLinkChain = 3;
    ASSERT_EQ(ifc.Open(c.name), 0) << c.name << ": " << ifc.ErrMsg();
    EXPECT_EQ(ifc.SimMode(), 1) << c.name;
    EXPECT_EQ(ifc.Name(), c.name);
    // Descriptor 0 only marks the simulated link as open; no device file stands behind it.
    EXPECT_EQ(ifc.Fd(), 0) << c.name;
    EXPECT_EQ(ifc.Connected(), 1) << c.name;
    EXPECT_EQ(ifc.MaxPacket(), 128);
    EXPECT_TRUE(rec.Saw(std::string("zynbIFC: device ") + c.logged + " is open in simulation mode\n")) << c.name;
    EXPECT_TRUE(rec.Saw("zynbIFC: up-link configuration: skip = 0, chain = 3\n")) << c.name;
    int word = 0;
    EXPECT_EQ(ifc.Status(&word), 0);
    EXPECT_EQ(word, zynbIFC::kStatusSimulation) << c.name;
  }
  EXPECT_EQ(device_.OpenCount(), 0);
}

TEST_F(IfcLifeTest, SimulationStatusHoldsWhetherOpenOrNot) {
  // Switching the mode does not open anything, yet the status already reports simulation.
  EXPECT_EQ(ifc_.Sim(1), 0);
  int word = 0;
  EXPECT_EQ(ifc_.Status(&word), 0);
  EXPECT_EQ(word, zynbIFC::kStatusSimulation);
  EXPECT_TRUE(rec_.Saw("zynbIFC: switching to simulation mode\n"));

  // The current mode decides for a plain device name.
  ASSERT_EQ(ifc_.Open("/dev/zyn0_com"), 0);
  EXPECT_EQ(ifc_.Fd(), 0);
  EXPECT_EQ(device_.OpenCount(), 0);
}

TEST_F(IfcLifeTest, LeavingSimulationNeverTouchesDescriptorZero) {
  // The simulated link shows descriptor 0, which is also the standard input of the process;
  // closing it like a device would close stdin.
  StdinGuard stdinGuard;
  ASSERT_EQ(ifc_.Open("sim"), 0);
  EXPECT_EQ(ifc_.Sim(0), 0);
  EXPECT_EQ(ifc_.Fd(), -1);  // the simulated link went with the mode
  EXPECT_TRUE(rec_.Saw("zynbIFC: operating in normal mode\n"));
  int word = 0;
  EXPECT_EQ(ifc_.Status(&word), 0);
  EXPECT_EQ(word, zynbIFC::kStatusNotOpen);
  EXPECT_EQ(ifc_.Close(), 0);
  EXPECT_TRUE(StdinGuard::StdinOpen());

  // Destroying an interface open in simulation closes nothing either.
  {
    zynbIFC sim;
    ASSERT_EQ(sim.Open("sim"), 0);
  }
  EXPECT_TRUE(StdinGuard::StdinOpen());
}

TEST_F(IfcLifeTest, SwitchingToSimulationClosesAnOpenDevice) {
  ASSERT_EQ(ifc_.Open(), 0);
  EXPECT_EQ(ifc_.Sim(1), 0);
  // The switch drops the device but does not open the simulated link, so the descriptor is -1 and
  // not 0.
  EXPECT_EQ(ifc_.Fd(), -1);
  EXPECT_EQ(device_.CloseCount(), 1);
  // Same mode again: nothing happens.
  EXPECT_EQ(ifc_.Sim(1), 0);
  EXPECT_EQ(ifc_.SimMode(), 1);
}

TEST_F(IfcLifeTest, DestructorClosesAnOpenDevice) {
  // Held by pointer so that the destruction happens at a chosen point, while the recorder and the
  // device can still be examined.
  auto ifc = std::make_unique<zynbIFC>();
  ifc->listener = &rec_;
  ifc->VerboseLevel(1);
  ASSERT_EQ(ifc->Open(), 0);
  const int fd = ifc->Fd();
  ifc.reset();
  EXPECT_EQ(device_.CloseCount(), 1);
  EXPECT_TRUE(rec_.Saw("zynbIFC: closing device /dev/zyn0_com (fd = " + std::to_string(fd) + ")\n"));
  EXPECT_TRUE(rec_.Saw("zynbIFC: down\n"));
}

// ---- time-out and reset ----

TEST_F(IfcLifeTest, TimeoutOnAClosedLinkIsAppliedAtTheNextOpen) {
  // On a closed link the value is stored without a request to the device, and the next open sends
  // it.
  EXPECT_EQ(ifc_.Timeout(3), 0);
  EXPECT_EQ(ifc_.Timeout(), 3);
  EXPECT_EQ(device_.RequestCount(ZYNB_COM_IOC_TIMEOUT), 0);
  ASSERT_EQ(ifc_.Open(), 0);
  EXPECT_EQ(device_.Timeout(), 3);
}

TEST_F(IfcLifeTest, RefusedTimeoutEntersTheErrorStateAndKeepsTheOldValue) {
  ASSERT_EQ(ifc_.Open(), 0);
  device_.RefuseRequest(ZYNB_COM_IOC_TIMEOUT, EIO);
  EXPECT_EQ(ifc_.Timeout(9), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "error setting timeout");
  EXPECT_EQ(ifc_.ErrorState(), 1);
  // The interface still reports its default of 5, since a value the device refused is not stored.
  EXPECT_EQ(ifc_.Timeout(), 5);
  ASSERT_EQ(rec_.errors.size(), 1u);
  EXPECT_EQ(rec_.errors[0].text, "error setting timeout");
  EXPECT_EQ(rec_.errors[0].id, 0);
  EXPECT_EQ(rec_.errors[0].module, nullptr);
  EXPECT_EQ(rec_.errors[0].ifc, &ifc_);
}

TEST_F(IfcLifeTest, ResetNeedsAnOpenLink) {
  EXPECT_EQ(ifc_.Reset(), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "device is not online");
}

TEST_F(IfcLifeTest, ResetOfTheDeviceClearsTheErrorStateAndPauses) {
  ASSERT_EQ(ifc_.Open(), 0);
  // A refused time-out serves only as a way into the error state that the reset has to clear.
  device_.RefuseRequest(ZYNB_COM_IOC_TIMEOUT, EIO);
  ASSERT_EQ(ifc_.Timeout(9), -1);
  ASSERT_EQ(ifc_.ErrorState(), 1);

  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(ifc_.Reset(), 0);
  EXPECT_EQ(ifc_.ErrorState(), 0);
  EXPECT_EQ(device_.LinkResets(), 1);
  // The driver's own 10 ms and the interface's 10 ms after it.
  EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 20000);
  EXPECT_TRUE(rec_.Saw("zynbIFC: /dev/zyn0_com reset\n"));
}

TEST_F(IfcLifeTest, SideLinkResetLeavesTheHardwareAlone) {
  ASSERT_EQ(ifc_.Open(), 0);
  device_.RefuseRequest(ZYNB_COM_IOC_TIMEOUT, EIO);
  ASSERT_EQ(ifc_.Timeout(9), -1);
  // A side link clears the error state and returns at once: no reset request goes to the device
  // and no pause follows.
  ifc_.sideLink = 1;
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(ifc_.Reset(), 0);
  EXPECT_EQ(ifc_.ErrorState(), 0);
  EXPECT_EQ(device_.LinkResets(), 0);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), before);
}

TEST_F(IfcLifeTest, SimulatedResetLogsAndPauses) {
  // In simulation the side-link setting does not shorten the reset. The interface's own pause of
  // 10 ms remains, without the driver's 10 ms seen on a real device.
  ifc_.sideLink = 1;
  ASSERT_EQ(ifc_.Open("sim"), 0);
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(ifc_.Reset(), 0);
  EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 10000);
  EXPECT_TRUE(rec_.Saw("zynbIFC: sim reset (simulator)\n"));
  EXPECT_TRUE(rec_.Saw("zynbIFC: system is connected via side-link\n"));
}

TEST_F(IfcLifeTest, RefusedResetEntersTheErrorState) {
  ASSERT_EQ(ifc_.Open(), 0);
  device_.RefuseRequest(ZYNB_COM_IOC_RESET, EIO);
  EXPECT_EQ(ifc_.Reset(), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "device reset failed");
  EXPECT_EQ(ifc_.ErrorState(), 1);
  ASSERT_EQ(rec_.errors.size(), 1u);
  EXPECT_EQ(rec_.errors[0].text, "device reset failed");
  // Closing clears the error state.
  EXPECT_EQ(ifc_.Close(), 0);
  EXPECT_EQ(ifc_.ErrorState(), 0);
}

TEST_F(IfcLifeTest, ConnectAndDisconnectFollowTheDescriptor) {
  // Disconnecting a closed link succeeds, and connecting an open one keeps the descriptor, so the
  // three calls open the device once.
  EXPECT_EQ(ifc_.Disconnect(), 0);
  EXPECT_EQ(ifc_.Connect(), 0);
  EXPECT_EQ(ifc_.Connect(), 0);
  EXPECT_EQ(device_.OpenCount(), 1);
  EXPECT_EQ(ifc_.Disconnect(), 0);
  EXPECT_EQ(device_.CloseCount(), 1);
  EXPECT_EQ(ifc_.Connected(), 0);
}

// ---- online, standby, off ----

TEST_F(IfcLifeTest, OnlineOpensConfiguresResetsAndReadsTheIdentity) {
  // The identity comes from three local registers: 0xB8 for the low serial word, 0xBC for the high
  // one and 0xA0 for the version.
  device_.SetLocal(0xB8, 0x89ABCDEF);
  device_.SetLocal(0xBC, 0x1234);
  device_.SetLocal(0xA0, 0x0A5321);
  // The configuration and the sync size are only stored at this point, since the link is closed;
  // Online writes them to the device.
  ASSERT_EQ(ifc_.Configure("8L2x2.0G"), 0);
  ASSERT_EQ(ifc_.SyncSize(0x40), 0);

  ASSERT_EQ(ifc_.Online(), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.Connected(), 1);
  // The configuration "8L2x2.0G" arrives as 3 in register 200, followed by the sync size in
  // register 216.
  EXPECT_EQ(LocalWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{200, 3}, {216, 0x40}}));
  EXPECT_EQ(device_.LinkResets(), 1);
  // The top bit of this serial number is set, so it is negative as an int and has to be compared
  // as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(ifc_.SerialLow()), 0x89ABCDEFu);
  EXPECT_EQ(ifc_.SerialHigh(), 0x1234);
  EXPECT_EQ(ifc_.VersionWord(), 0x0A5321);
  // The version word splits from the low end into three fields of four bits, 1, 2 and 3, with 0xA5
  // left above them.
  EXPECT_EQ(ifc_.VersionFields(), (std::array<int, 4>{0x1, 0x2, 0x3, 0xA5}));
  EXPECT_EQ(ifc_.SofwVersion(), "1");  // only a driver process reports one
  EXPECT_TRUE(rec_.Saw("zynbIFC: configure RTMS network\n"));
}

TEST_F(IfcLifeTest, OnlineWalksTheNetworkTableInOrderAndOnlyLogsFailures) {
  // The flags are set in the order 1, 13, 2 so that a walk in table order can be told from one in
  // the order of setting.
  ifc_.netRegs[1].set = 1;
  ifc_.netRegs[1].value = 5;
  ifc_.netRegs[13].set = 1;
  ifc_.netRegs[13].value = 6;
  ifc_.netRegs[2].set = 1;
  ifc_.netRegs[2].value = 7;
  // The first packet written is the first entry's: the device refuses it.
  device_.FailNextWrite(ENOSPC);
  ASSERT_EQ(ifc_.Online(), 0) << ifc_.ErrMsg();

  // Only the entries with their flag set are written to the first board, in
  // table order; a failing write is logged and the walk goes on.
  std::vector<std::string> failures;
  for (const std::string& line : rec_.Texts(1)) {
    if (line.rfind("zynbIFC: failure on address", 0) == 0) failures.push_back(line);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("zynbIFC: failure on address 0x3201 - write error - ", 0), 0u) << failures[0];
  // Entry 2 goes to address 0x3202 and entry 13 to 0x3219, each with its value as the last word.
  // The packet for entry 1 was refused and is missing.
  EXPECT_EQ(device_.Packets(), (std::vector<std::vector<uint32_t>>{{2, 0x3202, 0, 7}, {2, 0x3219, 0, 6}}));
}

TEST_F(IfcLifeTest, OnlineOnAConnectedLinkOnlyReadsTheIdentity) {
  ASSERT_EQ(ifc_.Online(), 0);
  // Discards the requests of the first Online, so the counts below cover the second one alone.
  device_.ClearRecords();
  device_.SetLocal(0xB8, 77);
  ASSERT_EQ(ifc_.Online(), 0);
  EXPECT_TRUE(LocalWrites().empty());
  EXPECT_EQ(device_.LinkResets(), 1);
  EXPECT_EQ(device_.RequestCount(ZYNB_COM_IOC_RD_LOCAL), 3);
  EXPECT_EQ(ifc_.SerialLow(), 77);
}

TEST_F(IfcLifeTest, UnreadableIdentityReadsAsZero) {
  device_.SetLocal(0xB8, 1);
  device_.SetLocal(0xA0, 0x1111);
  ASSERT_EQ(ifc_.Online(), 0);
  ASSERT_EQ(ifc_.SerialLow(), 1);
  // The reads are refused after one good pass, which shows that old values are replaced by zero
  // instead of being kept, and that Online still succeeds.
  device_.RefuseRequest(ZYNB_COM_IOC_RD_LOCAL, EIO);
  ASSERT_EQ(ifc_.Online(), 0);
  EXPECT_EQ(ifc_.SerialLow(), 0);
  EXPECT_EQ(ifc_.VersionWord(), 0);
  EXPECT_EQ(ifc_.VersionFields(), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST_F(IfcLifeTest, FailedSetUpClosesTheLinkSoTheNextOnlineRepeatsIt) {
  // Gives Online a register to write, and with it a step that the refusal below can make fail.
  ASSERT_EQ(ifc_.Configure("4"), 0);
  device_.RefuseRequest(ZYNB_COM_IOC_WR_LOCAL, EIO);
  EXPECT_EQ(ifc_.Online(), -1);
  EXPECT_EQ(std::string(ifc_.ErrMsg()).rfind("ioctl error - ", 0), 0u) << ifc_.ErrMsg();
  // A link left open here would make the next Online read just the identity and skip the
  // configuration for good.
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(device_.CloseCount(), 1);

  device_.RefuseRequest(ZYNB_COM_IOC_WR_LOCAL, 0);
  ASSERT_EQ(ifc_.Online(), 0) << ifc_.ErrMsg();
  EXPECT_EQ(device_.Local(200), 4u);
  // Both attempts together reset the device once: the first failed at the register write, which
  // comes before the reset.
  EXPECT_EQ(device_.LinkResets(), 1);

  // A refused reset fails the step the same way.
  ASSERT_EQ(ifc_.Off(), 0);
  device_.RefuseRequest(ZYNB_COM_IOC_RESET, EIO);
  EXPECT_EQ(ifc_.Online(), -1);
  EXPECT_STREQ(ifc_.ErrMsg(), "device reset failed");
  EXPECT_EQ(ifc_.Connected(), 0);
}

TEST_F(IfcLifeTest, OnlineFailsWhenTheDeviceCannotOpen) {
  device_.FailOpen(ENODEV);
  EXPECT_EQ(ifc_.Online(), -1);
  EXPECT_EQ(std::string(ifc_.ErrMsg()).rfind("cannot open device /dev/zyn0_com - ", 0), 0u) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.Connected(), 0);
}

TEST_F(IfcLifeTest, OnlineInSimulationNeedsNoDevice) {
  // Simulation is not limited to mode 1: with 2 the interface comes online without the device as
  // well.
  ASSERT_EQ(ifc_.Sim(2), 0);
  ASSERT_EQ(ifc_.Online(), 0) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.Fd(), 0);
  EXPECT_EQ(ifc_.SerialLow(), 0x12345678);  // the simulated interface card's serial number
  EXPECT_EQ(device_.OpenCount(), 0);
  int word = 0;
  ifc_.Status(&word);
  EXPECT_EQ(word, zynbIFC::kStatusSimulation);
  EXPECT_EQ(ifc_.Off(), 0);
  EXPECT_EQ(ifc_.Fd(), -1);
}

TEST_F(IfcLifeTest, StandbyAndOffCloseTheLink) {
  ASSERT_EQ(ifc_.Online(), 0);
  EXPECT_EQ(ifc_.Standby(), 0);
  EXPECT_EQ(ifc_.Connected(), 0);
  // Both Standby and Off succeed on a closed link, and the device sees one close for each time it
  // was online.
  EXPECT_EQ(ifc_.Standby(), 0);

  ASSERT_EQ(ifc_.Online(), 0);
  EXPECT_EQ(ifc_.Off(), 0);
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(ifc_.Off(), 0);
  EXPECT_EQ(device_.CloseCount(), 2);
}

// ---- interfaces served by a driver interface process ----

// Stands in for a driver-process interface: the process start, liveness and
// stop are scripted; the link beneath is the fake device.
class ProcessIfc : public zynbIFC {
 public:
  // Sends Online, Standby and Off down the branch for interfaces served by a process of their own.
  ProcessIfc() { InProcess(0); }
  int ExecServer() override {
    ++starts;
    if (!startOk) return SetErr("no such host");
    running = 1;
    return 0;
  }
  int Running() override { return running; }
  int KillServer() override {
    ++kills;
    // Leaves `running` as it was, so the test decides when the process counts as gone.
    return killOk ? 0 : SetErr("process does not answer");
  }
  // Answers just the version query on the information hop; every other access goes on to the fake
  // device.
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    if (route.hop[0] == kHopIfcInfo && addr == 1 && data != nullptr) {
      *data = 42;  // the process reports its software version here
      return 0;
    }
    return zynbIFC::ReadAddr(route, addr, data, count, result);
  }

  int running = 0;
  bool startOk = true;
  bool killOk = true;
  int starts = 0;
  int kills = 0;
};

TEST_F(IfcLifeTest, OnlineStartsTheDriverProcessAndTakesItsVersion) {
  ProcessIfc ifc;
  ASSERT_EQ(ifc.Online(), 0) << ifc.ErrMsg();
  EXPECT_EQ(ifc.starts, 1);
  EXPECT_EQ(ifc.SofwVersion(), "42");
  EXPECT_EQ(ifc.Online(), 0);
  // The start is skipped because Running() now returns 1.
  EXPECT_EQ(ifc.starts, 1);  // already running
}

TEST_F(IfcLifeTest, DriverProcessFailuresCarryTheirPrefix) {
  struct Case {
    const char* what;
    bool startOk;
    bool deviceOk;
    std::string text;
  };
  const Case cases[] = {
      {"start", false, true, "unable to start driver interface process - no such host"},
      {"open", true, false, "driver interface process is not alive - cannot open device "},
  };
  for (const Case& c : cases) {
    // For this kind of interface Standby also needs the process and an open link, so it has to
    // fail with the same text as Online.
    for (int standby = 0; standby < 2; ++standby) {
      ProcessIfc ifc;
      ifc.startOk = c.startOk;
      // The setting lives in the shared device, so each pass writes it anew, with 0 to let the
      // open succeed.
      device_.FailOpen(c.deviceOk ? 0 : ENODEV);
      EXPECT_EQ(standby ? ifc.Standby() : ifc.Online(), -1) << c.what;
      EXPECT_EQ(std::string(ifc.ErrMsg()).rfind(c.text, 0), 0u) << c.what << ": " << ifc.ErrMsg();
      EXPECT_EQ(ifc.Connected(), 0);
    }
  }
  device_.FailOpen(0);
}

TEST_F(IfcLifeTest, OffStopsTheDriverProcessAndKeepsTheLink) {
  ProcessIfc ifc;
  ifc.listener = &rec_;
  ifc.VerboseLevel(1);
  ASSERT_EQ(ifc.Online(), 0) << ifc.ErrMsg();
  ifc.killOk = false;
  // A process that cannot be stopped is only logged, and Off still succeeds. The link stays open,
  // unlike that of an interface in process.
  EXPECT_EQ(ifc.Off(), 0);
  EXPECT_EQ(ifc.kills, 1);
  EXPECT_EQ(ifc.Connected(), 1);
  EXPECT_TRUE(rec_.Saw("zynbIFC: error aborting driver interface process - process does not answer"));

  // With the process gone, Off must not try to stop it again, so the count of kills stays at 1.
  ifc.running = 0;
  EXPECT_EQ(ifc.Off(), 0);
  EXPECT_EQ(ifc.kills, 1);  // nothing to stop
}

}  // namespace

// Link setup code and sync word of the interface board.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/drv/zynbCom.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace {

TEST(IfcSetup, NamesAndNumbersGiveSetupCodes) {
  struct Case {
    const char* text;
    int code;
    const char* name;
  };
  // Names match as listed, with "default" also accepted in capitals and as an empty text. Numbers
  // may be decimal or hexadecimal and need no known name: 1, 16 and -2 are kept as codes and
  // reported as "unknown".
  const Case cases[] = {
      {"", 0, "default"},
      {"default", 0, "default"},
      {"DEFAULT", 0, "default"},
      {"4L2x2.0G", 2, "4L2x2.0G"},
      {"8L2x2.0G", 3, "8L2x2.0G"},
      {"8L2.5G_sFPDP", 4, "8L2.5G_sFPDP"},
      {"8L2x2.5G", 5, "8L2x2.5G"},
      {"0x3", 3, "8L2x2.0G"},
      {"0X5", 5, "8L2x2.5G"},
      {"4", 4, "8L2.5G_sFPDP"},
      {"1", 1, "unknown"},
      {"0x10", 16, "unknown"},
      {"-2", -2, "unknown"},
  };
  for (const Case& c : cases) {
    // A fresh interface for each case keeps an earlier code from hiding a failure. It is never
    // opened, so Configure only has to remember the code.
    zynbIFC ifc;
    EXPECT_EQ(ifc.Configure(c.text), 0) << c.text << ": " << ifc.ErrMsg();
    EXPECT_EQ(ifc.SetupCode(), c.code) << c.text;
    EXPECT_EQ(ifc.Setup(), c.name) << c.text;
  }
}

TEST(IfcSetup, BadSetupTextsFailAndKeepTheCode) {
  // These cover other spellings of known names, a prefix without digits, trailing characters, a
  // fraction, and numbers too large for 32 bits: 0x100000000 is 2^32.
  const char* bad[] = {"fast", "0x", "0xG", "4x", "0x100000000", "Default", "8l2x2.0g", "3.0", "99999999999"};
  for (const char* text : bad) {
    zynbIFC ifc;
    // Starting from code 5 rather than the default 0 shows that a failure keeps the old code
    // instead of resetting it.
    ASSERT_EQ(ifc.Configure("8L2x2.5G"), 0);
    EXPECT_EQ(ifc.Configure(text), -1) << text;
    EXPECT_STREQ(ifc.ErrMsg(), "invalid interface setup code") << text;
    EXPECT_EQ(ifc.SetupCode(), 5) << text;
  }
  zynbIFC ifc;
  // A null pointer is an error with its own text, whereas an empty string selects code 0.
  EXPECT_EQ(ifc.Configure(nullptr), -1);
  EXPECT_STREQ(ifc.ErrMsg(), "illegal interface setup (NULL)");
}

TEST(IfcSetup, SetupIsLogged) {
  // The recorder is declared first so that it is still alive when the interface is destroyed.
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ifc.VerboseLevel(1);
  ASSERT_EQ(ifc.Configure("0x3"), 0);
  EXPECT_EQ(rec.Texts(1), (std::vector<std::string>{"zynbIFC: interface setup = 8L2x2.0G\n"}));
}

TEST(IfcSync, SyncWordLayout) {
  struct Case {
    int withData;
    int forward;
    int size;
    uint32_t word;
  };
  // Bit 31 is set when forwarding is off, bit 30 when data is included, and the low 24 bits hold
  // the size. For {1, 0, 5} that gives 0x80000000 + 0x40000000 + 5 = 0xC0000005.
  const Case cases[] = {
      {0, 1, 0, 0x00000000u},
      {1, 0, 5, 0xC0000005u},
      {0, 0, 0xFFFFFF, 0x80FFFFFFu},
      {1, 1, 0x1000000, 0x40000000u},  // a size of 2^24 becomes 0
      {0, 1, -1, 0x00000000u},         // so does a negative size: it must not reach the flag bits
  };
  for (const Case& c : cases) {
    zynbIFC ifc;
    ASSERT_EQ(ifc.SyncWithData(c.withData), 0);
    ASSERT_EQ(ifc.SyncFwd(c.forward), 0);
    ASSERT_EQ(ifc.SyncSize(c.size), 0);
    EXPECT_EQ(ifc.SyncWord(), c.word) << c.size;
    // The getter reports the size that was kept, not the one passed in: 0xFFFFFF survives, while
    // 2^24 and -1 both read back as 0.
    EXPECT_EQ(ifc.SyncSize(), c.size >= 0 && c.size < (1 << 24) ? c.size : 0);
  }
}

class IfcSetupDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
    device_.ClearRecords();
  }

  // Local register writes the device received, as {register, value}.
  std::vector<std::pair<uint32_t, uint32_t>> LocalWrites() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : device_.Requests()) {
      // The request carries the value in argument[1] and the register in argument[2], so the pair
      // swaps them.
      if (r.number == ZYNB_COM_IOC_WR_LOCAL) out.emplace_back(r.argument[2], r.argument[1]);
    }
    return out;
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  RecordingListener rec_;  // outlives the interface, which logs when it goes
  zynbIFC ifc_;
};

TEST_F(IfcSetupDeviceTest, ConnectedSyncChangesAreWrittenToRegister216) {
  // Each setter writes the whole word once, built from the members set so far. Starting from
  // forward 1, no data and size 0, bit 31 comes first, then bit 30, then the size 5, which 2^24
  // turns back into 0.
  ASSERT_EQ(ifc_.SyncFwd(0), 0);
  ASSERT_EQ(ifc_.SyncWithData(1), 0);
  ASSERT_EQ(ifc_.SyncSize(5), 0);
  ASSERT_EQ(ifc_.SyncSize(0x1000000), 0);
  EXPECT_EQ(LocalWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{
                               {216, 0x80000000u}, {216, 0xC0000000u}, {216, 0xC0000005u}, {216, 0xC0000000u}}));
  EXPECT_EQ(device_.Local(216), 0xC0000000u);
}

TEST_F(IfcSetupDeviceTest, FailingSyncWriteLeavesTheMemberUnchanged) {
  // The refusal stays in force for all three setters. The values read back are the initial ones,
  // which shows that a member changes only after its register write succeeds.
  device_.RefuseRequest(ZYNB_COM_IOC_WR_LOCAL, EIO);
  EXPECT_EQ(ifc_.SyncSize(9), -1);
  EXPECT_EQ(std::string(ifc_.ErrMsg()).rfind("ioctl error - ", 0), 0u) << ifc_.ErrMsg();
  EXPECT_EQ(ifc_.SyncSize(), 0);
  EXPECT_EQ(ifc_.SyncFwd(0), -1);
  EXPECT_EQ(ifc_.SyncFwd(), 1);
  EXPECT_EQ(ifc_.SyncWithData(1), -1);
  EXPECT_EQ(ifc_.SyncWithData(), 0);
}

TEST_F(IfcSetupDeviceTest, ConfigureWritesTheCodeOnlyWhenSet) {
  // With no setup code given yet, register 200 is left alone and only the sync word goes out.
  ASSERT_EQ(ifc_.Configure(), 0);
  EXPECT_EQ(LocalWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{216, 0}}));

  device_.ClearRecords();
  // Size 3 with the default flags makes the sync word 3, so the write to 216 below carries the
  // stored size; the 3 in register 200 is the setup code.
  ASSERT_EQ(ifc_.SyncSize(3), 0);
  device_.ClearRecords();
  ASSERT_EQ(ifc_.Configure("0x3"), 0);  // applied at once on a connected link
  EXPECT_EQ(LocalWrites(), (std::vector<std::pair<uint32_t, uint32_t>>{{200, 3}, {216, 3}}));

  // A refused code write fails before the sync word.
  device_.ClearRecords();
  device_.RefuseRequest(ZYNB_COM_IOC_WR_LOCAL, EIO);
  EXPECT_EQ(ifc_.Configure(), -1);
  // Code 3 is still set from above, so the first write is the one to register 200; a second
  // request would mean the sync word was sent despite the failure.
  EXPECT_EQ(device_.RequestCount(ZYNB_COM_IOC_WR_LOCAL), 1);
}

TEST_F(IfcSetupDeviceTest, WritingRegister200TakesTheSetupCode) {
  ifc_.listener = &rec_;
  ifc_.VerboseLevel(1);
  // A direct write to register 200 has the same effect as Configure: the interface adopts the
  // value as its code and logs its name.
  ASSERT_EQ(ifc_.WriteLocal_(200, 5), 0);
  EXPECT_EQ(ifc_.SetupCode(), 5);
  EXPECT_TRUE(rec_.Saw("zynbIFC: interface setup = 8L2x2.5G\n"));

  // A write that fails does not change the code.
  device_.RefuseRequest(ZYNB_COM_IOC_WR_LOCAL, EIO);
  EXPECT_EQ(ifc_.WriteLocal_(200, 2), -1);
  EXPECT_EQ(ifc_.SetupCode(), 5);
}

}  // namespace

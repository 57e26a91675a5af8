// Raw link transfers and their failures against the fake link device: the
// classification of link status words (CheckErr_), the texts of the result
// codes (Result2Err), the error state and its report, and a listener that
// closes the interface while the failing transfer is still running.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"
#include "zynbXferTestKit.h"

namespace {

TEST(IfcResult, CheckErrClassifiesLinkStatusWords) {
  struct Case {
    int status;
    int code;
  };
  const Case cases[] = {
      {0x1001, 0},        // link up, acknowledged
      {0x1503, 0},        // idle link with FIFO bits
      {0x1000, 0x1000},   // up without acknowledge: timeout
      {0x1500, 0x1000},
      {0x0000, 0x2000},   // link down
      {0x0001, 0x2000},   // down even with an acknowledge
      {0x3000, 0x4000},   // up with a hard error
      {0x5001, 0x8000},   // up with a soft error
      {0x9000, 0x10000},  // up with a framing error
      {0xA000, 0x16000},  // down, hard and framing error
      {0xE000, 0x1E000},  // down with every error
      {0x20000000, 2},    // status request failed
      {0x20001001, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbIFC::CheckErr_(c.status), c.code) << std::hex << c.status;
  }
}

TEST(IfcResult, Result2ErrTextOfEveryCode) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, "operation successful"},
      {1, "invalid function"},
      {2, "operation failed"},
      {3, "invalid routing header"},
      {4, "invalid address on module"},
      {5, "invalid i/o data buffer"},
      {6, "wrong transfer size"},
      {7, "device is not open"},
      {8, "unknown error"},
      {9, "unknown error"},
      {10, "I2C-bus clock line forced low"},
      {11, "no acknowledge from I2C-bus slave device"},
      {12, "unknown error"},
      {1024, "unable to open device"},
      {2048, "device reset failed"},
      {4096, "timeout"},
      {-1, "module i/o-error - timeout - interrupted by signal - cannot open device - device reset failed"
           " - link down - link hard error - link soft error - link framing error"},
      {0x100, "module i/o-error"},
      {0x1100, "module i/o-error - timeout"},
      {0x2100, "module i/o-error - link down"},
      {0x300, "module i/o-error - interrupted by signal"},
      {0x2300, "module i/o-error - interrupted by signal - link down"},
      {0x16100, "module i/o-error - link down - link hard error - link framing error"},
      {0x1FF00, "module i/o-error - timeout - interrupted by signal - cannot open device - device reset failed"
                " - link down - link hard error - link soft error - link framing error"},
      {0x8100, "module i/o-error - link soft error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zynbIFC::Result2Err(c.code), c.text) << std::hex << c.code;
  }
}

class IfcLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &rec_;
    ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
    device_.ClearRecords();
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  RecordingListener rec_;
  zynbIFC ifc_;
};

TEST_F(IfcLinkTest, RawTransfersMoveWholeWords) {
  const int words[3] = {1, 2, 3};
  EXPECT_EQ(ifc_.Write(words, 3), 0);
  device_.QueueReply({7, 8});
  int in[2] = {0, 0};
  EXPECT_EQ(ifc_.Read(in, 2), 0);
  EXPECT_EQ(in[0], 7);
  EXPECT_EQ(in[1], 8);
  EXPECT_EQ(device_.Packets(), (std::vector<std::vector<uint32_t>>{{1, 2, 3}}));
  EXPECT_EQ(device_.ReadSizes(), (std::vector<size_t>{8}));
}

TEST_F(IfcLinkTest, RawTransfersRefuseSizesAndBuffersThatDoNotFit) {
  int word = 0;
  struct Case {
    const char* what;
    int code;
    int (*call)(zynbIFC&, int*);
    const char* text;
  };
  const Case cases[] = {
      {"negative read", 6, [](zynbIFC& i, int* w) { return i.Read(w, -1); }, "wrong transfer size"},
      {"read beyond the byte count", 6, [](zynbIFC& i, int* w) { return i.Read(w, INT_MAX / 4 + 1); },
       "wrong transfer size"},
      {"write beyond the byte count", 6, [](zynbIFC& i, int* w) { return i.Write(w, INT_MAX); },
       "wrong transfer size"},
      {"read into nothing", 5, [](zynbIFC& i, int*) { return i.Read(nullptr, 1); }, "invalid i/o data buffer"},
      {"write from nothing", 5, [](zynbIFC& i, int*) { return i.Write(nullptr, 4); }, "invalid i/o data buffer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(ifc_, &word), c.code) << c.what;
    EXPECT_EQ(ifc_.ErrText(), c.text) << c.what;
  }
  EXPECT_TRUE(device_.ReadSizes().empty());
  EXPECT_TRUE(device_.Packets().empty());

  ifc_.Close();
  EXPECT_EQ(ifc_.Write(&word, 1), 7);
  EXPECT_EQ(ifc_.ErrText(), "device is not online");
  EXPECT_EQ(ifc_.Read(&word, 1), 7);
}

// A register read whose request or reply fails on the link: the result code,
// the text, the error state and the report to the listener.
TEST_F(IfcLinkTest, LinkFailuresGiveTheirResultCodes) {
  struct Case {
    const char* what;
    bool failWrite;        // the request fails, else the reply
    int err;               // errno of the failure; 0: a short transfer
    std::optional<uint32_t> status;
    int result;
    std::string text;      // beginning of the error text
    bool errorState;
  };
  const Case cases[] = {
      {"request, link down", true, EIO, 0x0500, 0x2100, "write error (0x00000500) - link down", true},
      {"request, hard error", true, EIO, 0x3501, 0x4100, "write error (0x00003501) - link hard error", true},
      {"reply times out", false, EIO, std::nullopt, 0x1100, "read error (0x00001500) - timeout", true},
      {"request interrupted", true, EINTR, std::nullopt, 0x300, "write error - ", true},
      {"reply interrupted", false, EINTR, std::nullopt, 0x300, "read error - ", true},
      {"request refused", true, ENOSPC, std::nullopt, 4, "write error - ", false},
      {"reply refused", false, EBADF, std::nullopt, 6, "read error - ", false},
      {"request cut short", true, 0, std::nullopt, 4, "write error - short transfer", false},
      {"reply cut short", false, 0, std::nullopt, 6, "read error - short transfer", false},
  };
  for (const Case& c : cases) {
    rec_.errors.clear();
    ifc_.Close();
    ASSERT_EQ(ifc_.Open(), 0);
    device_.ClearRecords();
    device_.SetStatus(zynbFakeLinkDevice::kIdleStatus);
    if (c.err == 0) {
      if (c.failWrite) {
        device_.ShortNextWrite(4);
      } else {
        device_.QueueReply({1, 2});
        device_.ShortNextRead(4);
      }
    } else if (c.failWrite) {
      device_.FailNextWrite(c.err, c.status);
    } else if (c.err != EIO) {
      device_.FailNextRead(c.err, c.status);
    }  // an empty reply queue makes the read time out

    int data[2] = {0, 0};
    int result = 0;
    EXPECT_EQ(ifc_.ReadAddr(Hops({5, 2}), 0x1000, data, 2, &result), -1) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(ifc_.ErrText().rfind(c.text, 0), 0u) << c.what << ": " << ifc_.ErrText();
    EXPECT_EQ(ifc_.ErrorState(), c.errorState ? 1 : 0) << c.what;
    if (c.errorState) {
      ASSERT_EQ(rec_.errors.size(), 1u) << c.what;
      EXPECT_EQ(rec_.errors[0].text, ifc_.ErrText());
      EXPECT_EQ(rec_.errors[0].id, 0);
      EXPECT_EQ(rec_.errors[0].ifc, &ifc_);
    } else {
      EXPECT_TRUE(rec_.errors.empty()) << c.what;
    }
    // A failed request is never followed by a read of its reply.
    if (c.failWrite) {
      EXPECT_TRUE(device_.ReadSizes().empty()) << c.what;
    }
  }
}

TEST_F(IfcLinkTest, ErrorStateStaysUntilTheLinkIsReset) {
  int word = 0;
  ASSERT_EQ(ifc_.ReadAddr(Hops({2}), 0x1000, &word, 1, nullptr), -1);
  EXPECT_EQ(ifc_.ErrorState(), 1);
  // Transfers still go out while the error state is set.
  device_.QueueReply({5});
  EXPECT_EQ(ifc_.ReadAddr(Hops({2}), 0x1000, &word, 1, nullptr), 0);
  EXPECT_EQ(word, 5);
  EXPECT_EQ(ifc_.ErrorState(), 1);
  EXPECT_EQ(ifc_.Reset(), 0);
  EXPECT_EQ(ifc_.ErrorState(), 0);
}

// The server closes an interface that reports a link error state; it does so
// from inside the listener call, while the transfer is still on the stack.
class IfcClosingListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    ifc_.listener = &closer_;
    ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg();
    device_.ClearRecords();
  }

  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  zynbIFC ifc_;
  ClosingListener closer_{ifc_};
};

TEST_F(IfcClosingListenerTest, FailedChunkEndsTheWriteOnTheClosedLink) {
  std::vector<int> data(300, 7);
  device_.FailNextWrite(EIO, 0x0500);
  int result = 0;
  EXPECT_EQ(ifc_.WriteAddr(Hops({5, 2}), 0x4000, data.data(), 300, &result), -1);
  EXPECT_EQ(result, 0x2100);
  // The text is the failure's, not that of a later chunk on the closed link.
  EXPECT_EQ(ifc_.ErrText().rfind("write error (0x00000500) - link down", 0), 0u) << ifc_.ErrText();
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(device_.CloseCount(), 1);
  EXPECT_TRUE(device_.Packets().empty());
  ASSERT_EQ(closer_.errors.size(), 1u);
}

TEST_F(IfcClosingListenerTest, FailedReplyEndsTheReadOnTheClosedLink) {
  std::vector<int> data(300, 0);
  int result = 0;
  EXPECT_EQ(ifc_.ReadAddr(Hops({5, 5, 2}), 0x4000, data.data(), 300, &result), -1);
  EXPECT_EQ(result, 0x1100);
  EXPECT_EQ(ifc_.ErrText().rfind("read error (0x00001500) - timeout", 0), 0u) << ifc_.ErrText();
  EXPECT_EQ(ifc_.Connected(), 0);
  EXPECT_EQ(device_.Packets().size(), 1u);  // the first request only
  EXPECT_EQ(device_.ReadSizes().size(), 1u);
}

TEST_F(IfcClosingListenerTest, ModuleErrorNoticeOnTheClosedLink) {
  int word = 0;
  int result = 0;
  EXPECT_EQ(ifc_.ReadAddr(Hops({2}), 0x101, &word, 1, &result), -1);
  EXPECT_EQ(result, 0x100);
  EXPECT_EQ(ifc_.ErrText(), "module i/o-error");
  EXPECT_EQ(ifc_.Connected(), 0);
}

}  // namespace

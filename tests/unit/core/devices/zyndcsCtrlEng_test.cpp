// The controller's engineering access: register reads and writes with
// their failure paths, the interface boards' registers, procedure calls,
// and the word lists typed by hand (route, address, count or data), with
// the AO camera heads checking and mirroring writes on their route.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/dfe/zynbResult.h"
#include "zyndcsCtrlTestFixture.h"
#include "zynb/zynbStr.h"

namespace {

using ctrltest::CtrlFixture;
using ctrltest::FakeIfc;
using ctrltest::Route;

// An interface whose reads answer a scripted result word and count.
class ReadIfc : public FakeIfc {
 public:
  using FakeIfc::ReadAddr;
  // The call is recorded before anything can fail, so a test can also see reads that returned an
  // error. The recorded data is all zeros, and only its size, the word count, matters.
  int ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) override {
    reads.push_back({ctrltest::HopsOf(route), addr, std::vector<int>(static_cast<size_t>(count), 0)});
    // Each word is its own address, so a read of 4 words at 4096 gives 4096 to 4099. A test can
    // tell from the values that the address and the count both arrived.
    for (int i = 0; i < count; ++i) data[i] = addr + i;
    *result = readResult;
    if (readErr) {
      // ErrorState marks the failure as one of the link. The controller turns that into its device
      // error flag, while a failure without it leaves the flag at 0.
      if (linkError) ErrorState(1);
      return SetErr(*readErr);
    }
    return 0;
  }
  int RPC(int module, int channel, int code, void* /*payload*/, unsigned size, unsigned* /*status*/) override {
    rpc = {module, channel, code, static_cast<int>(size)};
    if (rpcErr) {
      if (linkError) ErrorState(1);
      SetErr(*rpcErr);
      return -1;
    }
    // A positive value that no error path returns, so the test can see that the controller passes
    // the result through.
    return 12;
  }
  int readResult = 0;
  std::optional<std::string> readErr, rpcErr;
  std::vector<Write> reads;
  std::vector<int> rpc;
};

// An AO camera head that records the checks and mirrors of writes on its
// route and refuses when told.
class AoCam : public zynbMOD {
 public:
  // The call list belongs to the test and is shared by several heads, so the order of calls across
  // heads is kept. It must outlive them.
  AoCam(zynbIFC* ifc, const zynb_route_t& route, std::vector<std::string>* calls)
      : zynbMOD(ifc, route), calls_(calls) {}
  // The check is logged before the refusal, so a refused write still shows that the head was
  // asked. The text set here is what the controller must report.
  int CkAddrCB(int addr, const int* data, int count) override {
    calls_->push_back(Text("check", addr, data, count));
    if (refuse) return SetErr("register is owned by the camera");
    return Success();
  }
  void WrAddrCB(int addr, const int* data, int count) override { calls_->push_back(Text("mirror", addr, data, count)); }
  bool refuse = false;

 private:
  // The address is written in decimal, so 0x4000 with the data 9 and 10 reads "check 16384 9 10".
  static std::string Text(const char* what, int addr, const int* data, int count) {
    std::string t = std::string(what) + " " + std::to_string(addr);
    // zynbFmt, not `"x" + std::to_string(n)`: GCC 12 at -O3 reports a false
    // -Wrestrict overlap in that operator's inlined string insert.
    for (int i = 0; i < count; ++i) t += zynbFmt(" %d", data[i]);
    return t;
  }
  std::vector<std::string>* calls_;
};

class CtrlEngTest : public CtrlFixture {
 protected:
  // The fixture's list owns the device and the controller gets a plain pointer. EXPECT is used
  // because the fatal ASSERT macros need a function that returns void.
  ReadIfc* ReadDevice() {
    ifcs_.push_back(std::make_unique<ReadIfc>());
    EXPECT_EQ(ctrl_.AddDev(ifcs_.back().get()), 0);
    return static_cast<ReadIfc*>(ifcs_.back().get());
  }
  std::vector<std::string> calls_;
};

// ---- ReadAddr / WriteAddr ----

TEST_F(CtrlEngTest, NullInterfaceIsRefusedByEveryAccess) {
  int word = 0;
  // A null interface must be caught before it is used. All three calls give the same text, so a
  // missing check in one of them would show up as a crash or a different message.
  EXPECT_EQ(ctrl_.ReadAddr(nullptr, Route({2}), 0x10, &word, 1), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no i/o-device configured");
  EXPECT_EQ(ctrl_.WriteAddr(nullptr, Route({2}), 0x10, &word, 1), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no i/o-device configured");
  EXPECT_EQ(ctrl_.RPC(nullptr, 1, 0, 5, nullptr, 0, nullptr), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no i/o-device configured");
}

TEST_F(CtrlEngTest, ReadFailuresCarryTheInterfaceTextAndIoErrorsReachTheListener) {
  struct Case {
    const char* name;
    int result;
    std::optional<std::string> err;
    bool linkError;
    std::string text;
    int devErr;
    size_t reported;
  };
  // The device error flag is set in two ways: by a link error of the interface or by the i/o error
  // bit in the result word. Only the second is also reported to the listener by the controller,
  // which is why the link error case expects a flag of 1 and no reports.
  const Case cases[] = {
      {"call fails", 0, "link gone", false, "read failed - link gone", 0, 0},
      {"call fails with link error", 0, "link gone", true, "read failed - link gone", 1, 0},
      {"plain result code", ZYNB_RES_INVALID_ADDRESS, std::nullopt, false, "read failed - invalid address on module", 0,
       0},
      {"i/o error bit", ZYNB_RES_IO_ERROR, std::nullopt, false, "read failed - module i/o-error", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadIfc ifc;
    ifc.listener = &listener_;
    ifc.readResult = c.result;
    ifc.readErr = c.err;
    ifc.linkError = c.linkError;
    // The flag stays set on the controller from one call to the next, so it must be cleared here
    // or a case would inherit it from the case before.
    ctrl_.DevErr(0);
    listener_.errors.clear();
    int word = 0;
    EXPECT_EQ(ctrl_.ReadAddr(&ifc, Route({2}), 0x10, &word, 1), -1);
    // Finding the text at position 0 makes this a prefix test. The message may go on after the
    // expected words.
    EXPECT_EQ(std::string(ctrl_.ErrMsg()).rfind(c.text, 0), 0u) << ctrl_.ErrMsg();
    EXPECT_EQ(ctrl_.DevErr(), c.devErr);
    EXPECT_EQ(listener_.errors.size(), c.reported);
  }
}

TEST_F(CtrlEngTest, WriteWithIoErrorBitSetsTheDeviceErrorAndReportsIt) {
  FakeIfc* ifc = Device();
  ifc->listener = &listener_;
  // The write call itself succeeds here, and only the result word carries the error. The
  // controller must examine that word too and not just the return value.
  ifc->writeResult = ZYNB_RES_IO_ERROR;
  const int word = 1;
  EXPECT_EQ(ctrl_.WriteAddr(ifc, Route({2}), 0x10, &word, 1), -1);
  EXPECT_EQ(ctrl_.DevErr(), 1);
  ASSERT_EQ(listener_.errors.size(), 1u);
  EXPECT_EQ(listener_.errors[0].rfind("write failed - module i/o-error", 0), 0u) << listener_.errors[0];
}

// ---- procedure calls and interface registers ----

TEST_F(CtrlEngTest, RpcLogsTheCallAndPassesTheResultOrFails) {
  ReadIfc* ifc = ReadDevice();
  EXPECT_EQ(ctrl_.RPC(ifc, 1, 0, 0x20001, nullptr, 8192, nullptr), 12);
  EXPECT_EQ(ifc->rpc, (std::vector<int>{1, 0, 0x20001, 8192}));
  // The log line shows the code as eight hex digits and the size in decimal: 0x20001 appears as
  // 0x00020001.
  EXPECT_EQ(listener_.Lines().back(), "zyndcsCTRL: RPC 1 0 0x00020001 size=8192\n");

  ifc->rpcErr = "no procedure";
  ifc->linkError = true;
  EXPECT_EQ(ctrl_.RPC(ifc, 1, 0, 5, nullptr, 4, nullptr), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "RPC failed - no procedure");
  EXPECT_EQ(ctrl_.DevErr(), 1);
}

TEST_F(CtrlEngTest, InterfaceRegistersGoToTheirOwnHop) {
  ReadDevice();
  ReadIfc* second = ReadDevice();
  int value = 0;
  // Device indexes count from 0, so 1 selects the second device. The value read equals the address
  // because the scripted interface answers each word with its own address.
  ASSERT_EQ(ctrl_.IOR(1, 0x10, &value), 0) << ctrl_.ErrMsg();
  EXPECT_EQ(value, 0x10);
  ASSERT_EQ(ctrl_.PCR(1, 0x20, &value), 0);
  ASSERT_EQ(ctrl_.IOW(1, 0x30, 7), 0);
  ASSERT_EQ(ctrl_.PCW(1, 0x40, 8), 0);
  ASSERT_EQ(second->reads.size(), 2u);
  // IOR and IOW use the local register hop, PCR and PCW the configuration register hop. The whole
  // route is that single hop, so no board behind the interface is addressed.
  EXPECT_EQ(second->reads[0].route, std::vector<int>{zynbIFC::kHopLocalReg});
  EXPECT_EQ(second->reads[1].route, std::vector<int>{zynbIFC::kHopCfgReg});
  ASSERT_EQ(second->writes.size(), 2u);
  EXPECT_EQ(second->writes[0].route, std::vector<int>{zynbIFC::kHopLocalReg});
  EXPECT_EQ(second->writes[0].data, std::vector<int>{7});
  EXPECT_EQ(second->writes[1].route, std::vector<int>{zynbIFC::kHopCfgReg});
  EXPECT_EQ(second->writes[1].addr, 0x40);

  // Two devices exist, so 2 is the first index past the end. The read and the write are both
  // tried, since each has to check the index.
  for (const int dev : {-1, 2, 5}) {
    EXPECT_EQ(ctrl_.IOR(dev, 0x10, &value), -1);
    EXPECT_STREQ(ctrl_.ErrMsg(), "invalid device index");
    EXPECT_EQ(ctrl_.PCW(dev, 0x10, 1), -1);
  }
}

// ---- word lists ----

TEST_F(CtrlEngTest, ReadBufferParsesRouteAddressAndCount) {
  struct Case {
    const char* text;
    int dev;
    int result;
    std::string err;
    std::vector<int> route;
    int addr;
    int count;
  };
  // Seventeen hops of 5 and the closing 2 make a route that is too long, although the address and
  // count after it are valid.
  const std::vector<int> seventeen(17, 5);
  std::string longRoute;
  for (int h : seventeen) longRoute += std::to_string(h) + " ";
  longRoute += "2 0x100 1";
  // The leading small numbers form the route, the next number is the address and the last is the
  // count. "0x100 8" starts with a number that is no hop, so it has no route. A count of 300 is
  // cut to 128, while 0, a negative count or a word that is no number means no data.
  const Case cases[] = {
      {"2 4096 4", 0, 0, "", {2}, 4096, 4},
      {"5  5   2 0x4000 300", 0, 0, "", {5, 5, 2}, 0x4000, 128},
      {"2 5", 0, -1, "no data specified", {}, 0, 0},
      {"2 0x100", 0, -1, "no data specified", {}, 0, 0},
      {"2 0x100 0", 0, -1, "no data specified", {}, 0, 0},
      {"2 0x100 -3", 0, -1, "no data specified", {}, 0, 0},
      {"2 0x100 xyz", 0, -1, "no data specified", {}, 0, 0},
      {"0x100 8", 0, -1, "no header specified", {}, 0, 0},
      {"", 0, -1, "no data specified", {}, 0, 0},
      {longRoute.c_str(), 0, -1, "too large header", {}, 0, 0},
      {"2 0x100 1", 1, -1, "invalid device index", {}, 0, 0},
  };
  ReadIfc* ifc = ReadDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ifc->reads.clear();
    // ReadBuffer is not told the size of the buffer, so the caller must provide room for the
    // largest read it performs.
    std::vector<int> data(ctrl_.kMaxReadWords, -1);
    int got = -1;
    ASSERT_EQ(ctrl_.ReadBuffer(c.dev, c.text, data.data(), &got), c.result);
    if (c.result != 0) {
      EXPECT_STREQ(ctrl_.ErrMsg(), c.err.c_str());
      // A list that cannot be parsed must not reach the hardware, not even in part.
      EXPECT_TRUE(ifc->reads.empty());
      continue;
    }
    EXPECT_EQ(got, c.count);
    ASSERT_EQ(ifc->reads.size(), 1u);
    EXPECT_EQ(ifc->reads[0].route, c.route);
    EXPECT_EQ(ifc->reads[0].addr, c.addr);
    EXPECT_EQ(ifc->reads[0].data.size(), static_cast<size_t>(c.count));
    // The last word shows that the full count was read: for address 4096 and count 4 it is 4099.
    EXPECT_EQ(data[static_cast<size_t>(c.count) - 1], c.addr + c.count - 1);
  }
}

TEST_F(CtrlEngTest, WriteBufferOfWordsFollowsTheRouteRules) {
  struct Case {
    const char* name;
    std::vector<int> words;
    std::string err;  // empty: written
    std::vector<int> route;
    int addr;
    std::vector<int> data;
  };
  std::vector<int> seventeen(17, 5);
  seventeen.insert(seventeen.end(), {2, 0x100, 1});
  // The last hop decides what follows. After 2 comes an address and then the data. After 8 there
  // is no address, so in {5, 8, 77} the 77 is already the data and the address is recorded as 0.
  // With {5, 2} alone the address is missing and is refused as address 0.
  const Case cases[] = {
      {"link command", {5, 8, 77}, "", {5, 8}, 0, {77}},
      {"block", {5, 2, 0x4000, 1, 2, 3}, "", {5, 2}, 0x4000, {1, 2, 3}},
      {"address 0", {2, 0, 1}, "invalid address (0x00000000)", {}, 0, {}},
      {"route only", {5, 2}, "invalid address (0x00000000)", {}, 0, {}},
      {"no data", {2, 4096}, "no data specified", {}, 0, {}},
      {"link command without word", {5, 8}, "no data specified", {}, 0, {}},
      {"no hop", {0x4000, 1}, "no header specified", {}, 0, {}},
      {"seventeen hops", seventeen, "invalid route - too large header", {}, 0, {}},
  };
  FakeIfc* ifc = Device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ifc->writes.clear();
    const int rc = ctrl_.WriteBuffer(ifc, c.words.data(), static_cast<int>(c.words.size()));
    if (!c.err.empty()) {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(ctrl_.ErrMsg(), c.err.c_str());
      EXPECT_TRUE(ifc->writes.empty());
      continue;
    }
    ASSERT_EQ(rc, 0) << ctrl_.ErrMsg();
    ASSERT_EQ(ifc->writes.size(), 1u);
    EXPECT_EQ(ifc->writes[0].route, c.route);
    EXPECT_EQ(ifc->writes[0].addr, c.addr);
    EXPECT_EQ(ifc->writes[0].data, c.data);
  }
  // A null pointer with length 0 is an empty list and must be refused without being read.
  EXPECT_EQ(ctrl_.WriteBuffer(ifc, nullptr, 0), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "no header specified");
}

TEST_F(CtrlEngTest, WriteBufferOfTextWritesTheWholeListOrNothing) {
  FakeIfc* ifc = Device();
  // Extra blanks before, between and after the numbers are ignored, and hex and decimal may be
  // mixed in one list.
  ASSERT_EQ(ctrl_.WriteBuffer(0, "  5 2   0x8200  0x1234 7 "), 0) << ctrl_.ErrMsg();
  ASSERT_EQ(ifc->writes.size(), 1u);
  EXPECT_EQ(ifc->writes[0].route, (std::vector<int>{5, 2}));
  EXPECT_EQ(ifc->writes[0].data, (std::vector<int>{0x1234, 7}));

  std::string tooMany = "2 0x4000";
  for (int i = 0; i < zyndcsCTRL::kMaxWriteWords; ++i) tooMany += " 1";
  struct Case {
    std::string text;
    int dev;
    std::string err;
  };
  // In the first case the bad word follows a valid one. The whole text must be parsed before
  // anything is written, or the 1 would already be in the register when x2 is found.
  const Case cases[] = {
      {"2 0x8200 1 x2 3", 0, "invalid number <x2>"},
      {tooMany, 0, "too many data words (at most 8192)"},
      {"", 0, "no data specified"},
      {"2 0x8200 1", 1, "invalid device index"},
  };
  ifc->writes.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(ctrl_.WriteBuffer(c.dev, c.text.c_str()), -1);
    EXPECT_STREQ(ctrl_.ErrMsg(), c.err.c_str());
  }
  EXPECT_TRUE(ifc->writes.empty());
}

TEST_F(CtrlEngTest, CameraOnTheWrittenRouteChecksFirstAndMirrorsAfter) {
  FakeIfc* ifc = Device();
  auto* cam = File(ctrl_.ao, std::make_unique<AoCam>(ifc, Route({5, 2}), &calls_));
  // This head's route also starts with 5 and ends with 2, but it is a longer one. It must not be
  // asked, so the shared list holds exactly one check and one mirror.
  File(ctrl_.ao, std::make_unique<AoCam>(ifc, Route({5, 5, 2}), &calls_));

  const std::vector<int> words{5, 2, 0x4000, 9, 10};
  ASSERT_EQ(ctrl_.WriteBuffer(ifc, words.data(), 5), 0) << ctrl_.ErrMsg();
  EXPECT_EQ(calls_, (std::vector<std::string>{"check 16384 9 10", "mirror 16384 9 10"}));
  EXPECT_EQ(ifc->writes.size(), 1u);

  calls_.clear();
  cam->refuse = true;
  EXPECT_EQ(ctrl_.WriteBuffer(ifc, words.data(), 5), -1);
  EXPECT_STREQ(ctrl_.ErrMsg(), "register is owned by the camera");
  EXPECT_EQ(calls_, std::vector<std::string>{"check 16384 9 10"});
  // The write list was not cleared, so the count of 1 is still the write from before the refusal.
  EXPECT_EQ(ifc->writes.size(), 1u) << "nothing written after a refusal";

  // A failed write is not mirrored.
  calls_.clear();
  cam->refuse = false;
  // The head accepts this time and the link fails. Mirroring it would leave the head with a value
  // the hardware never received.
  ifc->writeErr = "link down";
  EXPECT_EQ(ctrl_.WriteBuffer(ifc, words.data(), 5), -1);
  EXPECT_EQ(calls_, std::vector<std::string>{"check 16384 9 10"});
}

}  // namespace

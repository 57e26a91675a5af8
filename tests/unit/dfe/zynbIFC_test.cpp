// The interface object: defaults, logging, the default bodies and the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynbDfeTestKit.h"
#include "zynbVirtualClock.h"

namespace {

TEST(IfcDefaults, FreshInterfaceHoldsTheDocumentedDefaults) {
  // The variable is set before the interface is built and stays set for the whole test, so the
  // expected host name does not depend on the machine.
  EnvGuard host("HOSTNAME", "front-host");
  zynbIFC ifc;

  EXPECT_EQ(ifc.Name(), "/dev/zyn0_com");
  EXPECT_EQ(ifc.Type(), "zyn");
  EXPECT_EQ(ifc.Arg(), "");
  EXPECT_EQ(ifc.SofwVersion(), "1");
  EXPECT_EQ(ifc.HostName(), "front-host");
  EXPECT_STREQ(ifc.ErrMsg(), "");
  EXPECT_EQ(ifc.Fd(), -1);
  EXPECT_EQ(ifc.Connected(), 0);
  EXPECT_EQ(ifc.Timeout(), 5);
  EXPECT_EQ(ifc.MaxPacket(), 128);
  EXPECT_EQ(ifc.InProcess(), 1);
  EXPECT_EQ(ifc.ErrorState(), 0);
  EXPECT_EQ(ifc.SimMode(), 0);
  EXPECT_EQ(ifc.SetupCode(), 0);
  EXPECT_EQ(ifc.Setup(), "default");
  EXPECT_EQ(ifc.SyncFwd(), 1);
  EXPECT_EQ(ifc.SyncSize(), 0);
  EXPECT_EQ(ifc.SyncWithData(), 0);
  EXPECT_EQ(ifc.SyncWord(), 0u);
  EXPECT_EQ(ifc.protocol, 0);
  EXPECT_EQ(ifc.cfgRoute.n, 0);
  EXPECT_EQ(ifc.listener, nullptr);
  EXPECT_EQ(ifc.Instance(), 0);

  // Transport-less defaults of the base class.
  EXPECT_EQ(ifc.Pid(), 0);
  EXPECT_EQ(ifc.Port(), 0);
  EXPECT_EQ(ifc.Host(), nullptr);
  EXPECT_EQ(ifc.GetConnection(), nullptr);
  EXPECT_EQ(ifc.Ping(), 0);
  EXPECT_EQ(ifc.ExecServer(), 0);
  EXPECT_EQ(ifc.KillServer(), 0);
  EXPECT_EQ(ifc.Running(), 0);

  // The real-time network table in its fixed order, nothing set.
  const int addrs[] = {0x3200, 0x3201, 0x3202, 0x3204, 0x3205, 0x3206, 0x3212,
                       0x3213, 0x3214, 0x3215, 0x3216, 0x3217, 0x3218, 0x3219};
  // This must stop the test on a mismatch, because the loop runs over netRegs and would read past
  // the end of addrs if the table were longer.
  ASSERT_EQ(ifc.netRegs.size(), std::size(addrs));
  for (size_t i = 0; i < ifc.netRegs.size(); ++i) {
    EXPECT_EQ(ifc.netRegs[i].addr, addrs[i]) << i;
    EXPECT_EQ(ifc.netRegs[i].set, 0) << i;
    EXPECT_EQ(ifc.netRegs[i].value, 0) << i;
  }

  // Channel 0 enabled, 16 bits everywhere, little-endian RTMS framing.
  for (int ch = 0; ch < zynbIFC::kNumChannels; ++ch) {
    const zynb_chan_t& c = ifc.Channels()[ch];
    EXPECT_EQ(c.enable, ch == 0 ? 1 : 0) << ch;
    EXPECT_EQ(c.bits, 16) << ch;
    EXPECT_EQ(c.shift, 0) << ch;
    EXPECT_EQ(c.rtms.littleEndian, 1) << ch;
    EXPECT_EQ(c.ip.addr, 0u) << ch;
  }

  // The time-stamp-unit cache: shot count -1, all else 0.
  zynb_tsu_t tsu;
  // A value other than 0 is planted so that the 0 below shows that TsuConfig fills the structure.
  tsu.state = 77;
  EXPECT_EQ(ifc.TsuConfig(&tsu), 0);
  EXPECT_EQ(tsu.shots, -1);
  EXPECT_EQ(tsu.state, 0);
  EXPECT_EQ(tsu.startSec + tsu.startNsec + tsu.periodSec + tsu.periodNsec + tsu.snapSec + tsu.snapNsec, 0u);
}

TEST(IfcDefaults, ConstructorNameAndHostNameBounds) {
  struct Case {
    const char* name;
    std::string expected;
  };
  // The case table keeps only a pointer into this string, so it has to live as long as the table.
  // Its 300 characters are cut to the first 255; a null or empty name selects the default device.
  const std::string longName(300, 'n');
  const Case cases[] = {
      {nullptr, "/dev/zyn0_com"},
      {"", "/dev/zyn0_com"},
      {"/dev/zyn3_com", "/dev/zyn3_com"},
      {longName.c_str(), std::string(255, 'n')},
  };
  for (const Case& c : cases) {
    zynbIFC ifc(c.name);
    EXPECT_EQ(ifc.Name(), c.expected);
  }

  {
    // Each guard has its own block, so its setting ends before the next one begins. Without a
    // value the host name falls back to localhost, and 80 characters are cut to 63.
    EnvGuard host("HOSTNAME", nullptr);
    EXPECT_EQ(zynbIFC().HostName(), "localhost");
  }
  {
    EnvGuard host("HOSTNAME", std::string(80, 'h').c_str());
    EXPECT_EQ(zynbIFC().HostName(), std::string(63, 'h'));
  }

  zynbIFC ifc;
  // The argument text has the same bound as the name: 400 characters become 255.
  ifc.Arg(std::string(400, 'a'));
  EXPECT_EQ(ifc.Arg().size(), 255u);
}

// ---- logging ----

struct LogCase {
  int verbose;
  int log;
  std::vector<int> levels;  // what the listener receives for one Verbose call
};

TEST(IfcLogging, VerboseFollowsBothLevels) {
  // The two levels work independently: a positive verbose level delivers the line as level 1, a
  // positive log level delivers it again as level 2, in that order. The size of the level does not
  // matter, so 3 still gives one line, and -2 counts as off.
  const LogCase cases[] = {
      {0, 0, {}},
      {1, 0, {1}},
      {0, 1, {2}},
      {1, 1, {1, 2}},
      {3, -2, {1}},
  };
  for (const LogCase& c : cases) {
    // Declared before the interface so that it is destroyed after it; an interface can still
    // report to its listener while being destroyed.
    RecordingListener rec;
    zynbIFC ifc;
    ifc.listener = &rec;
    ifc.VerboseLevel(c.verbose);
    ifc.LogLevel(c.log);
    ifc.Verbose("zynbIFC: value %d\n", 42);
    std::vector<int> levels;
    for (const auto& line : rec.lines) {
      levels.push_back(line.level);
      EXPECT_EQ(line.text, "zynbIFC: value 42\n");
    }
    EXPECT_EQ(levels, c.levels) << "verbose " << c.verbose << " log " << c.log;
  }
}

TEST(IfcLogging, LogIgnoresTheLevelsAndNeedsAListener) {
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ifc.Log("zynbIFC: note\n");
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].level, 2);

  // Without a listener verbose text goes to standard output, log text nowhere.
  zynbIFC alone;
  // With no listener set, the same two calls part ways: the captured output must hold the verbose
  // text alone.
  alone.VerboseLevel(1);
  testing::internal::CaptureStdout();
  alone.Verbose("zynbIFC: shown\n");
  alone.Log("zynbIFC: dropped\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "zynbIFC: shown\n");
}

TEST(IfcLogging, LongLinesAreCutAt1023Characters) {
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ifc.VerboseLevel(1);
  const std::string text(3000, 'x');
  // The text goes through a %s format, so the limit applies to the formatted result and not to the
  // format string. A newline at the end of a longer line would be lost with the rest.
  ifc.Verbose("%s", text.c_str());
  ifc.Log("%s", text.c_str());
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[0].text.size(), 1023u);
  EXPECT_EQ(rec.lines[1].text.size(), 1023u);
}

// ---- error states and the watch list ----

class EventHoldingIfc : public zynbIFC {
 public:
  // Puts the event straight into the inherited list, which owns it from then on. The clean-up
  // paths can so be tested without a transport or a call to Event.
  void Watch(uint32_t id, int notify) {
    auto evt = std::make_unique<zynbEVT>(2);
    evt->id = id;
    evt->notify = notify;
    events_.push_back(std::move(evt));
  }
  size_t Watched() const { return events_.size(); }
};

TEST(IfcErrorState, ReportGoesToTheListenerOrTheVerboseChannel) {
  RecordingListener rec;
  zynbIFC ifc("/dev/zyn7_com");
  ifc.listener = &rec;
  // Only the address matters: the listener must get back the same pointer, whatever it points to.
  int module = 0;
  ifc.ErrState("link down", 12, &module);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0].text, "link down");
  EXPECT_EQ(rec.errors[0].id, 12);
  EXPECT_EQ(rec.errors[0].module, &module);
  EXPECT_EQ(rec.errors[0].ifc, &ifc);

  zynbIFC alone("/dev/zyn7_com");
  // Without a listener the report falls back to the verbose channel, so a positive level is needed
  // for it to appear. This text adds the interface name, which a listener can get from the ifc
  // pointer instead.
  alone.VerboseLevel(1);
  testing::internal::CaptureStdout();
  alone.ErrState("link down", -3, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "zynbIFC: error state </dev/zyn7_com> - link down (error-id = -3)!\n");
}

TEST(IfcErrorState, ClosingReportsEveryNotifyingEventAsInvalid) {
  RecordingListener rec;
  EventHoldingIfc ifc;
  ifc.listener = &rec;
  ifc.Watch(0x11, 1);
  ifc.Watch(0x22, 0);
  ifc.Watch(0x33, 1);
  // All three events leave the list, but only those with notify set are reported, in the order
  // they were added: 0x11, then 0x33, with 0x22 dropped silently.
  EXPECT_EQ(ifc.Close(), 0);
  EXPECT_EQ(ifc.Watched(), 0u);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].status.id, 0x11u);
  EXPECT_EQ(rec.events[0].status.code, ZYNB_EVT_INVALID);
  EXPECT_EQ(rec.events[1].status.id, 0x33u);
  EXPECT_EQ(rec.events[0].ifc, &ifc);

  // A null event clears the list the same way.
  ifc.Watch(0x44, 1);
  int status = -1;
  EXPECT_EQ(ifc.Event(nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ifc.Watched(), 0u);
  // The recorder was not cleared, so 3 means the two reports from Close plus one for 0x44.
  EXPECT_EQ(rec.events.size(), 3u);

  // Destruction reports what is still watched.
  RecordingListener late;
  // Held by pointer so that the test chooses the moment of destruction and can look at the
  // listener afterwards. The listener must outlive the object, since the destructor calls it.
  auto dying = std::make_unique<EventHoldingIfc>();
  dying->listener = &late;
  dying->Watch(0x55, 1);
  dying.reset();
  ASSERT_EQ(late.events.size(), 1u);
  EXPECT_EQ(late.events[0].status.id, 0x55u);
}

// ---- default bodies ----

class TimeRecordingIfc : public zynbIFC {
 public:
  using zynbIFC::SetTime;
  // Overriding this form hides the inherited overload that takes a double, which is why the using
  // declaration above is needed. That overload ends up here, so the recorded pair is the result of
  // its split.
  int SetTime(unsigned long s, unsigned long ns) override {
    calls.emplace_back(s, ns);
    return 0;
  }
  std::vector<std::pair<unsigned long, unsigned long>> calls;
};

TEST(IfcDefaultBodies, SetTimeSplitsSecondsAndCarriesRoundedNanoseconds) {
  // Stops the wall clock at a known start value, so that the current time used for zero and
  // negative input can be compared exactly, with 0 nanoseconds.
  zynbScopedVirtualClock clock;
  struct Case {
    double seconds;
    unsigned long s;
    unsigned long ns;
  };
  const unsigned long now = static_cast<unsigned long>(zynbVirtualClock::kStartWallSeconds);
  // The first case shows the carry: the fraction 0.9999999999 is 999999999.9 ns, which rounds to
  // 1000000000, a full second, so the result is 2 s and 0 ns and never a nanosecond count out of
  // range.
  const Case cases[] = {
      {1.9999999999, 2, 0},
      {1.5, 1, 500000000},
      {12.000000001, 12, 1},
      {0.0, now, 0},
      {-4.0, now, 0},
  };
  for (const Case& c : cases) {
    TimeRecordingIfc ifc;
    EXPECT_EQ(ifc.SetTime(c.seconds), 0);
    ASSERT_EQ(ifc.calls.size(), 1u) << c.seconds;
    EXPECT_EQ(ifc.calls[0].first, c.s) << c.seconds;
    EXPECT_EQ(ifc.calls[0].second, c.ns) << c.seconds;
  }

  // Values that are no time are refused instead of being converted.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e30}) {
    // Converting NaN, infinity or a value as large as 1e30 to an integer is undefined in C++, so
    // the check has to come before the conversion, and the two-argument form must not be reached.
    TimeRecordingIfc ifc;
    EXPECT_EQ(ifc.SetTime(bad), -1);
    EXPECT_TRUE(ifc.calls.empty());
    // Finding the text at position 0 tests the beginning only, which leaves the rest of the
    // message free.
    EXPECT_EQ(std::string(ifc.ErrMsg()).rfind("invalid time", 0), 0u) << ifc.ErrMsg();
  }
}

TEST(IfcDefaultBodies, RpcWithoutTransportEchoesTheSizeAndLeavesThePayload) {
  zynbIFC ifc;
  unsigned char payload[6] = {1, 2, 3, 4, 5, 6};
  unsigned int status = 0;
  EXPECT_EQ(ifc.RPC(2, 1, 0x90001, payload, sizeof(payload), &status), 6);
  EXPECT_EQ(status, 255u);
  const unsigned char expected[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::memcmp(payload, expected, sizeof(payload)), 0);
  // Neither pointer is required: a null payload still echoes the given size, and a null status is
  // skipped.
  EXPECT_EQ(ifc.RPC(0, 0, 1, nullptr, 16, nullptr), 16);
}

TEST(IfcDefaultBodies, RpcCopySwapsItemsOnlyWithAByteOrderCode) {
  zynbIFC ifc;
  const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char dst[8] = {};

  // The arguments are item size, then item count. No byte order code is set yet, so two items of
  // four bytes are copied unchanged.
  ifc.RpcCopy(dst, src, 4, 2);
  EXPECT_EQ(std::memcmp(dst, src, 8), 0);

  ifc.payloadOrder = 1;
  ifc.RpcCopy(dst, src, 4, 2);
  const unsigned char swapped4[8] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(dst, swapped4, 8), 0);

  ifc.RpcCopy(dst, src, 2, 3);  // only the first six bytes are items
  // The buffer is not cleared between the calls: three items of two bytes cover six bytes, and the
  // last two, 6 and 5, are left from the four-byte swap before.
  const unsigned char swapped2[8] = {2, 1, 4, 3, 6, 5, 6, 5};
  EXPECT_EQ(std::memcmp(dst, swapped2, 8), 0);
}

TEST(IfcDefaultBodies, PayloadTextBecomesHostOrderWords) {
  zynbIFC ifc;
  std::vector<unsigned char> out(12, 0xEE);
  std::string err;
  // Blanks, tabs and commas all separate items, and the return value counts bytes, so three items
  // give 12. Negative numbers are stored as their 32-bit pattern.
  ASSERT_EQ(ifc.Str2Payload(" 1, 0x10\t-1 ", out.data(), 12, err), 12) << err;
  uint32_t words[3];
  std::memcpy(words, out.data(), sizeof(words));
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 0x10u);
  EXPECT_EQ(words[2], 0xFFFFFFFFu);

  EXPECT_EQ(ifc.Str2Payload("", out.data(), 12, err), 0);

  struct Bad {
    const char* text;
    unsigned int size;
    const char* err;
  };
  // Each item needs four whole bytes, so a size of 7 holds one item and the second is refused. A
  // number wider than 32 bits is an invalid item and is not cut down.
  const Bad bad[] = {
      {"1 2 3 4", 12, "payload text exceeds 12 bytes"},
      {"1 2", 7, "payload text exceeds 7 bytes"},
      {"1 two", 12, "invalid payload item <two>"},
      {"0x1FFFFFFFF", 12, "invalid payload item <0x1FFFFFFFF>"},
  };
  for (const Bad& b : bad) {
    err.clear();
    EXPECT_LT(ifc.Str2Payload(b.text, out.data(), b.size, err), 0) << b.text;
    EXPECT_EQ(err, b.err);
  }
}

TEST(IfcDefaultBodies, SetTimeAndSetupTextAreLogged) {
  RecordingListener rec;
  zynbIFC ifc;
  ifc.listener = &rec;
  ifc.VerboseLevel(1);
  EXPECT_EQ(ifc.SetTime(7ul, 9ul), 0);
  EXPECT_EQ(ifc.SetupCB("mode=fast"), 0);
  EXPECT_EQ(rec.Texts(1), (std::vector<std::string>{"zynbIFC: time = 7 s 9 ns\n", "zynbIFC: setup <mode=fast>\n"}));
}

}  // namespace

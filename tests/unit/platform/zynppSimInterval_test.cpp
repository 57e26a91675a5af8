// The simulated process's frame interval: -st takes any millisecond count
// of an int (what zynppSetSimTime takes, and the interval the longest DIT
// gives); the paced interval finer than a millisecond (-stus,
// $ZYNPP_SIM_INTERVAL_US) replaces every non-zero millisecond interval, the
// option before the environment; bad values stop the process.
#include "zynppSimKit.h"

namespace {

using zynpptest::ScopedEnv;
using zynpptest::SimPath;
using zynpptest::SimProcess;

constexpr const char* kEnv = "ZYNPP_SIM_INTERVAL_US";

TEST(zynppSimInterval, ReplacesEveryPacedMillisecondInterval) {
  struct Case {
    const char* what;
    std::string options;
    const char* env;  // null: not set
    int setMs;        // zynppSetSimTime after the start, -1: none
    double period;    // seconds, as zynppGetTime reports it
  };
  const std::vector<Case> cases = {
      {"no fine interval", "-st 2", nullptr, -1, 0.002},
      {"beyond an hour", "-st 3601000", nullptr, -1, 3601.0},
      {"the longest interval", "-st 2147483647", nullptr, -1, 2147483.647},
      {"option", "-st 1 -stus 250", nullptr, -1, 0.00025},
      {"option over a later millisecond interval", "-st 1 -stus 250", nullptr, 40, 0.00025},
      {"environment", "-st 2", "333", -1, 0.000333},
      {"option before environment", "-st 2 -stus 500", "333", -1, 0.0005},
      {"environment 0 is off", "-st 2", "0", 7, 0.007},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ScopedEnv> env;
    if (c.env != nullptr) env = std::make_unique<ScopedEnv>(kEnv, c.env);
    ::unsetenv(c.env == nullptr ? kEnv : "ZYNPP_SIM_UNUSED");
    SimProcess sim(c.options);
    ASSERT_EQ(sim.rc, 0) << c.what << ": " << sim.text;
    std::string text;
    if (c.setMs >= 0) {
      ASSERT_EQ(zynppSetSimTime(sim.Cmd(), c.setMs, text), 0) << c.what << ": " << text;
    }
    double period = -1;
    ASSERT_EQ(zynppGetTime(sim.Cmd(), &period, nullptr, nullptr, text), 0) << c.what << ": " << text;
    EXPECT_DOUBLE_EQ(period, c.period) << c.what;
  }
}

TEST(zynppSimInterval, DrivesPacedProduction) {
  // A minute in milliseconds: the first frame within the client's 10 s
  // guard comes only from the fine interval.
  ::unsetenv(kEnv);
  SimProcess sim("-st 60000 -stus 100");
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string text;
  ASSERT_EQ(zynppStart(sim.Cmd(), text), 0) << text;
  zynpptest::DataClient client(sim.Address());
  ASSERT_EQ(client.rc, 0) << client.text;
  zynpp_header_t header;
  ASSERT_EQ(client.Next(header), 0) << client.text;
  EXPECT_NE(header.frameType, 0u);
}

TEST(zynppSimInterval, BadValuesStopTheProcessWithTheReason) {
  struct Case {
    const char* what;
    std::string options;
    const char* env;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"-st beyond an int", "-st 2147483648", nullptr, "invalid value <2147483648> of option -st (0..2147483647)"},
      {"-st negative", "-st -1", nullptr, "invalid value <-1> of option -st"},
      {"option 0", "-stus 0", nullptr, "invalid value <0> of option -stus (1..1000000)"},
      {"option above a second", "-stus 1000001", nullptr, "invalid value <1000001> of option -stus"},
      {"environment text", "", "fast", "invalid value <fast> of ZYNPP_SIM_INTERVAL_US (0..1000000 microseconds)"},
      {"environment negative", "", "-5", "invalid value <-5> of ZYNPP_SIM_INTERVAL_US"},
      {"environment empty", "", "", "invalid value <> of ZYNPP_SIM_INTERVAL_US"},
  };
  zynppDataInit();
  for (const Case& c : cases) {
    std::unique_ptr<ScopedEnv> env;
    if (c.env != nullptr) env = std::make_unique<ScopedEnv>(kEnv, c.env);
    const std::string cmd = SimPath() + " -nclient 2 " + c.options;
    int fd = -7;
    int pid = -7;
    int port = -7;
    std::string text;
    EXPECT_NE(zynppComExec(&fd, "localhost,0", cmd.c_str(), 0, 0, &pid, &port, text), 0) << c.what;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(fd, -7) << c.what;
  }
}

}  // namespace

// The commands that reach every interface of the controller, "settime" and
// "timeout", on interfaces that record what they are given and fail when
// told: the time each form passes (the system clock, seconds with a
// fraction, seconds and nanoseconds), which interfaces get it (all in order,
// or one), the first failure ending the command with that interface's
// text, and words refused before any interface is touched. Also "ldmacro":
// the lines of its file run with the flag of the command that started it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/dfe/zynbIFC.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

// What one interface was given, in order: "time <s> <ns>" or "timeout <s>".
class RecordingIfc : public zynbIFC {
 public:
  // The list is taken by reference, so several interfaces can write into one vector and the order
  // of calls across them can be checked. The vector must outlive the interface.
  explicit RecordingIfc(std::vector<std::string>& calls, std::string name) : calls_(calls), name_(std::move(name)) {}

  // The call is recorded before the failure is decided, so an interface that refuses still shows
  // up in the list. That separates "asked and refused" from "not asked".
  int SetTime(unsigned long seconds, unsigned long nanoseconds) override {
    calls_.push_back(name_ + " time " + std::to_string(seconds) + " " + std::to_string(nanoseconds));
    return failing ? SetErr(name_ + " refuses the time") : 0;
  }
  int Timeout(int seconds) override {
    calls_.push_back(name_ + " timeout " + std::to_string(seconds));
    return failing ? SetErr(name_ + " refuses the time-out") : 0;
  }
  // Read on every call, so a test can switch an interface to failing between two command lines
  // without adding it again.
  bool failing = false;

 private:
  std::vector<std::string>& calls_;
  std::string name_;
};

class SrvDevTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartServer(server_));
    // The order of adding gives the device numbers the tests use: "-dev 1" reaches ifc1 and "-dev
    // 2" reaches ifc2.
    for (RecordingIfc* ifc : {&first_, &second_}) ASSERT_EQ(server_.Controller()->AddDev(ifc), 0);
    // The system clock shows a fraction, so that it differs from a whole time.
    clock_->Advance(1'234'567);
  }
  // The controller was given pointers to members of this fixture, and these are destroyed before
  // server_ because they are declared after it. Clearing the list here keeps the server's shutdown
  // from meeting dead interfaces.
  void TearDown() override { server_.Controller()->ClearDev(); }

  // Gives the clock in the same "<s> <ns>" form that SetTime records, without padding the
  // nanoseconds. Tests read it once per table, so the comparison relies on the virtual clock
  // standing still while the lines run.
  std::string Now() const {
    const timespec now = zynbClock().Realtime();
    return std::to_string(now.tv_sec) + " " + std::to_string(now.tv_nsec);
  }

  // Declared first: the clock outlives the server.
  zynbScopedVirtualClock clock_;
  ServerEnv env_;
  RecordingServer server_;
  // Must stand before the two interfaces, which bind a reference to it when they are constructed.
  std::vector<std::string> calls_;
  RecordingIfc first_{calls_, "ifc1"};
  RecordingIfc second_{calls_, "ifc2"};
};

struct TimeCase {
  std::string line;
  int result;
  std::string reply;
  std::vector<std::string> calls;  // "now" stands for the system clock
};

// Runs the lines one after another on the same server and compares result, reply and the complete
// list of interface calls. An empty list in a case therefore demands that no interface was
// reached.
void ExpectCalls(RecordingServer& server, std::vector<std::string>& calls, const std::string& now,
            const std::vector<TimeCase>& cases) {
  for (const TimeCase& c : cases) {
    SCOPED_TRACE("line <" + c.line + ">");
    // Without this, the calls of the previous line would count for the present one.
    calls.clear();
    const CmdResult got = RunLine(server, c.line);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
    std::vector<std::string> expected;
    // Taken by value because the placeholder is replaced in place while the table is const. With a
    // clock of "5 250", "ifc1 time now" becomes "ifc1 time 5 250".
    for (std::string call : c.calls) {
      const size_t at = call.find("now");
      if (at != std::string::npos) call.replace(at, 3, now);
      expected.push_back(call);
    }
    EXPECT_EQ(calls, expected);
  }
}

// A lone 0 means the system clock, while "0 0" passes a literal zero time. In 1.9999999999 the
// fraction is 999999999.9 ns, which rounds to a full second and carries, giving 2 and 0. Negative
// nanoseconds arrive as 0, and 0x10 is read as 16. After "-dev" the first number is the device,
// with 0 for all of them, and the time forms follow it.
TEST_F(SrvDevTime, SetTimePassesEachFormToTheInterfacesItNames) {
  ExpectCalls(server_, calls_, Now(),
         {
             {"settime", 0, "OK", {"ifc1 time now", "ifc2 time now"}},
             {"settime 0", 0, "OK", {"ifc1 time now", "ifc2 time now"}},
             {"settime 12.5", 0, "OK", {"ifc1 time 12 500000000", "ifc2 time 12 500000000"}},
             {"settime 1.9999999999", 0, "OK", {"ifc1 time 2 0", "ifc2 time 2 0"}},
             {"settime -4.5", 0, "OK", {"ifc1 time now", "ifc2 time now"}},
             {"settime 100", 0, "OK", {"ifc1 time 100 0", "ifc2 time 100 0"}},
             {"settime 100 -7", 0, "OK", {"ifc1 time 100 0", "ifc2 time 100 0"}},
             {"settime 100 999999999", 0, "OK", {"ifc1 time 100 999999999", "ifc2 time 100 999999999"}},
             {"settime 0x10 5", 0, "OK", {"ifc1 time 16 5", "ifc2 time 16 5"}},
             {"settime 0 0", 0, "OK", {"ifc1 time 0 0", "ifc2 time 0 0"}},
             {"settime -dev 2 0", 0, "OK", {"ifc2 time now"}},
             {"settime -dev 2", 0, "OK", {"ifc2 time now"}},
             {"settime -dev 1 7", 0, "OK", {"ifc1 time 7 0"}},
             {"settime -dev 1 7 8", 0, "OK", {"ifc1 time 7 8"}},
             {"settime -dev 0 3", 0, "OK", {"ifc1 time 3 0", "ifc2 time 3 0"}},
         });
}

// Several values sit just past a limit: device 3 with two interfaces, 1000000000 ns as a whole
// second, and 18446744073709551616, which is 2^64. 4294967297 is 2^32 + 1 and would turn into
// device 1 if cut to 32 bits. A fraction is accepted for seconds alone but refused once
// nanoseconds follow, and the two-number form quotes the offending word in its reply.
TEST_F(SrvDevTime, SetTimeRefusesBadWordsBeforeAnyInterface) {
  ExpectCalls(server_, calls_, Now(),
         {
             {"settime -dev 3", -1, "invalid device index", {}},
             {"settime -dev 5 12", -1, "invalid device index", {}},
             {"settime -dev -1", -1, "invalid device index", {}},
             {"settime -dev 4294967297", -1, "invalid device index", {}},
             {"settime -dev 1.5", -1, "invalid device index", {}},
             {"settime abc", -1, "invalid parameter value", {}},
             {"settime 12abc", -1, "invalid parameter value", {}},
             {"settime -5", -1, "invalid parameter value", {}},
             {"settime nan", -1, "invalid parameter value", {}},
             {"settime 1e999", -1, "invalid parameter value", {}},
             {"settime 18446744073709551616", -1, "invalid parameter value", {}},
             {"settime -dev", -1, "invalid parameter value", {}},
             {"settime 12abc 5", -1, "invalid parameter value (12abc)", {}},
             {"settime -5 0", -1, "invalid parameter value (-5)", {}},
             {"settime 1.5 0", -1, "invalid parameter value (1.5)", {}},
             {"settime 18446744073709551616 0", -1, "invalid parameter value (18446744073709551616)", {}},
             {"settime 5 12abc", -1, "invalid parameter value (12abc)", {}},
             {"settime 5 1000000000", -1, "invalid parameter value (1000000000)", {}},
             {"settime 5 99999999999999999999", -1, "invalid parameter value (99999999999999999999)", {}},
             {"settime 1 2 3", -1, "invalid parameter value (3)", {}},
         });
}

TEST_F(SrvDevTime, TheFirstFailingInterfaceEndsTheCommandWithItsText) {
  second_.failing = true;
  // ifc1 has already taken the time when ifc2 refuses, and nothing is sent to undo it. Addressing
  // device 1 alone still succeeds, because the failing interface is not asked.
  ExpectCalls(server_, calls_, Now(),
         {
             {"settime 9", -1, "ifc2 refuses the time", {"ifc1 time 9 0", "ifc2 time 9 0"}},
             {"settime -dev 1 9", 0, "OK", {"ifc1 time 9 0"}},
             {"settime -dev 2 9", -1, "ifc2 refuses the time", {"ifc2 time 9 0"}},
             {"timeout 4", -1, "ifc2 refuses the time-out", {"ifc1 timeout 4", "ifc2 timeout 4"}},
         });
  // Now both would fail. The lists hold ifc1 alone, which shows that the command stops there, and
  // the reply carries the first text.
  first_.failing = true;
  ExpectCalls(server_, calls_, Now(),
         {
             {"settime 9", -1, "ifc1 refuses the time", {"ifc1 time 9 0"}},
             {"timeout 4", -1, "ifc1 refuses the time-out", {"ifc1 timeout 4"}},
         });
}

// Negative values pass through unchanged and surrounding blanks are ignored. Text that starts with
// a number but does not end there is quoted whole, as in "1 2". 4294967301 is 2^32 + 5 and must
// not slip through as 5 by being cut to 32 bits.
TEST_F(SrvDevTime, TimeoutGoesToEveryInterfaceInOrder) {
  ExpectCalls(server_, calls_, Now(),
         {
             {"timeout 5", 0, "OK", {"ifc1 timeout 5", "ifc2 timeout 5"}},
             {"timeout  -1 ", 0, "OK", {"ifc1 timeout -1", "ifc2 timeout -1"}},
             {"timeout", -1, "missing parameter", {}},
             {"timeout x", -1, "missing parameter", {}},  // no number read at all
             {"timeout -", -1, "missing parameter", {}},
             {"timeout 2.5", -1, "invalid parameter value (2.5)", {}},
             {"timeout 5x", -1, "invalid parameter value (5x)", {}},
             {"timeout 1 2", -1, "invalid parameter value (1 2)", {}},
             {"timeout 4294967301", -1, "invalid parameter value (4294967301)", {}},
         });
}

// ldmacro hands the flag of its own Execute call on to the lines of the file.
TEST(SrvLdMacro, TheLinesRunWithTheFlagOfTheCommand) {
  ServerEnv env;
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  // The temporary stream is closed at the end of this statement, so the password file is complete
  // before AssignPassword is given its path.
  std::ofstream(dir.Path() / "passwords") << "operator secret\n";
  server.AssignPassword((dir.Path() / "passwords").string());
  const std::string macro = (dir.Path() / "flags.mac").string();
  // Two command lines after a comment line, so a full run must leave exactly two entries in seen.
  std::ofstream(macro) << "# two lines\nflags\nflags\n";

  std::vector<int> seen;
  std::string error;
  // The handler captures seen by reference and keeps just the external bit, so other bits in the
  // handle's flags cannot disturb the comparison.
  ASSERT_EQ(server.CmdList()->Add("flags",
                                  [&](zynb_cmd_handle_t& handle, zynbReply& reply) {
                                    seen.push_back(handle.flags & ZYNB_CMD_EXTERNAL);
                                    reply.Set("OK");
                                    return 0;
                                  },
                                  0, "flags", "", nullptr, &error),
            0)
      << error;
  constexpr int kClientFd = 7;
  zynbReply reply(zyndcsSRV::kReplySize);
  // Logs in on the same descriptor the macros use below, with flag 0 whatever flag they are run
  // with.
  ASSERT_EQ(server.Execute("login operator secret", reply, 0, kClientFd), 0) << reply.Text();

  for (const int flag : {0, 1}) {
    SCOPED_TRACE("flag " + std::to_string(flag));
    seen.clear();
    EXPECT_EQ(server.Execute("ldmacro " + macro, reply, flag, kClientFd), 0) << reply.Text();
    EXPECT_EQ(reply.Text(), "OK");
    // Execute takes a plain 0 or 1, whereas the handler sees the ZYNB_CMD_EXTERNAL bit, so the
    // expected value is translated here.
    const int expected = flag != 0 ? ZYNB_CMD_EXTERNAL : 0;
    // Comparing the whole vector checks the number of lines run as well as the flag of both, so a
    // flag applied to the first line alone would fail.
    EXPECT_EQ(seen, std::vector<int>({expected, expected}));
  }
}

}  // namespace
}  // namespace zyndcs_test

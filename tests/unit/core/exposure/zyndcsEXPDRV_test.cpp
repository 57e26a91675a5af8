// The exposure-driver base class (the feedback channel, the defaults a
// driver inherits) and the factory base class.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsFACTORY.h"
#include "zynb/zynbFB.h"
#include "zynb/zynbPARAM.h"
#include "zynbParamNames.h"
#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::ScopedEnv;
using zyndcs_test::TempDir;

// A driver that keeps its verbose output instead of printing it.
class QuietDriver : public zyndcsEXPDRV {
 public:
  explicit QuietDriver(const zynb_fb_t& fb) : zyndcsEXPDRV(fb) {}
  std::vector<std::string> verbose;

 protected:
  // Keeps each text exactly as it arrives, so the tests compare it with the "zyndcsEXPDRV: "
  // prefix already in front.
  void VerboseCB(const std::string& text, int) override { verbose.push_back(text); }
};

// Reads through a stream of its own, so it sees what the writer has flushed or closed and not what
// still waits in the writer's buffer. A file that cannot be opened gives an empty string.
std::string ExpDrvSlurp(const std::string& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary file as a stream the driver does not own.
class Channel {
 public:
  // The initialisers run in the order of the fields: path_ needs dir_, and stream_ needs path_.
  // Keep the declarations below in that order.
  Channel() : path_((dir_.Path() / "fb").string()), stream_(std::fopen(path_.c_str(), "w")) {}
  ~Channel() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  // A copy would close the same stream a second time in its destructor.
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  FILE* Stream() const { return stream_; }
  std::string Text() const { return ExpDrvSlurp(path_); }

 private:
  TempDir dir_;
  std::string path_;
  FILE* stream_;
};

TEST(ExpDrv, BaseDriverEndsItsSequenceAtOnce) {
  zyndcsEXPDRV driver(zynb_fb_t{});
  EXPECT_EQ(driver.ready, 1);
  EXPECT_EQ(driver.step, 0);
  EXPECT_EQ(driver.active, 0);
  EXPECT_EQ(driver.alwaysProcess, 0);
  EXPECT_EQ(driver.serverParams, nullptr);
  EXPECT_TRUE(driver.name.empty());
  // A value other than 0, so that the 0 checked after Exec shows a reset and not the initial
  // state.
  driver.step = 5;
  EXPECT_EQ(driver.Exec(), 0);
  EXPECT_EQ(driver.step, 0) << "the sequence is complete without an exposure";
  EXPECT_EQ(driver.Process(nullptr, nullptr), 0);
  zynbPARAM_LIST list;
  // One entry goes in beforehand, so that the empty list at the end proves that GetCfg cleared it.
  list.Add("DET.OLD", "1", zynbPARAM::kString);
  EXPECT_EQ(driver.Configure(&list), 0);
  driver.GetCfg(&list);
  EXPECT_EQ(list.begin(), list.end()) << "GetCfg empties the list and the base adds nothing";
}

// One row of the table. At level 1 ordinary text reaches both outputs, unless the channel is
// standard output, where the verbose output alone gets it. An end mark never reaches the verbose
// output, so at level 1 on standard output it is dropped altogether.
struct FeedCase {
  const char* what;
  int verboseLevel;
  bool onStdout;    // the channel is standard output (the test's stand-in)
  const char* text;
  const char* channel;                // what the channel shows
  std::vector<std::string> verbose;   // what the verbose output shows
};

// GoogleTest finds this by argument lookup and prints the case's description where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.what; }

class ExpDrvFeedBack : public ::testing::TestWithParam<FeedCase> {};

TEST_P(ExpDrvFeedBack, TextGoesWhereTheSettingsSay) {
  const FeedCase& c = GetParam();
  Channel channel;
  // Must come before the swap of stdout: a failed ASSERT returns from the test and would skip the
  // line that restores it.
  ASSERT_NE(channel.Stream(), nullptr);
  // Standard output is recognised by its stream: stand the file in for it.
  FILE* const savedStdout = stdout;
  // Works where stdout is an assignable variable, as in glibc; the C standard does not promise
  // that.
  if (c.onStdout) stdout = channel.Stream();
  {
    QuietDriver driver(zynb_fb_t{channel.Stream(), 0});
    driver.VerboseLevel(c.verboseLevel);
    // The text is passed as an argument to "%s", so nothing in it is taken for a format directive.
    driver.FeedBack("%s", c.text);
    // EXPECT, not ASSERT: returning here would leave stdout pointing to a stream that Channel's
    // destructor closes.
    EXPECT_EQ(driver.verbose, c.verbose) << c.what;
  }
  stdout = savedStdout;
  EXPECT_EQ(channel.Text(), c.channel) << c.what;
}

// The descriptions also become the test names by way of zynbParamName, so each must stay distinct
// after that conversion; GoogleTest refuses duplicate names within a suite.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpDrvFeedBack,
    ::testing::Values(
        FeedCase{"quiet driver", 0, false, "step 1\n", "step 1\n", {}},
        FeedCase{"verbose driver on a file", 1, false, "step 1\n", "step 1\n", {"zyndcsEXPDRV: step 1\n"}},
        FeedCase{"verbose driver on standard output", 1, true, "step 1\n", "", {"zyndcsEXPDRV: step 1\n"}},
        FeedCase{"quiet driver on standard output", 0, true, "step 1\n", "step 1\n", {}},
        FeedCase{"end mark", 1, false, zyndcsEXPDRV::kSuccessMark, "\n<SUCCESS!>\n", {}},
        FeedCase{"end mark on standard output shows nowhere", 1, true, zyndcsEXPDRV::kAbortedMark, "", {}},
        FeedCase{"the start mark is no end mark", 1, false, zyndcsEXPDRV::kInitMark, "\n<INIT!>\n",
                 {"zyndcsEXPDRV: \n<INIT!>\n"}}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return zynbParamName(info.param.what); });

TEST(ExpDrv, FailedWriteDropsTheChannel) {
  // Every write to /dev/full fails when it is flushed.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Owned is 1, so closing the stream is the driver's job and the test has no fclose of its own.
  QuietDriver driver(zynb_fb_t{full, 1});
  driver.VerboseLevel(1);
  // The short text fits into the stream's buffer, so the error shows when FeedBack flushes. The
  // text still reaches the verbose output, as the last check shows.
  driver.FeedBack("first\n");
  EXPECT_EQ(driver.feedBack.stream, nullptr) << "the owned stream was closed and dropped";
  EXPECT_EQ(driver.feedBack.owned, 0);
  driver.FeedBack("second\n");
  EXPECT_EQ(driver.verbose, (std::vector<std::string>{"zyndcsEXPDRV: first\n", "zyndcsEXPDRV: second\n"}))
      << "later texts still reach the verbose output";
}

TEST(ExpDrv, MonitorSettingOpensAndOwnsTheDebugStream) {
  TempDir dir;
  const std::string file = (dir.Path() / "debug.log").string();
  // Has to be set before the driver is constructed, because the stream is expected to be open
  // right after the constructor.
  ScopedEnv debug("ZYNB_DEBUG", file);
  {
    // A null stream together with owned 1 is the request for the debug stream; the constructor
    // replaces the null with the opened file.
    QuietDriver driver(zynb_fb_t{nullptr, 1});
    ASSERT_NE(driver.feedBack.stream, nullptr);
    EXPECT_EQ(driver.feedBack.owned, 1);
    driver.FeedBack("monitored %d\n", 3);
  }
  // Read after the driver's scope has ended, when the stream it owns has been closed and its
  // buffer written out.
  EXPECT_EQ(ExpDrvSlurp(file), "monitored 3\n");

  // No channel at all: the text reaches only the verbose output.
  QuietDriver silent(zynb_fb_t{});
  silent.VerboseLevel(1);
  silent.FeedBack("lost\n");
  // ZYNB_DEBUG is still set here, yet a default zynb_fb_t opens nothing: the variable alone does
  // not turn the debug stream on.
  EXPECT_EQ(silent.feedBack.stream, nullptr);
  EXPECT_EQ(silent.verbose, (std::vector<std::string>{"zyndcsEXPDRV: lost\n"}));
}

TEST(ExpDrv, StreamNotOwnedStaysOpen) {
  Channel channel;
  { QuietDriver driver(zynb_fb_t{channel.Stream(), 0}); }
  EXPECT_EQ(std::fputs("after\n", channel.Stream()) >= 0, true);
  // The flush also puts the text on disk, which Text() below needs because it reads the file
  // through a second stream.
  EXPECT_EQ(std::fflush(channel.Stream()), 0) << "the driver did not close a stream it does not own";
  EXPECT_EQ(channel.Text(), "after\n");
}

TEST(Factory, BaseFactoryHasNoCreator) {
  // The name is cut from 80 to 63 characters. The temporary string is gone after this statement,
  // so the factory has to hold a copy for the next check to work.
  zyndcsFACTORY factory(std::string(80, 'f').c_str());
  EXPECT_EQ(factory.name, std::string(63, 'f'));
  EXPECT_EQ(factory.module, nullptr);
  EXPECT_TRUE(factory.moduleName.empty());
  EXPECT_EQ(factory.inUse, 0);
  EXPECT_EQ(factory.placeholder, 0);
  EXPECT_TRUE(factory.errText.empty());
  zyndcs_system_t system;
  EXPECT_EQ(factory.Make("f", system, zynb_fb_t{}), nullptr);
  EXPECT_EQ(factory.errText, "factory provides no creator method");
}

// A factory of a driver module: Make builds the driver with the channel.
class EchoFactory : public zyndcsFACTORY {
 public:
  EchoFactory() : zyndcsFACTORY("echo") {}
  // Ownership of the new driver passes to the caller. A null result goes with a reason left in
  // errText by SetErr, which is how a caller tells why nothing was made.
  std::unique_ptr<zyndcsEXPDRV> Make(const char*, const zyndcs_system_t& system, const zynb_fb_t& fb) override {
    if (system.count == 0) {
      SetErr("no acquisition module");
      return nullptr;
    }
    return std::make_unique<zyndcsEXPDRV>(fb);
  }
};

TEST(Factory, DerivedFactoryMakesDriversOrSaysWhy) {
  EchoFactory factory;
  zyndcs_system_t system;
  // Relies on a default zyndcs_system_t having count 0, which sends Make down its refusal path.
  EXPECT_EQ(factory.Make("echo", system, zynb_fb_t{}), nullptr);
  EXPECT_EQ(factory.errText, "no acquisition module");
  system.count = 1;
  // Declared before the driver and so destroyed after it: the driver borrows this stream and must
  // not outlive it.
  Channel channel;
  std::unique_ptr<zyndcsEXPDRV> driver = factory.Make("echo", system, zynb_fb_t{channel.Stream(), 0});
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->feedBack.stream, channel.Stream());
  EXPECT_EQ(driver->ready, 1);
}

}  // namespace

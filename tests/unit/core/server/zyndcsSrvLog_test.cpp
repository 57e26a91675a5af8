// Logging: the verbose and log outputs by level, the ring of the last log
// lines as "catlog" shows it, the logger entry for library messages, and the
// debug stream that takes the verbose output while it is open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

using Texts = std::vector<std::string>;

// The lines of a catlog reply (each ends with a newline).
Texts Lines(const std::string& text) {
  Texts lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a ring line "YYYY-MM-DDThh:mm:ss: text"; a line without that
// time stamp gives a text that names the fault.
std::string RingText(const std::string& line) {
  const std::string_view pattern = "dddd-dd-ddTdd:dd:dd: ";
  bool stamped = line.size() >= pattern.size();
  for (size_t i = 0; stamped && i < pattern.size(); ++i)
    stamped = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == pattern[i];
  return stamped ? line.substr(pattern.size()) : "<no time stamp: " + line + ">";
}

TEST(SrvLog, LevelZeroSilencesVerboseAndLog) {
  RecordingServer server;
  ASSERT_EQ(server.VerboseLevel(), 0);
  ASSERT_EQ(server.LogLevel(), 0);
  server.Verbose("plain %d\n", 1);
  server.Verbose(0, "level %d\n", 0);
  server.Log("log %d\n", 2);
  server.Log(0, "log level %d\n", 0);
  EXPECT_TRUE(server.verboseTexts.empty());
  EXPECT_TRUE(server.logTexts.empty());

  server.Print("printed %s\n", "always");
  server.AddLog("ring %s", "always");
  EXPECT_EQ(server.verboseTexts, Texts({"printed always\n"}));
  EXPECT_EQ(server.logTexts, Texts({"ring always"}));
  zynbReply reply;
  server.CatLog(reply);
  const Texts lines = Lines(reply.Text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(RingText(lines[0]), "ring always");
}

struct LevelCase {
  int level;         // verbose / log level in force
  int messageLevel;  // level of the message
  bool shown;
};

TEST(SrvLog, MessageShownBelowLevelOnly) {
  const LevelCase cases[] = {
      {2, 2, false}, {3, 2, true}, {1, 0, true}, {0, 0, false}, {5, 4, true}, {4, 4, false},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", message " + std::to_string(c.messageLevel));
    RecordingServer server;
    server.VerboseLevel(c.level);
    server.Verbose(c.messageLevel, "verbose\n");
    EXPECT_EQ(server.verboseTexts.size(), c.shown ? 1u : 0u);
    EXPECT_TRUE(server.logTexts.empty()) << "log level 0 logs nothing";

    RecordingServer logging;
    logging.LogLevel(c.level);
    logging.Log(c.messageLevel, "log\n");
    EXPECT_EQ(logging.logTexts.size(), c.shown ? 1u : 0u);
    EXPECT_TRUE(logging.verboseTexts.empty()) << "Log never goes to the verbose output";
  }
}

TEST(SrvLog, NegativeLevelsStoreZero) {
  RecordingServer server;
  server.LogLevel(3);
  server.VerboseLevel(3);
  server.LogLevel(-5);
  server.VerboseLevel(-5);
  EXPECT_EQ(server.LogLevel(), 0);
  EXPECT_EQ(server.VerboseLevel(), 0);
}

TEST(SrvLog, LoggerTypes) {
  RecordingServer server;
  server.Logger(0, "type zero");
  server.Logger(3, "type three");
  EXPECT_TRUE(server.verboseTexts.empty());
  EXPECT_TRUE(server.logTexts.empty());

  server.Logger(2, "type two");
  EXPECT_TRUE(server.verboseTexts.empty());
  EXPECT_EQ(server.logTexts, Texts({"type two"}));

  server.Logger(1, "type one");
  EXPECT_EQ(server.verboseTexts, Texts({"type one"})) << "shown even at verbose level 0";

  zynbReply reply;
  server.CatLog(reply);
  const Texts lines = Lines(reply.Text());
  ASSERT_EQ(lines.size(), 1u) << reply.Text();
  EXPECT_EQ(RingText(lines[0]), "type two");
}

// A server whose verbose output takes the default way: the debug stream
// when one is open, else standard output.
class StreamServer : public zyndcsSRV {
 public:
  ~StreamServer() override { VerboseLevel(0); }
  void InstallSignalHandlers() override {}
};

std::string DebugText(const std::string& path) {
  std::string text;
  std::string error;
  return zynbLoadFile(path, text, error) == 0 ? text : "<" + error + ">";
}

TEST(SrvLog, DebugStreamTakesTheVerboseOutputWhileOpen) {
  TempDir dir;
  const std::string file = (dir.Path() / "debug.log").string();
  ScopedEnv target("ZYNB_DEBUG", file);
  StreamServer server;
  ASSERT_EQ(server.DebugStream(1), 0) << server.ErrMsg();
  EXPECT_EQ(server.DebugStreamOpen(), 1);
  server.Print("while open %d\n", 1);
  ASSERT_EQ(server.DebugStream(1), 0) << "opening again closes the stream first";
  server.Print("while open %d\n", 2);
  ASSERT_EQ(server.DebugStream(0), 0);
  EXPECT_EQ(server.DebugStreamOpen(), 0);
  server.Print("zyndcsSRV test: closed, on standard output\n");
  EXPECT_EQ(DebugText(file), "while open 1\nwhile open 2\n");
}

TEST(SrvLog, DebugStreamThatCannotOpenNamesWhyAndChangesNothing) {
  TempDir dir;
  const std::string file = (dir.Path() / "missing" / "debug.log").string();
  ScopedEnv target("ZYNB_DEBUG", file);
  StreamServer server;
  EXPECT_EQ(server.DebugStream(1), -1);
  EXPECT_EQ(std::string(server.ErrMsg()),
            "unable to open debug stream - cannot open " + file + " - No such file or directory");
  EXPECT_EQ(server.DebugStreamOpen(), 0);

  // The x-terminal flag asks for the stream only when standard output is no
  // terminal; the levels then stay as they were.
  if (isatty(STDOUT_FILENO) != 0) GTEST_SKIP() << "standard output is a terminal: only the flag would change";
  EXPECT_EQ(server.ConfigureLogging(2, 1, 1), -1);
  EXPECT_EQ(server.VerboseLevel(), 0);
  EXPECT_EQ(server.LogLevel(), 0);
  EXPECT_EQ(server.Xterm(), 0);
}

// A debug FIFO whose reader goes away: the next line finds it gone, the
// stream is closed with a ring line naming it and why, and that line goes to
// standard output instead. No SIGPIPE: this test process keeps the default
// action, which would end it.
TEST(SrvLog, DebugStreamWhoseReaderIsGoneIsClosedWithARingLine) {
  TempDir dir;
  const std::string fifo = (dir.Path() / "debug").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv target("ZYNB_DEBUG", fifo);
  StreamServer server;
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(server.DebugStream(1), 0) << server.ErrMsg();
  server.Print("while read %d\n", 1);
  std::string got(64, '\0');
  const ssize_t n = read(reader, got.data(), got.size());
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(got, "while read 1\n");
  close(reader);

  testing::internal::CaptureStdout();
  server.Print("zyndcsSRV test: after the reader left\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "zyndcsSRV test: after the reader left\n");
  EXPECT_EQ(server.DebugStreamOpen(), 0);
  zynbReply reply;
  server.CatLog(reply);
  const Texts lines = Lines(reply.Text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(RingText(lines.back()), "debug stream " + fifo + " closed - Broken pipe");
}

// The catlog command of a started server.
class SrvCatLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(server_)); }

  zynbScopedVirtualClock clock_;
  ServerEnv env_;
  RecordingServer server_;
};

TEST_F(SrvCatLog, RingKeepsLastFiftyOldestFirst) {
  ASSERT_EQ(RunLine(server_, "catlog clr").reply, "OK");
  for (int i = 1; i <= zyndcsSRV::kLogRing + 1; ++i) server_.AddLog("entry %d", i);
  const CmdResult got = RunLine(server_, "catlog");
  ASSERT_EQ(got.result, 0);
  const Texts lines = Lines(got.reply);
  ASSERT_EQ(lines.size(), static_cast<size_t>(zyndcsSRV::kLogRing));
  for (int i = 0; i < zyndcsSRV::kLogRing; ++i) EXPECT_EQ(RingText(lines[i]), "entry " + std::to_string(i + 2));
  EXPECT_EQ(got.reply.back(), '\n');
}

TEST_F(SrvCatLog, LongLineIsCut) {
  ASSERT_EQ(RunLine(server_, "catlog clr").reply, "OK");
  server_.AddLog("%s", std::string(400, 'x').c_str());
  const Texts lines = Lines(RunLine(server_, "catlog").reply);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), zyndcsSRV::kLogLine);
  EXPECT_EQ(RingText(lines[0]), std::string(zyndcsSRV::kLogLine - 21, 'x'));
}

// Objects logging through Logger end their texts with a line end: each
// entry is still one line of the reply, and the log hook gets the text as
// it came.
TEST_F(SrvCatLog, EachEntryIsOneLineWhateverItsLineEnd) {
  ASSERT_EQ(RunLine(server_, "catlog clr").reply, "OK");
  server_.logTexts.clear();
  server_.Logger(2, "zyndcsACQ1: process launched\n");
  server_.AddLog("received <BREAK> command");
  server_.Logger(-1, "zyndcsALARM_SYS: alarm raised\r\n");
  server_.Logger(2, (std::string(300, 'z') + "\n").c_str());
  const CmdResult got = RunLine(server_, "catlog");
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.reply.find("\n\n"), std::string::npos) << got.reply;
  EXPECT_EQ(got.reply.find('\r'), std::string::npos) << got.reply;
  EXPECT_EQ(std::count(got.reply.begin(), got.reply.end(), '\n'), 4);
  const Texts lines = Lines(got.reply);
  ASSERT_EQ(lines.size(), 4u) << got.reply;
  EXPECT_EQ(RingText(lines[0]), "zyndcsACQ1: process launched");
  EXPECT_EQ(RingText(lines[1]), "received <BREAK> command");
  EXPECT_EQ(RingText(lines[2]), "zyndcsALARM_SYS: alarm raised");
  EXPECT_EQ(lines[3].size(), zyndcsSRV::kLogLine);
  EXPECT_EQ(RingText(lines[3]), std::string(zyndcsSRV::kLogLine - 21, 'z'));
  EXPECT_EQ(server_.logTexts, Texts({"zyndcsACQ1: process launched\n", "received <BREAK> command",
                                     "zyndcsALARM_SYS: alarm raised\r\n", std::string(300, 'z') + "\n"}));
}

// Fifty full lines do not fit: the reply keeps the newest that do, oldest first.
TEST_F(SrvCatLog, ReplyIsBoundedAndDropsOldest) {
  constexpr size_t kMaxReply = 4094;
  ASSERT_EQ(RunLine(server_, "catlog clr").reply, "OK");
  for (int i = 1; i <= zyndcsSRV::kLogRing; ++i) server_.AddLog("%02d %s", i, std::string(300, 'y').c_str());
  const std::string reply = RunLine(server_, "catlog").reply;
  EXPECT_LE(reply.size(), kMaxReply);
  EXPECT_GT(reply.size() + zyndcsSRV::kLogLine + 1, kMaxReply) << "room for one more line was left";
  const Texts lines = Lines(reply);
  ASSERT_FALSE(lines.empty());
  const int first = zyndcsSRV::kLogRing - static_cast<int>(lines.size()) + 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string tag = zynbFmt("%02d ", first + static_cast<int>(i));
    EXPECT_EQ(RingText(lines[i]).rfind(tag, 0), 0u) << "line " << i << ": " << lines[i].substr(0, 30);
  }
}

// A clear empties the ring wherever its next slot stands: the lines logged
// after it are listed, whether the ring had wrapped before the clear or
// wraps after it.
TEST_F(SrvCatLog, LinesLoggedAfterAClearAreListed) {
  struct Case {
    int before;  // lines logged before the clear
    int after;   // lines logged after it
  };
  const Case cases[] = {{3, 2}, {1, 1}, {zyndcsSRV::kLogRing - 1, 3}, {zyndcsSRV::kLogRing + 7, 1}, {12, 45},
                        {20, zyndcsSRV::kLogRing + 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(zynbFmt("%d before, %d after", c.before, c.after));
    for (int i = 1; i <= c.before; ++i) server_.AddLog("before %d", i);
    ASSERT_EQ(RunLine(server_, "catlog clr").reply, "OK");
    for (int i = 1; i <= c.after; ++i) server_.AddLog("after %d", i);
    const Texts lines = Lines(RunLine(server_, "catlog").reply);
    const int shown = std::min(c.after, zyndcsSRV::kLogRing);
    ASSERT_EQ(lines.size(), static_cast<size_t>(shown));
    for (int i = 0; i < shown; ++i)
      EXPECT_EQ(RingText(lines[static_cast<size_t>(i)]), zynbFmt("after %d", c.after - shown + i + 1));
    ASSERT_EQ(RunLine(server_, "catlog clr").reply, "OK");
  }
}

TEST_F(SrvCatLog, ClearOnlyWithLowerCaseWord) {
  server_.AddLog("keep me");
  const CmdResult upper = RunLine(server_, "catlog CLR");
  EXPECT_EQ(upper.result, 0);
  EXPECT_NE(upper.reply.find("keep me"), std::string::npos) << upper.reply;
  EXPECT_EQ(RunLine(server_, "catlog clr").reply, "OK");
  const CmdResult after = RunLine(server_, "catlog");
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(after.reply, "");
}

}  // namespace
}  // namespace zyndcs_test

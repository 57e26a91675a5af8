// Command execution through Execute(line, reply, flag, fd) of a started
// server: splitting the line, the component id, the service commands, the
// merger-relay lines, the bounded pause, macro files, and a handler whose
// allocation fails ending only its command.
#include <algorithm>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/dfe/zynbIFC.h"
#include "zynbVirtualClock.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

class SrvCmd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(server_)); }

  // Declared first: the clock outlives the server that sleeps on it.
  zynbScopedVirtualClock clock_;
  ServerEnv env_;
  RecordingServer server_;
};

struct LineCase {
  std::string line;
  int result;
  std::string reply;
};

void ExpectReplies(RecordingServer& server, const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE("line <" + c.line + ">");
    const CmdResult got = RunLine(server, c.line);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
  }
}

TEST_F(SrvCmd, ServiceCommands) {
  ExpectReplies(server_, {
                             {"", 0, "OK"},
                             {"ping", 0, "OK"},
                             {"ping -id 3", 0, "OK"},
                             {"version", 0, "v1.6.0"},
                             {"state", 0, "LOADED"},
                         });
}

TEST_F(SrvCmd, CommandWordLength) {
  const std::string word63(zyndcsSRV::kMaxWord, 'w');
  const std::string word64(zyndcsSRV::kMaxWord + 1, 'w');
  ExpectReplies(server_, {
                             {word64, -1, "invalid command - string is too long"},
                             {word64 + " arg", -1, "invalid command - string is too long"},
                             {word63, -1, "invalid command - " + word63 + " is not defined"},
                         });
}

// Arguments beyond the handle's bound are refused whole: a cut would hand the
// handler a request with its last words lost or one of them split.
TEST_F(SrvCmd, ArgumentTextLength) {
  const std::string fits = "ping " + std::string(zynb_cmd_handle_t::kMaxArgs, 'a');
  const std::string over = fits + "a";
  ExpectReplies(server_, {
                             {fits, 0, "OK"},
                             {over, -1, "invalid command - argument text is too long (max. 1023)"},
                         });
}

TEST_F(SrvCmd, NegativeComponentIdIsRefused) {
  for (const char* line : {"ping -id -1", "version -id -1", "nosuch -id -1", "state -id -7 extra"}) {
    SCOPED_TRACE(line);
    const CmdResult got = RunLine(server_, line);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.reply, "parameter syntax error - invalid component id");
    EXPECT_STREQ(server_.ErrMsg(), "parameter syntax error - invalid component id");
  }
}

// The relay's lines on its connection, once it stood there; the same lines
// typed into the core shell are no relay's and are refused.
TEST_F(SrvCmd, MergerRelayLines) {
  ASSERT_GT(server_.RelayPid(), 0) << "no relay runs";
  const std::vector<LineCase> lines = {
      {"!mrgfile: 1 x /data/a.fits", 0, "OK"},
      {"!mrgfile:", -1, "FAILED"},
      {"!mrgfile: 1 x", -1, "FAILED"},
      {"!other", 0, "IGNORED"},
      {"!mrgstat: 3 128 x", 0, "OK"},
      {"!mrgstat: 3", -1, "FAILED"},
      {"!mrgexit:", 0, "OK"},
  };
  const std::string notTheRelay = " refused - not the connection of the file-merger interface";
  for (const LineCase& c : lines) {
    SCOPED_TRACE("line <" + c.line + ">");
    const CmdResult shell = RunLine(server_, c.line);
    if (c.reply == "IGNORED") {
      EXPECT_EQ(shell.reply, "IGNORED");
      continue;
    }
    EXPECT_EQ(shell.result, -1);
    EXPECT_EQ(shell.reply, c.line.substr(0, 9) + notTheRelay);
  }
  ASSERT_EQ(RelayStands(server_).reply, "OK");
  for (const LineCase& c : lines) {
    SCOPED_TRACE("line <" + c.line + ">");
    const CmdResult got = RunRelayLine(server_, c.line);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
  }
}

TEST_F(SrvCmd, FailingCommandLeavesItsText) {
  const CmdResult got = RunLine(server_, "nosuch 1 2");
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.reply, "invalid command - nosuch is not defined");
  EXPECT_STREQ(server_.ErrMsg(), "invalid command - nosuch is not defined");
}

TEST_F(SrvCmd, LoginIsNeverEchoed) {
  server_.VerboseLevel(1);
  server_.ForgetRecords();
  RunLine(server_, "login operator s3cr3t-word");
  for (const std::string& text : server_.verboseTexts) {
    EXPECT_EQ(text.find("s3cr3t-word"), std::string::npos) << text;
    EXPECT_EQ(text.find("received command <login"), std::string::npos) << text;
  }
  // Other commands are echoed at this level.
  RunLine(server_, "ping -dev 1");
  EXPECT_TRUE(server_.Said("received command <ping -dev 1>"));
}

// An interface whose link can be cut: its ping then fails with a text.
class PingIfc : public zynbIFC {
 public:
  int Ping() override { return dead ? SetErr("link down on test interface") : 0; }
  bool dead = false;
};

// "ping -dev N" asks interface N itself: a dead link is not reported alive,
// and numbers outside 1..interfaces never reach the table.
TEST_F(SrvCmd, PingOfADeviceAsksTheInterface) {
  PingIfc first;
  PingIfc second;
  for (PingIfc* ifc : {&first, &second}) ASSERT_EQ(server_.Controller()->AddDev(ifc), 0);
  second.dead = true;
  ExpectReplies(server_, {
                             {"ping -dev 1", 0, "OK"},
                             {"ping -dev 2", -1, "link down on test interface"},
                             {"ping -dev 0", -1, "device is not available"},
                             {"ping -dev 3", -1, "device is not available"},
                             {"ping -dev 99", -1, "device is not available"},
                             {"ping -dev -3", -1, "device is not available"},
                             {"ping", 0, "OK"},
                         });
  second.dead = false;
  ExpectReplies(server_, {{"ping -dev 2", 0, "OK"}});
  server_.Controller()->ClearDev();
}

// An interface whose link is open or closed as told; like the link
// interfaces, it calls a closed link healthy when pinged.
class LinkIfc : public PingIfc {
 public:
  int Connected() const override { return open ? 1 : 0; }
  int Ping() override { return open ? PingIfc::Ping() : 0; }
  bool open = true;
};

// ONLINE every link is open; one that is not was closed after it failed,
// and pinging it must not answer "OK" (its last error text, or that it is
// not connected). Offline the interface alone answers.
TEST_F(SrvCmd, PingOfALinkClosedWhileOnlineIsAFailure) {
  LinkIfc lost;
  LinkIfc quiet;
  LinkIfc up;
  for (LinkIfc* ifc : {&lost, &quiet, &up}) ASSERT_EQ(server_.Controller()->AddDev(ifc), 0);
  lost.dead = true;
  EXPECT_EQ(lost.Ping(), -1);  // the loss leaves its text, then the link is closed
  lost.open = false;
  quiet.open = false;
  server_.State(ZYNDCS_STATE_ONLINE, 0);
  ExpectReplies(server_, {
                             {"ping -dev 1", -1, "link down on test interface"},
                             {"ping -dev 1", -1, "link down on test interface"},
                             {"ping -dev 2", -1, "device is not connected"},
                             {"ping -dev 3", 0, "OK"},
                         });
  server_.State(ZYNDCS_STATE_STANDBY, 0);
  ExpectReplies(server_, {{"ping -dev 1", 0, "OK"}, {"ping -dev 2", 0, "OK"}});
  server_.Controller()->ClearDev();
}

struct NopCase {
  const char* line;
  long long sleptUs;
};

TEST_F(SrvCmd, NopPauseIsBounded) {
  const NopCase cases[] = {
      {"nop 100000", 60'000'000},
      {"nop 60001", 60'000'000},
      {"nop 2.5", 2'500},
      {"nop 7", 7'000},
      {"nop -4", 0},
      {"nop x", 0},
      {"nop", 0},
  };
  for (const NopCase& c : cases) {
    SCOPED_TRACE(c.line);
    const long long before = clock_->ElapsedMicroseconds();
    const CmdResult got = RunLine(server_, c.line);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.reply, "OK");
    EXPECT_EQ(clock_->ElapsedMicroseconds() - before, c.sleptUs);
  }
  // A number of milliseconds no int holds is refused at once.
  for (const char* word : {"2147483648", "-2147483649", "1e300", "inf", "NaN"}) {
    SCOPED_TRACE(word);
    const long long before = clock_->ElapsedMicroseconds();
    const CmdResult got = RunLine(server_, std::string("nop ") + word);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.reply, std::string("invalid value ") + word + " for the milliseconds");
    EXPECT_EQ(clock_->ElapsedMicroseconds(), before);
  }
}

class SrvMacro : public SrvCmd {
 protected:
  std::string WriteMacro(const std::string& name, const std::string& text) {
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path) << text;
    return path;
  }
  TempDir dir_;
};

TEST_F(SrvMacro, StopsAtFirstFailingCommand) {
  ASSERT_TRUE(dir_.Valid());
  server_.AddLog("before macro");
  const std::string path = WriteMacro("stop.mac",
                                      "# comment line\n"
                                      "// another comment\n"
                                      "nosuch 1\n"
                                      "catlog clr\n"
                                      "nop 5\n");
  zynbReply reply(zyndcsSRV::kReplySize);
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(server_.Macro(path, reply, 0), -1);
  EXPECT_EQ(reply.Text(), "invalid command - nosuch is not defined");
  EXPECT_EQ(server_.ErrMsg(), reply.Text());
  // Nothing after the failing line ran: the log ring is intact, no pause.
  EXPECT_NE(RunLine(server_, "catlog").reply.find("before macro"), std::string::npos);
  EXPECT_EQ(clock_->ElapsedMicroseconds(), before);
}

// A failing line ends the macro with its own reply, as the command answers
// it anywhere (a word that is no command quoted whole, a command's own
// refusal); only a line that is no text (no UTF-8, a control character) is
// named by its place instead. A line that is no text but runs goes on.
TEST_F(SrvMacro, AFailingLineEndsTheMacroWithItsOwnReply) {
  ASSERT_TRUE(dir_.Valid());
  struct Case {
    const char* what;
    std::string line;
    int result;
    std::string reply;  // after the path: "" for the line's own reply
  };
  const std::vector<Case> cases = {
      {"no command", "root:x:0:0:root 1", -1, ""},
      {"no command of multi-byte characters", "\xc3\xa9t\xc3\xa9 1", -1, ""},
      {"no UTF-8", "\xff\xfe\x80 1", -1, "macro line is no text"},
      {"a character cut", "ack \xe2\x82", -1, "macro line is no text"},
      {"a control character", "ack \x01", -1, "macro line is no text"},
      {"a command's own refusal", "ack", -1, ""},
      {"no text, but it runs", "nop 1 \xff", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteMacro("one.mac", "# first\n" + c.line + "\n");
    zynbReply reply(zyndcsSRV::kReplySize);
    ASSERT_EQ(server_.Macro(path, reply, 0), c.result) << reply.Text();
    const std::string own = RunLine(server_, c.line).reply;
    EXPECT_EQ(reply.Text(), c.reply.empty() ? (c.result == 0 ? "OK" : own) : c.reply + " - " + path + " line 2");
  }
}

TEST_F(SrvMacro, RunsEveryLine) {
  ASSERT_TRUE(dir_.Valid());
  const std::string path = WriteMacro("all.mac",
                                      "# pauses\n"
                                      "\n"
                                      "   nop 5   \n"
                                      "// skipped: nop 1000\n"
                                      "nop 2\n");
  zynbReply reply(zyndcsSRV::kReplySize);
  const long long before = clock_->ElapsedMicroseconds();
  EXPECT_EQ(server_.Macro(path, reply, 0), 0) << reply.Text();
  EXPECT_EQ(reply.Text(), "OK");
  EXPECT_EQ(clock_->ElapsedMicroseconds() - before, 7'000);
}

TEST_F(SrvMacro, MissingFile) {
  ASSERT_TRUE(dir_.Valid());
  zynbReply reply(zyndcsSRV::kReplySize);
  EXPECT_EQ(server_.Macro((dir_.Path() / "absent.mac").string(), reply, 0), -1);
  EXPECT_EQ(reply.Text().rfind("unable to open file - ", 0), 0u) << reply.Text();
  EXPECT_EQ(reply.Text(), server_.ErrMsg());
}

// A server with commands whose memory runs out: "grow" as an allocation
// that fails, "stretch" as a size beyond what a vector holds.
class AllocServer : public RecordingServer {
 public:
  using Handler = int (zyndcsSRV::*)(zynb_cmd_handle_t&, zynbReply&);
  void AddTestCommands() {
    AddCmd("grow", static_cast<Handler>(&AllocServer::ExecGrow_), 0, "grow", "test");
    AddCmd("stretch", static_cast<Handler>(&AllocServer::ExecStretch_), 0, "stretch", "test");
  }
  int ExecGrow_(zynb_cmd_handle_t&, zynbReply& reply) {
    reply.Set("half a reply");
    throw std::bad_alloc();
  }
  int ExecStretch_(zynb_cmd_handle_t&, zynbReply& reply) {
    std::vector<int> words;
    words.reserve(words.max_size() + 1);
    reply.Set("OK");
    return 0;
  }
};

class SrvAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartServer(server_));
    server_.AddTestCommands();
  }
  ServerEnv env_;
  AllocServer server_;
};

TEST_F(SrvAlloc, FailedAllocationEndsOnlyTheCommand) {
  const std::vector<LineCase> cases = {
      {"grow", -1, "command grow failed - out of memory"},
      {"stretch", -1, "command stretch failed - a size beyond what memory holds"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    server_.logTexts.clear();
    const CmdResult got = RunLine(server_, c.line);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.reply, c.reply);
    EXPECT_STREQ(server_.ErrMsg(), c.reply.c_str());
    // Logged with the command's name, and the server serves the next one.
    EXPECT_TRUE(std::any_of(server_.logTexts.begin(), server_.logTexts.end(), [&](const std::string& text) {
      return text.find(c.reply) != std::string::npos;
    }));
    EXPECT_EQ(server_.SubState(), ZYNDCS_SUB_IDLE);
    EXPECT_EQ(RunLine(server_, "ping").reply, "OK");
  }
}

}  // namespace
}  // namespace zyndcs_test

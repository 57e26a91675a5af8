// Starting, querying and ending acquisition processes through the interface,
// and the command link's request/reply discipline.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>

#include "zynbStandInTerminal.h"
#include "zynbTempDir.h"
#include "zynppSimKit.h"

namespace {

using zynpptest::Readable;
using zynpptest::ScopedEnv;
using zynpptest::SimPath;
using zynpptest::SimProcess;

TEST(ZynppLaunch, StartsTheProcessAndReportsItsPorts) {
  SimProcess sim("-st 0 -lp /tmp");
  ASSERT_EQ(sim.rc, 0) << sim.text;
  EXPECT_GT(sim.Pid(), 0);
  EXPECT_GT(sim.CmdPort(), 0);
  EXPECT_GT(sim.DataPort(), 0);
  EXPECT_GT(sim.ErrPort(), 0);
  EXPECT_EQ(::kill(sim.Pid(), 0), 0);

  int rev = -1;
  int appRev = -1;
  std::string text = "stale";
  EXPECT_EQ(zynppGetRev(sim.Cmd(), &rev, &appRev, text), 0);
  EXPECT_TRUE(text.empty());
  EXPECT_GT(rev, 0);
  EXPECT_GT(appRev, 0);
  std::string path;
  ASSERT_EQ(zynppGetDataPath(sim.Cmd(), path, text), 0) << text;
  EXPECT_EQ(path, "/tmp");
}

TEST(ZynppLaunch, RefusesWhatItCannotStart) {
  struct Case {
    const char* what;
    std::string hostPort;
    std::string cmd;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"another host", "acq-lcu.example.org,0", SimPath(), "only the local host is served"},
      {"missing program", "localhost,0", "zynppNoSuchProgram -i", "program <zynppNoSuchProgram> not found"},
      {"empty command", "localhost,0", "   ", "empty command line"},
      {"bad address", "localhost", SimPath(), "expected host,port"},
      {"option the process rejects", "localhost,0", SimPath() + " -nclient 2 -frobnicate", "unknown option <-frobnicate>"},
      {"value the process rejects", "localhost,0", SimPath() + " -nx 0", "invalid value <0> of option -nx"},
      // The queue options without a queue would be taken and do nothing.
      {"dump without a queue", "localhost,0", SimPath() + " -dump", "option -dump needs a frame queue (-q 1 or more)"},
      {"queue window without a queue", "localhost,0", SimPath() + " -qwin 1 1 4 4",
       "option -qwin needs a frame queue (-q 1 or more)"},
      {"queue window outside the frame", "localhost,0", SimPath() + " -nx 16 -ny 8 -q 2 -qwin 17 1 4 4",
       "queue window <17 1 4 4> lies outside the frame of 16 x 8 pixels"},
      {"queue beyond the longest burst", "localhost,0", SimPath() + " -q 1000001",
       "invalid value <1000001> of option -q (0..1000000)"},
  };
  zynppDataInit();
  for (const auto& c : cases) {
    int fd = -7;
    int pid = -7;
    int port = -7;
    std::string text;
    const int rc = zynppComExec(&fd, c.hostPort.c_str(), c.cmd.c_str(), 0, 0, &pid, &port, text);
    EXPECT_NE(rc, 0) << c.what;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(fd, -7) << c.what;
    EXPECT_EQ(pid, -7) << c.what;
  }
}

// In a terminal window the terminal program is what starts: one that is
// not there is named, not the acquisition program that exists.
TEST(ZynppLaunch, AMissingTerminalProgramIsNamed) {
  const zynbTempDir bare;  // a PATH without the terminal program
  ScopedEnv path("PATH", bare.Dir().string());
  ScopedEnv display("DISPLAY", ":77");
  zynppDataInit();
  int fd = -7;
  int pid = -7;
  int port = -7;
  std::string text;
  EXPECT_NE(zynppComExec(&fd, "localhost,0", (SimPath() + " -i").c_str(), 1, 0, &pid, &port, text), 0);
  EXPECT_EQ(text, "cannot start <xterm> - No such file or directory");
  EXPECT_EQ(fd, -7);
  EXPECT_EQ(pid, -7);
}

// A terminal program that starts and fails is named with how it failed, as
// a refusal of its own, within the one reply time-out of the start; it and
// what it started are gone. One that runs the window's words starts the
// process, which answers behind the window's start mark.
TEST(ZynppLaunch, AFailingTerminalProgramIsNamedWithItsOwnRefusal) {
  const zynbTempDir terminal;
  ScopedEnv path("PATH", terminal.Dir().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  ScopedEnv display("DISPLAY", ":77");
  struct Case {
    const char* what;
    const char* before;  // the stand-in's lines before it runs the window's words
    const char* replyMs;
    int rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"exits at once", "exit 1", "20000", kZynppWindowFailed,
       "terminal program <xterm> exited with status 1 before <zynppSim> started"},
      {"hangs", "sleep 600", "100", kZynppWindowFailed, "terminal program <xterm> did not start <zynppSim> within 0.1 s"},
      {"runs the window's words", "", "20000", 0, ""},
  };
  zynppDataInit();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbStandInTerminal(terminal.Dir(), c.before);
    ScopedEnv reply("ZYNPP_REPLY_TIMEOUT_MS", c.replyMs);
    int fd = -7;
    int pid = -7;
    int port = -7;
    std::string text;
    EXPECT_EQ(zynppComExec(&fd, "localhost,0", "zynppSim -i", 1, 0, &pid, &port, text), c.rc);
    EXPECT_EQ(text, c.text);
    if (c.rc == 0) {
      int rev = 0;
      EXPECT_EQ(zynppGetRev(fd, &rev, &rev, text), 0) << text;
      EXPECT_EQ(zynppAbort(fd, text), 0) << text;
    } else {
      EXPECT_EQ(fd, -7);
      EXPECT_EQ(pid, -7);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(ZynppLaunch, TheProcessInheritsNoDescriptorOfTheCaller) {
  // A pipe whose write end a leaky launch would hand on: its reader then
  // never saw the end of file once we close our write end.
  std::array<int, 2> p{};
  ASSERT_EQ(::pipe(p.data()), 0);
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  ::close(p[1]);
  char byte = 0;
  ASSERT_TRUE(Readable(p[0])) << "the process holds our pipe open";
  EXPECT_EQ(::read(p[0], &byte, 1), 0);
  ::close(p[0]);
}

TEST(ZynppLaunch, AbortEndsTheProcessAndClosesTheLink) {
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string text;
  EXPECT_EQ(zynppAbort(sim.Cmd(), text), 0) << text;
  sim.Forget();
  // The process is gone and collected: not even a zombie answers a signal.
  EXPECT_EQ(::kill(sim.Pid(), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ZynppLaunch, KillEndsTheProcess) {
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string text;
  EXPECT_NE(zynppComKill("acq-lcu.example.org", sim.Pid(), text), 0);
  EXPECT_NE(text.find("only the local host"), std::string::npos) << text;
  EXPECT_NE(zynppComKill("localhost", 0, text), 0);
  EXPECT_EQ(zynppComKill("localhost", sim.Pid(), text), 0) << text;
  EXPECT_EQ(::kill(sim.Pid(), 0), -1);
  // The link now reports the i/o error; the caller closes its descriptor.
  int rev = 0;
  EXPECT_EQ(zynppGetRev(sim.Cmd(), &rev, &rev, text), -1);
  EXPECT_NE(text.find("closed the command link"), std::string::npos) << text;
  ::close(sim.Cmd());
  sim.Forget();
}

TEST(ZynppLaunch, TheProcessNeverWritesUnasked) {
  SimProcess sim("-st 0 -samp");
  ASSERT_EQ(sim.rc, 0) << sim.text;
  const int fd = sim.Cmd();
  std::string text;
  std::string reply;
  zynpp_cfg_t cfg;
  EXPECT_FALSE(Readable(fd));
  ASSERT_EQ(zynppStart(fd, text), 0) << text;
  EXPECT_FALSE(Readable(fd));
  {
    // Frames flow to a data client meanwhile; still nothing on the command link.
    zynpptest::DataClient client(sim.Address());
    ASSERT_EQ(client.rc, 0) << client.text;
    zynpp_header_t h;
    ASSERT_EQ(client.Next(h), 0) << client.text;
    EXPECT_FALSE(Readable(fd));
    ASSERT_EQ(zynppExecUsrCmd(fd, "errstack -1 detector too warm", reply, text), 0) << text;
    EXPECT_FALSE(Readable(fd));
  }
  ASSERT_EQ(zynppGetConfig(fd, &cfg, text), 0) << text;
  EXPECT_FALSE(Readable(fd));
  ASSERT_EQ(zynppStop(fd, text), 0) << text;
  EXPECT_FALSE(Readable(fd));
}

TEST(ZynppLaunch, AProcessThatClosesItsLinkMakesTheDescriptorReadable) {
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string reply;
  std::string text;
  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "fault close cmd", reply, text), 0) << text;
  EXPECT_FALSE(Readable(sim.Cmd()));
  ASSERT_EQ(zynppStart(sim.Cmd(), text), 0) << text;  // answered, then the link closes
  pollfd p{sim.Cmd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char byte = 0;
  EXPECT_EQ(::recv(sim.Cmd(), &byte, 1, 0), 0);  // end of file, not data
  EXPECT_EQ(zynppStop(sim.Cmd(), text), -1);
}

TEST(ZynppLaunch, InjectedAnswersComeBackAsTheCallResult) {
  SimProcess sim("-st 0", "answer Start -1; answer Stop 402; answer GetRev 7");
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string text;
  EXPECT_EQ(zynppStart(sim.Cmd(), text), -1);
  EXPECT_EQ(text, "injected answer to Start");
  EXPECT_EQ(zynppStop(sim.Cmd(), text), 402);
  int rev = -1;
  EXPECT_EQ(zynppGetRev(sim.Cmd(), &rev, &rev, text), 7);
  EXPECT_EQ(rev, -1);
  // Each answer is given once.
  EXPECT_EQ(zynppStart(sim.Cmd(), text), 0) << text;
}

TEST(ZynppLaunch, AStalledReplyWithinTheTimeLimitArrivesBeyondItIsAnIoError) {
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string reply;
  std::string text;
  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "fault stall cmd 20", reply, text), 0) << text;
  EXPECT_EQ(zynppStart(sim.Cmd(), text), 0) << text;

  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "fault stall cmd 60000", reply, text), 0) << text;
  {
    ScopedEnv limit("ZYNPP_REPLY_TIMEOUT_MS", "50");
    EXPECT_EQ(zynppStop(sim.Cmd(), text), -1);
  }
  EXPECT_NE(text.find("no answer within 50 ms"), std::string::npos) << text;
  // The stalled process is useless now: kill it rather than wait for it.
  EXPECT_EQ(zynppComKill("localhost", sim.Pid(), text), 0) << text;
  ::close(sim.Cmd());
  sim.Forget();
}

TEST(ZynppLaunch, UserCommands) {
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string reply;
  std::string text;
  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "status", reply, text), 0) << text;
  EXPECT_NE(reply.find("stopped"), std::string::npos) << reply;
  EXPECT_EQ(zynppExecUsrCmd(sim.Cmd(), "frobnicate now", reply, text), 1);
  EXPECT_EQ(text, "unknown user command <frobnicate>");
  EXPECT_EQ(zynppExecUsrCmd(sim.Cmd(), "fault stall sideways 3", reply, text), 1);
  EXPECT_NE(text.find("unknown fault"), std::string::npos) << text;
  EXPECT_EQ(zynppExecUsrCmd(sim.Cmd(), "fault drop -1", reply, text), 1);
  EXPECT_EQ(text, "invalid drop position <-1> (0..1000000000)");
  EXPECT_EQ(zynppExecUsrCmd(sim.Cmd(), "fault drop 4 0", reply, text), 1);
  EXPECT_EQ(text, "invalid drop count <0> (1..1000000000)");
  EXPECT_EQ(zynppExecUsrCmd(sim.Cmd(), std::string(1025, 'x').c_str(), reply, text), 1);
  EXPECT_NE(text.find("exceeds 1024"), std::string::npos) << text;
}

TEST(ZynppLaunch, DataPathMustBeADirectory) {
  SimProcess sim;
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string path;
  std::string text;
  // None set, no data directory given: the process's own place, its
  // working directory.
  const std::string own = std::filesystem::current_path().string();
  ASSERT_EQ(zynppGetDataPath(sim.Cmd(), path, text), 0) << text;
  EXPECT_EQ(path, own);
  const std::string dir = ::testing::TempDir();
  EXPECT_EQ(zynppSetDataPath(sim.Cmd(), dir.c_str(), text), 0) << text;
  ASSERT_EQ(zynppGetDataPath(sim.Cmd(), path, text), 0) << text;
  EXPECT_EQ(path, dir);
  // The empty path goes back to the process's own place.
  EXPECT_EQ(zynppSetDataPath(sim.Cmd(), "", text), 0) << text;
  ASSERT_EQ(zynppGetDataPath(sim.Cmd(), path, text), 0) << text;
  EXPECT_EQ(path, own);
  const std::string file = dir + "/zynpp-not-a-dir-" + std::to_string(::getpid());
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_EQ(zynppSetDataPath(sim.Cmd(), file.c_str(), text), 1);
  EXPECT_NE(text.find("is not a directory"), std::string::npos) << text;
  std::filesystem::remove(file);
}

TEST(ZynppLaunch, CallsOnAClosedDescriptorAreIoErrors) {
  std::string text;
  EXPECT_EQ(zynppStart(-1, text), -1);
  EXPECT_NE(text.find("not open"), std::string::npos) << text;
}

}  // namespace

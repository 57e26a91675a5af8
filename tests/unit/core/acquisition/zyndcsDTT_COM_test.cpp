// The link to the data-transfer program and the proxy's path through it:
// - the command protocol against a scripted peer: what goes on the wire
//   (big-endian words), a status 0, a status with its text, a peer that
//   closes, a peer that answers in the wrong byte order, a closed link;
// - the end of the program: command 8, then a program that ends by itself
//   is collected, one that refused is killed;
// - starting the program: programs on PATH under its name that end without
//   ports, print no port pair, or print ports nobody listens on fail the
//   start with a text naming it and are gone afterwards; in a terminal
//   window, a terminal program that exits or hangs is named instead;
// - the proxy: a launch through the real zyndcsDtt and zynppSim, its
//   transfer switch, the program gone with the process; the texts of a data
//   path through the program without host or data port.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsDTT_COM.h"
#include "zyndcsAcqKit.h"
#include "zynb/zynbExec.h"
#include "zynbStandInTerminal.h"
#include "zynbTempDir.h"
#include "zynbVirtualClock.h"

namespace {

using zyndcs_acqtest::EnvGuard;
using zyndcs_acqtest::SimAcq;

// A stream pair: the link's command descriptor and the peer's end.
struct DttPeer {
  DttPeer() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    link.cmdFd = fds[0];
  }
  ~DttPeer() {
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void Script(const std::vector<uint8_t>& bytes) const {
    if (bytes.empty()) return;
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the link wrote, as far as it has.
  std::vector<uint8_t> Sent() const {
    std::vector<uint8_t> got(64);
    const ssize_t n = ::recv(fds[1], got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
  std::array<int, 2> fds{-1, -1};
  zyndcsDTT_COM link;
};

std::vector<uint8_t> Word(uint32_t big) {
  return {static_cast<uint8_t>(big >> 24), static_cast<uint8_t>(big >> 16), static_cast<uint8_t>(big >> 8),
          static_cast<uint8_t>(big)};
}

std::vector<uint8_t> Refusal(uint32_t status, const std::string& text) {
  std::vector<uint8_t> bytes = Word(status);
  std::vector<uint8_t> field(zyndcsDTT_COM::kTextSize, 0);
  std::memcpy(field.data(), text.data(), text.size());
  bytes.insert(bytes.end(), field.begin(), field.end());
  return bytes;
}

TEST(DttLink, CommandProtocolAgainstAScriptedPeer) {
  struct Case {
    const char* what;
    int32_t command;
    std::vector<uint8_t> reply;
    bool peerCloses;       // the peer ends its side after the reply
    int result;
    int32_t status;        // LastStatus() afterwards
    std::string text;      // start of ErrText() (result -1)
    bool linkOpen;         // the command descriptor stays open
  };
  const std::vector<Case> cases = {
      {"done", 4, Word(0), false, 0, 0, "", true},
      {"refused with its text", 6, Refusal(7, "no exposure to stop"), false, -1, 7, "no exposure to stop", true},
      {"a text with a line break shows it as one line", 7, Refusal(2, "bad\nline"), false, -1, 2, "bad?line", true},
      {"closed before the reply", 8, {}, true, -1, 0, "no reply from zyndcsDtt - ", false},
      {"closed in the middle of the status", 4, {0, 0}, true, -1, 0, "no reply from zyndcsDtt - ", false},
      {"a status without its text", 4, Word(3), true, -1, 3, "zyndcsDtt answered 3 without its text - ", false},
      // A peer that writes its host's order: the little-endian 1 reads as
      // 16777216, a refusal whose text follows.
      {"a peer in the other byte order", 4, Refusal(0x01000000u, "swapped"), false, -1, 16777216, "swapped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DttPeer peer;
    peer.Script(c.reply);
    if (c.peerCloses) ::shutdown(peer.fds[1], SHUT_WR);
    EXPECT_EQ(peer.link.Command(c.command), c.result);
    EXPECT_EQ(peer.link.LastStatus(), c.status);
    if (c.result != 0) {
      EXPECT_EQ(peer.link.ErrText().rfind(c.text, 0), 0u) << peer.link.ErrText();
    }
    EXPECT_EQ(peer.link.cmdFd >= 0, c.linkOpen);
    // The command went out big-endian, whatever the host's order.
    EXPECT_EQ(peer.Sent(), Word(static_cast<uint32_t>(c.command)));
  }
}

TEST(DttLink, ACommandOnAClosedLinkSaysConnectionClosed) {
  zyndcsDTT_COM link;
  EXPECT_EQ(link.Command(zyndcsDTT_COM::kCmdTransferOn), -1);
  EXPECT_EQ(link.ErrText(), "connection closed");
  EXPECT_EQ(link.Close(), 0) << "nothing ran: nothing to report";
}

TEST(DttLink, TheWireIsBigEndianOnEveryHost) {
  zyndcsDTT_COM link;
  EXPECT_EQ(link.swap, std::endian::native == std::endian::little ? 1 : 0);
}

// A child that stands for the program: it ends when told, or lives on.
int ChildThat(bool endsOnEnd, int replyFd) {
  const int pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (endsOnEnd) {
      char word[4];
      [[maybe_unused]] const ssize_t n = ::read(replyFd, word, sizeof word);
      ::_exit(0);
    }
    for (;;) ::pause();
  }
  return pid;
}

TEST(DttLink, CloseEndsTheProgramOneWayOrTheOther) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    bool endsByItself;
    int result;
  };
  const std::vector<Case> cases = {
      {"answers 0 and ends", Word(0), true, 0},
      {"refuses and is killed", Refusal(1, "busy"), false, -1},
      {"answers 0 but lives on: killed all the same", Word(0), false, 0},
  };
  // The grace a lingering program gets passes in virtual time.
  zynbScopedVirtualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DttPeer peer;
    peer.Script(c.reply);
    const int child = ChildThat(c.endsByItself, peer.fds[1]);
    ASSERT_GT(child, 0);
    peer.link.pid = child;
    EXPECT_EQ(peer.link.Close(), c.result) << peer.link.ErrText();
    EXPECT_EQ(peer.link.pid, 0);
    EXPECT_EQ(peer.link.cmdFd, -1);
    // Collected: no zombie is left for anyone.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// Programs under the name zyndcsDtt found first on PATH.
TEST(DttLink, AProgramWithoutUsablePortsFailsTheStartAndGoes) {
  struct Case {
    const char* what;
    std::string script;
    std::string text;  // ErrText() starts with it
  };
  const std::vector<Case> cases = {
      {"ends at once", "exit 3\n", "zyndcsDtt printed no ports - it ended before it printed them"},
      {"prints something else", "echo 'ready at last'\nexec sleep 60\n",
       "zyndcsDtt printed no ports - <ready at last> is no pair of port numbers"},
      {"prints one port", "printf '%10d\\n' 4000\nexec sleep 60\n", "zyndcsDtt printed no ports - <"},
      {"ports nobody listens on", "printf '%10d %10d\\n' 1 1\nexec sleep 60\n",
       "cannot connect to zyndcsDtt (command port 1) - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    const std::string pidFile = dir.Path("pid");
    const std::string program = dir.Write("zyndcsDtt", "#!/bin/sh\necho $$ > " + pidFile + "\n" + c.script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    EnvGuard env("PATH", dir.Dir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    zyndcsDTT_COM link;
    link.procHost = "localhost";
    link.port = 4001;
    EXPECT_EQ(link.Launch("localhost", 1, static_cast<int>(::getpid())), -1);
    EXPECT_EQ(link.ErrText().rfind(c.text, 0), 0u) << link.ErrText();
    EXPECT_EQ(link.pid, 0);
    EXPECT_EQ(link.cmdFd, -1);
    EXPECT_EQ(link.dataFd, -1);
    int started = 0;
    std::ifstream(pidFile) >> started;
    ASSERT_GT(started, 0);
    EXPECT_TRUE(SimAcq::ProcessGone(started)) << "the program was left running";
  }
}

// In a terminal window (a stand-in terminal program first on PATH): one
// that fails before the program started is named with how it failed and
// leaves nothing running; behind one that runs the window's words, the
// program's own line is read.
TEST(DttLink, AFailingTerminalProgramIsNamed) {
  struct Case {
    const char* what;
    const char* before;  // the terminal program's lines before it runs the window's words
    int portsMs;
    int rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"exits at once", "exit 1", 20000, zyndcsDTT_COM::kWindowFailed,
       "terminal program <xterm> exited with status 1 before <zyndcsDtt> started"},
      {"hangs", "sleep 600", 100, zyndcsDTT_COM::kWindowFailed,
       "terminal program <xterm> did not start <zyndcsDtt> within 0.1 s"},
      {"runs the window's words", "", 20000, -1,
       "zyndcsDtt printed no ports - <ready at last> is no pair of port numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbTempDir dir;
    const std::string pidFile = dir.Path("pid");
    std::filesystem::permissions(
        dir.Write("zyndcsDtt", "#!/bin/sh\necho $$ > " + pidFile + "\necho 'ready at last' >&3\nexec sleep 60\n"),
        std::filesystem::perms::owner_all);
    zynbStandInTerminal(dir.Dir(), c.before);
    const char* path = std::getenv("PATH");
    EnvGuard env("PATH", dir.Dir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    EnvGuard display("DISPLAY", ":77");
    zyndcsDTT_COM link;
    link.procHost = "localhost";
    link.port = 4001;
    link.xterm = 1;
    link.portsTimeoutMs = c.portsMs;
    EXPECT_EQ(link.Launch("localhost", 1, static_cast<int>(::getpid())), c.rc);
    EXPECT_EQ(link.ErrText(), c.text);
    EXPECT_EQ(link.pid, 0);
    int started = 0;
    std::ifstream(pidFile) >> started;
    if (c.rc == zyndcsDTT_COM::kWindowFailed) {
      EXPECT_EQ(started, 0) << "the program never ran";
    } else {
      ASSERT_GT(started, 0);
      EXPECT_TRUE(SimAcq::ProcessGone(started)) << "the program was left running";
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left";
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(DttLink, WordsOfTheStart) {
  struct Case {
    int verbose, log, xterm;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "zyndcsDtt -host node1 -port 4001"},
      {3, 0, 0, "zyndcsDtt -host node1 -port 4001"},
      {0, 2, 0, "zyndcsDtt -host node1 -port 4001 -log 2"},
      {3, 2, 1, "zyndcsDtt -host node1 -port 4001 -verbose 3 -log 2"},
      {3, 0, 1, "zyndcsDtt -host node1 -port 4001 -verbose 3"},
      {0, 0, 1, "zyndcsDtt -host node1 -port 4001"},
  };
  for (const Case& c : cases) {
    zyndcsDTT_COM link;
    link.procHost = "node1";
    link.port = 4001;
    link.verbose = c.verbose;
    link.log = c.log;
    link.xterm = c.xterm;
    EXPECT_EQ(link.CommandLine(), c.line);
  }
}

// ---- the proxy through the real program ----

#define DTTTEST_NEED_PROGRAMS()                                                                  \
  do {                                                                                           \
    ACQTEST_NEED_SIM();                                                                          \
    if (zynbFindProgram(zyndcsDTT_COM::kProgram).empty()) GTEST_SKIP() << "zyndcsDtt is not built"; \
  } while (0)

TEST(DttProxy, ALaunchRunsTheDataLinkThroughTheProgram) {
  DTTTEST_NEED_PROGRAMS();
  SimAcq sim;
  zyndcsACQ& acq = *sim.acq;
  acq.dttMode = 1;
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  const int program = acq.dtt.pid;
  EXPECT_GT(program, 0);
  EXPECT_EQ(acq.dtt.Mode(), 1);
  EXPECT_GE(acq.dtt.cmdFd, 0);
  EXPECT_EQ(acq.data.Fd(), acq.dtt.dataFd) << "the data client reads the program's link";
  EXPECT_FALSE(acq.dtt.Transferring());

  ASSERT_EQ(acq.Transfer(1), 0) << acq.ErrMsg();
  EXPECT_TRUE(acq.dtt.Transferring());
  EXPECT_EQ(acq.Transferring(), 1) << "the receiver reads the program's frames";
  ASSERT_EQ(acq.Transfer(0), 0) << acq.ErrMsg();
  EXPECT_FALSE(acq.dtt.Transferring());

  // The setting changes nothing of the running launch; the process takes
  // the program along.
  acq.dttMode = 0;
  EXPECT_EQ(acq.dtt.Mode(), 1);
  acq.Abort();
  EXPECT_EQ(acq.dtt.pid, 0);
  EXPECT_EQ(acq.dtt.Mode(), 0);
  EXPECT_EQ(acq.dtt.cmdFd, -1);
  EXPECT_EQ(acq.dtt.dataFd, -1);
  EXPECT_EQ(::waitpid(program, nullptr, WNOHANG), -1) << "collected";

  // The next launch connects directly.
  ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
  EXPECT_EQ(acq.dtt.pid, 0);
  EXPECT_GE(acq.data.Fd(), 0);
}

TEST(DttProxy, APathThroughTheProgramNeedsHostAndDataPort) {
  DTTTEST_NEED_PROGRAMS();
  struct Case {
    const char* what;
    void (*spoil)(zyndcsACQ&);
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no host", [](zyndcsACQ& a) { a.actualHost.clear(); }, "invalid acquisition process host"},
      {"data port 0", [](zyndcsACQ& a) { a.dataPort = 0; }, "invalid acquisition process data port"},
      {"data port -1", [](zyndcsACQ& a) { a.dataPort = -1; }, "invalid acquisition process data port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A process whose frame types the data client can read by address.
    SimAcq sim;
    zyndcsACQ& acq = *sim.acq;
    ASSERT_EQ(sim.Launch(), 0) << acq.ErrMsg();
    acq.dtt.Mode(1);
    c.spoil(acq);
    EXPECT_NE(acq.DataConnect(), acq.Success());
    EXPECT_EQ(acq.ErrText(), c.text);
    EXPECT_EQ(acq.dtt.pid, 0) << "no program was started";
  }
}

}  // namespace

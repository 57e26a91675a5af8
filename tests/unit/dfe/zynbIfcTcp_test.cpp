// The driver-process interface: the start command, the process
// connection text, the token requests on the wire (against a scripted peer),
// and the whole path through the stand-in driver process with its faults,
// a terminal window's among them.
#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/dfe/zynbIFC_TCP.h"
#include "zynb/zynbTermWindow.h"
#include "zynbDfeTestKit.h"
#include "zynbStandInTerminal.h"
#include "zynbTempDir.h"

namespace {

using IfcTcpWireWords = std::vector<uint32_t>;

// A scripted driver process on 127.0.0.1: records every request (the 20
// words and the words that follow it) and answers from a queue; an answer
// may drop the connection after it is sent. Without a scripted answer it answers 0, and
// a READ also with `count` zero words.
class FakeDriver {
 public:
  // The zeroed sin_port lets the kernel pick a free port, which getsockname reads back for the
  // client. listen comes before the thread starts, so a connection can be made as soon as the
  // constructor returns, even if Run has not reached accept yet. The thread is started in the body
  // because mutex_ and the queues it uses are declared after thread_ and must be constructed
  // first.
  FakeDriver() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 1), 0);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Run may be waiting in accept or in read; the shutdown calls wake it from either, so that join
  // returns. client_ is checked under the lock because Run closes the connection and sets it to -1
  // under the same lock; otherwise a descriptor number already closed could be shut down here.
  ~FakeDriver() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    }
    thread_.join();
  }
  // Answers are used up in order, one for each request, whatever its token. Queue an answer before
  // the call that sends the request: Run looks at the queue once the request has been read and
  // falls back to the default if it is empty.
  void Answer(IfcTcpWireWords words, bool thenClose = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({std::move(words), thenClose});
  }
  // Gives a copy made under the lock, since Run appends to the vector from its own thread.
  std::vector<IfcTcpWireWords> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Needs at least one recorded request, as back() on an empty vector is undefined. After Attached
  // is built, the request sent by Open is there.
  IfcTcpWireWords Last() { return Requests().back(); }

  int port = 0;

 private:
  // Reads exactly n words. TCP may hand over a message in pieces, so the loop goes on until n * 4
  // bytes are in; end of stream or an error gives false, even in the middle of a word. The byte
  // order is converted only after the last byte has arrived.
  bool Read(int fd, uint32_t* w, size_t n) {
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(w);
    while (got < n * 4) {
      const ssize_t r = read(fd, p + got, n * 4 - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    for (size_t i = 0; i < n; ++i) w[i] = le32toh(w[i]);
    return true;
  }
  // Serves a single connection on the fake's thread until the peer goes away, a send fails or an
  // answer asks for the drop.
  void Run() {
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = fd;
    }
    for (;;) {
      IfcTcpWireWords req(20);
      if (!Read(fd, req.data(), 20)) break;
      size_t extra = 0;
      // Word 1 is the token, word 2 a count. Some requests are followed by as many words as the
      // count says, token 512 by exactly one. They have to be read here, or they would be taken
      // for the start of the next 20-word request.
      if (req[1] == 0 || req[1] == 2) extra = req[2];
      if (req[1] == 512) extra = 1;
      req.resize(20 + extra);
      if (extra > 0 && !Read(fd, req.data() + 20, extra)) break;
      // The default reply is a result word of 0. A read needs its data words too: with a count of
      // 2 the reply is three words, and a shorter one would leave the interface waiting.
      IfcTcpWireWords answer{0};
      if (req[1] == 1) answer.resize(1 + req[2], 0);
      bool thenClose = false;
      {
        // The request is stored before its answer is sent, so a test whose call has returned with
        // a reply finds that request in Last().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
        if (!answers_.empty()) {
          answer = answers_.front().first;
          thenClose = answers_.front().second;
          answers_.pop_front();
        }
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
      // would end the whole test program.
      for (uint32_t& w : answer) w = htole32(w);
      if (send(fd, answer.data(), answer.size() * 4, MSG_NOSIGNAL) < 0 || thenClose) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    close(fd);
    client_ = -1;
  }

  int listen_ = -1;
  // Descriptor of the accepted connection, -1 while there is none; guarded by mutex_.
  int client_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  // Each entry is the reply's words, result word first, and whether the connection is dropped
  // after it.
  std::deque<std::pair<IfcTcpWireWords, bool>> answers_;
  std::vector<IfcTcpWireWords> requests_;
};

// An interface attached to the fake by port and opened.
struct Attached {
  // The order of the members matters: ifc takes its port from drv, so drv is built first, and ifc
  // is destroyed before the listener and the peer it refers to.
  FakeDriver drv;
  RecordingListener rec;
  zynbIFC_TCP ifc{("127.0.0.1," + std::to_string(drv.port)).c_str()};
  // With a port number in the connection text, ExecServer only attaches and starts no process.
  // Open then makes the first request, answered by the default 0 because nothing is queued yet.
  Attached() {
    ifc.listener = &rec;
    EXPECT_EQ(ifc.ExecServer(), 0);
    EXPECT_EQ(ifc.Open(), 0) << ifc.ErrMsg();
  }
  ~Attached() { ifc.Close(); }  // no EXIT into a peer that is going away
};

// waitpid fails with ECHILD only if the test program has no child at all. A running child gives 0
// and an ended one that nobody waited for gives its pid, so both a leftover process and a zombie
// make this false. In the second case the zombie is reaped by the call.
bool NoChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The terminal window of a verbose start opens only where it can: a
// display (DISPLAY set and not empty) and the terminal program on PATH (a
// stand-in here, or none). A window on this host tells its start; one on
// another host cannot.
TEST(IfcTcpCommand, WordsForEachSetting) {
  zynbTempDir withTerminal;
  zynbTempDir bare;
  // owner_all includes the execute permission, which a program on PATH needs.
  std::filesystem::permissions(withTerminal.Write("xterm", "#!/bin/sh\n"), std::filesystem::perms::owner_all);
  struct Case {
    const char* what;
    int log, verbose, display;
    const char* displayEnv;
    const char* arg;
    int sim, skip, chain, side;
    std::vector<std::string> words;
    bool terminal = true;  // the terminal program on PATH
    bool here = true;      // a start on this host
  };
  // What the driver process gets when it runs in a window. The -v words appear only then: in the
  // cases without a window the verbose level is dropped and just -log remains.
  const std::vector<std::string> windowed{"P", "-v", "3", "-log", "1"};
  // The argument text is split into the option and one value: "-dev /dev/my dev;rm -rf x" gives
  // "-dev" and "/dev/my dev;rm -rf x", blanks included. The words for simulation, skip, chain and
  // side link follow it in that order, each left out when its setting is 0.
  const std::vector<Case> cases = {
      {"plain", 2, 0, 0, nullptr, "", 0, 0, 0, 0, {"P", "-log", "2"}},
      {"verbose without window", 1, 3, 1, nullptr, "", 0, 0, 0, 0, {"P", "-log", "1"}},
      {"verbose with an empty DISPLAY", 1, 3, 1, "", "", 0, 0, 0, 0, {"P", "-log", "1"}},
      {"verbose without display flag", 1, 3, 0, ":0", "", 0, 0, 0, 0, {"P", "-log", "1"}},
      {"verbose in window", 1, 3, 1, ":0", "", 0, 0, 0, 0, zynbTermWindowStartWords(windowed, "P", "75x15+0+0")},
      {"verbose in window on another host", 1, 3, 1, ":0", "", 0, 0, 0, 0,
       {"xterm", "-geometry", "75x15+0+0", "-e", "P", "-v", "3", "-log", "1"}, true, false},
      {"verbose without terminal program", 1, 3, 1, ":0", "", 0, 0, 0, 0, {"P", "-log", "1"}, false},
      {"device name with blanks and shell characters", 0, 0, 0, nullptr, "-dev /dev/my dev;rm -rf x", 0, 0, 0, 0,
       {"P", "-log", "0", "-dev", "/dev/my dev;rm -rf x"}},
      {"simulation, up-links, side link", 0, 0, 0, nullptr, "-dev d0", 1, 2, 3, 1,
       {"P", "-log", "0", "-dev", "d0", "-sim", "-skip", "2", "-chain", "3", "-sidelink"}},
      {"skip alone", 0, 0, 0, nullptr, "", 0, 4, 0, 0, {"P", "-log", "0", "-skip", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard env("DISPLAY", c.displayEnv);
    // PATH holds nothing but one of the two directories, so a terminal program installed on the
    // test host cannot change the result.
    EnvGuard path("PATH", (c.terminal ? withTerminal : bare).Dir().string());
    zynbIFC_TCP ifc;
    ifc.LogLevel(c.log);
    ifc.VerboseLevel(c.verbose);
    ifc.display = c.display;
    ifc.Arg(c.arg);
    ifc.Sim(c.sim);
    ifc.upLinkSkip = c.skip;
    ifc.upLinkChain = c.chain;
    ifc.sideLink = c.side;
    EXPECT_EQ(ifc.CommandWords("P", c.here), c.words);
  }
  // The remote shell gets each word quoted, so none is interpreted there.
  EXPECT_EQ(zynbIFC_TCP::JoinCommand({"P", "-dev", "/dev/my dev;rm x", "it's"}),
            "P -dev '/dev/my dev;rm x' 'it'\\''s'");
}

TEST(IfcTcpSpec, ConstructionAndAttachByPort) {
  {
    EnvGuard env("HOSTNAME", "box7");
    zynbIFC_TCP ifc;
    EXPECT_EQ(ifc.Name(), "box7,zynbSock2Drv");
    EXPECT_EQ(ifc.Type(), "tcp");
    EXPECT_EQ(ifc.InProcess(), 0);
  }
  {
    EnvGuard env("HOSTNAME", nullptr);
    EXPECT_EQ(zynbIFC_TCP().Name(), "localhost,zynbSock2Drv");
  }
  // A second part made of digits is a port, not a program: the interface counts as attached, yet
  // has no pid, no event port and no child, and its name stays as given.
  zynbIFC_TCP ifc("hostA,8123");
  EXPECT_EQ(ifc.ExecServer(), 0);
  EXPECT_EQ(ifc.Attached(), 1);
  EXPECT_EQ(ifc.Pid(), 0);
  EXPECT_EQ(ifc.Port(), 8123);
  EXPECT_EQ(ifc.EvtPort(), 0);
  EXPECT_EQ(ifc.Name(), "hostA,8123");
  EXPECT_TRUE(NoChildLeft());
}

TEST(IfcTcpSpec, HostAndProgram) {
  struct Case {
    const char* connection;
    const char* logged;  // the start line; empty: refused before any start
    const char* error;
  };
  // Only digits make a port, so 81x is looked up as a program, and a colon separates the host as
  // well as a comma does. 0 and 99999 are digits but outside 1 to 65535, and ",8123" has no host;
  // these are refused as invalid.
  const std::vector<Case> cases = {
      {"localhost:81x", "executing <81x -log 0> on host <localhost>", "program <81x> not found"},
      {"localhost,/no/such/drv", "executing </no/such/drv -log 0> on host <localhost>",
       "program </no/such/drv> not found"},
      {",8123", "", "invalid interface: ,8123"},
      {"hostA,0", "", "invalid interface: hostA,0"},
      {"hostA,99999", "", "invalid interface: hostA,99999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connection);
    RecordingListener rec;
    zynbIFC_TCP ifc(c.connection);
    ifc.listener = &rec;
    ifc.VerboseLevel(1);
    EXPECT_EQ(ifc.ExecServer(), -1);
    EXPECT_EQ(ifc.ErrText(), c.error);
    if (*c.logged != '\0') {
      EXPECT_TRUE(rec.Saw(c.logged));
    }
    EXPECT_EQ(ifc.Attached(), 0);
  }
}

// A driver host that accepts no connection: a listener whose backlog is
// full drops further connection requests, so the connect only ends by the
// interface's time-out, and Open reports it instead of holding the caller.
TEST(IfcTcpSpec, OpenGivesUpOnHostThatDoesNotAnswer) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog of 0 Linux still queues one finished connection. The filler takes that place
  // and is never accepted, so the interface's own connection request stays unanswered.
  ASSERT_EQ(listen(listener, 0), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  zynbIFC_TCP ifc;
  // Set before Open, because this time-out is what ends the connect.
  ASSERT_EQ(ifc.Timeout(1), 0);
  const std::string address = "127.0.0.1," + std::to_string(ntohs(a.sin_port));
  EXPECT_EQ(ifc.Open(address.c_str()), -1);
  EXPECT_EQ(ifc.ErrText(), "cannot connect to 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " - timeout");
  EXPECT_EQ(ifc.Connected(), 0);
  close(filler);
  close(listener);
}

// Follows one connection through read, write, event and time-out and compares each request word
// for word, so a change to the layout shows up here.
TEST(IfcTcpWire, RequestWords) {
  Attached t;
  ASSERT_EQ(t.drv.Requests().size(), 1u);
  EXPECT_EQ(t.drv.Last()[1], zynbIFC_TCP::kTokPing);
  EXPECT_EQ(t.ifc.EvtFd(), -1);  // attached by port: no event socket
  EXPECT_EQ(t.ifc.Fd(), t.ifc.CmdFd());

  zynb_route_t route(2);
  route.hop[0] = 3;
  route.hop[1] = 5;
  // A reply to a read is the result word followed by the data words, here 0 and two words for a
  // count of 2.
  t.drv.Answer({0, 0x11111111, 0xCAFEBABE});
  int data[2] = {0, 0};
  int result = -1;
  ASSERT_EQ(t.ifc.ReadAddr(route, 0x1234, data, 2, &result), 0) << t.ifc.ErrMsg();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(data[0], 0x11111111);
  EXPECT_EQ(data[1], static_cast<int>(0xCAFEBABEu));
  // The 20 fixed words are address, token, word count, number of hops and then the hops; the
  // unused rest must be zero.
  IfcTcpWireWords want(20, 0);
  want[0] = 0x1234;
  want[1] = zynbIFC_TCP::kTokRead;
  want[2] = 2;
  want[3] = 2;
  want[4] = 3;
  want[5] = 5;
  EXPECT_EQ(t.drv.Last(), want);

  const int out[3] = {7, -1, 9};
  // Address, token and count are replaced while the route words are kept from the read. The data
  // follows the fixed words, so -1 travels as 0xFFFFFFFF in word 21.
  ASSERT_EQ(t.ifc.WriteAddr(route, 0x40, out, 3, &result), 0);
  want[0] = 0x40;
  want[1] = zynbIFC_TCP::kTokWrite;
  want[2] = 3;
  want.insert(want.end(), {7, 0xFFFFFFFFu, 9});
  EXPECT_EQ(t.drv.Last(), want);

  zynbEVT evt(3);
  evt.id = 0xABC;
  evt.notify = 1;
  evt.all = 1;
  evt.timeout = 30;
  evt.count = 2;
  evt.cond[0] = {1, 0x6000, 6, -7, 1};
  evt.cond[1] = {2, 0x6001, 0xFF, 3, 0x10000};
  ASSERT_EQ(t.ifc.Event(&evt), 0);
  // The count covers four words for id, notify, all and timeout and five for each condition: 4 + 2
  // * 5 = 14. Address and route stay zero, and the negative -7 is sent as 0xFFFFFFF9.
  IfcTcpWireWords ev(20, 0);
  ev[1] = zynbIFC_TCP::kTokEvent;
  ev[2] = 14;
  ev.insert(ev.end(), {0xABC, 1, 1, 30, 1, 0x6000, 6, 0xFFFFFFF9u, 1, 2, 0x6001, 0xFF, 3, 0x10000});
  EXPECT_EQ(t.drv.Last(), ev);
  EXPECT_EQ(evt.done, 0);  // watched by the process: not done yet

  // A null event sends the event token with a count of 0 and nothing after it.
  ASSERT_EQ(t.ifc.Event(nullptr), 0);
  IfcTcpWireWords reset(20, 0);
  reset[1] = zynbIFC_TCP::kTokEvent;
  EXPECT_EQ(t.drv.Last(), reset);

  // The value follows as an extra word although the count word stays 0, which is why the fake
  // reads one more word for this token.
  ASSERT_EQ(t.ifc.Timeout(9), 0);
  IfcTcpWireWords tmo(20, 0);
  tmo[1] = zynbIFC_TCP::kTokTimeout;
  tmo.push_back(9);
  EXPECT_EQ(t.drv.Last(), tmo);
  EXPECT_EQ(t.ifc.Timeout(), 9);
  EXPECT_TRUE(t.rec.errors.empty());
}

TEST(IfcTcpWire, ResultWords) {
  struct Case {
    uint32_t word;
    bool read;
    const char* text;
    bool reported;
  };
  // Bit 0x100 decides how far a failure goes. 0x104 has it, so the listener is told and the error
  // state is set, and the text is the i/o-error although the low bits are the 4 of an invalid
  // address. Plain 4 and 6 only fail the call.
  const std::vector<Case> cases = {
      {0x104, true, "error reading from address 0x00000020 - module i/o-error", true},
      {0x004, true, "error reading from address 0x00000020 - invalid address on module", false},
      {0x006, false, "error writing to address 0x00000020 - wrong transfer size", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Attached t;
    // Just the result word, for reads too: after a non-zero result the interface must not wait for
    // data words.
    t.drv.Answer({c.word});
    int data[2] = {5, 6};
    int result = 0;
    const int rc = c.read ? t.ifc.ReadAddr(zynb_route_t(1), 0x20, data, 2, &result)
                          : t.ifc.WriteAddr(zynb_route_t(1), 0x20, data, 2, &result);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(result, static_cast<int>(c.word));
    // rfind from position 0 is a prefix test; what follows the expected text is left open.
    EXPECT_EQ(t.ifc.ErrText().rfind(c.text, 0), 0u) << t.ifc.ErrText();
    EXPECT_EQ(t.rec.errors.size(), c.reported ? 1u : 0u);
    EXPECT_EQ(t.ifc.ErrorState(), c.reported ? 1 : 0);
    // The exchange was complete: the next request goes through.
    EXPECT_EQ(t.ifc.ReadAddr(zynb_route_t(1), 0x20, data, 1, &result), 0);
  }
  // Token results: 1024 names the host, bit 8 gives -4 and an error report.
  Attached t;
  t.drv.Answer({1024});
  EXPECT_EQ(t.ifc.Connect(), -1);
  EXPECT_EQ(t.ifc.Connected(), 0);
  t.drv.Answer({0x108});
  EXPECT_EQ(t.ifc.SendToken_(zynbIFC_TCP::kTokReset), -4);
  t.drv.Answer({0x108});
  EXPECT_EQ(t.ifc.Reset(), -1);
  // Three calls have failed by now, but only one report reached the listener.
  ASSERT_EQ(t.rec.errors.size(), 1u);
  // The queue is empty again, so the default 0 answers, and a failed Connect does not prevent a
  // later one.
  EXPECT_EQ(t.ifc.Connect(), 0);
  EXPECT_EQ(t.ifc.Connected(), 1);
}

TEST(IfcTcpWire, TestAddressAndClosedLink) {
  Attached t;
  int v = 0;
  int result = 0;
  // The fake would answer 0, so this failure is made by the interface itself for address 0x101.
  // The route with a second hop of 8 below is exempt: its read goes out as an ordinary request,
  // seen as one more in the fake's record.
  EXPECT_EQ(t.ifc.ReadAddr(zynb_route_t(1), 0x101, &v, 1, &result), -1);
  EXPECT_EQ(t.ifc.ErrText(), "test i/o-error");
  EXPECT_EQ(t.rec.errors.size(), 1u);
  zynb_route_t side(2);
  side.hop[1] = 8;
  const size_t before = t.drv.Requests().size();
  EXPECT_EQ(t.ifc.ReadAddr(side, 0x101, &v, 1, &result), 0);
  EXPECT_EQ(t.drv.Requests().size(), before + 1);
  t.ifc.Close();
  EXPECT_EQ(t.ifc.ReadAddr(zynb_route_t(1), 0x20, &v, 1, &result), -1);
  EXPECT_EQ(t.ifc.ErrText(), "driver interface process not alive");
}

TEST(IfcTcpWire, BrokenExchangeTurnsIntoProtocolError) {
  Attached t;
  t.drv.Answer({0, 1}, true);  // result and one of the two words, then gone
  int data[2] = {0, 0};
  int result = 0;
  EXPECT_EQ(t.ifc.ReadAddr(zynb_route_t(1), 0x30, data, 2, &result), -1);
  // Two of the three expected words arrived, so the exchange stays marked as unfinished. The next
  // request is then refused with a protocol error, since leftover words of the first reply could
  // be mistaken for its result.
  EXPECT_EQ(t.ifc.InTransaction(), 1);
  EXPECT_EQ(t.ifc.ReadAddr(zynb_route_t(1), 0x30, data, 2, &result), -1);
  EXPECT_EQ(t.ifc.ErrText(), "protocol error");
  EXPECT_EQ(t.rec.errors.back().text, "protocol error");
  EXPECT_EQ(t.ifc.ErrorState(), 1);
}

// ---- through the stand-in driver process ----

struct Started {
  // Declared before ifc, so the listener still exists while the interface is destroyed and its
  // process stopped.
  RecordingListener rec;
  zynbIFC_TCP ifc;
  explicit Started(const std::string& args, int sim = 1) : ifc((std::string("localhost,") + ZYN_SOCK2DRV).c_str()) {
    ifc.listener = &rec;
    ifc.Arg(args);
    ifc.Sim(sim);
  }
};

// Waits at most 20 seconds, so a silent process fails the test instead of hanging it. A connection
// closed by the peer counts as readable too, which the closed event socket case depends on.
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 20000) == 1;
}

TEST(IfcTcpProcess, EventsAndExit) {
  Started t("");
  ASSERT_EQ(t.ifc.ExecServer(), 0) << t.ifc.ErrMsg();
  const int pid = t.ifc.Pid();
  ASSERT_GT(pid, 0);
  // Once the process has announced its ports, the command port takes the program's place in the
  // name.
  EXPECT_EQ(t.ifc.Name(), "localhost," + std::to_string(t.ifc.Port()));
  ASSERT_EQ(t.ifc.Open(), 0) << t.ifc.ErrMsg();
  EXPECT_GE(t.ifc.EvtFd(), 0);
  // With an event socket, Fd() is that one and not the command socket, so waiting on it sees
  // events.
  EXPECT_EQ(t.ifc.Fd(), t.ifc.EvtFd());
  ASSERT_EQ(t.ifc.Connect(), 0) << t.ifc.ErrMsg();
  int status = 0;
  ASSERT_EQ(t.ifc.Status(&status), 0);
  EXPECT_EQ(status, zynbIFC::kStatusSimulation);

  zynbEVT evt(1);
  evt.id = 0x77;
  evt.notify = 1;
  evt.timeout = 10;
  evt.count = 1;
  evt.cond[0] = {1, 0, 0, 0, 1};  // met without a read
  ASSERT_EQ(t.ifc.Event(&evt), 0) << t.ifc.ErrMsg();
  // The event comes from another process at its own time, so wait for it before handling it; Event
  // returning 0 only means that it was accepted.
  ASSERT_TRUE(WaitReadable(t.ifc.Fd()));
  EXPECT_EQ(t.ifc.HandleFdEvt(), 0);
  ASSERT_EQ(t.rec.events.size(), 1u);
  EXPECT_EQ(t.rec.events[0].ifc, &t.ifc);
  EXPECT_EQ(t.rec.events[0].status.id, 0x77u);
  EXPECT_EQ(t.rec.events[0].status.code, ZYNB_EVT_RECEIVED);

  EXPECT_EQ(t.ifc.KillServer(), 0);
  EXPECT_EQ(t.ifc.Pid(), 0);
  EXPECT_EQ(t.ifc.Attached(), 0);
  EXPECT_EQ(t.ifc.CmdFd(), -1);
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still count as
  // existing, so this also shows that the process was waited for. The pid was saved earlier
  // because Pid() is 0 by now.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_TRUE(NoChildLeft());
}

TEST(IfcTcpProcess, DeviceThatCannotBeOpened) {
  // Simulation is off, so the device is really opened. The process starts and accepts connections
  // all the same; the missing device shows only at Connect.
  Started t("-dev /no/such dev", 0);
  ASSERT_EQ(t.ifc.ExecServer(), 0) << t.ifc.ErrMsg();
  ASSERT_EQ(t.ifc.Open(), 0) << t.ifc.ErrMsg();
  EXPECT_EQ(t.ifc.Connect(), -1);
  EXPECT_EQ(t.ifc.ErrText(), "unable to open device on localhost");
  EXPECT_EQ(t.ifc.KillServer(), 0);
  EXPECT_TRUE(NoChildLeft());
}

TEST(IfcTcpProcess, StartFaultsLeaveNoProcess) {
  struct Case {
    const char* fault;
    const char* text;
  };
  // Each fault ends the start before usable ports are known, so ExecServer itself has to clear
  // away the child. For garbage the error text quotes what the process sent instead of ports.
  const std::vector<Case> cases = {
      {"-fault nostart", "did not announce its ports"},
      {"-fault noport", "did not announce its ports"},
      {"-fault garbage", "driver interface process gave no ports (<ports follow>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Started t(c.fault);
    EXPECT_EQ(t.ifc.ExecServer(), -1);
    EXPECT_NE(t.ifc.ErrText().find(c.text), std::string::npos) << t.ifc.ErrText();
    EXPECT_EQ(t.ifc.Pid(), 0);
    EXPECT_EQ(t.ifc.Attached(), 0);
    EXPECT_TRUE(NoChildLeft());
  }
}

// A verbose start in a terminal window whose terminal program (a stand-in
// first on PATH) fails names it, logs it (a log line whatever the levels)
// and leaves no process; one that runs the window's words starts the driver
// process as without a window.
TEST(IfcTcpProcess, AFailingTerminalProgramIsNamedAndLeavesNoProcess) {
  zynbTempDir terminal;
  EnvGuard path("PATH", terminal.Dir().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  EnvGuard display("DISPLAY", ":77");
  struct Case {
    const char* what;
    const char* before;  // the stand-in's lines before it runs the window's words
    // Given to StartWait: long for the cases that end by themselves, short for the one that hangs;
    // its 100 ms appear as 0.1 s in the message.
    int waitMs;
    std::string failure;  // empty: the process starts
  };
  const std::string program = std::string("<") + ZYN_SOCK2DRV + ">";
  const std::vector<Case> cases = {
      {"exits at once", "exit 1", 20000, "terminal program <xterm> exited with status 1 before " + program + " started"},
      {"hangs", "sleep 600", 100, "terminal program <xterm> did not start " + program + " within 0.1 s"},
      {"runs the window's words", "", 20000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynbStandInTerminal(terminal.Dir(), c.before);
    Started t("");
    // The verbose level, the display flag and DISPLAY are all needed for a window; without any one
    // of them the terminal program would not be run.
    t.ifc.VerboseLevel(1);
    t.ifc.display = 1;
    t.ifc.StartWait(c.waitMs);
    if (c.failure.empty()) {
      ASSERT_EQ(t.ifc.ExecServer(), 0) << t.ifc.ErrMsg();
      EXPECT_GT(t.ifc.Pid(), 0);
      EXPECT_EQ(t.ifc.KillServer(), 0);
    } else {
      EXPECT_EQ(t.ifc.ExecServer(), -1);
      EXPECT_EQ(t.ifc.ErrText(), c.failure);
      EXPECT_EQ(t.ifc.Pid(), 0);
      bool logged = false;
      for (const auto& line : t.rec.lines) logged |= line.level == 2 && line.text == "zynbIFC_TCP: " + c.failure + "\n";
      EXPECT_TRUE(logged) << "a log line names the terminal program";
    }
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST(IfcTcpProcess, ProcessFaultsReportErrorStateAndLeaveNoProcess) {
  {
    SCOPED_TRACE("closed event socket");
    Started t("-fault closeevt");
    ASSERT_EQ(t.ifc.ExecServer(), 0) << t.ifc.ErrMsg();
    const std::string name = t.ifc.Name();
    ASSERT_EQ(t.ifc.Open(), 0);
    ASSERT_EQ(t.ifc.Connect(), 0);
    ASSERT_TRUE(WaitReadable(t.ifc.Fd()));
    // The end of the stream makes the socket readable. Handling it returns 0 although the process
    // is lost: the loss is told through the listener and the error state, and the child is already
    // waited for, with no KillServer call.
    EXPECT_EQ(t.ifc.HandleFdEvt(), 0);
    ASSERT_EQ(t.rec.errors.size(), 1u);
    EXPECT_EQ(t.rec.errors[0].text, "driver interface process 1 <" + name + "> has closed connection");
    EXPECT_EQ(t.ifc.Pid(), 0);
    EXPECT_EQ(t.ifc.ErrorState(), 1);
    EXPECT_TRUE(NoChildLeft());
  }
  {
    SCOPED_TRACE("death on connect");
    Started t("-fault die");
    ASSERT_EQ(t.ifc.ExecServer(), 0) << t.ifc.ErrMsg();
    ASSERT_EQ(t.ifc.Open(), 0);
    // The process ends during this request. The failing call gives a single report and clears the
    // pid itself, again without KillServer.
    EXPECT_EQ(t.ifc.Connect(), -1);
    EXPECT_EQ(t.rec.errors.size(), 1u);
    EXPECT_EQ(t.ifc.Running(), 0);
    EXPECT_EQ(t.ifc.Pid(), 0);
    EXPECT_TRUE(NoChildLeft());
  }
  {
    SCOPED_TRACE("result word");
    Started t("-fault result 0x104");
    ASSERT_EQ(t.ifc.ExecServer(), 0) << t.ifc.ErrMsg();
    ASSERT_EQ(t.ifc.Open(), 0);
    int v = 0;
    // The caller passes no place for the result word, yet bit 0x100 in it still reaches the
    // listener.
    EXPECT_EQ(t.ifc.ReadAddr(zynb_route_t(1), 0x10, &v, 1, nullptr), -1);
    EXPECT_EQ(t.rec.errors.size(), 1u);
  }
  EXPECT_TRUE(NoChildLeft());  // the destructor stopped the last one
}

}  // namespace

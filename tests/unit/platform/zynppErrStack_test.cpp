// The error-stack port and the log relay of the simulated process.
#include <sys/socket.h>

#include "zynpp/zynppNet.h"
#include "zynppSimKit.h"

namespace {

using zynpptest::Ack;
using zynpptest::ReadInt;
using zynpptest::Readable;
using zynpptest::ReadRecord;
using zynpptest::Record;
using zynpptest::SimProcess;

// The record given at launch is raised before any client connects and still arrives first, so
// records are kept until someone reads them.
TEST(ZynppErrStack, RecordsArriveOneAtATimeAfterTheGreeting) {
  SimProcess sim("-st 0", "errstack -3 emitted before anyone listened");
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string err;
  const int fd = zynpp::net::ConnectLocal(sim.ErrPort(), err);
  ASSERT_GE(fd, 0) << err;
  // The greeting travels on the same stream as the records, so it must be read first. Left unread,
  // it would be taken for the start of a record.
  EXPECT_EQ(ReadInt(fd), 1) << "this process has an error stack";

  Record r = ReadRecord(fd);
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.source, "zynppSim");
  EXPECT_EQ(r.message, "emitted before anyone listened");

  std::string reply;
  std::string text;
  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "errstack -2 detector too warm", reply, text), 0) << text;
  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "errstack 0 just a note", reply, text), 0) << text;
  // Both commands have succeeded by now although the first record is still unacknowledged, so a
  // waiting client does not hold up the command link. Each Ack then releases one record, in the
  // order they were raised: -2, then 0.
  EXPECT_FALSE(Readable(fd)) << "no record before the last one is acknowledged";
  Ack(fd);
  r = ReadRecord(fd);
  EXPECT_EQ(r.code, -2);
  EXPECT_EQ(r.message, "detector too warm");
  Ack(fd);
  r = ReadRecord(fd);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.message, "just a note");
  Ack(fd);
  // The code has to be a number. The process itself refuses "x" with 1; a broken link would give
  // -1.
  EXPECT_EQ(zynppExecUsrCmd(sim.Cmd(), "errstack x text", reply, text), 1);
  ::close(fd);
}

TEST(ZynppErrStack, AProcessWithoutErrorStackGreetsWithZeroAndCloses) {
  SimProcess sim("-st 0", "errstack none");
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string err;
  const int fd = zynpp::net::ConnectLocal(sim.ErrPort(), err);
  ASSERT_GE(fd, 0) << err;
  EXPECT_EQ(ReadInt(fd), 0);
  char byte = 0;
  // Expecting kClosed rather than just a failed read tells an orderly close from a process that
  // stays connected and silent.
  EXPECT_EQ(zynpp::net::RecvAll(fd, &byte, 1, 5000, err), zynpp::net::Rx::kClosed);
  ::close(fd);
}

// Reads lines from `fd` until one equals or starts with `prefix`.
bool ReadLineStartingWith(int fd, const std::string& prefix, std::string& line) {
  line.clear();
  std::string err;
  for (;;) {
    // Reading one byte at a time takes nothing beyond the newline, so the next call starts at the
    // following line. Lines that do not match are dropped, so callers must ask for lines in the
    // order they are logged.
    char c = 0;
    if (zynpp::net::RecvAll(fd, &c, 1, 5000, err) != zynpp::net::Rx::kOk) return false;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind(prefix, 0) == 0) return true;
    line.clear();
  }
}

TEST(ZynppLogRelay, TheProcessLogsToTheGivenPort) {
  std::string err;
  int port = 0;
  // Port 0 lets the system choose a free port. The listener must exist before the process starts,
  // since the chosen port is handed to it at launch.
  const int listener = zynpp::net::ListenLocal(0, &port, err);
  ASSERT_GE(listener, 0) << err;
  SimProcess sim("-st 0 -v", "", port);
  ASSERT_EQ(sim.rc, 0) << sim.text;
  const int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  std::string line;
  ASSERT_TRUE(ReadLineStartingWith(fd, "zynpp: ready:", line));
  EXPECT_NE(line.find("command port " + std::to_string(sim.CmdPort())), std::string::npos) << line;

  std::string reply;
  std::string text;
  ASSERT_EQ(zynppExecUsrCmd(sim.Cmd(), "log zyniracq: relayed as written", reply, text), 0) << text;
  ASSERT_TRUE(ReadLineStartingWith(fd, "zyniracq:", line));
  EXPECT_EQ(line, "zyniracq: relayed as written");
  ASSERT_EQ(zynppStart(sim.Cmd(), text), 0) << text;
  ASSERT_TRUE(ReadLineStartingWith(fd, "zynpp: acquisition started", line));
  ::close(fd);
  ::close(listener);
}

}  // namespace

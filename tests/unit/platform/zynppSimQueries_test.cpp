// Queries on the simulated process's data port that are not what their
// operation asks for - a field missing, an operation that is no query, a
// hello without its client's pid - are refused by name on their own
// connection, and no data client's link is touched: the client in slot 0
// (pid 0, whom a query without its pid or slot would name) keeps its link
// and its request, which the next frame answers.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zynpp/zynppWire.h"
#include "zynppSimKit.h"

namespace {

using zynpp::wire::Op;
using zynpp::wire::Writer;
using zynpptest::SimProcess;
using zynpptest::WaitReadable;

// The one reply the process sends on a connection of its own to its data
// port for `query`: {result, reason}, or the result -99 when none came
// (the reason then says why).
struct Answer {
  std::int32_t result = -99;
  std::string reason;
};

Answer Ask(int port, Writer query) {
  Answer a;
  std::string err;
  const int fd = zynpp::net::ConnectLocal(port, err);
  if (fd < 0) {
    a.reason = "cannot connect - " + err;
    return a;
  }
  std::vector<std::uint8_t> reply;
  if (!zynpp::net::SendMessage(fd, query, err)) {
    a.reason = "cannot send - " + err;
  } else if (const auto rx = zynpp::net::RecvMessage(fd, reply, 10000, 10000, err); rx != zynpp::net::Rx::kOk) {
    a.reason = rx == zynpp::net::Rx::kClosed ? "connection closed without a reply" : err;
  } else {
    zynpp::wire::Reader r(reply);
    r.U32();
    a.result = r.I32();
    if (a.result != 0) a.reason = r.Text();
  }
  ::close(fd);
  return a;
}

struct Case {
  const char* what;
  std::function<Writer()> query;
  const char* refusal;
};

const std::vector<Case> kCases = {
    {"kill without its slot", [] { return Writer(Op::kQueryKillClient); }, "malformed query KillDataClient"},
    {"abort without its pid", [] { return Writer(Op::kQueryAbortReq); }, "malformed query AbortReq"},
    {"keep without its window",
     [] {
       Writer w(Op::kQueryKeep);
       w.I32(0).U32(0x2).I32(0).I32(0);
       return w;
     },
     "malformed query KeepFrame"},
    {"a request, which is no query",
     [] {
       Writer w(Op::kDataRequest);
       w.U32(0x2).I32(1).I32(0).I32(1).I32(1).I32(0).I32(0).U32(1);
       return w;
     },
     "unknown query 101"},
    {"an operation no one knows", [] { return Writer(static_cast<Op>(199)); }, "unknown query 199"},
    {"hello without its pid",
     [] {
       Writer w(Op::kDataHello);
       w.I32(1);
       return w;
     },
     "malformed data-client hello"},
};

TEST(ZynppSimQueries, AMalformedQueryIsRefusedAndTouchesNoDataLink) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SimProcess sim("-st 0");
    ASSERT_EQ(sim.rc, 0) << sim.text;
    // The client in slot 0, of pid 0, with a request outstanding while the
    // process makes no frame yet.
    int fd = -1;
    std::string text;
    ASSERT_EQ(zynppDataConnect(sim.Address().c_str(), &fd, 1, 0, text), 0) << text;
    const std::unique_ptr<int, void (*)(int*)> link(&fd, [](int* f) { zynppDataDisconnect(*f); });
    ASSERT_EQ(zynppSendDataRequest(fd, zynpp_request_t{}, text), 0) << text;

    const Answer a = Ask(sim.DataPort(), c.query());
    EXPECT_EQ(a.result, 1) << a.reason;
    EXPECT_EQ(a.reason, c.refusal);

    // The request is still outstanding on a link that stands: the first
    // frame answers it.
    ASSERT_EQ(zynppStart(sim.Cmd(), text), 0) << text;
    ASSERT_TRUE(WaitReadable(fd));
    zynpp_header_t h;
    if (const int rc = zynppWaitDataReply(fd, &h, text); rc != 0) {
      ADD_FAILURE() << "the data link broke: " << text;
      continue;
    }
    EXPECT_NE(h.frameType, 0u) << "a reply without a frame: the request was withdrawn";
  }
}

}  // namespace

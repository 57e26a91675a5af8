// Replies of an acquisition process on the command link as the interface
// reads them, from a stand-in peer at the other end of a socket pair: the
// process's result and reason, refusals without a reason (always a text),
// replies to another request and a closed link.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppWire.h"

namespace {

using zynpp::wire::Op;
using zynpp::wire::Writer;

// A command link whose process end has sent `reply` and closed its sending
// side.
class Link {
 public:
  explicit Link(const std::vector<std::uint8_t>& reply) {
    ok_ = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) == 0 &&
          send(ends_[1], reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size()) &&
          shutdown(ends_[1], SHUT_WR) == 0;
  }
  ~Link() {
    close(ends_[0]);
    close(ends_[1]);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  bool Ok() const { return ok_; }
  int Client() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
  bool ok_ = false;
};

std::vector<std::uint8_t> Bytes(Writer message) { return message.Bytes(); }

TEST(ZynppReply, ResultsAndReasonsOfTheProcess) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    int rc;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"success", Bytes(std::move(Writer(Op::kGetRev).I32(0).I32(3).I32(7))), 0, ""},
      {"refusal with its reason", Bytes(zynpp::wire::Refusal(Op::kGetRev, 5, "busy")), 5, "busy"},
      {"refusal with an empty reason", Bytes(zynpp::wire::Refusal(Op::kGetRev, 16777216, "")), 16777216,
       "refused without reason"},
      {"refusal without a reason", Bytes(zynpp::wire::Reply(Op::kGetRev, 5)), 5, "refused without reason"},
      {"reply to another request", Bytes(zynpp::wire::Reply(Op::kGetDataPort, 0)), -1,
       "command link: reply 3 does not answer request 2"},
      {"no reply", {}, -1, "acquisition process closed the command link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link(c.reply);
    ASSERT_TRUE(link.Ok());
    int rev = 0;
    int appRev = 0;
    std::string text = "stale";
    EXPECT_EQ(zynppGetRev(link.Client(), &rev, &appRev, text), c.rc);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace

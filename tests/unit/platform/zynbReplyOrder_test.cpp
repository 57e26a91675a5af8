// The order of one client's replies while the requests behind a parked one
// run: replies held behind a parked request go out right after its answer,
// in request order, whichever request is answered first and whether the
// answer comes before, during or after the callback; a request answered
// before its callback returned owes nothing, nor does one that got no
// reply; an unnamed reply goes to the request with the callback, else to
// the oldest parked one; an answer to a request that awaits none is
// refused and changes nothing; a client that went away drops what it held.
#include "zynb/zynbReplyOrder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One step of a client's life: a request taken, parked, served, or a reply.
struct Step {
  enum Kind { kTake, kPark, kServed, kReply, kRefused, kForget } kind;
  uint64_t request = 0;  // kTake, kReply, kRefused: the id (0 in a reply: unnamed)
  std::string bytes;     // kReply, kRefused
};

Step Take(uint64_t request) { return {Step::kTake, request, ""}; }
Step Park() { return {Step::kPark, 0, ""}; }
Step Served() { return {Step::kServed, 0, ""}; }
Step Reply(uint64_t request, std::string bytes) { return {Step::kReply, request, std::move(bytes)}; }
Step Refused(uint64_t request, std::string bytes) { return {Step::kRefused, request, std::move(bytes)}; }
Step Forget() { return {Step::kForget, 0, ""}; }

// A request run at once: taken, answered, served.
std::vector<Step> Answered(uint64_t request, const std::string& reply) {
  return {Take(request), Reply(0, reply), Served()};
}
// A request parked without an answer yet.
std::vector<Step> Parked(uint64_t request) { return {Take(request), Park(), Served()}; }

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ReplyOrder, RepliesLeaveInRequestOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string out;  // what went out, in order
    size_t held;      // bytes still held at the end
    size_t parked;    // requests still parked at the end
  };
  const std::vector<Case> cases = {
      {"requests answered at once go out at once", Join({Answered(1, "a"), Answered(2, "b")}), "ab", 0, 0},
      {"a reply in pieces", {Take(1), Reply(0, "a1"), Reply(0, "a2"), Served()}, "a1a2", 0, 0},
      {"replies behind a parked request wait for its answer",
       Join({Parked(1), Answered(2, "b"), Answered(3, "c")}), "", 2, 1},
      {"the parked answer releases them behind it",
       Join({Parked(1), Answered(2, "b"), Answered(3, "c"), {Reply(1, "A")}}), "Abc", 0, 0},
      {"the answer comes while a later request's callback runs (an abort ending the awaited exposure)",
       Join({Parked(1), {Take(2), Reply(0, "ok"), Reply(1, "aborted"), Served()}}), "abortedok", 0, 0},
      {"... before the later request wrote its reply",
       Join({Parked(1), {Take(2), Reply(1, "aborted"), Reply(0, "ok"), Served()}}), "abortedok", 0, 0},
      {"two parked, the later answered first: held until the earlier is answered",
       Join({Parked(1), Parked(2), Answered(3, "c"), {Reply(2, "B")}}), "", 2, 1},
      {"... then the earlier: all in request order",
       Join({Parked(1), Parked(2), Answered(3, "c"), {Reply(2, "B"), Reply(1, "A")}}), "ABc", 0, 0},
      {"replies between two parked requests follow the first answer",
       Join({Parked(1), Answered(2, "b"), Parked(3), Answered(4, "d"), {Reply(1, "A")}}), "Ab", 1, 1},
      {"an unnamed reply outside a callback answers the oldest parked",
       Join({Parked(1), Parked(2), Answered(3, "c"), {Reply(0, "A"), Reply(0, "B")}}), "ABc", 0, 0},
      {"an unnamed reply with no request awaiting goes out", {Reply(0, "x")}, "x", 0, 0},
      {"answered before its callback parked it: owes nothing",
       Join({{Take(1), Reply(1, "early"), Park(), Served()}, Answered(2, "b")}), "earlyb", 0, 0},
      {"answered after the park, within its callback: owes nothing",
       Join({{Take(1), Park(), Reply(1, "early"), Served()}, Answered(2, "b")}), "earlyb", 0, 0},
      {"a request without a reply owes nothing", Join({{Take(1), Served()}, Answered(2, "b")}), "b", 0, 0},
      {"a request without a reply behind a parked one owes nothing",
       Join({Parked(1), {Take(2), Served()}, Answered(3, "c"), {Reply(1, "A")}}), "Ac", 0, 0},
      {"a second answer of the same request is refused",
       Join({Parked(1), Answered(2, "b"), {Reply(1, "A"), Refused(1, "again")}}), "Ab", 0, 0},
      {"an answer to a request never taken is refused", Join({Parked(1), {Refused(9, "x")}}), "", 0, 1},
      {"an answer to a request that was not parked is refused", Join({Answered(1, "a"), {Refused(1, "x")}}), "a", 0,
       0},
      {"a client gone: the parked answer and the held replies are dropped",
       Join({Parked(1), Answered(2, "b"), {Forget(), Refused(1, "A")}}), "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zynbReplyOrder order;
    std::string out;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kTake:
          order.Take(step.request);
          EXPECT_EQ(order.Serving(), step.request);
          break;
        case Step::kPark:
          EXPECT_TRUE(order.Park());
          break;
        case Step::kServed:
          order.Served();
          EXPECT_EQ(order.Serving(), 0u);
          break;
        case Step::kReply:
          EXPECT_TRUE(order.Reply(step.request, step.bytes, out)) << step.bytes;
          break;
        case Step::kRefused: {
          const std::string before = out;
          const size_t held = order.Held();
          EXPECT_FALSE(order.Reply(step.request, step.bytes, out)) << step.bytes;
          EXPECT_EQ(out, before);
          EXPECT_EQ(order.Held(), held);
          break;
        }
        case Step::kForget:
          order.Forget();
          break;
      }
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(order.Held(), c.held);
    EXPECT_EQ(order.Parked(), c.parked);
  }
}

TEST(ReplyOrder, NothingToParkOutsideACallback) {
  zynbReplyOrder order;
  EXPECT_FALSE(order.Park());
  order.Take(1);
  order.Served();
  EXPECT_FALSE(order.Park());
  EXPECT_FALSE(order.Awaits(1));
}

}  // namespace

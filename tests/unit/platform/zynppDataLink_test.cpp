// The data link's conversation: skips, retransmits, cancels by descriptor
// and by address, dropped clients, the client limit, last frames, frames
// the process drops and what counts as lost, header errors and links that
// break part-way.
#include <signal.h>

#include "zynppSimKit.h"

namespace {

using zynpptest::DataClient;
using zynpptest::ExpectedPixels;
using zynpptest::Readable;
using zynpptest::Rows;
using zynpptest::SamePixels;
using zynpptest::SimProcess;
using zynpptest::WaitReadable;

// The last four fields are x, y, nx and ny. Pixels count from 1 and an extent of 0 takes the full
// width or height, so this window fits frames of any size.
const zynpp_request_t kLinkWhole{0, 1, 0, 1, 1, 0, 0};

// Each test starts its own simulator through Launch and keeps its clients as locals, so their
// links close before the fixture destroys the process. The data calls return 0 when done, 1 when a
// call is refused and the link stays usable, and -1 when the link itself fails.
class ZynppLink : public ::testing::Test {
 protected:
  // A failed ASSERT here ends only Launch, not the test that called it. On a second call the new
  // process is constructed before the old SimProcess is destroyed, so both exist for a moment.
  void Launch(const std::string& options = "-st 0", const std::string& faults = "", bool start = true) {
    sim_ = std::make_unique<SimProcess>(options, faults);
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
    // Without the start the process makes no frames, which lets a test hold a request pending for
    // as long as it likes.
    if (start) {
      ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
    }
  }
  // A function that returns a value cannot use ASSERT, so a failed connect is recorded and the
  // client is still handed back, with its rc set.
  std::unique_ptr<DataClient> Connect(int mode = 1) {
    auto c = std::make_unique<DataClient>(sim_->Address(), mode);
    EXPECT_EQ(c->rc, 0) << c->text;
    return c;
  }
  // Runs a simulator command over the command link. The call has returned with its reply before
  // the test goes on, so a fault is set before the next data request is sent.
  std::string UserCmd(const std::string& cmd) {
    std::string reply;
    EXPECT_EQ(zynppExecUsrCmd(sim_->Cmd(), cmd.c_str(), reply, text_), 0) << cmd << ": " << text_;
    return reply;
  }

  std::unique_ptr<SimProcess> sim_;
  // The calls put their message here, so a check on the text has to follow directly on the call
  // that it is about.
  std::string text_;
};

TEST_F(ZynppLink, SkippedFramesAreNotLostFramesAndRetransmitOffersTheSameFrameAgain) {
  Launch();
  auto c = Connect(2);
  zynpp_header_t h;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  const int first = h.counter;
  ASSERT_EQ(zynppSkipFrame(c->fd, text_), 0) << text_;
  // The first skip used up the offer, so a second one is refused with 1. The link is unharmed: the
  // next request below works as usual.
  EXPECT_EQ(zynppSkipFrame(c->fd, text_), 1) << "nothing is offered any more";
  ASSERT_EQ(c->Next(h), 0) << c->text;
  // Skipping consumes the frame, so the counter moves on by one, yet the skipped frame is not
  // added to `lost`, because it was offered to this client.
  EXPECT_EQ(h.counter, first + 1);
  EXPECT_EQ(h.lost, 0);

  // Mode 2: a retransmit request offers the frame last offered.
  zynpp_request_t again;
  // The request is filled in by hand because Next takes only the types. Asking for the type just
  // offered keeps the repeat comparable with `h`.
  again.types = h.frameType;
  again.retransmit = 1;
  ASSERT_EQ(zynppSendDataRequest(c->fd, again, text_), 0) << text_;
  zynpp_header_t repeated;
  ASSERT_TRUE(WaitReadable(c->fd));
  ASSERT_EQ(zynppWaitDataReply(c->fd, &repeated, text_), 0) << text_;
  EXPECT_EQ(repeated.counter, h.counter);
  std::vector<std::uint8_t> pixels(128 * 128 * 2);
  zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
  ASSERT_EQ(zynppAcceptFrame(c->fd, &frame, kLinkWhole, text_), 0) << text_;
  // The pattern depends on the counter, so computing it from the first offer proves that the
  // pixels too belong to the repeated frame, not just the header. Without size options a frame is
  // 128 x 128 pixels of 2 bytes.
  EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(h.counter), 128, 0, 128,
                                        Rows(0, 128)),
                         pixels.data(), pixels.size()));
}

TEST_F(ZynppLink, ARequestNeedsTheLastOneAnswered) {
  // The process is left stopped so that the first request surely stays unanswered while the second
  // is tried.
  Launch("-st 0", "", false);
  auto c = Connect();
  zynpp_request_t request;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  EXPECT_EQ(zynppSendDataRequest(c->fd, request, text_), 1);
  EXPECT_EQ(text_, "a data request is already pending on this link");
  zynpp_header_t h;
  // A pending request is not enough for an acknowledge: a header has to have been received first.
  EXPECT_EQ(zynppAckFrame(c->fd, &h, kLinkWhole, text_), 1) << "no frame offered yet";
  ASSERT_EQ(zynppCancelReq(c->fd, static_cast<int>(::getpid()), text_), 0) << text_;
  // The cancel clears the pending state, so the wait is refused at once. Had the request still
  // counted as pending, the wait would be for a frame that a stopped process does not make.
  EXPECT_EQ(zynppWaitDataReply(c->fd, &h, text_), 1) << "nothing pending after the cancel";
}

TEST_F(ZynppLink, CancelByDescriptorWithNothingProducedAndWithAReplyUnderWay) {
  Launch("-st 0", "", false);
  auto c = Connect();
  const int pid = static_cast<int>(::getpid());
  // Not running: the request waits; the cancel withdraws it.
  zynpp_request_t request;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  EXPECT_FALSE(Readable(c->fd));
  ASSERT_EQ(zynppCancelReq(c->fd, pid, text_), 0) << text_;
  EXPECT_FALSE(Readable(c->fd));

  // Running: the header is already on its way when the cancel goes out.
  ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  // Waiting until the header has arrived forces the awkward order, in which the cancel meets a
  // reply that is already in the socket.
  ASSERT_TRUE(WaitReadable(c->fd));
  ASSERT_EQ(zynppCancelReq(c->fd, pid, text_), 0) << text_;
  // The cancel has to consume that header as well. Bytes left behind would be read as the answer
  // to the next request and put the link out of step.
  EXPECT_FALSE(Readable(c->fd));
  zynpp_header_t h;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  EXPECT_EQ(h.frameType, 0x2u);
}

TEST_F(ZynppLink, AbortByAddressAnswersTheWaitingClientWithNoFrame) {
  Launch("-st 0", "", false);
  auto c = Connect();
  zynpp_request_t request;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  // An unknown process id is a success with no effect, so an abort may be sent without knowing
  // whether the client is still there.
  EXPECT_EQ(zynppAbortReq(sim_->Address().c_str(), 424242, text_), 0) << "no such client: nothing to withdraw";
  EXPECT_FALSE(Readable(c->fd));
  // Unlike a cancel by descriptor, which leaves the link silent, an abort by address makes the
  // process answer the request. The waiting client still has to read that reply.
  ASSERT_EQ(zynppAbortReq(sim_->Address().c_str(), static_cast<int>(::getpid()), text_), 0) << text_;
  ASSERT_TRUE(WaitReadable(c->fd));
  zynpp_header_t h;
  ASSERT_EQ(zynppWaitDataReply(c->fd, &h, text_), 0) << text_;
  // The wait itself succeeds, so a caller has to look at frameType: 0 means that the reply carries
  // no frame.
  EXPECT_EQ(h.frameType, 0u);
  EXPECT_EQ(zynppSkipFrame(c->fd, text_), 1) << "an empty reply offers nothing";
}

TEST_F(ZynppLink, ClientSlotsAndDroppedClients) {
  Launch();
  auto a = Connect();
  auto b = Connect();
  // Two clients are the limit when no -nclient option is given. The refusal is a plain 1 with a
  // text, and the two connected clients keep their links.
  DataClient third(sim_->Address());
  EXPECT_EQ(third.rc, 1);
  EXPECT_EQ(third.text, "all 2 data-client slots are taken");

  EXPECT_EQ(zynppKillDataClient(sim_->Address().c_str(), 5, text_), 1);
  EXPECT_EQ(text_, "data client 5 is not connected");
  // Clients are named here by slot number, counted from 0 in the order they connected, so this
  // drops `a` and leaves `b` alone.
  ASSERT_EQ(zynppKillDataClient(sim_->Address().c_str(), 0, text_), 0) << text_;
  zynpp_header_t h;
  // The dropped client learns of it only through its next data call, which fails as a broken link.
  EXPECT_EQ(a->Next(h), -1);
  EXPECT_NE(a->text.find("data link"), std::string::npos) << a->text;
  ASSERT_EQ(b->Next(h), 0) << b->text;

  // The freed slot takes a new client.
  DataClient fourth(sim_->Address());
  EXPECT_EQ(fourth.rc, 0) << fourth.text;
}

TEST_F(ZynppLink, EndMarksTheLastFrameAndABurstStopsAfterItsFrames) {
  Launch();
  auto c = Connect();
  zynpp_header_t h;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  EXPECT_EQ(h.flags, ZYNPP_FLAG_TRANSFERRING);
  ASSERT_EQ(zynppEnd(sim_->Cmd(), text_), 0) << text_;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  // The end does not cut the exposure off at once: one more frame comes, and it carries both
  // flags.
  EXPECT_EQ(h.flags, ZYNPP_FLAG_TRANSFERRING | ZYNPP_FLAG_LAST);
  ASSERT_EQ(c->Next(h), 0) << c->text;
  // Frames keep coming after the end, so a client that wants only exposure frames has to test the
  // flags.
  EXPECT_EQ(h.flags, 0u) << "the exposure has ended";
  ASSERT_EQ(zynppResetCnt(sim_->Cmd(), text_), 0) << text_;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  // The reset starts the count at 0 again and with it a new exposure, as the flag in the next
  // check shows.
  EXPECT_EQ(h.counter, 0);
  EXPECT_EQ(h.flags, ZYNPP_FLAG_TRANSFERRING);

  ASSERT_EQ(zynppSetParam(sim_->Cmd(), "DET.BURST.NUM", 3, text_), 0) << text_;
  // Setting a parameter only writes it. The sync puts it in force, and it has to come before the
  // start for the burst to have 3 frames.
  ASSERT_EQ(zynppParamSync(sim_->Cmd(), 20, text_), 0) << text_;
  ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(c->Next(h), 0) << c->text;
    EXPECT_EQ((h.flags & ZYNPP_FLAG_LAST) != 0, i == 2) << "frame " << i;
  }
  zynpp_request_t request;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  // No fourth frame is made, so the request stays pending until the cancel below withdraws it.
  EXPECT_FALSE(Readable(c->fd)) << "the burst is over";
  ASSERT_EQ(zynppCancelReq(c->fd, static_cast<int>(::getpid()), text_), 0) << text_;
}

// Cycles the process drops reach no client: the next frame a client gets
// counts them in `lost`, so the frames taken and the frames lost make up the
// burst. Its last frame is never dropped: the process always holds it.
TEST_F(ZynppLink, DroppedCyclesOfABurstShowAsLostInTheNextFrame) {
  struct Case {
    const char* what;
    std::vector<std::string> drops;
    std::vector<int> counters;  // of the frames the client gets
    std::vector<int> lost;      // their `lost`
  };
  // A drop gives the first cycle and how many, one if left out. In the last case cycles 0, 2, 3
  // and 6 go: 4 frames taken and 1 + 2 + 0 + 1 lost make 8. `drop 5 9` reaches past the burst, but
  // cycle 7 is the last and is kept, so it reports 5 and 6 as 2 lost.
  const std::vector<Case> cases = {
      {"at the start", {"drop 0 2"}, {2, 3, 4, 5, 6, 7}, {2, 0, 0, 0, 0, 0}},
      {"in the middle", {"drop 3 2"}, {0, 1, 2, 5, 6, 7}, {0, 0, 0, 2, 0, 0}},
      {"up to the end", {"drop 5 9"}, {0, 1, 2, 3, 4, 7}, {0, 0, 0, 0, 0, 2}},
      {"three gaps", {"drop 0", "drop 2 2", "drop 6"}, {1, 4, 5, 7}, {1, 2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh process for each case keeps earlier drops out of it. It is started only once the
    // client, the burst length and the drops are in place, since frames made before a client
    // connects would not count as lost.
    Launch("-st 0", "", false);
    auto client = Connect();
    ASSERT_EQ(zynppSetParam(sim_->Cmd(), "DET.BURST.NUM", 8, text_), 0) << text_;
    ASSERT_EQ(zynppParamSync(sim_->Cmd(), 20, text_), 0) << text_;
    for (const std::string& d : c.drops) EXPECT_EQ(UserCmd("fault " + d), "OK");
    ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
    std::vector<int> counters;
    std::vector<int> lost;
    zynpp_header_t h;
    do {
      ASSERT_EQ(client->Next(h), 0) << client->text;
      counters.push_back(h.counter);
      lost.push_back(h.lost);
    } while ((h.flags & ZYNPP_FLAG_LAST) == 0 && counters.size() < 8);
    EXPECT_EQ(counters, c.counters);
    EXPECT_EQ(lost, c.lost);
  }
}

// `lost` counts the frames of the frame's own acquisition only: frames a
// client missed before it connected or before the setup changed are no loss.
TEST_F(ZynppLink, FramesMissedBeforeTheClientConnectedOrTheSetupChangedAreNoLoss) {
  Launch();
  auto a = Connect();
  zynpp_header_t h;
  // This takes frames 0, 1 and 2, so the next frame made is 3.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(a->Next(h), 0) << a->text;
  auto b = Connect();
  ASSERT_EQ(b->Next(h), 0) << b->text;
  EXPECT_EQ(h.counter, 3);
  EXPECT_EQ(h.lost, 0) << "made before the client connected";
  // The process runs free and keeps the last cycle: `a` takes frame 3 too,
  // then makes 4, 5 and 6; `b` finds 6.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(a->Next(h), 0) << a->text;
  ASSERT_EQ(b->Next(h), 0) << b->text;
  EXPECT_EQ(h.counter, 6);
  // Frame 3 was the last one `b` had and 6 is the next it gets, so 4 and 5 are missing: 6 - 3 - 1
  // = 2.
  EXPECT_EQ(h.lost, 2) << "missed in the same acquisition";
  // This moves `a` on through 7, 8 and 9, which `b` does not see.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(a->Next(h), 0) << a->text;
  ASSERT_EQ(zynppSetParam(sim_->Cmd(), "DET.SETUPID", 1, text_), 0) << text_;
  ASSERT_EQ(zynppParamSync(sim_->Cmd(), 20, text_), 0) << text_;
  ASSERT_EQ(a->Next(h), 0) << a->text;
  // The header of `a` is overwritten here, so the checks below are about `b`. Its counter jumps
  // from 6 to 10, yet the new setup starts the loss count afresh.
  ASSERT_EQ(b->Next(h), 0) << b->text;
  EXPECT_EQ(h.counter, 10);
  EXPECT_EQ(h.setupId, 1);
  EXPECT_EQ(h.lost, 0) << "frames 7 to 9 were of the setup before";
}

TEST_F(ZynppLink, AnIntervalChangeTakesEffectAtOnce) {
  Launch("-st 3600000");
  auto c = Connect();
  zynpp_request_t request;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  EXPECT_FALSE(Readable(c->fd)) << "the first frame is an hour away";
  // The pending request is not sent again: the shorter interval has to wake the process from the
  // wait it is already in, not just apply to the next one.
  ASSERT_EQ(zynppSetSimTime(sim_->Cmd(), 0, text_), 0) << text_;
  ASSERT_TRUE(WaitReadable(c->fd));
  zynpp_header_t h;
  ASSERT_EQ(zynppWaitDataReply(c->fd, &h, text_), 0) << text_;
  EXPECT_EQ(h.counter, 0);
  // Starting from -1 makes a value that was not filled in fail the check below. The two other
  // results are not wanted and are passed as null.
  double period = -1;
  ASSERT_EQ(zynppGetTime(sim_->Cmd(), &period, nullptr, nullptr, text_), 0) << text_;
  EXPECT_GE(period, 0.0);
}

TEST_F(ZynppLink, FramesStopAndResumeOnRequest) {
  Launch();
  auto c = Connect();
  UserCmd("fault frames off");
  zynpp_request_t request;
  ASSERT_EQ(zynppSendDataRequest(c->fd, request, text_), 0) << text_;
  EXPECT_FALSE(Readable(c->fd));
  UserCmd("fault frames on");
  // The request sent while frames were off is still pending and is answered now, without a second
  // one.
  ASSERT_TRUE(WaitReadable(c->fd));
  zynpp_header_t h;
  ASSERT_EQ(zynppWaitDataReply(c->fd, &h, text_), 0) << text_;
  EXPECT_EQ(h.frameType, 0x2u);
}

TEST_F(ZynppLink, AHeaderErrorCodeBecomesTheInterfaceText) {
  Launch();
  auto c = Connect();
  UserCmd("fault hdrerr 1");
  zynpp_header_t h;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  std::vector<std::uint8_t> pixels(128 * 128 * 2);
  zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
  // The error belongs to the frame and not to the call, so the call returns 0 and the caller has
  // to check the header that the accept filled in.
  ASSERT_EQ(zynppAcceptFrame(c->fd, &frame, kLinkWhole, text_), 0) << text_;
  ASSERT_EQ(frame.header.error, 1);
  zynppErr(text_, frame.header.error);
  EXPECT_EQ(text_, "receiver error - frame data lost");
  // A code without a text of its own still gives a message, with the number in it.
  zynppErr(text_, 77);
  EXPECT_EQ(text_, "unknown acquisition error code 77");
  // The next frame comes clean.
  ASSERT_EQ(c->Next(h), 0) << c->text;
  ASSERT_EQ(zynppAcceptFrame(c->fd, &frame, kLinkWhole, text_), 0) << text_;
  EXPECT_EQ(frame.header.error, 0);
}

TEST_F(ZynppLink, ReadsBeyondTheFrameOrTheBufferAreRefusedAndTheLinkStaysUsable) {
  Launch("-st 0 -nx 16 -ny 4");
  auto c = Connect();
  zynpp_header_t h;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  ASSERT_EQ(zynppAckFrame(c->fd, &h, kLinkWhole, text_), 0) << text_;
  std::vector<std::uint8_t> pixels(16 * 4 * 2);
  zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
  // The two numbers are an offset into the buffer and a length: 100 + 100 is more than the 128
  // bytes of a 16 x 4 frame. Nothing is read from the link, so the next call can still fetch the
  // first 100 bytes.
  EXPECT_EQ(zynppGetFrameBuf(c->fd, &frame, 100, 100, text_), 1);
  EXPECT_NE(text_.find("exceeds the buffer of 128 bytes"), std::string::npos) << text_;
  ASSERT_EQ(zynppGetFrameBuf(c->fd, &frame, 0, 100, text_), 0) << text_;
  std::vector<std::uint8_t> big(1000);
  zynpp_frame_t large{{}, big.data(), big.size()};
  // This buffer is large enough, so the limit met here is the frame itself: 128 - 100 leaves 28
  // bytes, fewer than the 100 asked for.
  EXPECT_EQ(zynppGetFrameBuf(c->fd, &large, 0, 100, text_), 1);
  EXPECT_NE(text_.find("the 28 pixel bytes left"), std::string::npos) << text_;

  // The 28 bytes never read are dropped by the next request.
  ASSERT_EQ(c->Next(h), 0) << c->text;
  std::vector<std::uint8_t> tooSmall(10);
  zynpp_frame_t small{{}, tooSmall.data(), tooSmall.size()};
  EXPECT_EQ(zynppAcceptFrame(c->fd, &small, kLinkWhole, text_), 1);
  EXPECT_EQ(text_, "frame of 128 bytes does not fit the buffer of 10 bytes");
  // The refused accept leaves the link in step: the next request gets a proper header, and the
  // pixels below match it.
  ASSERT_EQ(c->Next(h), 0) << c->text;
  ASSERT_EQ(zynppAcceptFrame(c->fd, &frame, kLinkWhole, text_), 0) << text_;
  EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(frame.header.counter), 16, 0,
                                        16, Rows(0, 4)),
                         pixels.data(), pixels.size()));
}

TEST_F(ZynppLink, AClosedDataLinkIsAnIoError) {
  struct Case {
    const char* fault;
    bool inPixels;
  };
  for (const Case& k : {Case{"fault close data", false}, Case{"fault close data mid", true}}) {
    // Each case needs a new process and client, because the link of the case before is gone.
    Launch();
    auto c = Connect();
    UserCmd(k.fault);
    zynpp_header_t h;
    const int rc = c->Next(h);
    if (!k.inPixels) {
      EXPECT_EQ(rc, -1) << k.fault;
      EXPECT_NE(c->text.find("closed the data link"), std::string::npos) << c->text;
      continue;
    }
    ASSERT_EQ(rc, 0) << c->text;
    std::vector<std::uint8_t> pixels(128 * 128 * 2);
    zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
    EXPECT_EQ(zynppAcceptFrame(c->fd, &frame, kLinkWhole, text_), -1) << k.fault;
    // A frame is 128 * 128 * 2 = 32768 bytes and the link closes half-way. The header came
    // through, so the failure appears only while the pixels are read, and the text says how far
    // they got.
    EXPECT_NE(text_.find("after 16384 of 32768 bytes"), std::string::npos) << text_;
  }
}

TEST_F(ZynppLink, KillingTheProcessMidTransferIsAnIoErrorNotAHang) {
  // A frame takes 32 MiB and only 1 MiB is read before the kill, so most of it is still to come
  // when the process dies.
  Launch("-st 0 -nx 4096 -ny 4096");
  auto c = Connect();
  zynpp_header_t h;
  ASSERT_EQ(c->Next(h), 0) << c->text;
  ASSERT_EQ(zynppAckFrame(c->fd, &h, kLinkWhole, text_), 0) << text_;
  const std::size_t total = 4096u * 4096u * 2u;
  std::vector<std::uint8_t> pixels(total);
  zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
  ASSERT_EQ(zynppGetFrameBuf(c->fd, &frame, 0, 1u << 20, text_), 0) << text_;
  // SIGKILL cannot be caught, so the process has no chance to say goodbye; the client has to
  // notice from the closed socket alone.
  ASSERT_EQ(::kill(sim_->Pid(), SIGKILL), 0);
  EXPECT_EQ(zynppGetFrameBuf(c->fd, &frame, 1u << 20, total - (1u << 20), text_), -1);
  EXPECT_NE(text_.find("closed by peer"), std::string::npos) << text_;
  // The command link reports the loss too.
  EXPECT_EQ(zynppStop(sim_->Cmd(), text_), -1);
  ::close(sim_->Cmd());
  sim_->Forget();
  // Killing a process that is already dead counts as done, so a clean-up may repeat it.
  EXPECT_EQ(zynppComKill("localhost", sim_->Pid(), text_), 0) << text_;
}

// Launch is not called, so sim_ stays null; these calls have to fail on their arguments alone,
// with no process running.
TEST_F(ZynppLink, DataCallsOnAnUnknownDescriptorOrAddress) {
  std::string text;
  zynpp_header_t h;
  EXPECT_EQ(zynppWaitDataReply(12345, &h, text), -1);
  EXPECT_NE(text.find("data link not open"), std::string::npos) << text;
  int fd = -1;
  EXPECT_EQ(zynppDataConnect("acq-lcu.example.org,4000", &fd, 1, 1, text), 1);
  EXPECT_NE(text.find("only the local host"), std::string::npos) << text;
  // The host is accepted this time, so the mode is what gets refused; the tests above connect with
  // 1 and 2.
  EXPECT_EQ(zynppDataConnect("localhost,4000", &fd, 3, 1, text), 1);
  EXPECT_EQ(text, "invalid data-link mode 3");
}

}  // namespace

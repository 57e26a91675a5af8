// Frames pushed with their pixels and frames sent ahead: the order and the
// meaning of replies stay those of one request at a time, frames sent ahead
// and withdrawn are offered again, a process without a ring sends none
// ahead, and a window is served only from the pixels the process pushed.
#include "zynppSimKit.h"

namespace {

using zynpptest::DataClient;
using zynpptest::ExpectedPixels;
using zynpptest::Readable;
using zynpptest::Rows;
using zynpptest::SamePixels;
using zynpptest::SimProcess;
using zynpptest::WaitReadable;

const zynpp_request_t kAheadWhole{0, 1, 0, 1, 1, 0, 0};

class ZynppAhead : public ::testing::Test {
 protected:
  // A started simulator of 16 x 4 frames with `options` and one data client
  // of `mode` that lets the process send `ahead` frames ahead.
  void Launch(const std::string& options, int ahead, int mode = 1) {
    sim_ = std::make_unique<SimProcess>("-st 0 -nx 16 -ny 4 " + options);
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
    ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
    client_ = std::make_unique<DataClient>(sim_->Address(), mode);
    ASSERT_EQ(client_->rc, 0) << client_->text;
    ASSERT_EQ(zynppDataAhead(Fd(), ahead, text_), 0) << text_;
  }
  int Fd() const { return client_->fd; }

  // Takes the next frame of `types` whole; its counter, -1 on failure.
  int Take(std::uint32_t types = 0xFFFFFFFFu) {
    zynpp_header_t h;
    if (client_->Next(h, types) != 0) return -1;
    std::vector<std::uint8_t> pixels(16 * 4 * 2);
    zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
    if (zynppAcceptFrame(Fd(), &frame, kAheadWhole, text_) != 0) return -1;
    const bool same = SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(h.counter), 16, 0, 16,
                                                Rows(0, 4)),
                                 pixels.data(), pixels.size());
    EXPECT_TRUE(same) << "frame " << h.counter;
    lost_ = h.lost;
    return h.counter;
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DataClient> client_;
  std::string text_;
  int lost_ = -1;
};

TEST_F(ZynppAhead, FramesSentAheadKeepTheirOrderAndWithdrawnOnesAreOfferedAgain) {
  Launch("-q 8 -samp", 3, 2);
  EXPECT_EQ(Take(0x2), 0);
  // The next frame is on its way without a request.
  ASSERT_TRUE(WaitReadable(Fd()));
  EXPECT_EQ(Take(0x2), 1);

  // A retransmit withdraws the frames sent ahead: the frame taken last comes again.
  zynpp_request_t again;
  again.types = 0x2;
  again.retransmit = 1;
  ASSERT_EQ(zynppSendDataRequest(Fd(), again, text_), 0) << text_;
  ASSERT_TRUE(WaitReadable(Fd()));
  zynpp_header_t h;
  ASSERT_EQ(zynppWaitDataReply(Fd(), &h, text_), 0) << text_;
  EXPECT_EQ(h.counter, 1);
  ASSERT_EQ(zynppSkipFrame(Fd(), text_), 0) << text_;

  // Then the frames follow on from it, none lost.
  EXPECT_EQ(Take(0x2), 2);
  EXPECT_EQ(lost_, 0);
  // A cancel with frames under way, and a request for other types: each
  // takes up where the frames taken end.
  ASSERT_EQ(zynppCancelReq(Fd(), static_cast<int>(::getpid()), text_), 0) << text_;
  EXPECT_FALSE(Readable(Fd())) << "nothing is under way after a cancel";
  EXPECT_EQ(Take(0x2), 3);
  EXPECT_EQ(lost_, 0);
  EXPECT_EQ(Take(0x40), 3) << "the SAMPLE frame made after the last frame taken";
  EXPECT_EQ(Take(0x2), 4);
  EXPECT_EQ(lost_, 0);
}

TEST_F(ZynppAhead, AProcessWithoutARingSendsNoFrameAhead) {
  Launch("", 4);
  EXPECT_EQ(Take(), 0);
  EXPECT_FALSE(Readable(Fd()));
  EXPECT_EQ(Take(), 1);
  EXPECT_EQ(zynppDataAhead(Fd(), 17, text_), 1);
  EXPECT_EQ(text_, "invalid number of frames ahead 17 (0..16)");
}

TEST_F(ZynppAhead, AWindowIsServedOnlyFromThePushedPixels) {
  Launch("", 0);
  // The request's window is what the process pushes: an inner window is
  // cut out of it, a larger one cannot be served.
  zynpp_request_t corner = kAheadWhole;
  corner.types = 0x2;
  corner.nx = 8;
  corner.ny = 2;
  struct Case {
    const char* what;
    zynpp_request_t window;
    std::int32_t error;
  };
  const Case cases[] = {
      {"the pushed window", zynpp_request_t{0, 1, 0, 1, 1, 8, 2}, ZYNPP_ERR_NONE},
      {"inside it", zynpp_request_t{0, 1, 0, 3, 2, 4, 1}, ZYNPP_ERR_NONE},
      {"beyond it", zynpp_request_t{0, 1, 0, 1, 1, 0, 0}, ZYNPP_ERR_WINDOW},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(zynppSendDataRequest(Fd(), corner, text_), 0) << text_;
    ASSERT_TRUE(WaitReadable(Fd()));
    zynpp_header_t offered;
    ASSERT_EQ(zynppWaitDataReply(Fd(), &offered, text_), 0) << text_;
    std::vector<std::uint8_t> pixels(16 * 4 * 2);
    zynpp_frame_t frame{{}, pixels.data(), pixels.size()};
    ASSERT_EQ(zynppAcceptFrame(Fd(), &frame, c.window, text_), 0) << c.what << ": " << text_;
    EXPECT_EQ(frame.header.error, c.error) << c.what;
    if (c.error != ZYNPP_ERR_NONE) continue;
    const int nx = c.window.nx;
    const int ny = c.window.ny;
    EXPECT_EQ(frame.header.nx, nx) << c.what;
    EXPECT_EQ(frame.header.ny, ny) << c.what;
    pixels.resize(static_cast<std::size_t>(nx * ny * 2));
    EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(offered.counter), 16,
                                          c.window.x - 1, nx, Rows(c.window.y - 1, ny)),
                           pixels.data(), pixels.size()))
        << c.what;
  }
  EXPECT_FALSE(Readable(Fd())) << "no pixel byte is left on the link";
}

}  // namespace

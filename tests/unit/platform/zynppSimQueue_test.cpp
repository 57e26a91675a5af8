// The frame queue of the simulated process (-q n with -dump and -qwin):
// frames of the queued type cut to the queue window; the frame that fills
// the queue, the "end" command or the last frame of a burst ends the
// exposure with one dump (type 0x400) that carries the first queued frame's
// own header, while the queued frames go into the local data path, each
// holding the pattern of its counter in the window; production then waits
// for the next acquisition. The dump type is declared only with -dump.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "zynbTempDir.h"
#include "zynppSimKit.h"

namespace {

namespace fs = std::filesystem;

using zynpptest::DataClient;
using zynpptest::ExpectedPixels;
using zynpptest::Rows;
using zynpptest::SamePixels;
using zynpptest::SimProcess;

constexpr std::uint32_t kTypeDump = 0x400;

struct Taken {
  zynpp_header_t header;  // as offered
  std::vector<std::uint8_t> pixels;
};

class ZynppQueueDump : public ::testing::Test {
 protected:
  // Starts the process with `options` (frames kept in the test's folder),
  // sets `params` and starts the acquisition.
  void Launch(const std::string& options, const std::vector<std::pair<const char*, std::uint32_t>>& params = {}) {
    sim_ = std::make_unique<SimProcess>("-st 0 -lp " + dir_.string() + " " + options);
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
    for (const auto& [name, value] : params) {
      ASSERT_EQ(zynppSetParam(sim_->Cmd(), name, value, text_), 0) << name << ": " << text_;
    }
    ASSERT_EQ(zynppParamSync(sim_->Cmd(), 20, text_), 0) << text_;
    ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
    client_ = std::make_unique<DataClient>(sim_->Address());
    ASSERT_EQ(client_->rc, 0) << client_->text;
  }

  // The next frame of any type, with all its pixels.
  Taken Next() {
    Taken t;
    EXPECT_EQ(client_->Next(t.header), 0) << client_->text;
    const std::size_t bytes = static_cast<std::size_t>(t.header.nx) * static_cast<std::size_t>(t.header.ny) *
                              static_cast<std::size_t>(zynppDatumSize(t.header.dataType));
    t.pixels.assign(bytes, 0);
    zynpp_frame_t frame;
    frame.data = t.pixels.data();
    frame.size = t.pixels.size();
    EXPECT_EQ(zynppAcceptFrame(client_->fd, &frame, zynpp_request_t{0, 1, 0, 1, 1, 0, 0}, text_), 0) << text_;
    return t;
  }

  // Frames up to and including the dump (at most `limit` of them).
  std::vector<Taken> UntilDump(int limit = 40) {
    std::vector<Taken> frames;
    while (static_cast<int>(frames.size()) < limit) {
      frames.push_back(Next());
      if (frames.back().header.frameType == kTypeDump || frames.back().header.frameType == 0) break;
    }
    return frames;
  }

  std::vector<std::uint8_t> Kept(std::uint32_t type, int counter, int frames) const {
    const fs::path path = dir_ / (std::to_string(sim_->Pid()) + "_0_" + std::to_string(type) + "_" +
                                  std::to_string(counter) + "_" + std::to_string(frames) + ".frm");
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Declared first: removed after the process that writes into it ended.
  zynbTempDir tmp_;
  const fs::path& dir_ = tmp_.Dir();
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DataClient> client_;
  std::string text_;
};

TEST_F(ZynppQueueDump, AFullQueueEndsTheExposureWithOneDumpOfItsFrames) {
  struct Case {
    const char* what;
    const char* options;
    std::uint32_t type;  // the queued type
    int frames;
    int col0, cols, row0, rows;  // the queue window in the 16 x 8 frame
  };
  const Case cases[] = {
      {"integration results in the queue window", "-q 3 -dump -qwin 2 3 5 4", 0x2, 3, 1, 5, 2, 4},
      {"samples when generated, whole frames", "-q 2 -dump -samp", 0x40, 2, 0, 16, 0, 8},
      {"a window reaching past the frame is clipped", "-q 2 -dump -qwin 14 0 10 3", 0x2, 2, 13, 3, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch(std::string("-nx 16 -ny 8 ") + c.options);
    std::vector<zynpp_typedef_t> types;
    ASSERT_EQ(zynppGetTypeDef(sim_->Address().c_str(), types, text_), 0) << text_;
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back().type, kTypeDump);
    EXPECT_EQ(types.back().name, "DUMP");

    const std::vector<Taken> frames = UntilDump();
    ASSERT_EQ(frames.back().header.frameType, kTypeDump);
    int queued = 0;
    for (const Taken& t : frames) {
      const zynpp_header_t& h = t.header;
      if (h.frameType != c.type) continue;
      ++queued;
      EXPECT_EQ(h.startX, 1 + c.col0);
      EXPECT_EQ(h.startY, 1 + c.row0);
      EXPECT_EQ(h.nx, c.cols);
      EXPECT_EQ(h.ny, c.rows);
      EXPECT_EQ((h.flags & ZYNPP_FLAG_LAST) != 0, queued == c.frames) << "frame " << queued;
      EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(h.counter), 16, c.col0,
                                            c.cols, Rows(c.row0, c.rows)),
                             t.pixels.data(), t.pixels.size()));
    }
    EXPECT_EQ(queued, c.frames);

    const Taken& dump = frames.back();
    EXPECT_EQ(dump.header.counter, c.frames);
    EXPECT_EQ(dump.header.flags, ZYNPP_FLAG_TRANSFERRING | ZYNPP_FLAG_LAST);
    EXPECT_EQ(dump.header.dataType, ZYNPP_TYPE_INT8);
    EXPECT_EQ(dump.header.setupId, 0);
    ASSERT_EQ(dump.pixels.size(), kZynppHeaderSize);
    zynpp_header_t own;
    std::memcpy(&own, dump.pixels.data(), sizeof own);
    EXPECT_EQ(own.dataType, ZYNPP_TYPE_UINT16);
    EXPECT_EQ(own.frameType, c.type);
    EXPECT_EQ(own.startX, c.col0);  // from 0 in the block
    EXPECT_EQ(own.startY, c.row0);
    EXPECT_EQ(own.nx, c.cols);
    EXPECT_EQ(own.ny, c.rows);
    EXPECT_EQ(own.counter, 0);
    EXPECT_EQ(own.divisor, 1);

    for (int counter = 0; counter < c.frames; ++counter) {
      const std::vector<std::uint8_t> kept = Kept(c.type, counter, c.frames);
      EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(counter), 16, c.col0, c.cols,
                                            Rows(c.row0, c.rows)),
                             kept.data(), kept.size()))
          << "frame " << counter;
    }
    client_.reset();
    sim_.reset();
  }
}

// The "end" command and the last frame of a burst end the exposure before
// the queue is full: the dump holds the frames so far.
TEST_F(ZynppQueueDump, TheEndAndABurstDumpTheQueueSoFar) {
  struct Case {
    const char* what;
    bool end;             // zynppEnd after two frames
    std::uint32_t burst;  // DET.BURST.NUM
    int frames;           // in the dump
  };
  const Case cases[] = {{"end command", true, 0, 3}, {"burst of two", false, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch("-nx 16 -ny 8 -q 10 -dump", {{"DET.BURST.NUM", c.burst}});
    if (c.end) {
      EXPECT_EQ(Next().header.counter, 0);
      EXPECT_EQ(Next().header.counter, 1);
      ASSERT_EQ(zynppEnd(sim_->Cmd(), text_), 0) << text_;
    }
    const std::vector<Taken> frames = UntilDump();
    ASSERT_EQ(frames.back().header.frameType, kTypeDump);
    EXPECT_EQ(frames.back().header.counter, c.frames);
    for (int counter = 0; counter < c.frames; ++counter) EXPECT_FALSE(Kept(0x2, counter, c.frames).empty());
    client_.reset();
    sim_.reset();
  }
}

// A dumped queue is the whole acquisition: nothing more is produced until a
// counter reset begins the next one, which dumps a queue of its own.
TEST_F(ZynppQueueDump, AfterTheDumpTheNextAcquisitionQueuesAnew) {
  Launch("-nx 16 -ny 8 -q 2 -dump");
  ASSERT_EQ(UntilDump().size(), 3u);
  // Asked before the reset, answered after it: by the new acquisition.
  zynpp_request_t any;
  ASSERT_EQ(zynppSendDataRequest(client_->fd, any, text_), 0) << text_;
  ASSERT_EQ(zynppResetCnt(sim_->Cmd(), text_), 0) << text_;
  ASSERT_TRUE(zynpptest::WaitReadable(client_->fd));
  zynpp_header_t h;
  ASSERT_EQ(zynppWaitDataReply(client_->fd, &h, text_), 0) << text_;
  EXPECT_EQ(h.frameType, 0x2u);
  EXPECT_EQ(h.counter, 0);
  ASSERT_EQ(zynppSkipFrame(client_->fd, text_), 0) << text_;
  const std::vector<Taken> rest = UntilDump();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].header.counter, 1);
  EXPECT_EQ(rest[1].header.frameType, kTypeDump);
  EXPECT_EQ(rest[1].header.counter, 2);
}

}  // namespace

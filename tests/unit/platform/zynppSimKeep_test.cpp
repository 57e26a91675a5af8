// Where the simulated process keeps the frames of a queue dump (-q 2 -dump),
// in a data directory given as $ZYNPP_DATA_DIR that is itself a link (as an
// installation may lay it out):
// - without a local data path the dump goes into the data directory, which
//   the process reports as its path;
// - a path that is a link beneath the data directory, passes one, is a file
//   or is missing is refused by name, at -lp (the process does not start)
//   and by zynppSetDataPath (the path stays); a link outside it is followed;
// - the folder is reached at the exposure's start: swapped for a link to a
//   folder outside afterwards, no frame lands there; the process reports the
//   dump it could not keep on its error stack and holds the dump back until
//   the report is acknowledged, and the dump's frames are removed again; the
//   next start refuses the link;
// - a link at one frame's name is neither written through nor replaced, and
//   refuses the whole dump, reported likewise;
// - a dump that no client took when the next acquisition begins (its
//   exposure was aborted) is dropped: the next exposure never gets it and
//   none of its frames is kept;
// - a dump under way as its client cancels (the "dump late" fault holds it
//   back until the cancel) was kept, in the folder in force then: the
//   client drops it and gets it again with its next request, also after a
//   new local data path and the next acquisition began, its frames still
//   in the folder before;
// - without a dump, a local data path set, the process keeps a frame only
//   when its client acknowledges it with the keep flag - there when the
//   acknowledgement returns, the acknowledged window's pixels - never a
//   frame skipped or acknowledged without the flag.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "zynbTempDir.h"
#include "zynppSimKit.h"

namespace {

namespace fs = std::filesystem;

using zynpptest::Ack;
using zynpptest::DataClient;
using zynpptest::ExpectedPixels;
using zynpptest::ReadInt;
using zynpptest::Readable;
using zynpptest::ReadRecord;
using zynpptest::Record;
using zynpptest::Rows;
using zynpptest::SamePixels;
using zynpptest::ScopedEnv;
using zynpptest::SimProcess;

constexpr std::uint32_t kDit = 0x2;
constexpr std::uint32_t kDump = 0x400;
constexpr const char* kDumpOptions = "-st 0 -nx 16 -ny 8 -q 2 -dump";

std::vector<std::string> FrameFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".frm") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ZynppSimKeep : public ::testing::Test {
 protected:
  ZynppSimKeep() {
    fs::create_directories(disk_);
    fs::create_directory_symlink(disk_, data_);
    fs::create_directory(outside_);
  }
  ~ZynppSimKeep() override {
    if (errFd_ >= 0) ::close(errFd_);
  }

  // Starts the process with the data directory in its environment and
  // `options` after the dump options; false when it refused to start.
  bool Start(const std::string& options = "") {
    ScopedEnv env("ZYNPP_DATA_DIR", data_.string());
    sim_ = std::make_unique<SimProcess>(std::string(kDumpOptions) + " " + options);
    return sim_->rc == 0;
  }

  // Starts the process, reads its error stack's greeting and begins the
  // exposure with a data client.
  void Launch(const std::string& options = "") {
    ASSERT_TRUE(Start(options)) << sim_->text;
    std::string err;
    errFd_ = zynpp::net::ConnectLocal(sim_->ErrPort(), err);
    ASSERT_GE(errFd_, 0) << err;
    ASSERT_EQ(ReadInt(errFd_), 1);
    ASSERT_EQ(zynppStart(sim_->Cmd(), text_), 0) << text_;
    client_ = std::make_unique<DataClient>(sim_->Address());
    ASSERT_EQ(client_->rc, 0) << client_->text;
  }

  // The next frame of `types`, its pixels skipped.
  zynpp_header_t Next(std::uint32_t types = 0xFFFFFFFFu) {
    zynpp_header_t h;
    EXPECT_EQ(client_->Next(h, types), 0) << client_->text;
    EXPECT_EQ(zynppSkipFrame(client_->fd, text_), 0) << text_;
    return h;
  }

  // Takes the two queued frames and asks for the dump, whose keeping fails:
  // the report arrives on the error stack while the dump is held back, and
  // the dump comes once it is acknowledged.
  Record DumpRefused() {
    EXPECT_EQ(Next().counter, 0);
    EXPECT_EQ(Next().counter, 1);
    EXPECT_EQ(zynppSendDataRequest(client_->fd, zynpp_request_t{}, text_), 0) << text_;
    const Record r = ReadRecord(errFd_);
    EXPECT_FALSE(Readable(client_->fd)) << "the dump went out before the report was acknowledged";
    Ack(errFd_);
    EXPECT_TRUE(zynpptest::WaitReadable(client_->fd));
    zynpp_header_t h;
    EXPECT_EQ(zynppWaitDataReply(client_->fd, &h, text_), 0) << text_;
    EXPECT_EQ(h.frameType, kDump);
    EXPECT_EQ(zynppSkipFrame(client_->fd, text_), 0) << text_;
    return r;
  }

  std::string Name(int counter, int frames) const {
    return std::to_string(sim_->Pid()) + "_0_2_" + std::to_string(counter) + "_" + std::to_string(frames) + ".frm";
  }

  // Declared first: removed after the process that writes into it ended.
  zynbTempDir tmp_;
  const fs::path disk_ = tmp_.Dir() / "disk" / "data";
  const fs::path data_ = tmp_.Dir() / "data";  // the data directory as the installation names it
  const fs::path outside_ = tmp_.Dir() / "outside";
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<DataClient> client_;
  int errFd_ = -1;
  std::string text_;
};

TEST_F(ZynppSimKeep, WithoutALocalDataPathTheDumpGoesIntoTheDataDirectory) {
  Launch();
  std::string path;
  ASSERT_EQ(zynppGetDataPath(sim_->Cmd(), path, text_), 0) << text_;
  EXPECT_EQ(path, data_.string());
  EXPECT_EQ(Next().counter, 0);
  EXPECT_EQ(Next().counter, 1);
  EXPECT_EQ(Next().frameType, kDump);
  ASSERT_EQ(FrameFiles(disk_).size(), 2u);
  for (int counter = 0; counter < 2; ++counter) {
    std::ifstream in(data_ / Name(counter, 2), std::ios::binary);
    const std::vector<std::uint8_t> kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(counter), 16, 0, 16,
                                          Rows(0, 8)),
                           kept.data(), kept.size()))
        << "frame " << counter;
  }
}

TEST_F(ZynppSimKeep, APathThroughALinkBeneathTheDataDirectoryIsRefusedByName) {
  fs::create_directories(disk_ / "inner" / "sub");
  fs::create_directory_symlink(disk_ / "inner", disk_ / "lk");
  std::ofstream(disk_ / "file") << "not a folder";
  fs::create_directory_symlink(outside_, tmp_.Dir() / "elsewhere");
  struct Case {
    fs::path path;
    const char* reason;  // empty: taken
  };
  const Case cases[] = {
      {data_ / "lk", "passes a symbolic link"},
      {data_ / "lk" / "sub", "passes a symbolic link"},
      {data_ / "file", "is not a directory"},
      {data_ / "missing", "cannot be opened - No such file or directory"},
      {data_ / "inner" / "sub", ""},
      {tmp_.Dir() / "elsewhere", ""},  // outside the data directory: the installation's to name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const std::string refusal = std::string("data path <") + c.path.string() + "> " + c.reason;
    EXPECT_EQ(Start("-lp " + c.path.string()), *c.reason == '\0') << sim_->text;
    if (*c.reason != '\0') {
      EXPECT_EQ(sim_->text, "option -lp: " + refusal);
    }

    ASSERT_TRUE(Start()) << sim_->text;
    const int result = zynppSetDataPath(sim_->Cmd(), c.path.c_str(), text_);
    const std::string why = text_;
    std::string path;
    ASSERT_EQ(zynppGetDataPath(sim_->Cmd(), path, text_), 0) << text_;
    if (*c.reason != '\0') {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(why, refusal);
      EXPECT_EQ(path, data_.string());
    } else {
      EXPECT_EQ(result, 0) << why;
      EXPECT_EQ(path, c.path.string());
    }
  }
}

TEST_F(ZynppSimKeep, TheFolderReachedAtTheStartKeepsTheFramesWhereverItsPathLeadsLater) {
  const fs::path kept = data_ / "kept";
  fs::create_directory(kept);
  Launch("-lp " + kept.string());
  // Another local user swaps the folder for a link to a folder outside.
  fs::rename(kept, data_ / "kept.old");
  fs::create_directory_symlink(outside_, kept);

  const Record r = DumpRefused();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.message, "cannot keep frame 0 - data path <" + kept.string() + "> was moved or replaced during the exposure");
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_TRUE(FrameFiles(disk_ / "kept.old").empty());
  // The next exposure reaches the folder anew.
  EXPECT_EQ(zynppResetCnt(sim_->Cmd(), text_), 1);
  EXPECT_EQ(text_, "cannot keep frames - data path <" + kept.string() + "> passes a symbolic link");
}

TEST_F(ZynppSimKeep, ALinkAtAFramesNameRefusesTheWholeDump) {
  Launch();
  const fs::path victim = outside_ / "victim";
  const std::string victimText = "not a frame";
  std::ofstream(victim) << victimText;
  fs::create_symlink(victim, disk_ / Name(1, 2));

  const Record r = DumpRefused();
  EXPECT_EQ(r.message, "cannot keep frame 1 - " + (data_ / Name(1, 2)).string() + " is a symbolic link");
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), victimText);
  EXPECT_TRUE(fs::is_symlink(disk_ / Name(1, 2)));
  EXPECT_EQ(FrameFiles(disk_), std::vector<std::string>{Name(1, 2)}) << "frame 0 stayed";
}

TEST_F(ZynppSimKeep, ADumpNoClientTookIsDroppedWhenTheNextAcquisitionBegins) {
  Launch();
  // The queue fills and its dump is made; the client never asks for it.
  EXPECT_EQ(Next(kDit).counter, 0);
  EXPECT_EQ(Next(kDit).counter, 1);
  ASSERT_EQ(zynppResetCnt(sim_->Cmd(), text_), 0) << text_;
  const zynpp_header_t first = Next();
  EXPECT_EQ(first.frameType, kDit);
  EXPECT_EQ(first.counter, 0);
  EXPECT_TRUE(FrameFiles(disk_).empty());
  EXPECT_EQ(Next().counter, 1);
  EXPECT_EQ(Next().frameType, kDump);
  EXPECT_EQ(FrameFiles(disk_).size(), 2u);
}

TEST_F(ZynppSimKeep, ADumpWithdrawnByACancelComesAgainFromTheFolderItWasKeptIn) {
  const fs::path later = data_ / "later";
  fs::create_directory(later);
  Launch();
  std::string reply;
  ASSERT_EQ(zynppExecUsrCmd(sim_->Cmd(), "fault dump late", reply, text_), 0) << text_;
  EXPECT_EQ(Next(kDit).counter, 0);
  EXPECT_EQ(Next(kDit).counter, 1);
  // The dump is made; it waits for the cancel, then goes out ahead of it.
  ASSERT_EQ(zynppSendDataRequest(client_->fd, zynpp_request_t{}, text_), 0) << text_;
  EXPECT_FALSE(Readable(client_->fd)) << "the dump went out before the cancel";
  ASSERT_EQ(zynppCancelReq(client_->fd, static_cast<int>(::getpid()), text_), 0) << text_;
  const std::vector<std::string> kept{Name(0, 2), Name(1, 2)};
  EXPECT_EQ(FrameFiles(disk_), kept);

  ASSERT_EQ(zynppSetDataPath(sim_->Cmd(), later.c_str(), text_), 0) << text_;
  ASSERT_EQ(zynppResetCnt(sim_->Cmd(), text_), 0) << text_;
  EXPECT_EQ(Next().frameType, kDump);
  EXPECT_EQ(FrameFiles(disk_), kept);
  EXPECT_TRUE(FrameFiles(disk_ / "later").empty());
  EXPECT_EQ(Next(kDit).counter, 0);
}

TEST(ZynppSimKeepAcknowledged, OnlyAFrameAcknowledgedWithTheKeepFlagIsKeptWithItsWindow) {
  zynbTempDir tmp;
  const fs::path kept = tmp.Dir() / "kept";
  fs::create_directory(kept);
  ScopedEnv env("ZYNPP_DATA_DIR", tmp.Dir().string());
  SimProcess sim("-st 0 -nx 16 -ny 8 -lp " + kept.string());
  ASSERT_EQ(sim.rc, 0) << sim.text;
  std::string text;
  ASSERT_EQ(zynppStart(sim.Cmd(), text), 0) << text;
  DataClient client(sim.Address());
  ASSERT_EQ(client.rc, 0) << client.text;

  struct Case {
    const char* what;
    bool skip;
    std::int32_t ack;
    int x, y, nx, ny;  // the acknowledged window
    int col0, cols;    // the pixels kept: columns, rows from 0
    int row0, rows;
  };
  const Case cases[] = {
      {"skipped", true, ZYNPP_ACK, 1, 1, 0, 0, 0, 0, 0, 0},
      {"acknowledged without the flag", false, ZYNPP_ACK, 1, 1, 0, 0, 0, 0, 0, 0},
      {"kept whole", false, ZYNPP_ACK | ZYNPP_ACK_LOCAL, 1, 1, 0, 0, 0, 16, 0, 8},
      {"kept in a window", false, ZYNPP_ACK | ZYNPP_ACK_LOCAL, 3, 2, 4, 3, 2, 4, 1, 3},
  };
  std::vector<std::string> keptNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zynpp_header_t h;
    ASSERT_EQ(client.Next(h), 0) << client.text;
    if (c.skip) {
      ASSERT_EQ(zynppSkipFrame(client.fd, text), 0) << text;
    } else {
      zynpp_request_t ack;
      ack.types = 0;
      ack.ack = c.ack;
      ack.x = c.x;
      ack.y = c.y;
      ack.nx = c.nx;
      ack.ny = c.ny;
      zynpp_header_t window;
      ASSERT_EQ(zynppAckFrame(client.fd, &window, ack, text), 0) << text;
    }
    const std::string name = std::to_string(sim.Pid()) + "_0_2_" + std::to_string(h.counter) + "_0.frm";
    if ((c.ack & ZYNPP_ACK_LOCAL) == 0) continue;
    keptNames.push_back(name);
    std::ifstream in(kept / name, std::ios::binary);
    ASSERT_TRUE(in) << name << " not there when the acknowledgement returned";
    const std::vector<std::uint8_t> pixels{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(SamePixels(ExpectedPixels(ZYNPP_TYPE_UINT16, static_cast<std::uint32_t>(h.counter), 16, c.col0,
                                          c.cols, Rows(c.row0, c.rows)),
                           pixels.data(), pixels.size()));
  }
  std::vector<std::string> files = FrameFiles(kept);
  std::sort(files.begin(), files.end());
  std::sort(keptNames.begin(), keptNames.end());
  EXPECT_EQ(files, keptNames);
}

}  // namespace

// The exposure's list of kept frames when the exposure ends while a
// receiver is still storing them: the end takes the list out and closes it
// under the exposure record's lock, so a header-only frame that comes after
// it - here one held between its steps, right before its list lines, while
// the end is handled - is refused by name in the log and its header goes
// again: it is neither written through the closed list nor left behind
// listed nowhere, and the store names no file (the exposure, over, keeps
// its own reason), naming the frame where the exposure's process kept it
// though the local data path was set anew once the exposure had ended.
// The frames stored before the end stay listed. Without a
// list (none was opened for the exposure) a header-only frame is kept,
// unlisted, as ever. A list that cannot take an entry whole (a full disk)
// is left with the entries before it, and the header goes.
//
// The test thread plays the main loop (it writes the module's failure into
// the record's channel and calls HandleExpEvt); a thread of its own stores
// as the receiver would, held by the writer's test seam (beforeListLines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyndcsAcqObjKit.h"
#include "zyndcsFrameStallKit.h"
#include "zyndcsSrvTestServer.h"
#include "zynbFsizeLimit.h"

namespace {

namespace fs = std::filesystem;

// A header-only frame: the process keeps its pixels as <procPath>/<local>.frm.
zyndcs_finfo_t KeptFrameInfo(const std::string& local) {
  zyndcs_finfo_t info;
  info.name = "DIT";
  info.type = 2;
  info.nx = 8;
  info.ny = 8;
  info.bitpix = 16;
  info.chip = -1;
  info.localName = local;
  info.utc = "2026-01-01T00:00:00.0000";
  return info;
}

struct StoreResult {
  int result = 0;
  std::string file;
  std::string error;
};

std::string ListedLines(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(StoreListEnd, KeptFrameStoredWhileTheExposureEndsIsRefusedAndLeavesNoHeader) {
  struct Case {
    const char* name;
    bool list;                        // the exposure opened its list
    bool heldRefused;                 // the frame held across the end is refused
    std::vector<std::string> files;   // the data directory afterwards
  };
  const Case cases[] = {
      {"a list: the frame before the end stays listed, the held one is refused and its header removed", true, true,
       {"zyn.lst", "zyn_DIT.hdr"}},
      {"no list: the held frame keeps its header, listed nowhere as before", false, false,
       {"zyn_DIT.hdr", "zyn_DIT.v2.hdr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zyndcs_test::ServerEnv env;
    zyndcs_test::RecordingServer srv;
    ASSERT_TRUE(zyndcs_test::StartServer(srv));
    zyndcs_test::TempDir dir;
    ASSERT_TRUE(dir.Valid());
    zyndcsEXP& e = srv.Exposure();
    e.dataDir = dir.Path().string();
    e.fileName = "zyn";
    e.format = 1;
    e.naming = 1;
    e.status = ZYNDCS_EXP_INTEGRATING;
    e.runMask = 0x1;
    const fs::path listPath = dir.Path() / "zyn.lst";
    if (c.list) e.listFile.reset(std::fopen(listPath.c_str(), "w"));

    zyndcsACQ acq;
    acqkit::RecordingService service;
    acq.AttachServices(&service);
    acq.exp = &e;
    acq.profile = "KWO";
    acq.localHost = "srv";
    acq.actualHost = "acq";
    acq.procPath = "/kept";
    acq.TakeExpSettings();  // as the exposure's start takes them
    acq.ExpStartTime(timeval{1767225600, 0});
    zyndcs_test::FrameStall stall;
    acq.beforeListLines = [&stall] { stall.Pass(); };

    // The frame before the end.
    std::string first;
    ASSERT_EQ(acq.Store(nullptr, KeptFrameInfo("101_1_2_0_0"), first, 0), 0) << acq.ErrText();

    // The next one is held right before its list lines while the main loop
    // handles the module's failure, which ends the exposure.
    stall.Arm(1);
    StoreResult held;
    std::thread receiver([&] {
      held.result = acq.Store(nullptr, KeptFrameInfo("101_1_2_1_1"), held.file, 0);
      held.error = acq.ErrText();
    });
    EXPECT_TRUE(stall.WaitHeld());
    zyndcs_expevt_t failure;
    failure.status = ZYNDCS_EXP_FAILED;
    failure.text = "cannot keep frame 1";
    EXPECT_EQ(e.IssueEvt(failure), 0);
    EXPECT_EQ(srv.HandleExpEvt(), 0) << srv.ErrMsg();
    EXPECT_EQ(e.status, ZYNDCS_EXP_FAILED);
    EXPECT_FALSE(e.listFile);
    acq.procPath = "/elsewhere";  // a setup of the local data path, the exposure being over
    stall.Release();
    receiver.join();

    EXPECT_EQ(held.result, 0) << held.error;
    EXPECT_EQ(held.file, c.heldRefused ? std::string() : (dir.Path() / "zyn_DIT.v2.hdr").string());
    const std::string refusal = "zyndcsACQ1: DIT frame /kept/101_1_2_1_1.frm refused - its exposure has ended\n";
    EXPECT_EQ(std::find(service.lines.begin(), service.lines.end(), refusal) != service.lines.end(), c.heldRefused);
    EXPECT_EQ(dir.Names(), c.files);
    if (c.list) {
      EXPECT_EQ(ListedLines(listPath), "srv : " + first + "\nacq : /kept/101_1_2_0_0.frm\n!\n");
    }
  }
}

// A list that cannot take a frame's entry whole (its disk fills up in the
// middle of the entry: a file size limit just past the list's end) keeps
// the entries before it as they were, without a part of the new one that
// would name its header, which goes: the store fails saying why. The next
// entry, with room again, follows the last whole one.
TEST(StoreListEnd, AnEntryTheListCannotTakeWholeLeavesNoPartOfIt) {
  zyndcs_test::TempDir dir;
  ASSERT_TRUE(dir.Valid());
  zyndcsEXP e;
  e.dataDir = dir.Path().string();
  e.fileName = "zyn";
  e.format = 1;
  e.naming = 1;
  const fs::path listPath = dir.Path() / "zyn.lst";
  e.listFile.reset(std::fopen(listPath.c_str(), "w"));
  ASSERT_TRUE(e.listFile);
  // Entries of earlier frames, more bytes than a frame's header file has.
  std::string before;
  for (int i = 0; i < 400; ++i) before += "srv : /old/zyn_" + std::to_string(i) + ".hdr\nacq : /kept/old.frm\n!\n";
  ASSERT_GE(std::fputs(before.c_str(), e.listFile.get()), 0);
  ASSERT_EQ(std::fflush(e.listFile.get()), 0);

  zyndcsACQ acq;
  acqkit::RecordingService service;
  acq.AttachServices(&service);
  acq.exp = &e;
  acq.profile = "KWO";
  acq.localHost = "srv";
  acq.actualHost = "acq";
  acq.procPath = "/kept";
  acq.TakeExpSettings();
  acq.ExpStartTime(timeval{1767225600, 0});

  std::string file;
  int rc = 0;
  {
    zynbFsizeLimit limit(before.size() + 20);
    rc = acq.Store(nullptr, KeptFrameInfo("101_1_2_0_0"), file, 0);
  }
  EXPECT_NE(rc, 0);
  EXPECT_EQ(acq.ErrText(), std::string("failed to write exposure file list - ") + std::strerror(EFBIG));
  EXPECT_EQ(file, "");
  EXPECT_EQ(ListedLines(listPath), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"zyn.lst"}) << "the header goes";

  ASSERT_EQ(acq.Store(nullptr, KeptFrameInfo("101_1_2_1_1"), file, 0), 0) << acq.ErrText();
  EXPECT_EQ(ListedLines(listPath), before + "srv : " + file + "\nacq : /kept/101_1_2_1_1.frm\n!\n");
}

}  // namespace

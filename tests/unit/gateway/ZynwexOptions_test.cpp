// The gateway program's own options and the publisher and logger they
// choose.
#include "ZynwexOptions.h"

#include <gtest/gtest.h>

#include "zyn/gateway/wex/Publisher.h"
#include "zyndtt/zyndttIPC.h"

namespace {

// Returns the options with no error result: a word that cannot be used has to show up as a default
// in the fields.
zyn::gateway::wex::ZynwexOptions ZynwexOptionsRead(std::vector<const char*> words) {
  words.insert(words.begin(), "zynwex");
  return zyn::gateway::wex::ReadZynwexOptions(static_cast<int>(words.size()), words.data());
}

TEST(ZynwexOptions, OptionTable) {
  struct Case {
    const char* what;
    std::vector<const char*> words;
    int nbuf;
    const char* type;
    int log;
  };
  // Without a usable -nbuf the frame size decides the count: 4096 x 4096 = 16777216 pixels gives
  // one buffer, 2048 x 2048 = 4194304 gives two. Sizes beyond int still count as large and give
  // one, so they must not wrap to something small.
  const Case cases[] = {
      {"defaults", {}, 2, "wex", 0},
      {"4096 x 4096 frames: one buffer", {"-nx", "4096", "-ny", "4096"}, 1, "wex", 0},
      {"2048 x 2048 frames: two", {"-nx", "2048", "-ny", "2048"}, 2, "wex", 0},
      {"-nbuf 0 is the default", {"-nbuf", "0", "-nx", "4096", "-ny", "4096"}, 1, "wex", 0},
      {"-nbuf given", {"-nbuf", "5"}, 5, "wex", 0},
      {"type lower-cased", {"-type", "IPC"}, 2, "ipc", 0},
      {"an option last without value", {"-log", "2", "-type"}, 2, "wex", 2},
      {"framework options skipped", {"-shm", "ZYN2", "-stream", "s", "-type", "ipc"}, 2, "ipc", 0},
      {"not a number", {"-nbuf", "many", "-log", "x"}, 2, "wex", 0},
      {"beyond int", {"-nx", "99999999999", "-ny", "99999999999"}, 1, "wex", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto options = ZynwexOptionsRead(c.words);
    EXPECT_EQ(options.nbuf, c.nbuf);
    EXPECT_EQ(options.type, c.type);
    EXPECT_EQ(options.log, c.log);
  }
  // The type is cut to 63 characters: 100 times 'W' comes back as 63 times 'w'. The temporary
  // string lives until the end of the full expression, so its pointer stays valid during the read.
  EXPECT_EQ(ZynwexOptionsRead({"-type", std::string(100, 'W').c_str()}).type, std::string(63, 'w'));
}

TEST(ZynwexOptions, TypeChoosesThePublisher) {
  // Declared before the publishers that are handed a reference to it, so it is destroyed after
  // them.
  std::mutex mutex;
  const auto wex = zyn::gateway::wex::MakeZynwexPublisher(ZynwexOptionsRead({}), mutex, nullptr);
  ASSERT_NE(dynamic_cast<zyn::gateway::wex::Publisher*>(wex.get()), nullptr);
  EXPECT_EQ(wex->NumBuf(), 2);
  const auto ipc =
      zyn::gateway::wex::MakeZynwexPublisher(ZynwexOptionsRead({"-type", "IPC", "-nbuf", "3"}), mutex, nullptr);
  ASSERT_NE(dynamic_cast<zyndttIPC*>(ipc.get()), nullptr);
  EXPECT_EQ(ipc->NumBuf(), 3);
  EXPECT_EQ(ipc->Type(), "IPC");
  // The type is lower-cased on reading, yet the publisher reports its own name in upper case.
  const auto base = zyn::gateway::wex::MakeZynwexPublisher(ZynwexOptionsRead({"-type", "Template"}), mutex, nullptr);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->Type(), "TEMPLATE");
  // An unknown type gives null, so a caller has to test the result before using it.
  EXPECT_EQ(zyn::gateway::wex::MakeZynwexPublisher(ZynwexOptionsRead({"-type", "rtd"}), mutex, nullptr), nullptr);
  // Counts the framework cannot use are bounded, never fatal.
  EXPECT_EQ(
      zyn::gateway::wex::MakeZynwexPublisher(ZynwexOptionsRead({"-nbuf", "2000000000"}), mutex, nullptr)->NumBuf(),
      zyndttPUBLISH::kMaxBuffers);
  // A negative count is not treated like 0: "-nbuf 0" picks the default of one or two buffers,
  // while -5 ends as a publisher with none.
  EXPECT_EQ(zyn::gateway::wex::MakeZynwexPublisher(ZynwexOptionsRead({"-nbuf", "-5"}), mutex, nullptr)->NumBuf(), 0);
}

TEST(ZynwexOptions, LogLevelChoosesTheLogger) {
  // The scales run in opposite directions: a higher -log means a lower logger level, from 4 for
  // "1" down to 0 for "4" and "5". Level 3 is not reached by any of these values.
  const std::pair<const char*, int> levels[] = {{"1", 4}, {"2", 2}, {"3", 1}, {"4", 0}, {"5", 0}};
  for (const auto& [log, level] : levels) {
    const auto logger = zyn::gateway::wex::MakeZynwexLogger(ZynwexOptionsRead({"-log", log}));
    ASSERT_NE(logger, nullptr) << log;
    EXPECT_EQ(logger->LogLevel(), level) << log;
    EXPECT_EQ(logger->Name(), "zynwex");
  }
  // Null is a regular result here, meaning no logger: it comes from -log 0, and also from type ipc
  // whatever the -log 3 beside it asks for.
  EXPECT_EQ(zyn::gateway::wex::MakeZynwexLogger(ZynwexOptionsRead({"-log", "0"})), nullptr);
  EXPECT_EQ(zyn::gateway::wex::MakeZynwexLogger(ZynwexOptionsRead({"-log", "3", "-type", "ipc"})), nullptr);
}

}  // namespace

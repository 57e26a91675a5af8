// "tsu" on two second-generation interfaces, each on a stand-in front-end
// server: a start without a time starts both units at the same time, half
// a second after the first unit's snapshot, with the fractions shifted as
// the interfaces at protocol 1 take them.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zynbFe2Srv.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

constexpr uint32_t kStart = 0x000D0004;
constexpr uint32_t kSnapshot = 0x000D0001;

// The procedure calls a stand-in received: code and payload words.
std::vector<std::vector<uint32_t>> Calls(const zynbFE2SRV& fe) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& r : fe.Requests()) {
    if (r.words[2] != 2) continue;
    std::vector<uint32_t> call{r.words[4]};
    call.insert(call.end(), r.words.begin() + 6, r.words.end());
    out.push_back(call);
  }
  return out;
}

TEST(SrvCmdTsu, AllUnitsStartHalfASecondAfterTheFirstSnapshot) {
  zynbFE2SRV a;
  zynbFE2SRV b;
  std::string error;
  ASSERT_EQ(a.Start(0, 1, error), 0) << error;
  ASSERT_EQ(b.Start(0, 1, error), 0) << error;
  zynbFE2SRV::Faults f;
  f.snapshotSec = 100;
  f.snapshotFrac = 750000000ULL << 16;
  a.SetFaults(f);

  ServerEnv env;
  TempDir dir;
  const std::string cfg = (dir.Path() / "system.cfg").string();
  std::ofstream(cfg) << "DET.DEV1.NAME \"127.0.0.1:" << a.Port() << "\"\nDET.DEV1.TYPE zyn2\n"
                     << "DET.DEV2.NAME \"127.0.0.1:" << b.Port() << "\"\nDET.DEV2.TYPE zyn2\n";
  RecordingServer srv;
  ASSERT_TRUE(StartServer(srv, {"-cfg", cfg}));
  for (const char* line : {"online", "setup DET.DEV1.PROTOCOL 1", "setup DET.DEV2.PROTOCOL 1"}) {
    const CmdResult r = RunLine(srv, line);
    ASSERT_EQ(r.result, 0) << line << ": " << r.reply;
  }
  a.ClearLog();
  b.ClearLog();
  const CmdResult start = RunLine(srv, "tsu start");
  ASSERT_EQ(start.result, 0) << start.reply;
  EXPECT_EQ(start.reply, "OK");

  // 100.75 s + 0.5 s = 101.25 s; the fraction travels shifted, as two
  // words, low half first, after the 64-bit seconds.
  const uint64_t frac = 250000000ULL << 16;
  const std::vector<uint32_t> begin{kStart, 101, 0, static_cast<uint32_t>(frac), static_cast<uint32_t>(frac >> 32)};
  const auto callsA = Calls(a);
  const auto callsB = Calls(b);
  ASSERT_EQ(callsA.size(), 2u);
  EXPECT_EQ(callsA[0][0], kSnapshot);
  ASSERT_EQ(callsB.size(), 1u);
  for (const auto& call : {callsA[1], callsB[0]}) {
    ASSERT_GE(call.size(), begin.size());
    EXPECT_EQ(std::vector<uint32_t>(call.begin(), call.begin() + static_cast<long>(begin.size())), begin);
  }

  // A fraction that is not below one second is refused before any unit sees it.
  a.ClearLog();
  const CmdResult bad = RunLine(srv, "tsu start at 5 1000000000");
  EXPECT_EQ(bad.result, -1);
  EXPECT_EQ(bad.reply, "invalid parameter value");
  EXPECT_TRUE(Calls(a).empty());
}

}  // namespace
}  // namespace zyndcs_test

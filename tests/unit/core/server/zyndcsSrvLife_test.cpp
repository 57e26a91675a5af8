// Life cycle: construction, a repeated Initialize, Abort once and only once,
// what Abort ends (an exposure under way, the default sources of the
// parameters), the instance record that lets clients find the command port,
// and Release, which frees what a fault left locked.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsEXP.h"
#include "zynb/zynbSHMDB.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

class SrvLife : public ::testing::Test {
 protected:
  ServerEnv env_;
};

// A fault left the database lock and the exposure record's lock taken, a
// module waiting for its turn to store and none acknowledged: Release frees
// the locks, ends the turn order, leaves the hand-shake's acknowledgements
// for every module, and frees the locks of every acquisition proxy, in that
// order, saying so.
TEST_F(SrvLife, ReleaseFreesTheLocksAFaultLeftTaken) {
  TempDir dir;
  const std::string cfg = (dir.Path() / "acq.cfg").string();
  std::ofstream(cfg) << "DET.ACQ1.HOST localhost\nDET.ACQ2.HOST localhost\n";
  RecordingServer server;
  ASSERT_TRUE(StartServer(server, {"-cfg", cfg}));
  ASSERT_EQ(server.NumAcq(), 2);
  server.VerboseLevel(2);  // the proxies speak from level 1 of their own
  zyndcsEXP& exp = server.Exposure();
  ASSERT_TRUE(exp.storeTurn && exp.lock && exp.lockAck);
  server.DbLock();
  ASSERT_EQ(exp.lock->TryLock(), 0);
  exp.storeTurn->Set(2);
  server.ForgetRecords();

  server.Release();

  EXPECT_EQ(exp.storeTurn->Value(), 0);
  EXPECT_EQ(exp.lock->TryLock(), 0) << "the record's lock is free";
  exp.lock->Unlock();
  EXPECT_EQ(exp.lockAck->Value(), 16);
  server.DbLock();  // would wait for ever if it were still taken
  server.DbUnlock();
  const std::vector<std::string> expected = {"zyndcsSRV: unlocking\n", "zyndcsEXP: unlocking\n",
                                             "zyndcsACQ1: unlocking\n", "zyndcsACQ2: unlocking\n",
                                             "zyndcsSRV: released\n"};
  EXPECT_EQ(server.verboseTexts, expected);
}

TEST_F(SrvLife, ConstructedOffWithShortLifeTime) {
  RecordingServer server;
  const double life = server.LifeTime();
  EXPECT_GE(life, 0.0);
  EXPECT_LT(life, 5.0);
  EXPECT_EQ(server.State(), ZYNDCS_STATE_OFF);
  EXPECT_EQ(server.StateName(), "OFF");
  EXPECT_EQ(server.SubStateName(), "idle");
  EXPECT_EQ(_serverInstance, &server);
}

TEST_F(SrvLife, SecondInitializeInLoaded) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  const int cmdPort = server.SrvCmdPort();
  EXPECT_GT(cmdPort, 0);
  EXPECT_EQ(server.Initialize(), 0) << server.ErrMsg();
  EXPECT_EQ(server.State(), ZYNDCS_STATE_LOADED);
  EXPECT_EQ(server.SrvCmdPort(), cmdPort) << "the ports stay as they are";
}

TEST_F(SrvLife, InitializeRefusedWhenOperational) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  server.State(ZYNDCS_STATE_ONLINE, 0);
  EXPECT_EQ(server.Initialize(), -1);
  EXPECT_STREQ(server.ErrMsg(), "system is already in operational state");
}

TEST_F(SrvLife, AbortRunsOnce) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server, {"-v", "1"}));
  server.ForgetRecords();
  server.Abort();
  EXPECT_EQ(server.State(), ZYNDCS_STATE_OFF);
  EXPECT_EQ(server.StateName(), "OFF");
  EXPECT_EQ(server.SubStateName(), "idle");
  EXPECT_FALSE(server.SrvOpened());
  EXPECT_EQ(server.publishedStates, std::vector<int>({ZYNDCS_STATE_OFF}));
  EXPECT_TRUE(server.Said("aborting"));

  server.ForgetRecords();
  server.Abort();
  EXPECT_TRUE(server.publishedStates.empty());
  EXPECT_TRUE(server.publishedSubStates.empty());
  EXPECT_TRUE(server.verboseTexts.empty());
  EXPECT_EQ(server.State(), ZYNDCS_STATE_OFF);
}

// Abort ends an exposure still under way as aborted (event clients are told
// the status); an ended or absent one is left as it is.
class ExposureRecordingServer : public RecordingServer {
 public:
  void PublishExpEvent(int code, unsigned status, const char* newFile, int fileFlag, const char* alarm) override {
    if (status != 0) expStatuses.push_back(status);
    RecordingServer::PublishExpEvent(code, status, newFile, fileFlag, alarm);
  }
  std::vector<unsigned> expStatuses;
};

struct AbortExposureCase {
  unsigned before;                  // the exposure status when Abort runs
  std::vector<unsigned> published;  // what Abort publishes
  unsigned after;
};

TEST_F(SrvLife, AbortEndsAnExposureUnderWayAborted) {
  const AbortExposureCase cases[] = {
      {ZYNDCS_EXP_INTEGRATING, {ZYNDCS_EXP_ABORTED}, ZYNDCS_EXP_ABORTED},
      {ZYNDCS_EXP_PENDING, {ZYNDCS_EXP_ABORTED}, ZYNDCS_EXP_ABORTED},
      {ZYNDCS_EXP_PROCESSING, {ZYNDCS_EXP_ABORTED}, ZYNDCS_EXP_ABORTED},
      {ZYNDCS_EXP_COMPLETED, {}, ZYNDCS_EXP_COMPLETED},
      {ZYNDCS_EXP_FAILED, {}, ZYNDCS_EXP_FAILED},
  };
  for (const AbortExposureCase& c : cases) {
    SCOPED_TRACE(c.before);
    ExposureRecordingServer server;
    ASSERT_TRUE(StartServer(server));
    server.ExpStatus(c.before, nullptr);
    server.expStatuses.clear();
    server.Abort();
    EXPECT_EQ(server.expStatuses, c.published);
    EXPECT_EQ(server.Exposure().status, c.after);
  }
}

// Abort forgets where the run-time parameters' values came from (read-mode,
// detector and system defaults); the sequencers' marks stay.
TEST_F(SrvLife, AbortClearsTheDefaultSourcesOfTheParameters) {
  RecordingServer server;
  ASSERT_TRUE(StartServer(server));
  const uint32_t defaults = (1u << 29) | (1u << 30) | (1u << 31);
  zynbPARAM* param = server.ParamList()->Add("DET.TEST.ABORT", 7);
  ASSERT_NE(param, nullptr);
  param->SeqMask(defaults | 0x3u);
  server.Abort();
  param = server.ParamList()->Get("DET.TEST.ABORT");
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->SeqMask(), 0x3u);
}

// The record holds the command port under the instance name while the
// server runs; Abort removes segment, semaphore and key file.
TEST_F(SrvLife, InstanceRecordLivesUntilAbort) {
  RecordingServer server;
  std::string instance;
  ASSERT_TRUE(StartServer(server, {}, &instance));
  const std::string keyFile = zynbFmt("/tmp/zyndcs_%u_%s", static_cast<unsigned>(getuid()), instance.c_str());

  int shmId = -1;
  int semId = -1;
  {
    zynbSHMDB record("zyndcs", instance.c_str(), nullptr, sizeof(int32_t));
    ASSERT_TRUE(record.Valid()) << record.ErrText();
    int32_t port = 0;
    std::memcpy(&port, record.Data(), sizeof port);
    EXPECT_EQ(port, server.SrvCmdPort());
    shmId = record.ShmId();
    semId = record.SemId();
  }
  EXPECT_TRUE(std::filesystem::exists(keyFile));

  server.Abort();
  EXPECT_EQ(server.State(), ZYNDCS_STATE_OFF);
  shmid_ds shm{};
  EXPECT_EQ(shmctl(shmId, IPC_STAT, &shm), -1) << "shared-memory segment " << shmId << " is still there";
  EXPECT_EQ(semctl(semId, 0, GETVAL), -1) << "semaphore " << semId << " is still there";
  EXPECT_FALSE(std::filesystem::exists(keyFile));
  zynbSHMDB again("zyndcs", instance.c_str(), nullptr, sizeof(int32_t));
  EXPECT_FALSE(again.Valid());
}

// Without Abort the destructor takes the record with it.
TEST_F(SrvLife, DestructionRemovesInstanceRecord) {
  std::string instance;
  {
    RecordingServer server;
    ASSERT_TRUE(StartServer(server, {}, &instance));
  }
  EXPECT_EQ(_serverInstance, nullptr);
  zynbSHMDB record("zyndcs", instance.c_str(), nullptr, sizeof(int32_t));
  EXPECT_FALSE(record.Valid());
}

}  // namespace
}  // namespace zyndcs_test

// Life cycle: construction, a repeated Initialize, Abort once and only once,
// the instance record that lets clients find the command port, and Release,
// which frees what a fault left locked.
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

// A system with a second-generation interface ("zyn2") on the stand-in
// front-end server: built with the configured name, online without
// simulation, and into the error sub-state when the front-end server goes
// away, with the server still answering.
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zyn/dfe/zynbIFC2.h"
#include "zynbFe2Srv.h"
#include "zyndcsSrvTestServer.h"

namespace zyndcs_test {
namespace {

class SrvIfc2 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(fe_.Start(0, 2, error), 0) << error;
    ASSERT_TRUE(dir_.Valid());
  }
  std::string WriteCfg(const std::string& type) {
    const std::string path = (dir_.Path() / "system.cfg").string();
    std::ofstream(path) << "DET.DEV1.NAME \"127.0.0.1:" << fe_.Port() << "\"\nDET.DEV1.TYPE " << type
                        << "\nDET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n";
    return path;
  }

  zynbFE2SRV fe_;
  ServerEnv env_;
  TempDir dir_;
};

TEST_F(SrvIfc2, BuiltForBothTypeNames) {
  for (const char* type : {"zyn2", "zynii", "ZYN2"}) {
    SCOPED_TRACE(type);
    RecordingServer srv;
    ASSERT_TRUE(StartServer(srv, {"-cfg", WriteCfg(type)}));
    ASSERT_EQ(srv.NumIfc(), 1);
    EXPECT_EQ(srv.Ifc(0)->Type(), "zyn2");
    EXPECT_EQ(srv.Ifc(0)->Name(), "127.0.0.1:" + std::to_string(fe_.Port()));
    EXPECT_NE(dynamic_cast<const zynbIFC2*>(srv.Ifc(0)), nullptr);
  }
}

TEST_F(SrvIfc2, OnlineAgainstTheFrontEndServerAndItsLoss) {
  RecordingServer srv;
  ASSERT_TRUE(StartServer(srv, {"-cfg", WriteCfg("zyn2")}));
  const CmdResult online = RunLine(srv, "online");
  ASSERT_EQ(online.result, 0) << online.reply;
  EXPECT_EQ(srv.Ifc(0)->Connected(), 1);
  EXPECT_GE(fe_.Clients(), 1);
  EXPECT_FALSE(fe_.Requests().empty());

  // The front-end server drops the connection: the next access fails, the
  // interface enters its error state and the server keeps answering.
  fe_.DropClient();
  for (int i = 0; i < 200 && fe_.Log().back() != "dropping client"; ++i) usleep(10000);
  int word = 0;
  zynbIFC* ifc = srv.Ifc(0);
  EXPECT_EQ(ifc->ReadAddr(zynb_route_t(1), 0x1002, &word, 1), -1);
  EXPECT_TRUE(ifc->ErrorState() == 1 || ifc->Connected() == 0) << "the listener may have closed it already";
  const CmdResult status = RunLine(srv, "status DET.DEV1.NAME");
  EXPECT_EQ(status.result, 0) << status.reply;
}

// A sequencer at protocol level 3 gives the front end its initial pattern
// by procedure call; a refused call fails the online with the module's
// access text (the front end's reason, the board, the channel and the
// procedure), and the system goes online once the front end takes it.
TEST_F(SrvIfc2, RefusedInitialPatternNamesBoardAndProcedure) {
  const std::string path = (dir_.Path() / "seq.cfg").string();
  std::ofstream(path) << "DET.DEV1.NAME \"127.0.0.1:" << fe_.Port()
                      << "\"\nDET.DEV1.TYPE zyn2\nDET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n";
  RecordingServer srv;
  ASSERT_TRUE(StartServer(srv, {"-cfg", path}));
  ASSERT_EQ(RunLine(srv, "setup DET.DEV1.PROTOCOL 3").result, 0);
  zynbFE2SRV::Faults faults;
  faults.failProcedure = 0x000F0003;
  fe_.SetFaults(faults);
  const CmdResult refused = RunLine(srv, "online");
  EXPECT_NE(refused.result, 0);
  EXPECT_EQ(refused.reply,
            "sequencer module 1 - RPC error - transfer failed (module-1 AMC req=0x000f0003)");

  fe_.SetFaults(zynbFE2SRV::Faults());
  const CmdResult online = RunLine(srv, "online");
  ASSERT_EQ(online.result, 0) << online.reply;
  uint64_t value = 7;
  EXPECT_TRUE(fe_.InitPattern(1, value));
  EXPECT_EQ(value, 0u);
}

}  // namespace
}  // namespace zyndcs_test

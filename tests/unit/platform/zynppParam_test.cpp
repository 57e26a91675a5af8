// The process's parameter table, its status queries and the uploads; the
// user command "status" with the values the process keeps without acting on
// them (payload, join delay, DET.BURST.SKIP in force).
#include "zynppSimKit.h"

namespace {

using zynpptest::SimProcess;

// Each test starts with a fresh process from SetUp, and a test that needs other options calls
// Launch again. text_ is shared by the calls of a test, so it holds the text of the latest one
// only.
class ZynppProcess : public ::testing::Test {
 protected:
  void SetUp() override { Launch("-st 0"); }
  void Launch(const std::string& options, const std::string& faults = "") {
    // The new process is started before the assignment ends the old one, so the two overlap
    // briefly. Descriptors and addresses taken from the old one are useless afterwards.
    sim_ = std::make_unique<SimProcess>(options, faults);
    // A failed assertion leaves only this function. Called from SetUp it also keeps the test body
    // from running; called from a test body it does not end the test.
    ASSERT_EQ(sim_->rc, 0) << sim_->text;
  }
  int Cmd() const { return sim_->Cmd(); }

  std::unique_ptr<SimProcess> sim_;
  std::string text_;
};

TEST_F(ZynppProcess, TheParameterTableWithItsTypes) {
  std::vector<std::string> names;
  std::vector<std::uint32_t> values;
  ASSERT_EQ(zynppGetParamSetup(Cmd(), names, values, text_), 0) << text_;
  ASSERT_EQ(names.size(), values.size());
  // The order matters as much as the types: values travel without names in the table calls, so the
  // tests address them by position, as with values[6] and values[8] below.
  const std::vector<std::pair<std::string, int>> expected = {
      {"DET.SETUPID", ZYNPP_PARAM_INT},     {"DET.FRAM.STDEV", ZYNPP_PARAM_BOOL},
      {"DET.FRAM.SAMPLE", ZYNPP_PARAM_BOOL}, {"DET.FRAM.OFFSET", ZYNPP_PARAM_BOOL},
      {"DET.BURST.NUM", ZYNPP_PARAM_INT},   {"DET.BURST.SKIP", ZYNPP_PARAM_INT},
      {"DET.SIM.DTYPE", ZYNPP_PARAM_INT},   {"DET.SIM.DIVISOR", ZYNPP_PARAM_INT},
      {"DET.SIM.EXPFACT", ZYNPP_PARAM_FLOAT}, {"DET.SIM.APPSIZE", ZYNPP_PARAM_INT},
  };
  ASSERT_EQ(names.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(names[i], expected[i].first);
    int type = -1;
    ASSERT_EQ(zynppGetParamType(Cmd(), names[i].c_str(), &type, text_), 0) << text_;
    EXPECT_EQ(type, expected[i].second) << names[i];
  }
  // Every value is a 32-bit word whatever its type. Index 6 is DET.SIM.DTYPE, an integer; index 8
  // is DET.SIM.EXPFACT, whose word has to go through zynppWordFloat to be read as 1.0.
  EXPECT_EQ(values[6], zynppIntWord(ZYNPP_TYPE_UINT16));
  EXPECT_FLOAT_EQ(zynppWordFloat(values[8]), 1.0f);

  int type = 0;
  EXPECT_EQ(zynppGetParamType(Cmd(), "DET.NOSUCH", &type, text_), 1);
  EXPECT_EQ(text_, "parameter <DET.NOSUCH> is not defined");
  // Starting from 99 shows that the call really writes the 0. Asking for the type of an unknown
  // name is refused, but reading its value succeeds.
  std::uint32_t word = 99;
  EXPECT_EQ(zynppGetParam(Cmd(), "DET.NOSUCH", &word, text_), 0) << "unknown names read 0";
  EXPECT_EQ(word, 0u);
}

TEST_F(ZynppProcess, SingleWritesAreCheckedAgainstTheParameterRange) {
  struct Case {
    const char* name;
    std::uint32_t word;
    int rc;
    std::uint32_t stored;
    const char* reason;
  };
  // The rows run in order against one process and build on each other: the refused -1 must leave
  // the 2.5 of the row before it. A boolean takes any nonzero word as 1, so 7 reads back as 1.
  const std::vector<Case> cases = {
      {"DET.SIM.EXPFACT", zynppFloatWord(2.5f), 0, zynppFloatWord(2.5f), ""},
      {"DET.SIM.EXPFACT", zynppFloatWord(-1.0f), 1, zynppFloatWord(2.5f), "parameter value out of range (DET.SIM.EXPFACT=-1)"},
      {"DET.FRAM.SAMPLE", 7, 0, 1, ""},
      {"DET.SIM.APPSIZE", 129, 1, 0, "parameter value out of range (DET.SIM.APPSIZE=129)"},
      {"DET.NOSUCH", 1, 1, 0, "parameter <DET.NOSUCH> is not defined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zynppSetParam(Cmd(), c.name, c.word, text_), c.rc) << c.name;
    // The empty reason after a refused row also shows that a successful call clears the old text.
    EXPECT_EQ(text_, c.reason) << c.name;
    std::uint32_t word = 0;
    ASSERT_EQ(zynppGetParam(Cmd(), c.name, &word, text_), 0) << text_;
    EXPECT_EQ(word, c.stored) << c.name;
  }
}

TEST_F(ZynppProcess, TheWholeTableIsWrittenOrRefusedWith402) {
  std::vector<std::uint32_t> values;
  ASSERT_EQ(zynppGetParamBuf(Cmd(), values, text_), 0) << text_;
  ASSERT_EQ(values.size(), 10u);
  std::vector<std::uint32_t> changed = values;
  changed[0] = 17;
  changed[7] = 3;
  ASSERT_EQ(zynppSetParamBuf(Cmd(), changed, text_), 0) << text_;
  std::vector<std::uint32_t> read;
  ASSERT_EQ(zynppGetParamBuf(Cmd(), read, text_), 0) << text_;
  EXPECT_EQ(read, changed);

  std::vector<std::uint32_t> bad = changed;
  // 18 is acceptable and stands before the bad entry. A process that stored values until it met
  // the bad one would keep 18; reading back 17 below proves that the table is checked as a whole
  // first.
  bad[0] = 18;
  bad[6] = 5;  // no such pixel type in the simulator
  EXPECT_EQ(zynppSetParamBuf(Cmd(), bad, text_), 402);
  EXPECT_EQ(text_, "parameter value out of range (DET.SIM.DTYPE=5)");
  // Nine values for ten parameters get the same 402 as a value out of range; only the text tells
  // them apart.
  std::vector<std::uint32_t> shorter(changed.begin(), changed.end() - 1);
  EXPECT_EQ(zynppSetParamBuf(Cmd(), shorter, text_), 402);
  EXPECT_NE(text_.find("does not match the 10 parameters"), std::string::npos) << text_;
  ASSERT_EQ(zynppGetParamBuf(Cmd(), read, text_), 0) << text_;
  EXPECT_EQ(read, changed) << "a refused table changes nothing";

  std::string reply;
  ASSERT_EQ(zynppExecUsrCmd(Cmd(), "fault answer SetParamBuf 402", reply, text_), 0) << text_;
  // This sends the table as first read. The read after it must still give the changed one, so an
  // injected refusal stores nothing either.
  EXPECT_EQ(zynppSetParamBuf(Cmd(), values, text_), 402);
  EXPECT_EQ(text_, "injected answer to SetParamBuf");
  ASSERT_EQ(zynppGetParamBuf(Cmd(), read, text_), 0) << text_;
  EXPECT_EQ(read, changed);
}

TEST_F(ZynppProcess, ConfigurationReceiversAndTimes) {
  // This replaces the process that SetUp started. The two -dev options give the two receivers and
  // -q 4 the queue length expected below.
  Launch("-st 0 -dev 0 sim -dev 1 sim -cs 1 -q 4 -di 1 -dp /tmp");
  zynpp_cfg_t cfg;
  ASSERT_EQ(zynppGetConfig(Cmd(), &cfg, text_), 0) << text_;
  EXPECT_EQ(cfg.nRecv, 2);
  EXPECT_EQ(cfg.nClient, 2);
  EXPECT_EQ(cfg.nClientConnected, 0);
  EXPECT_EQ(cfg.queue, 4);
  EXPECT_EQ(cfg.datumSize, 4);
  EXPECT_EQ(cfg.diskMem, 1);
  EXPECT_EQ(cfg.recvFrames[0], 0);

  ASSERT_EQ(zynppStart(Cmd(), text_), 0) << text_;
  zynpptest::DataClient client(sim_->Address());
  ASSERT_EQ(client.rc, 0) << client.text;
  zynpp_header_t h;
  // Exactly one frame is fetched, which is why receiver 0 must have counted 1 and the unselected
  // receiver 0.
  ASSERT_EQ(client.Next(h), 0) << client.text;
  ASSERT_EQ(zynppGetConfig(Cmd(), &cfg, text_), 0) << text_;
  EXPECT_EQ(cfg.recvFrames[0], 1) << "receiver 0 is selected";
  EXPECT_EQ(cfg.recvFrames[1], 0) << "receiver 1 is not";

  zynpp_recvstat_t errors;
  zynpp_recvstat_t status;
  ASSERT_EQ(zynppGetRecvStat(Cmd(), errors, status, text_), 0) << text_;
  EXPECT_EQ(errors, zynpp_recvstat_t{});
  EXPECT_EQ(status[0], 3);
  EXPECT_EQ(status[1], 0);
  EXPECT_EQ(zynppChanSelect(Cmd(), 3, text_), 0) << text_;
  // Bit n of the mask stands for receiver n, so 3 selects both. 0x10 has only bit 4 set, and with
  // two receivers that leaves none.
  EXPECT_EQ(zynppChanSelect(Cmd(), 0x10, text_), 1);
  EXPECT_EQ(text_, "channel mask 0x10 selects none of the 2 receivers");

  double period = -1;
  double proc = -1;
  double last = -1;
  // The time is set in milliseconds and reported in seconds: 250 comes back as 0.25.
  ASSERT_EQ(zynppSetSimTime(Cmd(), 250, text_), 0) << text_;
  ASSERT_EQ(zynppGetTime(Cmd(), &period, &proc, &last, text_), 0) << text_;
  EXPECT_DOUBLE_EQ(period, 0.25);
  EXPECT_GE(proc, 0.0);
  // No frame was fetched since h, so the last time reported must be that frame's own stamp.
  EXPECT_DOUBLE_EQ(last, h.timeStamp);
  EXPECT_EQ(zynppSetSimTime(Cmd(), -1, text_), 1);
  EXPECT_EQ(zynppSetSimStartDelay(Cmd(), -5, text_), 1);
}

TEST_F(ZynppProcess, PauseHoldsFramesBack) {
  ASSERT_EQ(zynppStart(Cmd(), text_), 0) << text_;
  ASSERT_EQ(zynppPause(Cmd(), 1, text_), 0) << text_;
  zynpptest::DataClient client(sim_->Address());
  ASSERT_EQ(client.rc, 0) << client.text;
  zynpp_request_t request;
  // The request is sent once, during the pause, and stays pending. No second one follows the
  // resume: the reply read at the end answers this one.
  ASSERT_EQ(zynppSendDataRequest(client.fd, request, text_), 0) << text_;
  EXPECT_FALSE(zynpptest::Readable(client.fd));
  ASSERT_EQ(zynppPause(Cmd(), 0, text_), 0) << text_;
  // The poll bounds the wait, so a frame that never comes fails here with its own message.
  pollfd p{client.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no frame after the pause";
  zynpp_header_t h;
  ASSERT_EQ(zynppWaitDataReply(client.fd, &h, text_), 0) << text_;
  EXPECT_EQ(h.frameType, 0x2u);
}

TEST_F(ZynppProcess, UploadsNeedReservedSpace) {
  // 128 x 128 pixels: 65536 bytes reserved for each of the buffers 1, 2 and 4.
  std::vector<std::uint8_t> frame(65536, 0x11);
  EXPECT_EQ(zynppUploadBuf(Cmd(), frame.data(), 4, static_cast<int>(frame.size()), 1000, text_), 0) << text_;
  EXPECT_EQ(zynppMemSync(Cmd(), 4, text_), 0) << text_;

  // One byte more than the reservation is refused, while the 65536 bytes above fill it exactly and
  // are taken.
  std::vector<std::uint8_t> tooBig(65537);
  EXPECT_EQ(zynppUploadBuf(Cmd(), tooBig.data(), 1, static_cast<int>(tooBig.size()), 65536, text_), 402);
  EXPECT_EQ(text_, "not enough space reserved for buffer 1 (65537 bytes, 65536 reserved)");
  // 16 bytes would fit easily; the refusal is for the number 8, which is not among the buffers
  // with reserved space.
  EXPECT_EQ(zynppUploadBuf(Cmd(), frame.data(), 8, 16, 65536, text_), 402);
  // The refused upload left nothing in buffer 1, so there is nothing to synchronise. That is a
  // plain refusal with 1, not the 402 for missing space.
  EXPECT_EQ(zynppMemSync(Cmd(), 1, text_), 1);
  EXPECT_EQ(text_, "buffer 1 is not uploaded completely");

  // Clearing a buffer, also one never uploaded.
  EXPECT_EQ(zynppUploadBuf(Cmd(), nullptr, 4, 0, 65536, text_), 0) << text_;
  // Buffer 4 synchronised before, so this failure shows that clearing really dropped its content.
  EXPECT_EQ(zynppMemSync(Cmd(), 4, text_), 1);
  EXPECT_EQ(zynppUploadBuf(Cmd(), nullptr, 2, 0, 65536, text_), 0) << text_;

  std::string reply;
  ASSERT_EQ(zynppExecUsrCmd(Cmd(), "fault answer UploadBuf 402", reply, text_), 0) << text_;
  // 100 bytes fit the reservation, so this 402 can only be the injected answer. It is used up
  // here, and the next two calls get results of their own.
  EXPECT_EQ(zynppUploadBuf(Cmd(), frame.data(), 2, 100, 65536, text_), 402);
  // Clearing takes a null pointer together with length 0. Length 0 with data is refused.
  EXPECT_EQ(zynppUploadBuf(Cmd(), frame.data(), 2, 0, 65536, text_), 1);
  EXPECT_EQ(zynppUploadBuf(Cmd(), frame.data(), 2, 100, 0, text_), 1);
  EXPECT_EQ(zynppMemClose(Cmd(), text_), 0) << text_;
}

TEST_F(ZynppProcess, StatusShowsTheValuesTheProcessKeeps) {
  const struct {
    const char* options;
    const char* tail;
  } cases[] = {
      {"-st 0", ", payload 0, jd none, burst skip 0"},
      {"-st 0 -im sim -rt -pl 4096 -jd 7", ", payload 4096, jd 7, burst skip 0"},
  };
  std::string reply;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Launch(c.options);
    ASSERT_EQ(zynppExecUsrCmd(Cmd(), "status", reply, text_), 0) << text_;
    // Only the end of the reply is compared, so the text before these values may change freely.
    EXPECT_TRUE(reply.ends_with(c.tail)) << reply;
  }
  // DET.BURST.SKIP as it is in force: after the sync.
  ASSERT_EQ(zynppSetParam(Cmd(), "DET.BURST.SKIP", zynppIntWord(5), text_), 0) << text_;
  // The write was accepted but is not yet in force, so the status still shows 0. The process is
  // the one from the last row of the table, hence payload 4096 and jd 7 in the final check.
  ASSERT_EQ(zynppExecUsrCmd(Cmd(), "status", reply, text_), 0) << text_;
  EXPECT_TRUE(reply.ends_with(", burst skip 0")) << reply;
  ASSERT_EQ(zynppParamSync(Cmd(), 20, text_), 0) << text_;
  ASSERT_EQ(zynppExecUsrCmd(Cmd(), "status", reply, text_), 0) << text_;
  EXPECT_TRUE(reply.ends_with(", payload 4096, jd 7, burst skip 5")) << reply;
}

}  // namespace

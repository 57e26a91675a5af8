// The one check of every value a client gives, on a server with the
// shipped dictionary: numbers that no keyword of their kind can have
// (negative counts, binnings, sequence numbers, gains, frequencies and
// times; dates before the first or after the last a date text can hold)
// and numbers that no header card can hold under their keyword (1e308 with
// a "%.2f" format) are refused by "setup" and "define" with "invalid value
// <value> for <keyword>", and nothing of the request is stored; the
// nearest good values pass the check.
#include <gtest/gtest.h>

#include <string>

#include "zyndcsSrvTestServer.h"

namespace {

using zyndcs_test::RecordingServer;
using zyndcs_test::RunLine;
using zyndcs_test::StartServer;

class SetupValues : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer(srv, {"-ld", ZYN_SOURCE_DIR "/config/zyn.did"})); }
  std::string Reply(const std::string& line) { return RunLine(srv, line).reply; }

  zyndcs_test::ServerEnv env;
  RecordingServer srv;
};

struct ValueCase {
  const char* key;
  const char* value;
  bool good;
};

const ValueCase kValues[] = {
    // An observing date is a day a date text can name.
    {"MJD-OBS", "1e308", false},
    {"MJD-OBS", "-1", false},
    {"MJD-OBS", "0", false},
    {"MJD-OBS", "2973483", false},  // 10000-01-01
    {"MJD-OBS", "2973482.5", true},
    {"MJD-OBS", "60310.5", true},
    {"DATE-OBS", "2024-02-30", false},
    {"DATE-OBS", "yesterday", false},
    {"DATE-OBS", "2024-02-29T23:59:59.5", true},
    // Counts and binnings: whole, and at least 1.
    {"DET.NSAMPPIX", "-1", false},
    {"DET.NSAMPPIX", "0", false},
    {"DET.NSAMPPIX", "4", true},
    {"DET.NAVRG", "-1", false},
    {"DET.NAVRG", "2.5", false},
    {"DET.BINX", "-1", false},
    {"DET.BINY", "0", false},
    {"DET.BINY", "2", true},
    // Sequence number and expected time: whole, 0 or more.
    {"DET.FRAM.SEQNO", "-1", false},
    {"DET.FRAM.SEQNO", "0", true},
    {"data_product.sequence_number", "-3", false},
    {"DET.EXP.TIME", "-1", false},
    {"DET.EXP.TIME", "0", true},
    // Amounts: not negative, and printable into a card.
    {"DET.CHIP1.GAIN", "-1", false},
    {"DET.CHIP1.GAIN", "1e308", false},
    {"DET.CHIP1.GAIN", "2.5", true},
    {"DET.CHIP1.OUT2.GAIN", "-0.1", false},
    {"DET.CHOP.FREQ", "-1", false},
    {"DET.CHOP.FREQ", "1e308", false},
    {"DET.CHOP.FREQ", "1.5e3", true},
    // Times: what the processes take as milliseconds in 32 bits.
    {"DET.SEQ1.DIT", "2147483648", false},
    {"DET.SEQ1.DIT", "2147483.648", false},
    {"DET.SEQ1.DIT", "2147483.647", true},
    {"DET.SEQ.DIT", "-0.5", false},
    // A temperature may be below 0.
    {"DET.SEQ1.TEMP", "-40.5", true},
};

TEST_F(SetupValues, ImpossibleValuesAreRefusedAndNothingIsStored) {
  ASSERT_EQ(Reply("define DET.NDIT 3"), "OK");
  ASSERT_NE(srv.ParamList()->Get("DET.NDIT"), nullptr);
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const std::string pair = std::string(c.key) + " " + c.value;
    const std::string refusal = std::string("invalid value ") + c.value + " for " + c.key;
    if (c.good) {
      // (A system without modules may refuse a keyword for its own
      // reasons: only the value check is asked here.)
      EXPECT_NE(Reply("define " + pair), refusal);
      continue;
    }
    EXPECT_EQ(Reply("setup " + pair), refusal);
    // The good pair beside it is not applied either.
    EXPECT_EQ(Reply("setup DET.NDIT 7 " + pair), refusal);
    EXPECT_EQ(Reply("define " + pair), refusal);
    const zynbPARAM* stored = srv.ParamList()->Get(c.key);
    EXPECT_TRUE(stored == nullptr || stored->Get() != c.value);
  }
  EXPECT_EQ(srv.ParamList()->Get("DET.NDIT")->Get(), "3");
}

}  // namespace

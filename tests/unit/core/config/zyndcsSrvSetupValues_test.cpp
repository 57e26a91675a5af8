// The one check of every value a client gives, on a server with the
// shipped dictionary: numbers that no keyword of their kind can have
// (negative counts, binnings, sequence numbers, gains, frequencies and
// times; dates before the first or after the last a date text can hold)
// and numbers that no header card can hold under their keyword (1e308 with
// a "%.2f" format) are refused by "setup" and "define" with "invalid value
// <value> for <keyword>", and nothing of the request is stored; the
// nearest good values pass the check. Integer families whose handlers read
// any notation take all of them; texts for the headers are refused over
// their limit, never cut.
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
    // A plain integer takes decimal digits only.
    {"DET.FRAM.NUMBLOCK", "0x2", false},
    {"DET.FRAM.NUMBLOCK", "2", true},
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

// The integer families whose handlers read every notation of the command
// server (decimal, 0x hexadecimal, 0o octal, 0b binary; a base prefix for
// the unsigned 64-bit ones), typed as numbers by a definition as a
// dictionary would type them. Each takes its decimal, hexadecimal and
// other forms as given, and refuses a text no notation reads or a number
// the device cannot hold, storing nothing.
struct NotationCase {
  const char* key;
  const char* decimal;
  const char* hex;
  const char* other;
  const char* invalid;
};

const NotationCase kNotations[] = {
    {"DET.SEQ1.TRIGMODE", "512", "0x200", "0b1000000000", "0x1G"},
    {"DET.SEQ2.INITLOW", "-1", "0xFFFFFFFF", "0o37777777777", "1.5"},
    {"DET.SEQ1.INITHIGH", "3", "0x3", "0b11", "three"},
    {"DET.SEQ1.SLX1.MCR", "19", "0x13", "0b10011", "0x100000000"},
    {"DET.DEV1.CHAN1.BITS", "16", "0x10", "0o20", "-1"},
    {"DET.DEV1.CHAN2.SHIFT", "2", "0x2", "0b10", "0x80000000"},
    {"DET.DEV1.ZIDIV.TOPIC1", "4660", "0x1234", "0o11064", "0x"},
    {"DET.DEV1.ZIDIV.COMP1", "65535", "0xFFFF", "0b1111111111111111", "0xFFFF.0"},
    {"DET.DEV1.ZIDIV.APPL2", "1", "0x1", "0o1", "1e3"},
    {"DET.DEV1.RTCIF.TTL", "64", "0x40", "0o100", "sixty-four"},
    {"DET.DEV1.RTCIF.DS", "184", "0xB8", "0b10111000", "0b2"},
    {"DET.DEV1.TSU.NSHOT", "-1", "0xFFFFFFFF", "0o17", "nan"},
    {"DET.DEV1.TSU.CMPSEC", "86400", "0x15180", "0250600", "-1"},
    {"DET.DEV1.TSU.CMPNSEC", "4294967296000000000", "0x3B9ACA0000000000", "01", "0x10000000000000000"},
    {"DET.DEV1.TSU.INCRSEC", "2", "0x2", "02", "+2"},
    {"DET.DEV1.TSU.INCRNSEC", "500000000", "0x1DCD6500", "03563262400", "inf"},
    {"DET.ACQ1.CHAN", "15", "0xF", "0b1111", "0b"},
    {"DET.CLDC1.MON.SIGNAL2", "3", "0x3", "0b11", "3.0"},
    {"DET.ZYNII1.MON.SIGNAL4", "7", "0x7", "0o7", "0o8"},
    {"DET.SCA1.FLAGS", "31", "0x1F", "0b11111", "0x1F1F1F1F1"},
    {"DET.DADI1.RGTOP", "100", "0x64", "0o144", "1o0"},
    {"DET.SHUT1.REGCTRL", "32768", "0x8000", "0o100000", "0x8000h"},
    {"DET.SHUT2.EXPTIME", "100000000", "0x5F5E100", "0b101", "-100"},
    {"DET.PREAMP1.GAIN3", "10", "0xA", "0b1010", "ten"},
    {"DET.PREAMP1.BW2", "2", "0x2", "0o2", "2x"},
    {"DET.PREAMP1.VREFCMD", "15", "0xF", "0b1111", "0x-1"},
    {"DET.PREAMP2.BUSCMD", "65535", "0xFFFF", "0o177777", "65535.5"},
    {"DET.AO1.REV", "5", "0x5", "0b101", "v5"},
    {"DET.AO1.MAXGAIN", "2000", "0x7D0", "0o3720", "2e3"},
    {"DET.AO1.SHPWIDTH", "63", "0x3F", "0b111111", "0x3F3F3F3F3F"},
    {"DET.AO1.DELAY3", "20", "0x14", "0o24", "twenty"},
    {"DET.AO1.QUAD2.HVDCNUM", "64", "0x40", "0b1000000", "0x40_1"},
    {"DET.AO1.RCPENDY2", "100", "0x64", "0o144", "-"},
    {"DET.AO1.RCPSTRX1", "1", "0x1", "0b1", "0x+1"},
    {"DET.AO1.RCPENDX1", "320", "0x140", "0o500", "320.0"},
    {"DET.AO1.RCPTC3", "2", "0x2", "0b10", "2,"},
    {"DET.AO1.RCPPOL1", "1", "0x1", "0o1", "T"},
    {"DET.AO1.MASKSTRY2", "8", "0x8", "0b1000", "0o9"},
    {"DET.AO1.MASKENDY1", "16", "0x10", "0o20", "0x1.8p4"},
    {"DET.AO1.MASKPOL3", "0", "0x0", "0b0", "zero"},
    {"DET.AO1.PATSTRX", "4", "0x4", "0o4", "4e0"},
    {"DET.AO1.PATENDX", "8", "0x8", "0b1000", "0b1000b"},
    {"DET.AO1.PATPOL", "1", "0x1", "0o1", "F"},
};

TEST_F(SetupValues, NumbersInEveryNotationTheirHandlerReads) {
  for (const NotationCase& c : kNotations) {
    SCOPED_TRACE(c.key);
    const std::string key = c.key;
    ASSERT_EQ(Reply("define " + key + "%d 0"), "OK");
    for (const char* given : {c.decimal, c.hex, c.other}) {
      EXPECT_EQ(Reply("define " + key + " " + given), "OK") << given;
      ASSERT_NE(srv.ParamList()->Get(key), nullptr);
      EXPECT_EQ(srv.ParamList()->Get(key)->Get(), given);
    }
    const std::string refusal = "invalid value " + std::string(c.invalid) + " for " + key;
    EXPECT_EQ(Reply("setup " + key + " " + c.invalid), refusal);
    EXPECT_EQ(Reply("define " + key + " " + c.invalid), refusal);
    EXPECT_EQ(srv.ParamList()->Get(key)->Get(), c.other) << "the refused value is stored nowhere";
  }
}

// Texts that reach a header keep to what holds them, and a longer one is
// refused naming the limit instead of being cut.
struct TextCase {
  const char* key;
  size_t most;
  const char* quote;  // around the value STATUS answers
};

const TextCase kTexts[] = {
    {"DET.FRAM.ORIGIN", 79, "\""},
    {"DET.ORIGIN", 79, "\""},
    {"ORIGIN", 79, "\""},
    {"DET.EXP.ID", 63, ""},
};

TEST_F(SetupValues, TextsForTheHeadersAreRefusedOverTheirLimitNotCut) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.key);
    const std::string key = c.key;
    const std::string longest(c.most, 'w');
    const std::string answer = key + " " + c.quote + longest + c.quote;
    ASSERT_EQ(Reply("setup " + key + " " + longest), "OK");
    EXPECT_EQ(Reply("status " + key), answer);
    const std::string over = std::string(c.most, 'v') + "x";
    EXPECT_EQ(Reply("setup " + key + " " + over),
              "value of " + key + " is too long (" + std::to_string(c.most + 1) + " characters, at most " +
                  std::to_string(c.most) + ")");
    EXPECT_EQ(Reply("status " + key), answer) << "nothing cut was stored";
  }
}

}  // namespace

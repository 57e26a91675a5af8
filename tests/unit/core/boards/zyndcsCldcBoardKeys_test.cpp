// The DET.CLDC keywords on the standard clock/bias board: the table
// keywords reach the board's own voltage writes (rounded value, range check,
// nothing written on a refusal), and the board's own keywords (monitors,
// internal telemetry, offsets, differential outputs, high-voltage
// conversion, write delay) come before the model's; the wait times refuse
// values too long to count in microseconds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"
#include "zyndcsCldcTestKit.h"

namespace zyndcs_test {
namespace {

using cldc_test::IdWord;

// The standard board of the kit (4 clocks at 0..5 V, 4 DC entries at
// -9..9 V, on the first simulated board), enabled.
class CldcKeysBoardTest : public cldc_test::CldcSimTest {
 protected:
  void SetUp() override {
    CldcSimTest::SetUp();
    Enabled();
  }

  int SetKey(const char* key, int index, const char* value) {
    const int idx[] = {index};
    int found = -1;
    const int rc = board_->SetupKey(key, idx, value, &found);
    EXPECT_EQ(found, 1) << key;
    return rc;
  }
  // The answer, or "<message>" for a failure.
  std::string Status(const char* key, int index) {
    const int idx[] = {index};
    std::string out;
    int found = -1;
    const int rc = board_->StatusKey(key, idx, out, &found);
    EXPECT_EQ(found, 1) << key;
    return rc == board_->Success() ? out : "<" + board_->ErrText() + ">";
  }
  // The data words written to the DAC register.
  std::vector<int> DacWords() const { return ifc_.WordsTo(zyndcsCLDC::kRegDac); }

  static int Word(int chan, int code) { return (chan << 16) | code; }
};

TEST_F(CldcKeysBoardTest, VoltageKeywordsWriteTheRoundedValueOrNothing) {
  // Clock 2, level 1 is DAC channel 3; 3.142 V at 1.259 mV per step.
  ASSERT_EQ(SetKey("DET.CLDC.CLKHI", 2, "3.14159"), board_->Success()) << board_->ErrText();
  EXPECT_DOUBLE_EQ((*board_->Clk())[1].level[1].value, 3.142);
  EXPECT_EQ(DacWords(), (std::vector<int>{Word(3, 2496)}));
  EXPECT_EQ(Status("DET.CLDC.CLKHI", 2), "3.142");

  // Rounded onto the range limit: accepted.
  ifc_.writes.clear();
  ASSERT_EQ(SetKey("DET.CLDC.DC", 1, "-9.0004"), board_->Success()) << board_->ErrText();
  EXPECT_DOUBLE_EQ((*board_->DC())[0].value, -9.0);
  EXPECT_EQ(DacWords().size(), 1u);

  // Outside the range after rounding: the board's text, nothing written.
  struct Refusal {
    const char* key;
    int idx;
    const char* value;
    const char* error;
  };
  const Refusal refusals[] = {
      {"DET.CLDC.CLKHI", 2, "5.0006", "clock 2 level 1 out of range [0.0000, 5.0000]"},
      {"DET.CLDC.CLKLO", 1, "-0.0006", "clock 1 level 0 out of range [0.0000, 5.0000]"},
      {"DET.CLDC.DC", 3, "12", "bias voltage DC-3 out of range [-9.0000, 9.0000]"},
      {"DET.CLDC.CLKHI", 5, "1", "clock voltage index out of range [1, 4]"},
      {"DET.CLDC.DC", 0, "1", "dc voltage index out of range [1, 4]"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(zynbFmt("%s idx %d value %s", r.key, r.idx, r.value));
    ifc_.writes.clear();
    EXPECT_EQ(SetKey(r.key, r.idx, r.value), board_->Failure());
    EXPECT_EQ(board_->ErrText(), r.error);
    EXPECT_TRUE(ifc_.writes.empty());
  }
  EXPECT_DOUBLE_EQ((*board_->Clk())[1].level[1].value, 3.142);
  EXPECT_DOUBLE_EQ((*board_->Clk())[0].level[0].value, 0.0);
  EXPECT_DOUBLE_EQ((*board_->DC())[2].value, 0.0);
}

TEST_F(CldcKeysBoardTest, RawCodeGoesToTheDacUnconverted) {
  ASSERT_EQ(SetKey("DET.CLDC.DCX", 2, "0x1F"), board_->Success()) << board_->ErrText();
  EXPECT_EQ(DacWords(), (std::vector<int>{Word(board_->DcBase() + 1, 0x1F)}));
  EXPECT_EQ(Status("DET.CLDC.DCX", 2), "0x0000001f");
}

TEST_F(CldcKeysBoardTest, OffsetKeywordsPassTheRoundedValueOrTheAutomaticOffset) {
  // 1.23456 V would be code 1147 at 1.076 mV per step; the keyword passes
  // 1.235 V, code 1148.
  ASSERT_EQ(SetKey("DET.CLDC.CLKOFF", 0, "1.23456"), board_->Success()) << board_->ErrText();
  EXPECT_EQ(DacWords(), (std::vector<int>{static_cast<int>(zyndcsCLDC::kOffsetClkWord | 1148u)}));
  EXPECT_EQ(Status("DET.CLDC.CLKOFF", 0), "1.235");

  // "not a number": the automatic offset; clocks of 0..5 V need CALMAX, 0.2 V.
  for (const char* nan : {"NAN", "nan", "NaN", "Nan"}) {
    SCOPED_TRACE(nan);
    ifc_.writes.clear();
    ASSERT_EQ(SetKey("DET.CLDC.CLKOFF", 0, nan), board_->Success()) << board_->ErrText();
    EXPECT_EQ(DacWords(), (std::vector<int>{static_cast<int>(zyndcsCLDC::kOffsetClkWord | 186u)}));
    EXPECT_EQ(Status("DET.CLDC.CLKOFF", 0), "0.200");
  }

  // The bias offset: biases of -9..9 V need 9.2 V.
  ifc_.writes.clear();
  ASSERT_EQ(SetKey("DET.CLDC.DCOFF", 0, "nan"), board_->Success()) << board_->ErrText();
  ASSERT_FALSE(DacWords().empty());
  EXPECT_EQ(DacWords().front(), static_cast<int>(zyndcsCLDC::kOffsetDcWord | 8550u));
  EXPECT_EQ(Status("DET.CLDC.DCOFF", 0), "9.200");

  ifc_.writes.clear();
  EXPECT_EQ(SetKey("DET.CLDC.DCOFF", 0, "auto"), board_->Failure());
  EXPECT_EQ(board_->ErrText(), "invalid parameter value");
  EXPECT_TRUE(ifc_.writes.empty());
}

TEST_F(CldcKeysBoardTest, DifferentialOutputs) {
  // The diode bias is rounded to 1 mV by the keyword: 0.0006 V becomes one
  // step on channel 62 (0.6 mV alone would be none).
  ASSERT_EQ(SetKey("DET.CLDC.DIODE", 0, "0.0006"), board_->Success()) << board_->ErrText();
  EXPECT_EQ(DacWords(), (std::vector<int>{Word(62, 1), Word(63, 0)}));
  EXPECT_EQ(Status("DET.CLDC.DIODE", 0), "0.001");

  ASSERT_EQ(SetKey("DET.CLDC.PREAMP", 0, "0.25"), board_->Success()) << board_->ErrText();
  EXPECT_EQ(Status("DET.CLDC.PREAMP", 0), "0.250");

  for (const char* key : {"DET.CLDC.DIODE", "DET.CLDC.PREAMP"}) {
    ifc_.writes.clear();
    EXPECT_EQ(SetKey(key, 0, "0.1 V"), board_->Failure()) << key;
    EXPECT_EQ(board_->ErrText(), "invalid parameter value");
    EXPECT_TRUE(ifc_.writes.empty());
  }
}

TEST_F(CldcKeysBoardTest, MonitorKeyword) {
  ASSERT_EQ(SetKey("DET.CLDC.MON", 2, "3"), board_->Success()) << board_->ErrText();
  EXPECT_EQ(ifc_.WordsTo(zyndcsCLDC::kRegMon2), (std::vector<int>{2}));
  EXPECT_EQ(Status("DET.CLDC.MON", 2), "3");
  EXPECT_EQ(Status("DET.CLDC.MON", 1), "1");

  struct Refusal {
    int idx;
    const char* value;
    const char* error;
  };
  const Refusal refusals[] = {
      {3, "1", "clock monitor number out of range [1, 2]"},
      {1, "5", "clock channel number out of range [1,4]"},
      {1, "2.0", "invalid parameter value"},
      {1, "", "invalid parameter value"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(zynbFmt("idx %d value <%s>", r.idx, r.value));
    ifc_.writes.clear();
    EXPECT_EQ(SetKey("DET.CLDC.MON", r.idx, r.value), board_->Failure());
    EXPECT_EQ(board_->ErrText(), r.error);
    EXPECT_TRUE(ifc_.writes.empty());
    EXPECT_EQ(board_->MonSel(1), 1);
    EXPECT_EQ(board_->MonSel(2), 3);
  }
  EXPECT_EQ(Status("DET.CLDC.MON", 0), "<clock monitor index out of range [1, 2]>");
  EXPECT_EQ(Status("DET.CLDC.MON", 3), "<clock monitor index out of range [1, 2]>");
}

TEST_F(CldcKeysBoardTest, StoredNumbersAreNotRounded) {
  struct Case {
    const char* key;
    const char* value;
    double (zyndcsCLDC::*get)() const;
    double want;
    const char* status;
  };
  const Case cases[] = {
      {"DET.CLDC.LBNLGN", "20.12346", &zyndcsCLDC::LbnlGn, 20.12346, "20.1235"},
      {"DET.CLDC.LBNLOFF", "4.9996", &zyndcsCLDC::LbnlOff, 4.9996, "5.000"},
      {"DET.CLDC.LBNLTGN", "-3", &zyndcsCLDC::LbnlTGn, -3.0, "-3.0000"},
      {"DET.CLDC.LBNLTOFF", "0.0004", &zyndcsCLDC::LbnlTOff, 0.0004, "0.000"},
      {"DET.CLDC.DACDELAY", "0.0025", &zyndcsCLDC::DacDelay, 0.0025, "0.002500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const double before = (board_.get()->*c.get)();
    EXPECT_EQ(SetKey(c.key, 0, "twenty"), board_->Failure());
    EXPECT_EQ(board_->ErrText(), "invalid parameter value");
    EXPECT_DOUBLE_EQ((board_.get()->*c.get)(), before);

    ASSERT_EQ(SetKey(c.key, 0, c.value), board_->Success()) << board_->ErrText();
    EXPECT_DOUBLE_EQ((board_.get()->*c.get)(), c.want);
    EXPECT_EQ(Status(c.key, 0), c.status);
  }
}

// The two times a board waits in microseconds: a value whose microseconds do
// not fit in 64 bits is refused and the setting kept; a long one is taken.
TEST_F(CldcKeysBoardTest, WaitTimesMustBeCountableInMicroseconds) {
  struct Case {
    const char* key;
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"DET.CLDC.DACTIME", "1e300", false},  {"DET.CLDC.DACTIME", "9.3e12", false},
      {"DET.CLDC.DACTIME", "86400", true},   {"DET.CLDC.DACDELAY", "1e300", false},
      {"DET.CLDC.DACDELAY", "-1e13", false}, {"DET.CLDC.DACDELAY", "86400", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const double time = board_->DacTime();
    const double delay = board_->DacDelay();
    if (c.taken) {
      ASSERT_EQ(SetKey(c.key, 0, c.value), board_->Success()) << board_->ErrText();
      EXPECT_EQ(std::string(c.key) == "DET.CLDC.DACTIME" ? board_->DacTime() : board_->DacDelay(), 86400.0);
    } else {
      EXPECT_EQ(SetKey(c.key, 0, c.value), board_->Failure());
      EXPECT_EQ(board_->ErrText(), "invalid parameter value");
      EXPECT_EQ(board_->DacTime(), time);
      EXPECT_EQ(board_->DacDelay(), delay);
    }
  }
}

TEST_F(CldcKeysBoardTest, InternalTelemetryByIndex) {
  // Boards from revision 6 on read their supplies.
  Identity(IdWord(1, 6, 0));
  Enabled();
  const std::string answer = Status("DET.CLDC.TEL", 1);
  EXPECT_EQ(answer, zynbFmt("%.3f", board_->IntTel()[0].value));
  EXPECT_EQ(ifc_.WordsTo(zyndcsCLDC::kRegTel), (std::vector<int>{zyndcsCLDC::kIntTelFirstChan}));
  // An entry without a name is not read.
  ifc_.writes.clear();
  EXPECT_EQ(Status("DET.CLDC.TEL", 80), "0.000");
  EXPECT_TRUE(ifc_.writes.empty());

  EXPECT_EQ(Status("DET.CLDC.TEL", 0), "<telemetry index out of range [1, 80]>");
  EXPECT_EQ(Status("DET.CLDC.TEL", 81), "<telemetry index out of range [1, 80]>");

  // A reading that fails: its message, no answer.
  ifc_.failAddr = zyndcsCLDC::kRegTel;
  const int idx[] = {2};
  std::string out = "untouched";
  EXPECT_EQ(board_->StatusKey("DET.CLDC.TEL", idx, out, nullptr), board_->Failure());
  EXPECT_NE(board_->ErrText().find("refused by the test"), std::string::npos) << board_->ErrText();
  EXPECT_EQ(out, "untouched");
}

TEST_F(CldcKeysBoardTest, OtherKeywordsGoToTheModel) {
  ASSERT_EQ(SetKey("DET.CLDC.MARGIN", 0, "-0.5"), board_->Success());
  EXPECT_DOUBLE_EQ(board_->Margin(), 0.5);
  EXPECT_EQ(SetKey("DET.CLDC.MARGIN", 0, "1.0006"), board_->Failure());
  EXPECT_EQ(board_->ErrText(), "voltage margin exceeds hard limit");
  EXPECT_EQ(Status("DET.CLDC.MAXCLK", 0), "4");
  EXPECT_EQ(Status("DET.CLDC.CLKHINM", 5), "<invalid voltage index>");

  const int idx[] = {1};
  int found = -1;
  EXPECT_EQ(board_->SetupKey("DET.CLDC.NOSUCH", idx, "1", &found), board_->Success());
  EXPECT_EQ(found, 0);
  found = -1;
  std::string out = "untouched";
  EXPECT_EQ(board_->StatusKey("DET.CLDC.NOSUCH", idx, out, &found), board_->Success());
  EXPECT_EQ(found, 0);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(board_->SetupKey("DET.CLDC.NOSUCH", idx, "1", nullptr), board_->Failure());
  EXPECT_EQ(board_->ErrText(), "invalid keyword");
  EXPECT_EQ(board_->StatusKey("DET.CLDC.NOSUCH", idx, out, nullptr), board_->Failure());
  EXPECT_EQ(board_->ErrText(), "invalid keyword");
}

TEST_F(CldcKeysBoardTest, StatusReadsTheStatusWordOfTheConnectedBoard) {
  // Outputs on, and the board reports two trips in a row: the status
  // keyword switches them off and says why.
  ASSERT_EQ(board_->OutputEnable(), board_->Success()) << board_->ErrText();
  EXPECT_EQ(Status("DET.CLDC.STATUS", 0), "\"enabled\"");
  const int trip = zyndcsCLDC::kStatOutputsOn | zyndcsCLDC::kStatBiasLow;
  ifc_.script = {trip, trip};
  EXPECT_EQ(Status("DET.CLDC", 0), "<output disabled by protection circuit - bias low>");
  EXPECT_EQ(Status("DET.CLDC.ENABLE", 0), "F");
}

}  // namespace
}  // namespace zyndcs_test

// The DET.CLDC keywords of the clock/bias modules: every setup keyword with
// its rounding, limits and index rules (one table), the status answer of
// every keyword, the index and value errors that leave the module as it was,
// and the keywords the modules leave to the server's dispatch.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"
#include "zynbFakeLinkDevice.h"
#include "zynbVirtualClock.h"

namespace zyndcs_test {
namespace {

// The two counts differ on purpose: index 4 is valid for clocks but not for biases, so a keyword
// checked against the wrong count shows up.
constexpr int kClocks = 4;
constexpr int kDCs = 3;

// A board stand-in on the voltage-table model: the value writes range-check
// as the boards do (clocks 0..5 V, biases -9..9 V) and every voltage
// operation it is asked for is logged, so a test sees what reached the
// board and with which arguments.
class Board : public zyndcsCLDC0 {
 public:
  // Sets limits for the entries below the counts. Entries beyond them keep their defaults, which
  // the tests use to notice a loop that runs too far.
  Board(zynbIFC* ifc, const zynb_route_t& route, int nclk, int ndc) : zyndcsCLDC0(ifc, route, nclk, ndc) {
    for (int c = 0; c < NumClk(); ++c) {
      for (zyndcs_dc_t& level : (*Clk())[c].level) {
        level.minimum = 0.0;
        level.maximum = 5.0;
      }
    }
    for (int j = 0; j < NumDC(); ++j) {
      (*DC())[j].minimum = -9.0;
      (*DC())[j].maximum = 9.0;
    }
  }
  explicit Board(int nclk = kClocks, int ndc = kDCs) : Board(nullptr, zynb_route_t(1), nclk, ndc) {}

  using zyndcsCLDC0::TelClk;
  using zyndcsCLDC0::VoltageClk;

  // The call is logged before anything is checked, so a refused voltage appears in the log too.
  // The range is looked at only for a valid index, because the entry must exist to be read; a bad
  // index is passed on for the base class to judge.
  int VoltageDC(int i, double v, int check) override {
    calls.push_back(zynbFmt("VoltageDC(%d, %.6f, %d)", i, v, check));
    if (check != 0 && i >= 0 && i < NumDC()) {
      const zyndcs_dc_t& e = (*DC())[i];
      if (v < e.minimum || v > e.maximum) {
        SetErr(zynbFmt("bias voltage %s out of range [%.4f, %.4f]", e.name.c_str(), e.minimum, e.maximum));
        return Failure();
      }
    }
    return zyndcsCLDC0::VoltageDC(i, v, check);
  }
  // Works like the bias version. The message counts the clock from 1 and the level from 0, the
  // same style as the real board, so index 0 at level 1 reads "clock 1 level 1".
  int VoltageClk(int i, int level, double v, int check) override {
    calls.push_back(zynbFmt("VoltageClk(%d, %d, %.6f, %d)", i, level, v, check));
    if (check != 0 && i >= 0 && i < NumClk()) {
      const zyndcs_dc_t& e = (*Clk())[i].level[level];
      if (v < e.minimum || v > e.maximum) {
        SetErr(zynbFmt("clock %d level %d out of range [%.4f, %.4f]", i + 1, level, e.minimum, e.maximum));
        return Failure();
      }
    }
    return zyndcsCLDC0::VoltageClk(i, level, v, check);
  }
  // Raw codes are logged and passed on without a range check of this class. The cast makes a code
  // of -1 print as 0xffffffff, the form in which the keyword receives it.
  int VoltageRegDC(int i, int reg, int check) override {
    calls.push_back(zynbFmt("VoltageRegDC(%d, 0x%x, %d)", i, static_cast<unsigned>(reg), check));
    return zyndcsCLDC0::VoltageRegDC(i, reg, check);
  }
  int VoltageRegClk(int i, int level, int reg, int check) override {
    calls.push_back(zynbFmt("VoltageRegClk(%d, %d, 0x%x, %d)", i, level, static_cast<unsigned>(reg), check));
    return zyndcsCLDC0::VoltageRegClk(i, level, reg, check);
  }
  // Logs the compensation as it arrives, after the keyword's rounding. No limit is applied here,
  // so the log shows what the keyword layer itself produced.
  int VoltageErrDC(int i, double err) override {
    calls.push_back(zynbFmt("VoltageErrDC(%d, %.6f)", i, err));
    return zyndcsCLDC0::VoltageErrDC(i, err);
  }
  int VoltageErrClk(int i, int level, double err) override {
    calls.push_back(zynbFmt("VoltageErrClk(%d, %d, %.6f)", i, level, err));
    return zyndcsCLDC0::VoltageErrClk(i, level, err);
  }

  // Measured voltages come from the telemetry caches, not from the values,
  // so that an answer shows which one it read.
  int TelDC(int i, double* v) override {
    // The base class is called first for its index check and its error message; its voltage is
    // then overwritten from the telemetry cache. Reading the cache before the check would index it
    // with a bad number.
    if (zyndcsCLDC0::TelDC(i, v) != Success()) return Failure();
    *v = (*DcTel())[i];
    return Success();
  }
  int TelClk(int i, int level, double* v) override {
    if (zyndcsCLDC0::TelClk(i, level, v) != Success()) return Failure();
    *v = (*ClkTel())[i][level];
    return Success();
  }

  // The simulated failure returns before the base class is called, so the stored setting cannot
  // change. That lets a test tell a refused switch from one that was stored in spite of the error.
  int Protection(int on) override {
    if (failProtection) return SetErr("write failed (0x00008001) - link down");
    return zyndcsCLDC0::Protection(on);
  }
  // A tripping board switches its outputs off and says why.
  int VStatus(int* status) override {
    // Counted before the trip is decided, so a read that ends in a trip counts as well.
    ++statusReads;
    if (tripOnStatus) {
      // The outputs go off before the message is set, so the trip text is the last one written.
      // The switch-off lasts: after tripOnStatus is cleared again, the state still reads disabled.
      OutputDisable();
      return SetErr("output disabled by protection circuit - bias low");
    }
    return zyndcsCLDC0::VStatus(status);
  }

  // One text per voltage operation, in call order, with the arguments at six decimals so that
  // rounding done by the keyword is visible.
  std::vector<std::string> calls;
  bool failProtection = false;
  bool tripOnStatus = false;
  // Stays 0 on an unconnected board, which shows that the status keyword did not ask the board.
  int statusReads = 0;
};

// Everything a keyword could change.
struct State {
  // Copies, not references: the snapshot must stay as it was while the board goes on changing.
  std::vector<zyndcs_clk_t> clk;
  std::vector<zyndcs_dc_t> dc;
  std::vector<double> settings;
  std::vector<int> flags;
  std::string initFile;

  // Takes the snapshot by value from the public getters. A new module setting that a keyword can
  // change has to be added here, otherwise a failing keyword could alter it unnoticed.
  explicit State(const Board& b)
      : clk(b.Clk()->begin(), b.Clk()->end()),
        dc(b.DC()->begin(), b.DC()->end()),
        settings{b.Margin(), b.DacTime(), b.Cvg1(), b.Cvg2(), b.CvOff(), b.CalMax()},
        flags{b.AutoEna(), b.AutoCtrl(), b.AutoCal(), b.Fits(), b.ProtectionSetting()},
        initFile(b.InitFile()) {}
  // Compares member by member, and the doubles exactly. That is right here, since an untouched
  // field keeps its very bits and no tolerance is needed.
  bool operator==(const State&) const = default;
};

using Values = std::vector<double>;
using CldcKeysSetupReader = Values (*)(const Board&);

// One field of clock c, level l / of DC entry j.
double Clk(const Board& b, int c, int l, double zyndcs_dc_t::*field) { return (*b.Clk())[c].level[l].*field; }
// The field is chosen by a pointer to member, so one reader serves value, gain, margin and the
// others, for clocks and biases alike.
double Dc(const Board& b, int j, double zyndcs_dc_t::*field) { return (*b.DC())[j].*field; }
// One field of every clock level l / DC entry, one entry beyond the count
// included (it must keep its default).
Values ClkAll(const Board& b, int l, double zyndcs_dc_t::*field) {
  Values v;
  // The loop runs to the count inclusive, so the tables must hold at least one entry more than the
  // module uses. That extra entry ends each result and must show its default, such as -1.0 for a
  // margin or 1 for a gain.
  for (int c = 0; c <= b.NumClk(); ++c) v.push_back(Clk(b, c, l, field));
  return v;
}
// With three biases this returns four numbers: setting all margins to 0.25 must give 0.25, 0.25,
// 0.25, -1.0.
Values DcAll(const Board& b, double zyndcs_dc_t::*field) {
  Values v;
  for (int j = 0; j <= b.NumDC(); ++j) v.push_back(Dc(b, j, field));
  return v;
}

// Short names for the fields that the table reads, typed so that only double members fit. The
// integer dacReg is read directly and converted instead.
constexpr double zyndcs_dc_t::*kValue = &zyndcs_dc_t::value;
constexpr double zyndcs_dc_t::*kErr = &zyndcs_dc_t::errComp;
constexpr double zyndcs_dc_t::*kMargin = &zyndcs_dc_t::margin;
constexpr double zyndcs_dc_t::*kGain = &zyndcs_dc_t::gain;
constexpr double zyndcs_dc_t::*kTelGain = &zyndcs_dc_t::telGain;

// ---- setup ----

struct SetupCase {
  const char* key;
  // The index as the keyword carries it: 1 is the first entry, 0 means all entries where a keyword
  // allows that, and keywords without an index ignore it.
  int idx;
  const char* value;
  const char* error;   // null: the keyword succeeds
  // Compared with the complete log, so a null here also proves that the keyword reached no voltage
  // operation.
  const char* call;    // the voltage operation it asks for; null: none
  // Reads neighbouring fields as well as the changed one, so that a write to the wrong level or
  // entry is caught.
  CldcKeysSetupReader read;         // the fields it changes (null for a failure)
  // Must have as many numbers as the reader returns; the test checks the sizes before comparing.
  Values want;
  const char* status;  // StatusKey with the same index afterwards; null: not asked
};

// Rows that succeed come first, then the failing ones, each on its own board. Rounding comes
// before the limits: 5.0004 becomes 5.000 and is accepted, 5.0006 becomes 5.001 and is refused. In
// the same way a margin of 1.0004 passes and 1.0006 does not. The value -0.0004 must become a
// plain zero, since a negative zero would be logged and answered with a minus sign.
const SetupCase kSetupCases[] = {
    // Entry values: 1 mV steps, index from 1, through the board's voltage operation.
    {"DET.CLDC.CLKHI", 2, "3.14159", nullptr, "VoltageClk(1, 1, 3.142000, 1)",
     [](const Board& b) { return Values{Clk(b, 1, 1, kValue), Clk(b, 1, 0, kValue)}; }, {3.142, 0.0}, "3.142"},
    {"DET.CLDC.CLKLO", 4, "-0.0004", nullptr, "VoltageClk(3, 0, 0.000000, 1)",
     [](const Board& b) { return Values{Clk(b, 3, 0, kValue)}; }, {0.0}, "0.000"},
    {"DET.CLDC.CLKHI", 1, "5.0004", nullptr, "VoltageClk(0, 1, 5.000000, 1)",
     [](const Board& b) { return Values{Clk(b, 0, 1, kValue)}; }, {5.0}, "5.000"},
    {"DET.CLDC.DC", 3, " -8.99951 ", nullptr, "VoltageDC(2, -9.000000, 1)",
     [](const Board& b) { return Values{Dc(b, 2, kValue)}; }, {-9.0}, "-9.000"},
    // Raw DAC codes: hexadecimal with or without 0x, the full 32 bits.
    {"DET.CLDC.DCX", 1, "0x1F", nullptr, "VoltageRegDC(0, 0x1f, 1)",
     [](const Board& b) { return Values{static_cast<double>((*b.DC())[0].dacReg)}; }, {31}, "0x0000001f"},
    {"DET.CLDC.CLKHIX", 4, "3fff", nullptr, "VoltageRegClk(3, 1, 0x3fff, 1)",
     [](const Board& b) { return Values{static_cast<double>((*b.Clk())[3].level[1].dacReg)}; }, {0x3fff},
     "0x00003fff"},
    {"DET.CLDC.CLKLOX", 2, "FFFFFFFF", nullptr, "VoltageRegClk(1, 0, 0xffffffff, 1)",
     [](const Board& b) { return Values{static_cast<double>((*b.Clk())[1].level[0].dacReg)}; }, {-1},
     "0xffffffff"},
    // Error compensation: 1 mV steps, halves away from zero.
    {"DET.CLDC.CLKHIERR", 1, "0.0123456", nullptr, "VoltageErrClk(0, 1, 0.012000)",
     [](const Board& b) { return Values{Clk(b, 0, 1, kErr)}; }, {0.012}, "0.012"},
    {"DET.CLDC.CLKLOERR", 3, "0.0625", nullptr, "VoltageErrClk(2, 0, 0.063000)",
     [](const Board& b) { return Values{Clk(b, 2, 0, kErr)}; }, {0.063}, "0.063"},
    {"DET.CLDC.DCERR", 2, "-0.0625", nullptr, "VoltageErrDC(1, -0.063000)",
     [](const Board& b) { return Values{Dc(b, 1, kErr)}; }, {-0.063}, "-0.063"},
    // Margins: stored, 1 mV steps, sign kept; index 0 reaches every entry below the count.
    {"DET.CLDC.DC.MARGIN", 0, "0.25", nullptr, nullptr,
     [](const Board& b) { return DcAll(b, kMargin); }, {0.25, 0.25, 0.25, -1.0}, nullptr},
    {"DET.CLDC.DC.MARGIN", 3, "0.25", nullptr, nullptr,
     [](const Board& b) { return DcAll(b, kMargin); }, {-1.0, -1.0, 0.25, -1.0}, "0.250"},
    {"DET.CLDC.CLKHI.MARGIN", 0, "-0.3004", nullptr, nullptr,
     [](const Board& b) { return ClkAll(b, 1, kMargin); }, {-0.3, -0.3, -0.3, -0.3, -1.0}, nullptr},
    {"DET.CLDC.CLKLO.MARGIN", 2, "0.1", nullptr, nullptr,
     [](const Board& b) { return Values{Clk(b, 1, 0, kMargin), Clk(b, 1, 1, kMargin), Clk(b, 0, 0, kMargin)}; },
     {0.1, -1.0, -1.0}, "0.100"},
    // Gains: stored unrounded; index 0 reaches every entry below the count.
    {"DET.CLDC.DCGN", 2, "1.23456789", nullptr, nullptr,
     [](const Board& b) { return DcAll(b, kGain); }, {1.0, 1.23456789, 1.0, 1.0}, "1.2346"},
    {"DET.CLDC.DCGN", 0, "-2.5", nullptr, nullptr,
     [](const Board& b) { return DcAll(b, kGain); }, {-2.5, -2.5, -2.5, 1.0}, nullptr},
    {"DET.CLDC.CLKHIGN", 0, "2", nullptr, nullptr,
     [](const Board& b) { return ClkAll(b, 1, kGain); }, {2, 2, 2, 2, 1}, nullptr},
    {"DET.CLDC.CLKLOGN", 3, "0.5", nullptr, nullptr,
     [](const Board& b) { return Values{Clk(b, 2, 0, kGain), Clk(b, 2, 1, kGain)}; }, {0.5, 1.0}, "0.5000"},
    {"DET.CLDC.CLKGN", 1, "3", nullptr, nullptr,
     [](const Board& b) { return Values{Clk(b, 0, 0, kGain), Clk(b, 0, 1, kGain), Clk(b, 1, 0, kGain)}; },
     {3, 3, 1}, nullptr},
    {"DET.CLDC.CLKGN", 0, "3", nullptr, nullptr,
     [](const Board& b) {
       // Low levels first, then high levels, each list closed by the entry beyond the count. For
       // four clocks that is ten numbers, with the fifth and the tenth still at the default of 1.
       Values v = ClkAll(b, 0, kGain);
       for (double g : ClkAll(b, 1, kGain)) v.push_back(g);
       return v;
     },
     {3, 3, 3, 3, 1, 3, 3, 3, 3, 1}, nullptr},
    {"DET.CLDC.TELCLKGN", 2, "4", nullptr, nullptr,
     [](const Board& b) { return Values{Clk(b, 1, 0, kTelGain), Clk(b, 1, 1, kTelGain), Clk(b, 0, 0, kTelGain)}; },
     {4, 4, 1}, "4.0000"},
    {"DET.CLDC.TELDCGN", 0, "0.25", nullptr, nullptr,
     [](const Board& b) { return DcAll(b, kTelGain); }, {0.25, 0.25, 0.25, 1.0}, nullptr},
    // TELGN has no index: every DC entry and both levels of every clock.
    {"DET.CLDC.TELGN", 7, "0.5", nullptr, nullptr,
     [](const Board& b) {
       // Three lists in a row: four numbers for the biases, then five for each clock level. The
       // fourth, ninth and fourteenth lie beyond the counts and must stay at 1. The index of 7 in
       // this row must make no difference.
       Values v = DcAll(b, kTelGain);
       for (double g : ClkAll(b, 0, kTelGain)) v.push_back(g);
       for (double g : ClkAll(b, 1, kTelGain)) v.push_back(g);
       return v;
     },
     {0.5, 0.5, 0.5, 1.0, 0.5, 0.5, 0.5, 0.5, 1.0, 0.5, 0.5, 0.5, 0.5, 1.0}, nullptr},

    // Module settings.
    {"DET.CLDC.MARGIN", 0, "-0.5", nullptr, nullptr, [](const Board& b) { return Values{b.Margin()}; }, {0.5},
     "0.500"},
    {"DET.CLDC.MARGIN", 0, "1.0004", nullptr, nullptr, [](const Board& b) { return Values{b.Margin()}; }, {1.0},
     "1.000"},
    {"DET.CLDC.CALMAX", 0, "0.2004", nullptr, nullptr, [](const Board& b) { return Values{b.CalMax()}; }, {0.2},
     "0.200"},
    {"DET.CLDC.CALMAX", 0, "-0.1234", nullptr, nullptr, [](const Board& b) { return Values{b.CalMax()}; }, {0.123},
     "0.123"},
    {"DET.CLDC.DACTIME", 0, "-3", nullptr, nullptr, [](const Board& b) { return Values{b.DacTime()}; }, {0.0},
     "0.0"},
    {"DET.CLDC.DACTIME", 0, "2.46", nullptr, nullptr, [](const Board& b) { return Values{b.DacTime()}; }, {2.5},
     "2.5"},
    {"DET.CLDC.CVG", 1, "1.259", nullptr, nullptr, [](const Board& b) { return Values{b.Cvg1(), b.Cvg2()}; },
     {1.259, 1.0}, "1.2590"},
    {"DET.CLDC.CVG", 2, "1.07612", nullptr, nullptr, [](const Board& b) { return Values{b.Cvg1(), b.Cvg2()}; },
     {1.0, 1.07612}, "1.0761"},
    {"DET.CLDC.CVG", 3, "7", nullptr, nullptr, [](const Board& b) { return Values{b.Cvg1(), b.Cvg2()}; },
     {1.0, 1.0}, "1.0000"},
    {"DET.CLDC.CVOFF", 0, "-0.12346", nullptr, nullptr, [](const Board& b) { return Values{b.CvOff()}; },
     {-0.12346}, "-0.1235"},
    {"DET.CLDC.FITS", 0, "F", nullptr, nullptr, [](const Board& b) { return Values{double(b.Fits())}; }, {0}, "F"},
    {"DET.CLDC.AUTOCTRL", 0, "T", nullptr, nullptr, [](const Board& b) { return Values{double(b.AutoCtrl())}; },
     {1}, "T"},
    {"DET.CLDC.AUTOENA", 0, "T", nullptr, nullptr, [](const Board& b) { return Values{double(b.AutoEna())}; },
     {1}, "T"},
    {"DET.CLDC.AUTOCAL", 0, "T", nullptr, nullptr, [](const Board& b) { return Values{double(b.AutoCal())}; },
     {1}, "T"},
    {"DET.CLDC.PROTECT", 0, "F", nullptr, nullptr,
     [](const Board& b) { return Values{double(b.ProtectionSetting())}; }, {0}, "F"},

    // Index errors: the count in the text; nothing reaches the board.
    {"DET.CLDC.CLKHI", 5, "1.0", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKHI", 0, "1.0", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKLO", -1, "1.0", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DC", 4, "1.0", "dc voltage index out of range [1, 3]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DCX", 0, "10", "dc voltage index out of range [1, 3]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKLOX", 5, "10", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKHIERR", 0, "0.1", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DCERR", 9, "0.1", "dc voltage index out of range [1, 3]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DC.MARGIN", 4, "0.1", "dc voltage index out of range [1, 3]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKHI.MARGIN", -1, "0.1", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.TELCLKGN", 5, "2", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.TELDCGN", -2, "2", "dc voltage index out of range [1, 3]", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKGN", 5, "2", "clock voltage index out of range [1, 4]", nullptr, nullptr, {}, nullptr},
    // A zero gain is refused before the index is looked at.
    {"DET.CLDC.DCGN", 99, "0", "invalid gain value (zero)", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKGN", 1, "-0.0", "invalid gain value (zero)", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.TELGN", 0, "0e3", "invalid gain value (zero)", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKLOGN", 1, "0", "invalid gain value (zero)", nullptr, nullptr, {}, nullptr},
    // Values that do not parse.
    {"DET.CLDC.CLKHI", 1, "abc", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKHI", 1, "", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DC", 1, "1.5V", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DC", 1, "nan", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DC", 1, "1e308", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DCX", 1, "0x123456789", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CLKHIX", 1, "-5", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DCGN", 1, "x", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.MARGIN", 0, "wide", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.DACTIME", 0, "soon", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CVG", 1, "", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CVOFF", 0, "0x10", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CALMAX", 0, "-", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.FITS", 0, "true", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.AUTOENA", 0, "t", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.AUTOCTRL", 0, " T", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.AUTOCAL", 0, "1", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.PROTECT", 0, "on", "invalid parameter value", nullptr, nullptr, {}, nullptr},
    // Hard limits apply to the rounded value without its sign.
    {"DET.CLDC.MARGIN", 0, "1.0006", "voltage margin exceeds hard limit", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.MARGIN", 0, "-1.2", "voltage margin exceeds hard limit", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CALMAX", 0, "0.3", "calibration range exceeds hard limit", nullptr, nullptr, {}, nullptr},
    {"DET.CLDC.CALMAX", 0, "-0.2006", "calibration range exceeds hard limit", nullptr, nullptr, {}, nullptr},
    // Out of the entry's range: the board's own text, nothing changed.
    {"DET.CLDC.CLKHI", 1, "5.0006", "clock 1 level 1 out of range [0.0000, 5.0000]",
     "VoltageClk(0, 1, 5.001000, 1)", nullptr, {}, nullptr},
    {"DET.CLDC.CLKLO", 3, "-0.0006", "clock 3 level 0 out of range [0.0000, 5.0000]",
     "VoltageClk(2, 0, -0.001000, 1)", nullptr, {}, nullptr},
    {"DET.CLDC.DC", 2, "12", "bias voltage DC-2 out of range [-9.0000, 9.0000]", "VoltageDC(1, 12.000000, 1)",
     nullptr, {}, nullptr},
};

// Runs each row through SetupKey on a fresh board, checks what reached the board, and then either
// that nothing changed or that the expected fields did. A row with a status text also goes back
// through StatusKey, which ties the setting and the answer of a keyword together.
TEST(CldcKeysSetup, EveryKeywordWithItsRoundingLimitsAndIndexRules) {
  for (const SetupCase& c : kSetupCases) {
    SCOPED_TRACE(zynbFmt("%s idx %d value <%s>", c.key, c.idx, c.value));
    Board b;
    const State before(b);
    const int idx[] = {c.idx};
    // Starts at neither 0 nor 1, so the check below proves that SetupKey really wrote it. A
    // keyword that is known but fails still reports found as 1; otherwise the caller would look
    // for it elsewhere and lose the error.
    int found = -1;
    const int rc = b.SetupKey(c.key, idx, c.value, &found);
    EXPECT_EQ(found, 1);
    // Checked before success or failure is told apart: an out-of-range voltage does reach the
    // board and is logged, while an index or parse error must leave the log empty.
    EXPECT_EQ(b.calls, c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{});

    if (c.error != nullptr) {
      EXPECT_EQ(rc, b.Failure());
      EXPECT_EQ(b.ErrText(), c.error);
      // The comparison covers the whole module, so an all-entries keyword that stops halfway would
      // be noticed too.
      EXPECT_TRUE(State(b) == before) << "a failing keyword changed the module";
      continue;
    }
    // An ASSERT leaves the whole test, so the rows after this one do not run. The trace names the
    // row at which it stopped.
    ASSERT_EQ(rc, b.Success()) << b.ErrText();
    const Values got = c.read(b);
    ASSERT_EQ(got.size(), c.want.size());
    // EXPECT_DOUBLE_EQ allows a few units in the last place, enough for 0.063 computed by rounding
    // but not for a step left unrounded.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_DOUBLE_EQ(got[k], c.want[k]) << "field " << k;
    if (c.status != nullptr) {
      std::string out;
      // The answer has its own number of decimals: a gain is stored as 1.23456789 but answered as
      // 1.2346, and a DAC time of 2.5 keeps one decimal.
      EXPECT_EQ(b.StatusKey(c.key, idx, out, &found), b.Success()) << b.ErrText();
      EXPECT_EQ(out, c.status);
    }
  }
}

TEST(CldcKeysSetup, FailingProtectionKeepsItsMessageAndTheSetting) {
  Board b;
  b.failProtection = true;
  const int idx[] = {0};
  // The board's own text must survive the way back through the keyword, because it tells the
  // operator more than a general message would. The setting still reads 1, the state the board is
  // really in.
  EXPECT_EQ(b.SetupKey("DET.CLDC.PROTECT", idx, "F", nullptr), b.Failure());
  EXPECT_EQ(b.ErrText(), "write failed (0x00008001) - link down");
  EXPECT_EQ(b.ProtectionSetting(), 1);
}

TEST(CldcKeysSetup, InitialVoltageFileIsResolvedOrForgotten) {
  Board b;
  const int idx[] = {0};
  // The process number in the name keeps parallel test runs and the user's environment from
  // sharing a variable.
  const std::string var = zynbFmt("ZYN_CLDC_KEYS_DIR_%d", static_cast<int>(::getpid()));
  ASSERT_EQ(::setenv(var.c_str(), "/opt/volts", 1), 0);

  EXPECT_EQ(b.SetupKey("DET.CLDC.INITFILE", idx, "$" + var + "/init.v", nullptr), b.Success()) << b.ErrText();
  EXPECT_EQ(b.InitFile(), "/opt/volts/init.v");
  std::string out;
  EXPECT_EQ(b.StatusKey("DET.CLDC.INITFILE", idx, out, nullptr), b.Success());
  // Text answers come in double quotes; numbers and the T and F flags do not.
  EXPECT_EQ(out, "\"/opt/volts/init.v\"");

  // A name fills the file-name field whole; beyond it, cut, it would name
  // another file: refused, the held name kept.
  EXPECT_EQ(b.SetupKey("DET.CLDC.INITFILE", idx, std::string(255, 'v'), nullptr), b.Success()) << b.ErrText();
  EXPECT_EQ(b.InitFile(), std::string(255, 'v'));
  // The limit counts the expanded name: "/opt/volts" has 10 characters, the slash 1 and the rest
  // 250, together 261. The text as typed has a different length, so 261 in the message shows that
  // it was measured after the expansion.
  EXPECT_EQ(b.SetupKey("DET.CLDC.INITFILE", idx, "$" + var + "/" + std::string(250, 'w'), nullptr), b.Failure());
  EXPECT_NE(b.ErrText().find("filename is too long (261 characters, at most 255)"), std::string::npos) << b.ErrText();
  EXPECT_EQ(b.InitFile(), std::string(255, 'v'));

  for (const char* none : {"NONE", "none", "None"}) {
    // A name is set before each spelling, otherwise an empty result would prove nothing about the
    // second and third one.
    b.InitFile("x.v");
    EXPECT_EQ(b.SetupKey("DET.CLDC.INITFILE", idx, none, nullptr), b.Success()) << none;
    EXPECT_EQ(b.InitFile(), "") << none;
  }

  // An unknown environment variable fails and keeps the name held.
  b.InitFile("kept.v");
  // With the variable gone the same text can no longer be expanded. The error has to name the
  // variable, and the held name must not be replaced by a half-expanded path.
  ASSERT_EQ(::unsetenv(var.c_str()), 0);
  EXPECT_EQ(b.SetupKey("DET.CLDC.INITFILE", idx, "$" + var + "/init.v", nullptr), b.Failure());
  EXPECT_NE(b.ErrText().find(var), std::string::npos) << b.ErrText();
  EXPECT_EQ(b.InitFile(), "kept.v");
}

// A missing index array counts as index 0. The margin takes that as all entries, while DC has no
// such meaning for 0 and refuses it, so the same null gives success in one case and an error in
// the other.
TEST(CldcKeysSetup, WithoutIndexArrayTheKeywordCarriesNone) {
  Board b;
  EXPECT_EQ(b.SetupKey("DET.CLDC.DC.MARGIN", nullptr, "0.2", nullptr), b.Success());
  EXPECT_EQ(DcAll(b, kMargin), (Values{0.2, 0.2, 0.2, -1.0}));
  EXPECT_EQ(b.SetupKey("DET.CLDC.DC", nullptr, "1", nullptr), b.Failure());
  EXPECT_EQ(b.ErrText(), "dc voltage index out of range [1, 3]");
}

// With a count of 0 the range in the message reads [1, 0], so no index fits. Index 0 still
// succeeds, because a loop over no entries has nothing to fail on. A configuration that sets all
// gains therefore works on a module without tables.
TEST(CldcKeysSetup, ModuleWithoutTablesRefusesEveryIndexButAcceptsAll) {
  Board b(0, 0);
  const int one[] = {1};
  const int all[] = {0};
  EXPECT_EQ(b.SetupKey("DET.CLDC.CLKHI", one, "1", nullptr), b.Failure());
  EXPECT_EQ(b.ErrText(), "clock voltage index out of range [1, 0]");
  EXPECT_EQ(b.SetupKey("DET.CLDC.DCGN", one, "2", nullptr), b.Failure());
  EXPECT_EQ(b.ErrText(), "dc voltage index out of range [1, 0]");
  EXPECT_EQ(b.SetupKey("DET.CLDC.DCGN", all, "2", nullptr), b.Success());
  EXPECT_EQ(b.SetupKey("DET.CLDC.TELGN", all, "2", nullptr), b.Success());
  EXPECT_TRUE(b.calls.empty());
}

// ---- keywords left to others ----

TEST(CldcKeysDispatch, KeywordsNotHandledClearFoundOrFailWithoutIt) {
  // ENABLE and FILE are set by the server's dispatch; the others are status
  // only, or no keyword of the family.
  const char* setupOnlyElsewhere[] = {"DET.CLDC.ENABLE", "DET.CLDC.FILE",    "DET.CLDC.NAME", "DET.CLDC.CLKHINM",
                                      "DET.CLDC.DCT",    "DET.CLDC.MAXDC",   "DET.CLDC.MON",  "DET.CLDC.CLKHI2",
                                      "DET.CLDC.clkhi",  "DET.CLDC.NOSUCH", ""};
  // An unhandled keyword is not an error as long as the caller passes a found pointer: the call
  // succeeds with found 0, and the caller can try elsewhere. With a null pointer there is no way
  // to say so, and the call fails with "invalid keyword". The lower-case "clkhi" shows that
  // keywords are matched with their case.
  for (const char* key : setupOnlyElsewhere) {
    SCOPED_TRACE(key);
    Board b;
    const State before(b);
    const int idx[] = {1};
    int found = -1;
    EXPECT_EQ(b.SetupKey(key, idx, "T", &found), b.Success());
    EXPECT_EQ(found, 0);
    EXPECT_EQ(b.SetupKey(key, idx, "T", nullptr), b.Failure());
    EXPECT_EQ(b.ErrText(), "invalid keyword");
    // Taken after both calls, so neither form may leave a trace in the module.
    EXPECT_TRUE(State(b) == before);
  }
  // Keywords without a status answer.
  for (const char* key : {"DET.CLDC.CLKGN", "DET.CLDC.TELGN", "DET.CLDC.TEL", "DET.CLDC.NOSUCH"}) {
    SCOPED_TRACE(key);
    Board b;
    const int idx[] = {1};
    // The marker must survive both calls: an unhandled keyword may not clear the caller's text,
    // even where it reports success.
    std::string out = "untouched";
    int found = -1;
    EXPECT_EQ(b.StatusKey(key, idx, out, &found), b.Success());
    EXPECT_EQ(found, 0);
    EXPECT_EQ(b.StatusKey(key, idx, out, nullptr), b.Failure());
    EXPECT_EQ(b.ErrText(), "invalid keyword");
    EXPECT_EQ(out, "untouched");
  }
}

// ---- status ----

// A board whose fields all differ, so an answer shows which field it read.
class CldcKeysStatusTest : public testing::Test {
 protected:
  // Fills each field with a formula of its own, so an answer points to one field of one entry. For
  // clocks k = 10 * c + l: clock 2 has 10 for its low level and 11 for its high level, which gives
  // the values 1.100 and 1.110.
  CldcKeysStatusTest() {
    for (int c = 0; c < kClocks; ++c) {
      for (int l = 0; l < 2; ++l) {
        zyndcs_dc_t& e = (*b_.Clk())[c].level[l];
        const double k = 10 * c + l;
        e.value = 1.0 + k / 100;
        e.dacReg = 0x100 + static_cast<int>(k);
        e.errComp = 0.001 * (k + 1);
        e.margin = 0.01 * (k + 1);
        e.gain = 1.5 + k;
        e.telGain = 2.5 + k;
        // Subtracting from 0.0 gives plain zero for k = 0. Writing -k would give a negative zero,
        // and the range of clock 1 would then print with a minus sign.
        e.minimum = 0.0 - k;
        e.maximum = k + 0.5;
        (*b_.ClkTel())[c][l] = 3.0 + k / 1000;
      }
    }
    // The biases use negative values and other step sizes than the clocks, so an answer from the
    // wrong table cannot look right. The telemetry of -7.001 for DC 2 is likewise far from its
    // value of -3.
    for (int j = 0; j < kDCs; ++j) {
      zyndcs_dc_t& e = (*b_.DC())[j];
      e.value = -2.0 - j;
      e.dacReg = 0x200 + j;
      e.errComp = -0.002 * (j + 1);
      e.margin = 0.1 * (j + 1);
      e.gain = 0.25 * (j + 1);
      e.telGain = 3.0 + j;
      e.minimum = -9.0 + j;
      e.maximum = 9.0 - j;
      (*b_.DcTel())[j] = -7.0 - j / 1000.0;
    }
  }

  // Folds answer and error into one string, so that a table row needs a single expected text:
  // "1.110" for a success, "<invalid voltage index>" for a failure. The keyword must be reported
  // as found in both cases.
  std::string Status(const char* key, int index) {
    const int idx[] = {index};
    std::string out;
    int found = -1;
    const int rc = b_.StatusKey(key, idx, out, &found);
    EXPECT_EQ(found, 1) << key;
    return rc == b_.Success() ? out : "<" + b_.ErrText() + ">";
  }

  // No interface, but a route, so that the route keyword has something to answer. Number 3 is
  // shown as the hops 5,5,2.
  Board b_{nullptr, zynb_route_t(3), kClocks, kDCs};
};

struct StatusCase {
  const char* key;
  int idx;
  const char* want;  // the answer, or "<message>" for a failure
};

// Worked examples: CLKLOX 4 has k = 30, so its code is 0x100 + 30 = 0x11e. CLKHIRA 2 has k = 11
// and answers [-11.000, 11.500]. TELCLKGN carries no level and answers from the low one: 2.5 + 10
// = 12.5, where the high one would give 13.5.
TEST_F(CldcKeysStatusTest, EveryEntryKeywordReadsItsFieldOfTheRightEntry) {
  const StatusCase cases[] = {
      {"DET.CLDC.CLKHI", 2, "1.110"},          {"DET.CLDC.CLKLO", 2, "1.100"},
      {"DET.CLDC.DC", 3, "-4.000"},            {"DET.CLDC.CLKHIX", 1, "0x00000101"},
      {"DET.CLDC.CLKLOX", 4, "0x0000011e"},    {"DET.CLDC.DCX", 2, "0x00000201"},
      {"DET.CLDC.CLKHIERR", 1, "0.002"},       {"DET.CLDC.CLKLOERR", 3, "0.021"},
      {"DET.CLDC.DCERR", 3, "-0.006"},         {"DET.CLDC.CLKHI.MARGIN", 2, "0.120"},
      {"DET.CLDC.CLKLO.MARGIN", 1, "0.010"},   {"DET.CLDC.DC.MARGIN", 2, "0.200"},
      {"DET.CLDC.CLKHIGN", 2, "12.5000"},      {"DET.CLDC.CLKLOGN", 2, "11.5000"},
      {"DET.CLDC.DCGN", 1, "0.2500"},          {"DET.CLDC.TELCLKGN", 2, "12.5000"},
      {"DET.CLDC.TELDCGN", 3, "5.0000"},       {"DET.CLDC.CLKHINM", 4, "\"CLOCK_4_L1\""},
      {"DET.CLDC.CLKLONM", 1, "\"CLOCK_1_L0\""}, {"DET.CLDC.DCNM", 3, "\"DC-3\""},
      {"DET.CLDC.CLKHIRA", 2, "\"[-11.000, 11.500]\""}, {"DET.CLDC.CLKLORA", 1, "\"[0.000, 0.500]\""},
      {"DET.CLDC.DCRA", 2, "\"[-8.000, 8.000]\""},
      // Measured voltages come from the board's telemetry, not the values.
      {"DET.CLDC.CLKHIT", 3, "3.021"},         {"DET.CLDC.CLKLOT", 1, "3.000"},
      {"DET.CLDC.DCT", 2, "-7.001"},
      // Index errors.
      {"DET.CLDC.CLKHI", 0, "<invalid voltage index>"},  {"DET.CLDC.DCNM", -1, "<invalid voltage index>"},
      {"DET.CLDC.CLKHIT", 0, "<invalid voltage index>"}, {"DET.CLDC.CLKLO", 5, "<invalid voltage index>"},
      {"DET.CLDC.DCX", 4, "<invalid voltage index>"},    {"DET.CLDC.CLKHI.MARGIN", 5, "<invalid voltage index>"},
      {"DET.CLDC.DCRA", 4, "<invalid voltage index>"},   {"DET.CLDC.CLKLOGN", 5, "<invalid voltage index>"},
      // The measured keywords leave the upper bound to the board.
      {"DET.CLDC.CLKHIT", 5, "<clock channel number out of range>"},
      {"DET.CLDC.DCT", 4, "<bias channel number out of range>"},
  };
  // All rows share one board; the answers may come in any order because reading a keyword changes
  // none of the fields that the others read.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(zynbFmt("%s idx %d", c.key, c.idx));
    EXPECT_EQ(Status(c.key, c.idx), c.want);
  }
}

TEST(CldcKeysStatus, ClockTelemetryGainIsBoundByTheClockCountWhateverTheDcCount) {
  // Ten biases but two clocks: index 3 is valid for TELDCGN and too large for TELCLKGN. If the
  // clock keyword used the bias count, it would answer from an entry beyond the clocks instead of
  // failing.
  Board wide(2, 10);
  const int idx[] = {3};
  std::string out = "untouched";
  EXPECT_EQ(wide.StatusKey("DET.CLDC.TELCLKGN", idx, out, nullptr), wide.Failure());
  EXPECT_EQ(wide.ErrText(), "invalid voltage index");
  // A failing status keyword leaves the caller's text as it was, so an old answer is not replaced
  // by an empty one.
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(wide.StatusKey("DET.CLDC.TELDCGN", idx, out, nullptr), wide.Success());
  EXPECT_EQ(out, "1.0000");
}

TEST_F(CldcKeysStatusTest, ModuleKeywordsAnswerTheModuleSettings) {
  // Gives the settings values that differ from one another and from what other keywords answer, as
  // far as their type allows; a flag can only be T or F.
  b_.Name("CLDC-left");
  b_.Margin(0.25);
  b_.DacTime(2.5);
  b_.Cvg1(1.259);
  b_.Cvg2(1.076);
  b_.CvOff(0.01234);
  b_.CalMax(0.15);
  b_.AutoEna(1);
  b_.Fits(0);
  b_.InitFile("init.v");
  // The doubled slash is there to show that the stored name is tidied: the answer is dir/volts.v.
  b_.LoadCfgFile("dir//volts.v");
  b_.OutputEnable();
  // The instance counts from 0 and the DEVIDX keyword from 1, so 2 is answered as 3.
  b_.Dev()->Instance(2);
  // CVG knows the indices 1 and 2; any other tried here, 0 and 3, answers a neutral 1.0000 instead
  // of an error. STATUS is asked with index 7 to show that it ignores the index.
  const StatusCase cases[] = {
      {"DET.CLDC.INITFILE", 0, "\"init.v\""}, {"DET.CLDC.FILE", 0, "\"dir/volts.v\""},
      {"DET.CLDC.FITS", 0, "F"},              {"DET.CLDC.AUTOCTRL", 0, "F"},
      {"DET.CLDC.AUTOENA", 0, "T"},           {"DET.CLDC.AUTOCAL", 0, "F"},
      {"DET.CLDC.PROTECT", 0, "T"},           {"DET.CLDC.MARGIN", 0, "0.250"},
      {"DET.CLDC.DACTIME", 0, "2.5"},         {"DET.CLDC.CVG", 1, "1.2590"},
      {"DET.CLDC.CVG", 2, "1.0760"},          {"DET.CLDC.CVG", 0, "1.0000"},
      {"DET.CLDC.CVG", 3, "1.0000"},          {"DET.CLDC.CVOFF", 0, "0.0123"},
      {"DET.CLDC.CALMAX", 0, "0.150"},        {"DET.CLDC.NAME", 0, "\"CLDC-left\""},
      {"DET.CLDC.DEVIDX", 0, "3"},            {"DET.CLDC.BOARDID", 0, "2"},
      {"DET.CLDC.ROUTE", 0, "\"5,5,2\""},     {"DET.CLDC.MAXDC", 0, "3"},
      {"DET.CLDC.MAXCLK", 0, "4"},            {"DET.CLDC.ENABLE", 0, "T"},
      {"DET.CLDC.ILCK", 0, "F"},              {"DET.CLDC", 0, "\"enabled\""},
      {"DET.CLDC.STATUS", 7, "\"enabled\""},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(zynbFmt("%s idx %d", c.key, c.idx));
    EXPECT_EQ(Status(c.key, c.idx), c.want);
  }
  // Not connected: the status word is not read.
  EXPECT_EQ(b_.statusReads, 0);
}

TEST(CldcKeysStatus, RouteOfNoHopIsEmptyAndItsBoardIsMinusOne) {
  // A route without hops is an ordinary case for the status keywords: the text is empty but still
  // quoted, and the board number becomes -1 instead of reading a last hop that does not exist.
  zynb_route_t none;
  Board b(nullptr, none, 1, 1);
  std::string out;
  EXPECT_EQ(b.StatusKey("DET.CLDC.ROUTE", nullptr, out, nullptr), b.Success());
  EXPECT_EQ(out, "\"\"");
  EXPECT_EQ(b.StatusKey("DET.CLDC.BOARDID", nullptr, out, nullptr), b.Success());
  EXPECT_EQ(out, "-1");
}

// A board on a (fake) connected link: the status keyword reads the status
// word first, and the temperature comes from the board.
class CldcKeysConnectedTest : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on with a closed
  // link.
  void SetUp() override { ASSERT_EQ(ifc_.Open(), 0) << ifc_.ErrMsg(); }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse,
  // so the clock and the fake device outlive the link, and the link outlives the board that holds
  // its address.
  zynbScopedVirtualClock clock_;
  zynbFakeLinkDevice device_;
  zynbIFC ifc_;
  Board b_{&ifc_, zynb_route_t(1), kClocks, kDCs};
};

// On a connected board the status word is read before the answer is made, so a trip is noticed by
// the question itself. The keyword then fails with the trip's text instead of answering
// "disabled".
TEST_F(CldcKeysConnectedTest, StatusReadsTheBoardFirstAndReportsATrip) {
  b_.OutputEnable();
  std::string out;
  EXPECT_EQ(b_.StatusKey("DET.CLDC.STATUS", nullptr, out, nullptr), b_.Success()) << b_.ErrText();
  EXPECT_EQ(out, "\"enabled\"");
  EXPECT_EQ(b_.statusReads, 1);

  b_.tripOnStatus = true;
  out = "untouched";
  EXPECT_EQ(b_.StatusKey("DET.CLDC", nullptr, out, nullptr), b_.Failure());
  EXPECT_EQ(b_.ErrText(), "output disabled by protection circuit - bias low");
  EXPECT_EQ(out, "untouched");
  b_.tripOnStatus = false;
  // The next question succeeds again, and its answer is "disabled" because the trip switched the
  // outputs off for good, not just for the one failing read.
  EXPECT_EQ(b_.StatusKey("DET.CLDC", nullptr, out, nullptr), b_.Success());
  EXPECT_EQ(out, "\"disabled\"");
}

TEST_F(CldcKeysConnectedTest, TemperatureOfTheBoardOrTheReadFailure) {
  // The low bits 0x198 are 408, and 408 / 16 = 25.5, answered with two decimals.
  device_.QueueReply({0xB1000198u});  // 408 sixteenths of a degree
  std::string out;
  EXPECT_EQ(b_.StatusKey("DET.CLDC.TEMP", nullptr, out, nullptr), b_.Success()) << b_.ErrText();
  EXPECT_EQ(out, "25.50");

  out = "untouched";
  // The one queued reply has been used up, so this read runs into the timeout, on the virtual
  // clock and thus without real waiting.
  EXPECT_EQ(b_.StatusKey("DET.CLDC.TEMP", nullptr, out, nullptr), b_.Failure());  // nothing answers
  // The message is built up layer by layer, from the failed register read down to the timeout, and
  // the keyword must pass it on whole.
  EXPECT_EQ(b_.ErrText(), "read failed (0x0000100c) - read error (0x00001500) - timeout");
  EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace zyndcs_test

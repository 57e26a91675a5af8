// The C24 clock board: bank masks and sources, slew-rate limits read back
// and their log lines, the keywords with their index and value errors,
// monitor ports in simulation and on a real board (names list shorter than
// the signal), telemetry of a hardware channel, the snapshot, and the port
// reconciliation at Enable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsC24.h"
#include "zyn/core/zyndcsFwProc.h"
#include "zyn/dfe/zynbSIM.h"
#include "zynbProcIfcDouble.h"
#include "zynbVirtualClock.h"

namespace {

using Ifc = zynbProcIfcDouble;

// The reply is zero-filled to `size` and the floats are laid over it, so each offset plus 4 must
// fit. A size below the full length, with no floats, makes a short reply.
Ifc::Answer C24KeysReply(std::vector<std::pair<size_t, float>> floats, size_t size) {
  Ifc::Answer a;
  a.reply.assign(size, 0);
  for (const auto& [at, v] : floats) Ifc::PutFloat(a.reply, at, v);
  return a;
}

// A port read-back (0x50003) reporting `signal` with `flags` (1 enable,
// 2 invert).
Ifc::Answer PortReply(int signal, int flags) {
  // Bytes 0 to 3 stay zero; the signal follows at 4 and the flags at 8, so flags 3 mean enabled
  // and inverted.
  Ifc::Answer a;
  a.reply.assign(12, 0);
  Ifc::PutInt(a.reply, 4, signal);
  Ifc::PutInt(a.reply, 8, flags);
  return a;
}

// A signal-name list (0x50002) of 10 signals naming signal 3 "VCLK3".
Ifc::Answer TenSignalNames() {
  // Names are 16-byte fields after the 4-byte count, so signal 3 starts at 4 + 48 = 52. The copy
  // leaves out the terminator; the zero fill ends the name and leaves the other nine empty.
  Ifc::Answer a;
  a.reply.assign(2048, 0);
  Ifc::PutInt(a.reply, 0, 10);
  std::memcpy(a.reply.data() + 4 + 16 * 3, "VCLK3", 5);
  return a;
}

// Setters check their index before use: fast banks run from 0 to 3, and source 2 is refused.
// Switching the outputs sends the slow mask, then the fast mask, then the output procedure, in
// that order both for on and for off.
TEST(C24Banks, MasksSourcesAndLimits) {
  Ifc ifc;
  ifc.Level(2);
  zyndcsC24 board(&ifc, zynb_route_t(1));
  ASSERT_EQ(board.SetSlowBankSource(2, 1), 0) << board.ErrMsg();
  ASSERT_EQ(ifc.CallsOf(zyndcsC24::kSlowSource).size(), 1U);
  EXPECT_EQ(ifc.CallsOf(zyndcsC24::kSlowSource)[0].payload[0], 14);
  EXPECT_EQ(ifc.CallsOf(zyndcsC24::kSlowSource)[0].payload.size(), 8U);
  EXPECT_NE(board.SetSlowBankSource(1, 2), 0);
  EXPECT_STREQ(board.ErrMsg(), "source index out of range");
  EXPECT_NE(board.SetFastBankLimit(4, 1.0), 0);
  EXPECT_STREQ(board.ErrMsg(), "bank index out of range");

  // Drops the calls of the setters above, so the count of three below covers the enable alone.
  ifc.calls.clear();
  ASSERT_EQ(board.OutputEnable(), 0) << board.ErrMsg();
  ASSERT_EQ(ifc.calls.size(), 3U);
  EXPECT_EQ(ifc.calls[0].code, zyndcsC24::kSlowEnable);
  // Mask 3 has bits 0 and 1 set; the fast mask 15 has one bit for each of the four fast banks.
  EXPECT_EQ(ifc.calls[0].payload, std::vector<unsigned char>{3});
  EXPECT_EQ(ifc.calls[1].code, zyndcsC24::kFastEnable);
  EXPECT_EQ(ifc.calls[1].payload, std::vector<unsigned char>{15});
  EXPECT_EQ(ifc.calls[2].code, zyndcsFwProc::kOutOn);
  EXPECT_TRUE(ifc.writes.empty());  // no register fallback
  ifc.calls.clear();
  ASSERT_EQ(board.OutputDisable(), 0);
  EXPECT_EQ(ifc.CodesCalled(), (std::vector<int>{zyndcsC24::kSlowEnable, zyndcsC24::kFastEnable, 0x90003}));
  EXPECT_EQ(ifc.calls[0].payload, std::vector<unsigned char>{0});
}

// A C24 board that keeps its verbose lines.
class RecC24 : public zyndcsC24 {
 public:
  // The list is held by reference, so it must be declared before the board and outlive it.
  RecC24(zynbIFC* ifc, std::vector<std::string>& lines) : zyndcsC24(ifc, zynb_route_t(1)), lines_(lines) {
    VerboseLevel(1);
  }
  // Once this destructor has finished, VerboseCB no longer resolves to the override here, so the
  // verbose level goes back to 0 while the object is still whole.
  ~RecC24() override { VerboseLevel(0); }

 protected:
  // The level is dropped; each call adds one element, which lets the test count lines.
  void VerboseCB(const std::string& text, int /*level*/) override { lines_.push_back(text); }

 private:
  std::vector<std::string>& lines_;
};

// Each limit setter logs one line naming its bank or clock and edge, with
// single blanks between the words.
TEST(C24Banks, LimitLogLines) {
  zynbScopedVirtualClock clock;
  zynbIFC ifc;
  ASSERT_EQ(ifc.Open("sim"), 0);
  std::vector<std::string> lines;
  RecC24 board(&ifc, lines);
  struct Case {
    // A member pointer lets one loop drive all three setters, which share the signature of index
    // and limit.
    int (zyndcsC24::*set)(int, double);
    int index;
    const char* line;
  };
  const Case cases[] = {
      {&zyndcsC24::SetFastBankLimit, 1, "zyndcsC24-1: fast clock bank1 slew rate limit=0.500000\n"},
      {&zyndcsC24::SetSlowClockLimitRE, 7, "zyndcsC24-1: slow clock7 rising edge slew rate limit=0.500000\n"},
      {&zyndcsC24::SetSlowClockLimitFE, 0, "zyndcsC24-1: slow clock0 falling edge slew rate limit=0.500000\n"},
  };
  for (const Case& c : cases) {
    // Leaves just the lines of the setter about to run, so the size check means exactly one line
    // per call. The index in the text is the one passed in, counted from 0, and the limit has six
    // decimals.
    lines.clear();
    ASSERT_EQ((board.*c.set)(c.index, 0.5), 0) << board.ErrMsg();
    ASSERT_EQ(lines.size(), 1U) << c.line;
    EXPECT_EQ(lines[0], c.line);
  }
}

// A limit is sent, read back, and the value read back is what gets stored. A reply too short to
// hold it fails the call and leaves the stored limit alone.
TEST(C24Keys, LimitsFlagsAndErrors) {
  Ifc ifc;
  zyndcsC24 board(&ifc, zynb_route_t(1));
  // The read-back of 0.25 differs from the 0.5 sent on purpose; otherwise the test could not tell
  // which of the two was stored.
  Ifc::Answer back = C24KeysReply({{4, 0.25F}}, 8);
  ifc.Answer1(zyndcsC24::kFastLimitGet, back);
  int found = 0;
  const int two[] = {2};
  ASSERT_EQ(board.SetupKey("DET.CLDC.FBANK.LIMIT", two, "0.5", &found), 0) << board.ErrMsg();
  const auto set = ifc.CallsOf(zyndcsC24::kFastLimitSet);
  ASSERT_EQ(set.size(), 1U);
  // Keyword index 2 goes out as bank 1, since keywords count from 1 and the board from 0.
  EXPECT_EQ(Ifc::IntAt(set[0].payload, 0), 1);
  EXPECT_FLOAT_EQ(Ifc::FloatAt(set[0].payload, 4), 0.5F);
  std::string out;
  ASSERT_EQ(board.StatusKey("DET.CLDC.FBANK.LIMIT", two, out, &found), 0);
  EXPECT_EQ(out, "0.250000");  // the value read back

  // Four bytes end right where the float should begin.
  ifc.Answer1(zyndcsC24::kFastLimitGet, C24KeysReply({}, 4));
  EXPECT_NE(board.SetFastBankLimit(0, 1.0), 0);
  EXPECT_STREQ(board.ErrMsg(), "incomplete payload - got 4 of 8 bytes");
  EXPECT_EQ(board.Fast()[0].limit, 0.0);

  struct Case {
    const char* key;
    int index;
    const char* value;
    const char* error;  // null: succeeds
  };
  // The value "X" is accepted for PBANK.ENA and changes nothing, but is an error for MON.ENA. 1e40
  // and -4e38 are valid doubles beyond the float range of about 3.4e38, so they must be refused
  // before being packed into a 4-byte float; "nan" is refused as well.
  const Case cases[] = {{"DET.CLDC.PBANK.ENA", 3, "X", nullptr},
                        {"DET.CLDC.MON.ENA", 1, "X", "invalid parameter value"},
                        {"DET.CLDC.FBANK.LIMIT", 5, "1", "index out of range [1, 4]"},
                        {"DET.CLDC.SCLK.RELIMIT", 9, "1", "index out of range [1, 8]"},
                        {"DET.CLDC.SCLK.FELIMIT", 1, "abc", "invalid parameter value"},
                        {"DET.CLDC.FBANK.LIMIT", 1, "nan", "invalid parameter value"},
                        {"DET.CLDC.FBANK.LIMIT", 1, "1e40", "invalid parameter value"},
                        {"DET.CLDC.SCLK.RELIMIT", 2, "-4e38", "invalid parameter value"},
                        {"DET.CLDC.PBANK.SOURCE", 1, "3", "source index out of range"}};
  for (const Case& c : cases) {
    const int idx[] = {c.index};
    const auto before = board.Slow();
    const int r = board.SetupKey(c.key, idx, c.value, &found);
    if (c.error == nullptr) {
      EXPECT_EQ(r, 0) << c.key;
    } else {
      EXPECT_NE(r, 0) << c.key;
      EXPECT_STREQ(board.ErrMsg(), c.error) << c.key;
    }
    // Element 2 is the bank that PBANK.ENA index 3 addresses; neither the "X" nor a refused
    // keyword may alter its flag.
    EXPECT_EQ(board.Slow()[2].enabled, before[2].enabled);
  }
}

// In simulation port 0 reports signal 0, enabled and named after its number. With the double,
// signal and flags come from the port reply and the name from the separate list.
TEST(C24Monitor, SimulatedAndRealPorts) {
  {
    zynbScopedVirtualClock clock;
    zynbIFC ifc;
    ASSERT_EQ(ifc.Open("sim"), 0);
    zyndcsC24 board(&ifc, zynb_route_t(1));
    zyndcs_fpm_t got;
    ASSERT_EQ(board.GetMon(0, &got), 0);
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.enable, 1);
    EXPECT_EQ(got.invert, 0);
    EXPECT_EQ(got.name, "Signal-0");
    ASSERT_EQ(board.Enable(0), 0) << board.ErrMsg();
    std::string out;
    int found = 0;
    const int one[] = {1};
    ASSERT_EQ(board.StatusKey("DET.CLDC.MON.NAME", one, out, &found), 0);
    // The keyword returns the name inside double quotes, unlike the plain name in the port data.
    EXPECT_EQ(out, "\"Signal-0\"");
  }
  Ifc ifc;
  zyndcsC24 board(&ifc, zynb_route_t(1));
  // Signal 12 lies beyond the ten names of the list, so the name must come back empty instead of
  // being read from past the listed entries.
  Ifc::Answer port = PortReply(12, 3);
  ifc.Answer1(zyndcsC24::kMonGet, port);
  ifc.Answer1(zyndcsC24::kSignalNames, TenSignalNames());
  zyndcs_fpm_t got;
  ASSERT_EQ(board.GetMon(1, &got), 0) << board.ErrMsg();
  EXPECT_EQ(got.signal, 12);
  EXPECT_EQ(got.enable, 1);
  EXPECT_EQ(got.invert, 1);
  EXPECT_EQ(got.name, "");
  // Only the signal changes, to 3, which the list does name; the flags stay at 3.
  Ifc::PutInt(port.reply, 4, 3);
  ifc.Answer1(zyndcsC24::kMonGet, port);
  ASSERT_EQ(board.GetMon(1, &got), 0);
  EXPECT_EQ(got.name, "VCLK3");

  zyndcs_fpm_t s;
  // The enable field is left at its default. The flags word checked below is 1, so an unset enable
  // is sent as enabled, and invert 0 adds nothing.
  s.signal = 5;
  s.invert = 0;
  ifc.calls.clear();
  ASSERT_EQ(board.SetMon(0, s), 0) << board.ErrMsg();
  ASSERT_EQ(ifc.CallsOf(zyndcsC24::kMonSet).size(), 1U);
  EXPECT_EQ(Ifc::IntAt(ifc.CallsOf(zyndcsC24::kMonSet)[0].payload, 8), 1);
  // With the link up a signal of -1 is refused, and the port keeps the 5 stored before. With the
  // link down the same value is accepted as "not set", which the reconciliation test relies on.
  s.signal = -1;
  EXPECT_NE(board.SetMon(0, s), 0);
  EXPECT_STREQ(board.ErrMsg(), "invalid monitor signal");
  EXPECT_EQ(board.Ports()[0].signal, 5);
}

TEST(C24Telemetry, ChannelAndSnapshot) {
  Ifc ifc;
  zyndcsC24 board(&ifc, zynb_route_t(1));
  ifc.Answer1(zyndcsC24::kTelRead, C24KeysReply({{4, 1.5F}}, 8));
  (*board.DC())[7].telChan = 5;
  // Entry 7 was pointed at channel 5 just above, so one read updates both entry 5 and entry 7 of
  // the table.
  double v = 0.0;
  ASSERT_EQ(board.TelChan(5, &v), 0) << board.ErrMsg();
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ((*board.DcTel())[5], 1.5);
  EXPECT_EQ((*board.DcTel())[7], 1.5);
  // Six bytes cut the float at offset 4 in half, which must count as incomplete.
  ifc.Answer1(zyndcsC24::kTelRead, C24KeysReply({}, 6));
  EXPECT_NE(board.TelChan(5, &v), 0);
  EXPECT_STREQ(board.ErrMsg(), "incomplete payload - got 6 of 8 bytes");
  EXPECT_NE(board.TelChan(-1, &v), 0);
  EXPECT_STREQ(board.ErrMsg(), "invalid telemetry channel");

  Ifc::Answer snap;
  snap.reply.assign(4 + 80 * 48, 0);
  Ifc::PutInt(snap.reply, 0, 80);
  // Each record is 48 bytes after the 4-byte count with its float at byte 40, hence 44 + 48 k.
  // Channel k carries the value k, so a misplaced channel shows at once.
  for (size_t k = 0; k < 80; ++k) Ifc::PutFloat(snap.reply, 44 + 48 * k, static_cast<float>(k));
  ifc.Answer1(zyndcsFwProc::kSnapshot, snap);
  ifc.Answer1(zyndcsC24::kTelRead, C24KeysReply({{4, 2.0F}}, 8));
  // Marks an internal entry that the snapshot must leave alone although the reply holds a channel
  // 75.
  board.IntTel()[75].value = -1.0;
  ifc.calls.clear();
  ASSERT_EQ(board.Snapshot(), 0) << board.ErrMsg();
  EXPECT_EQ(board.IntTel()[72].value, 72.0);
  EXPECT_EQ(board.IntTel()[75].value, -1.0);
  // The snapshot call does not do it all: 44 single telemetry reads go out as well, answered here
  // with 2.0.
  EXPECT_EQ(ifc.CallsOf(zyndcsC24::kTelRead).size(), 44U);
  EXPECT_EQ(board.IntTel()[16].unit, "A");
  EXPECT_EQ((*board.DC())[43].name, "SLOW_B1_CH3_L3");
}

// The slew-rate limit keywords of the slow clocks: the clock index from 0,
// the edge (2 rising, 1 falling) and the limit go out; the value read back
// is stored and reported; a short read-back or a failed call stores
// nothing.
TEST(C24Keys, SlowClockLimitsByEdge) {
  struct Case {
    const char* key;
    int index;
    int edge;
    const char* error;  // null: succeeds
    Ifc::Answer back;
  };
  // An answer with an error text stands for a call that fails outright, as opposed to one that
  // returns too few bytes.
  Ifc::Answer failed;
  failed.error = "RPC operation failed - error 0x00000002";
  const Case cases[] = {
      {"DET.CLDC.SCLK.RELIMIT", 3, 2, nullptr, C24KeysReply({{8, 0.625F}}, 12)},
      {"DET.CLDC.SCLK.FELIMIT", 8, 1, nullptr, C24KeysReply({{8, 0.625F}}, 12)},
      {"DET.CLDC.SCLK.RELIMIT", 1, 2, "incomplete payload - got 8 of 12 bytes", C24KeysReply({{4, 0.625F}}, 8)},
      {"DET.CLDC.SCLK.FELIMIT", 2, 1, "RPC operation failed - error 0x00000002", failed},
  };
  for (const Case& c : cases) {
    // A fresh board for each case, so limits start at 0 and a value left by an earlier case cannot
    // hide a missing store.
    Ifc ifc;
    zyndcsC24 board(&ifc, zynb_route_t(1));
    ifc.Answer1(zyndcsC24::kSlowLimitGet, c.back);
    const int idx[] = {c.index};
    int found = 0;
    const int r = board.SetupKey(c.key, idx, "0.75", &found);
    EXPECT_EQ(found, 1);
    const auto set = ifc.CallsOf(zyndcsC24::kSlowLimitSet);
    // The set call is expected in the failing cases too, since they fail at the read-back that
    // follows it.
    ASSERT_EQ(set.size(), 1U) << c.key << c.index;
    EXPECT_EQ(Ifc::IntAt(set[0].payload, 0), c.index - 1);
    EXPECT_EQ(Ifc::IntAt(set[0].payload, 4), c.edge);
    EXPECT_FLOAT_EQ(Ifc::FloatAt(set[0].payload, 8), 0.75F);
    const auto& clock = board.SlowClocks()[static_cast<size_t>(c.index - 1)];
    // Edge 2 picks the rising limit, edge 1 the falling one; the other is checked at the end of
    // the loop.
    const double stored = c.edge == 2 ? clock.rising : clock.falling;
    const double other = c.edge == 2 ? clock.falling : clock.rising;
    std::string out;
    // This successful status read comes before the error text is examined, so it must leave the
    // message of the failed setup in place.
    ASSERT_EQ(board.StatusKey(c.key, idx, out, &found), 0);
    if (c.error == nullptr) {
      ASSERT_EQ(r, 0) << board.ErrMsg();
      EXPECT_EQ(stored, 0.625);
      EXPECT_EQ(out, "0.625000");
    } else {
      EXPECT_NE(r, 0);
      EXPECT_NE(std::string(board.ErrMsg()).find(c.error), std::string::npos) << board.ErrMsg();
      // The limit was sent but not confirmed, so neither the stored value nor the keyword may show
      // 0.75.
      EXPECT_EQ(stored, 0.0);
      EXPECT_EQ(out, "0.000000");
    }
    EXPECT_EQ(other, 0.0);  // the other edge is untouched
  }
}

// A double whose link can be taken down, so that port settings are only
// stored, as they are before the first Enable.
struct OfflineIfc : Ifc {
  int Connected() const override { return connected; }
  int connected = 0;
};

// Enable reconciles every monitor port with the board: a port never set
// takes what the board has; a port set in part is completed from the
// board, sent, and read back; a fully set port is sent and read back.
TEST(C24Monitor, EnableReconcilesThePorts) {
  // The value -1 means not set. In "signal only" the stored signal 5 is joined with the board's
  // flags 3 and sent as 5 and 3. The read-back then reports signal 3, so the port ends up with 3:
  // the board's answer wins over what was sent.
  struct Case {
    const char* what;
    zyndcs_fpm_t stored;
    std::vector<int> codes;  // calls for one port
    int sentSignal, sentFlags;
    zyndcs_fpm_t after;
  };
  auto fpm = [](int signal, int enable, int invert, const char* name) {
    zyndcs_fpm_t f;
    f.signal = signal;
    f.enable = enable;
    f.invert = invert;
    f.name = name;
    return f;
  };
  const int get = zyndcsC24::kMonGet, names = zyndcsC24::kSignalNames, set = zyndcsC24::kMonSet;
  const Case cases[] = {
      {"never set", fpm(-1, -1, -1, ""), {get, names, set}, 3, 3, fpm(3, 1, 1, "VCLK3")},
      {"signal only", fpm(5, -1, -1, ""), {get, names, set, get, names}, 5, 3, fpm(3, 1, 1, "VCLK3")},
      {"all set", fpm(7, 0, 0, ""), {set, get, names}, 7, 0, fpm(3, 1, 1, "VCLK3")},
  };
  zynbScopedVirtualClock clock;
  for (const Case& c : cases) {
    OfflineIfc ifc;
    zyndcsC24 board(&ifc, zynb_route_t(1));
    // The link is still down, so these calls succeed even with -1 and leave the settings to be
    // dealt with by Enable.
    for (int p = 0; p < 4; ++p) ASSERT_EQ(board.SetMon(p, c.stored), 0) << c.what;
    ifc.connected = 1;
    // Every port gets the same answer: signal 3, enabled and inverted.
    ifc.Answer1(get, PortReply(3, 3));
    ifc.Answer1(names, TenSignalNames());
    ifc.calls.clear();
    ASSERT_EQ(board.Enable(0), 0) << c.what << ": " << board.ErrMsg();
    // Keeps the three monitor procedures and skips whatever else Enable calls, so the test depends
    // just on the order of the port traffic.
    std::vector<int> monitor;
    for (const auto& call : ifc.calls)
      if (call.code == get || call.code == names || call.code == set) monitor.push_back(call.code);
    std::vector<int> want;
    // The sequence is repeated port by port: port 0 is finished before port 1 begins.
    for (int p = 0; p < 4; ++p) want.insert(want.end(), c.codes.begin(), c.codes.end());
    EXPECT_EQ(monitor, want) << c.what;
    const auto sent = ifc.CallsOf(set);
    // One set per port in all three cases; a port never set also sends back the values it has just
    // taken from the board.
    ASSERT_EQ(sent.size(), 4U) << c.what;
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(Ifc::IntAt(sent[static_cast<size_t>(p)].payload, 0), p) << c.what;
      EXPECT_EQ(Ifc::IntAt(sent[static_cast<size_t>(p)].payload, 4), c.sentSignal) << c.what;
      EXPECT_EQ(Ifc::IntAt(sent[static_cast<size_t>(p)].payload, 8), c.sentFlags) << c.what;
      EXPECT_EQ(board.Ports()[static_cast<size_t>(p)], c.after) << c.what << " port " << p;
    }
  }

  // A port the board does not answer for fails the Enable.
  OfflineIfc ifc;
  // No port has been set here, so Enable starts by asking the board, and the error of that read
  // must appear in its message.
  zyndcsC24 board(&ifc, zynb_route_t(1));
  ifc.connected = 1;
  Ifc::Answer broken;
  broken.error = "RPC operation failed - error 0x00000004";
  ifc.Answer1(zyndcsC24::kMonGet, broken);
  EXPECT_NE(board.Enable(0), 0);
  EXPECT_NE(std::string(board.ErrMsg()).find("error 0x00000004"), std::string::npos) << board.ErrMsg();
}

}  // namespace

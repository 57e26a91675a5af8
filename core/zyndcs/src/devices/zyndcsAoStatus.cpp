// The STATUS keywords of the AO camera head (DET.AO...): the reply text of
// each key. The sensor keys and OVRILLUM read the head first; the others
// report the stored settings.
#include <string>
#include <string_view>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsAoKeys.h"

// Turns one keyword into its reply text by running down a chain of comparisons on the suffix that
// Suffix cuts from the key. The first match writes out through one of the small reply lambdas and
// returns, so each key leaves at its own line. Stored settings are formatted straight from the
// members, while the sensor keys and OVRILLUM call Update or CheckOvrIllum first and stop if that
// fails. found is set to 1 at the start, so a known key with a bad index still counts as found; a
// key that matches nothing goes to NotMine, which receives the same pointer.
int zyndcsAO::StatusKey(std::string_view key, const std::vector<int>& idx, std::string& out, int* found) {
  if (found != nullptr) *found = 1;
  std::string_view k;
  if (!zyndcsAoKeys::Suffix(key, k)) return zyndcsAoKeys::NotMine(*this, found);
  // The first index serves each indexed group below; keys without an index never look at it.
  const int n = zyndcsAoKeys::Num(idx, 0);
  auto reply = [&](const std::string& text) {
    out = text;
    return Success();
  };
  auto quoted = [&](const std::string& text) { return reply("\"" + text + "\""); };
  auto flag = [&](int on) { return reply(zyndcsTF(on)); };
  auto integer = [&](int v) { return reply(std::to_string(v)); };
  // Both ends are inclusive. Every indexed key has to pass this test before n - 1 is used as a
  // subscript, because an n of 0 would turn into a huge size_t.
  auto in = [&](int lo, int hi) { return n >= lo && n <= hi; };

  // ---- identity ----
  if (k == "NAME") return quoted(Name());
  // Counted from 1, so the device with instance 0 answers 1 and 0 is left to mean that there is no
  // device.
  if (k == "DEVIDX") return integer(Dev() != nullptr ? Dev()->Instance() + 1 : 0);
  if (k == "BOARDID") {
    // The board number is the hop count less one: a route of one hop gives 0, one of 16 hops gives
    // 15. An empty route or a longer one gives -1.
    const int b = Route().n - 1;
    return integer(b >= 0 && b <= 15 ? b : -1);
  }
  if (k == "ROUTE") {
    // The hops are joined by commas without blanks, so hops 1, 2 and 8 give "1,2,8" inside the
    // quotes.
    std::string hops;
    for (int i = 0; i < Route().Hops(); ++i)
      hops += zynbFmt(i == 0 ? "%d" : ",%d", Route().hop[static_cast<size_t>(i)]);
    return quoted(hops);
  }
  if (k == "REV") return integer(rev_);
  if (k == "REGCTRL") return reply(zynbFmt("0x%08x", ctrlImg_));
  if (k == "REGFILE") return quoted("");
  if (k == "INITFILE" || k == "RSTFILE") {
    if (!in(1, kFiles)) return ErrMsg("index out of range [1, %d]", kFiles);
    return quoted((k == "INITFILE" ? initFile_ : rstFile_)[static_cast<size_t>(n - 1)].path);
  }
  if (k == "PIXMASK") return quoted(pixMask_);
  if (k == "FCNT") return reply(zynbFmt("%u", FrameCnt()));
  if (k == "FRATE") return reply(zynbFmt("%.1f", FrameRate()));

  // ---- flags and plain settings ----
  struct Bool {
    std::string_view key;
    int value;
  };
  // The table is built anew on each call and copies the members, so it shows the settings as they
  // are now. That suits keys which need no read of the head.
  const Bool flags[] = {{"AUTOSTRT", autoStart_}, {"EXPABORT", expAbort_},   {"SENSENA", sensEna_},
                        {"SENSFILL", sensFill_},  {"RSTSTART", rstStart_},   {"MASTER", master_},
                        {"DATALINK", dataLink_},  {"SERLINK", serLink_},     {"VIDAR", vidar_},
                        {"RHUMCHK", rhum_.check}, {"TEMPCHK", temp_.check},  {"PCHK", pressure_.check},
                        {"AFE", afe_.enable},     {"AFECLMPL", afe_.clampLeft}, {"AFECLMPR", afe_.clampRight}};
  for (const Bool& b : flags)
    if (k == b.key) return flag(b.value);
  struct Int {
    std::string_view key;
    int value;
  };
  const Int ints[] = {{"GAIN", gain_},         {"MAXGAIN", maxGain_},        {"NX", width_},
                      {"NY", height_},         {"SHPWIDTH", shpWidth_},      {"PATSTRX", rmp_.pat.startX},
                      {"PATENDX", rmp_.pat.endX}, {"PATPOL", rmp_.pat.pol},   {"AFEDELAY", afe_.delay}};
  for (const Int& i : ints)
    if (k == i.key) return integer(i.value);
  struct Real2 {
    std::string_view key;
    double value;
  };
  const Real2 limits[] = {{"RHUMMIN", rhum_.lowLimit}, {"RHUMMAX", rhum_.highLimit}, {"TEMPMIN", temp_.lowLimit},
                          {"TEMPMAX", temp_.highLimit}, {"PMIN", pressure_.lowLimit}, {"PMAX", pressure_.highLimit}};
  for (const Real2& r : limits)
    if (k == r.key) return reply(zynbFmt("%.2f", r.value));
  if (k == "SENSTIM") return reply(zynbFmt("%.1f", sensTim_));

  // ---- readings ----
  struct Reading {
    std::string_view key;
    int mask;
    // A reference, unlike the copied values in the tables above: the table is built before Update
    // runs, and a copy would still hold the old reading and status.
    const zyndcsSENS& sensor;
    const char* failed;
  };
  const Reading readings[] = {{"RHUM", kSensRhum, rhum_, "humidity sensor error"},
                              {"TEMP", kSensTemp, temp_, "temperature sensor error"},
                              {"PRESSURE", kSensPressure, pressure_, "pressure sensor error"}};
  for (const Reading& r : readings) {
    if (k != r.key) continue;
    // Only the sensor that was asked for is read, by its mask. A failed read ends here; a read
    // that worked but left the sensor's status at 1 gets the sensor's own error text below.
    if (Update(r.mask, 0) != Success()) return Fail_(__LINE__);
    if (r.sensor.status == 1) return ErrMsg("%s", r.failed);
    return reply(zynbFmt("%.2f", r.sensor.value));
  }
  if (k == "OVRILLUM") {
    // The check has to come first, since the reply is taken from ovrIllum_ afterwards.
    if (CheckOvrIllum() != Success()) return Fail_(__LINE__);
    return flag(ovrIllum_);
  }

  // ---- indexed settings ----
  if (k == "DELAY") {
    // The upper bound stands in the text as a plain number, here and in the groups below, so a
    // change of kDelays has to be carried into the message.
    if (!in(1, kDelays)) return ErrMsg("index out of range [1, 16]");
    return integer(delay_[static_cast<size_t>(n - 1)]);
  }
  if (k == "REDELAY" || k == "FEDELAY") {
    if (!in(1, kShifts)) return ErrMsg("index out of range [1, 8]");
    return reply(zynbFmt("%.1f", (k == "REDELAY" ? reDelay_ : feDelay_)[static_cast<size_t>(n - 1)]));
  }
  if (k == "IPHLVL" || k == "SPHLVL") {
    if (!in(1, kQuads)) return ErrMsg("index out of range [1, 4]");
    return reply(zynbFmt("%.3f", (k == "IPHLVL" ? iPhLvl_ : sPhLvl_)[static_cast<size_t>(n - 1)]));
  }
  if (k == "RCPENDY" || k == "RCPSTRX" || k == "RCPENDX" || k == "RCPTC" || k == "TC" || k == "RCPPOL") {
    if (!in(1, zyndcsAO_RMP::kRegions)) return ErrMsg("index out of range [1, 7]");
    const zyndcsAO_REGION& r = rmp_.region[static_cast<size_t>(n - 1)];
    // RCPTC and TC are two names for one value: both fall through to the last branch and give
    // r.tc.
    return integer(k == "RCPENDY" ? r.endY : k == "RCPSTRX" ? r.startX : k == "RCPENDX" ? r.endX
                   : k == "RCPPOL"  ? r.pol
                                    : r.tc);
  }
  if (k == "MASKSTRY" || k == "MASKENDY" || k == "MASKPOL") {
    if (!in(1, zyndcsAO_RMP::kMasks)) return ErrMsg("index out of range [1, 3]");
    const zyndcsAO_MASK& m = rmp_.mask[static_cast<size_t>(n - 1)];
    return integer(k == "MASKSTRY" ? m.startY : k == "MASKENDY" ? m.endY : m.pol);
  }
  if (k == "QUAD.HVDCNUM") {
    if (!in(1, kQuads)) return ErrMsg("quadrant index out of range [1, 4]");
    // Channels are stored from 0 and reported from 1, so a stored 4 reads as 5.
    return integer(hvChan_[static_cast<size_t>(n - 1)] + 1);
  }
  if (k == "QUAD.HVCAL" || k == "QUAD.HVSTY" || k == "QUAD.HVPRC") {
    if (!in(1, kQuads)) return ErrMsg("invalid quadrant");
    // The second index picks the calibration point, 1 to 3. The quadrant is tested before it, so
    // if both are wrong the quadrant is reported. Indexes 2 and 3 read point [2] of cal_[1].
    const int p = zyndcsAoKeys::Num(idx, 1);
    if (p < 1 || p > 3) return ErrMsg("invalid calibration point index");
    const zyndcs_aocal_t& c = cal_[static_cast<size_t>(n - 1)];
    // HVSTY is given with five decimals, the other two with three.
    if (k == "QUAD.HVSTY") return reply(zynbFmt("%.5f", c.hvsty[static_cast<size_t>(p - 1)]));
    return reply(zynbFmt("%.3f", (k == "QUAD.HVCAL" ? c.hvcal : c.hvprc)[static_cast<size_t>(p - 1)]));
  }
  if (k == "QUAD.EQOFFSET" || k == "QUAD.EQSLOPE") {
    if (!in(1, kQuads)) return ErrMsg("invalid quadrant");
    const zyndcs_aocal_t& c = cal_[static_cast<size_t>(n - 1)];
    return reply(zynbFmt("%.3f", k == "QUAD.EQOFFSET" ? c.eqOffset : c.eqSlope));
  }
  if (k == "AFEGAIN" || k == "AFECLAMP" || k == "AFEIN") {
    if (!in(1, zyndcs_afe_t::kChannels)) return ErrMsg("index out of range [1, 8]");
    const zyndcs_afe_t::Channel& c = afe_.chan[static_cast<size_t>(n - 1)];
    if (k == "AFEGAIN") return reply(zynbFmt("%.4f", c.gain));
    return integer(k == "AFECLAMP" ? c.clamp : c.input);
  }
  // Reached by a key whose prefix fits but whose suffix is none of the above.
  return zyndcsAoKeys::NotMine(*this, found);
}

// The standard clock/bias board: the telemetry path (channel selection,
// samples, scaling for the measured entry), the internal supply readings
// and the snapshot of every output.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"
#include "zyn/core/zyndcsCLDC0.h"

namespace {

// Turns raw telemetry words into volts and keeps them in dcTel_, clkTel_ and intTel_. A reading
// goes through one register in a fixed order: write the channel number to kRegTel, wait for it to
// settle, note it in telSel_, then read kRegTel back. TelDC and TelClk know their table entry
// beforehand and scale by it, while TelData has only telSel_ and searches the tables for the
// owner. Snapshot walks clocks, biases and supplies through these calls. GetTelCfg selects no
// channel and takes names, units and values from one procedure reply.
constexpr const char* kCldcTelUnit = "core/zyndcs/src/zyndcsCldcTel";

// These numbers go to Fail_ and BailOut beside the unit name to mark the failing step. They are
// fixed, so adding lines to the file does not shift them. ClkPair and CfgShort each stand for more
// than one step.
constexpr int kCldcTelLineChanRange = 47;
constexpr int kCldcTelLineChanWrite = 56;
constexpr int kCldcTelLineChanSelect = 69;
constexpr int kCldcTelLineChanRead = 73;
constexpr int kCldcTelLineDataRead = 93;
constexpr int kCldcTelLineIntern = 147;
constexpr int kCldcTelLineDCRange = 163;
constexpr int kCldcTelLineDCWrite = 177;
constexpr int kCldcTelLineDCRead = 185;
constexpr int kCldcTelLineClkRange = 217;
constexpr int kCldcTelLineClkLevel = 223;
constexpr int kCldcTelLineClkWrite = 237;
constexpr int kCldcTelLineClkRead = 245;
constexpr int kCldcTelLineClkPair = 272;
constexpr int kCldcTelLineSnapClk = 293;
constexpr int kCldcTelLineSnapDC = 301;
constexpr int kCldcTelLineSnapIntern = 306;
constexpr int kCldcTelLineCfgRpc = 326;
constexpr int kCldcTelLineCfgShort = 332;

constexpr long long kTelSettleUs = 10000;  // a selected channel settles in 10 ms
constexpr double kSupplyDivider = 4.3;  // channels 56..63 read through 1:4.3
constexpr int kInternEntries = 8;
constexpr int kInternMinRevision = 6;

// Reply layout: a 4-byte item count, then items of 48 bytes with the name at 0, the unit at 32 and
// a 4-byte float at 40. Item 1 thus starts at byte 52 and its value at byte 92.
constexpr size_t kCfgHeader = 4;
constexpr size_t kCfgItem = 48;
constexpr size_t kCfgMaxItems = 256;
constexpr size_t kCfgName = 32;
constexpr size_t kCfgUnit = 8;
constexpr size_t kCfgUnitAt = 32;
constexpr size_t kCfgValueAt = 40;

}  // namespace

// The low 16 bits are a signed number spread over -10 V to +10 V: 0x8000 gives -10, 0x7FFF gives
// +10, and 0 gives about 0.00015 because the span has 65535 steps.
double zyndcsCLDC::ConvertTel(int raw) {
  return (static_cast<int16_t>(raw & 0xFFFF) + 32768) * 20.0 / 65535.0 - 10.0;
}

double zyndcsCLDC::TelScale_(double value, const zyndcs_dc_t& entry, bool varuRule) const {
  // Real hardware reads through the telemetry gain; the simulator models the
  // output gain instead.
  const int sim = Sim();
  // A negative simulation level matches neither branch, so the value then passes without any gain.
  double v = value;
  if (sim == 0) {
    v *= entry.telGain;
  } else if (sim > 0) {
    v *= entry.gain;
  }
  // This correction works on the value after the gain. Clock callers pass varuRule as false, so a
  // clock level on the same channel is left alone.
  if (varuRule && (ModKind() & kVaruFlag) != 0 && entry.telChan == kVaruChan) v = v * lbnlTGn_ - lbnlTOff_;
  return v;
}

int zyndcsCLDC::TelChan(int chan) {
  if (chan < 0 || chan >= kTelChannels)
    return Fail_(kCldcTelUnit, zynbFmt("telemetry channel number out of range [0,%d]", kTelChannels - 1),
                 kCldcTelLineChanRange);
  // A failed write returns before telSel_ changes, so telSel_ still names the last channel that
  // was selected successfully.
  if (Write1_(kRegTel, chan) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineChanWrite);
  zynbMicroSleep(-1, kTelSettleUs);
  telSel_ = chan;
  return Success();
}

// Reads whatever channel was selected last, so TelChan or TelEntry_ has to run first for the
// reading to be matched to the right entry.
int zyndcsCLDC::TelData(double* volts) {
  int raw = 0;
  if (ReadAddr(kRegTel, &raw, 1) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineDataRead);
  double v = ConvertTel(raw & 0xFFFF);

  // The first DC entry measured on the channel owns the reading, else the
  // first clock level.
  for (int j = 0; j < ndc_; ++j) {
    if ((*dc_)[static_cast<size_t>(j)].telChan != telSel_) continue;
    v = TelScale_(v, (*dc_)[static_cast<size_t>(j)], true);
    (*dcTel_)[static_cast<size_t>(j)] = v;
    if (volts != nullptr) *volts = v;
    return Success();
  }
  for (int c = 0; c < nclk_; ++c) {
    for (int l = 0; l < 2; ++l) {
      const zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(c)].level[static_cast<size_t>(l)];
      if (e.telChan != telSel_) continue;
      v = TelScale_(v, e, false);
      (*clkTel_)[static_cast<size_t>(c)][static_cast<size_t>(l)] = v;
      if (volts != nullptr) *volts = v;
      return Success();
    }
  }
  // No table entry claims the channel: the caller gets the converted volts without any gain, and
  // no cache is written.
  if (volts != nullptr) *volts = v;
  return Success();
}

int zyndcsCLDC::TelChan(int chan, double* volts) {
  if (TelChan(chan) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineChanSelect);
  if (TelData(volts) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineChanRead);
  // The divider is undone only in the caller's number, after TelData has finished. A converted 2.0
  // V on a supply channel is returned as 8.6 V. With a null pointer the channel is still selected
  // and read.
  if (chan >= kIntTelFirstChan && volts != nullptr) *volts *= kSupplyDivider;
  return Success();
}

int zyndcsCLDC::TelEntry_(const zyndcs_dc_t& entry, bool varuRule, double* out, int lineWrite, int lineRead) {
  // The mask keeps six bits, so a telChan of -1 would select channel 63. Callers therefore have to
  // sort out negative channels before they get here.
  const int chan = entry.telChan & 0x3F;
  if (Write1_(kRegTel, chan) != Success()) return BailOut(kCldcTelUnit, lineWrite);
  zynbMicroSleep(-1, kTelSettleUs);
  // Kept in step with the hardware, so that a later TelData looks up the channel that is really
  // selected.
  telSel_ = chan;
  int raw = 0;
  if (ReadAddr(kRegTel, &raw, 1) != Success()) return BailOut(kCldcTelUnit, lineRead);
  *out = TelScale_(ConvertTel(raw & 0xFFFF), entry, varuRule);
  return Success();
}

int zyndcsCLDC::TelDC(int i, double* v) {
  if (i < 0 || i >= ndc_)
    return Fail_(kCldcTelUnit, zynbFmt("bias channel number out of range [0,%d]", ndc_ - 1), kCldcTelLineDCRange);
  const zyndcs_dc_t& e = (*dc_)[static_cast<size_t>(i)];
  // A negative channel marks an output that is not measured. It reports 0.0 with success, and its
  // cached reading is not touched.
  if (e.telChan < 0) {
    if (v != nullptr) *v = 0.0;
    return Success();
  }
  double value = 0.0;
  // TelEntry_ has already recorded the failing step under the line numbers given here, so a plain
  // Failure is enough. The cache is written only after a complete reading.
  if (TelEntry_(e, true, &value, kCldcTelLineDCWrite, kCldcTelLineDCRead) != Success()) return Failure();
  (*dcTel_)[static_cast<size_t>(i)] = value;
  if (v != nullptr) *v = value;
  return Success();
}

int zyndcsCLDC::TelClk(int i, int level, double* v) {
  if (i < 0 || i >= nclk_)
    return Fail_(kCldcTelUnit, zynbFmt("clock channel number out of range [0,%d]", nclk_ - 1), kCldcTelLineClkRange);
  if (level < 0 || level > 1)
    return Fail_(kCldcTelUnit, zynbFmt("clock level number out of range [0,%d]", 1), kCldcTelLineClkLevel);
  const zyndcs_dc_t& e = (*clk_)[static_cast<size_t>(i)].level[static_cast<size_t>(level)];
  if (e.telChan < 0) {
    if (v != nullptr) *v = 0.0;
    return Success();
  }
  double value = 0.0;
  if (TelEntry_(e, false, &value, kCldcTelLineClkWrite, kCldcTelLineClkRead) != Success()) return Failure();
  (*clkTel_)[static_cast<size_t>(i)][static_cast<size_t>(level)] = value;
  if (v != nullptr) *v = value;
  return Success();
}

int zyndcsCLDC::TelClk(int i, zyndcs_clkv_t* v) {
  // Passing null still reads both levels and refreshes clkTel_. If the high level fails, the low
  // one has already been stored.
  if (TelClk(i, 0, v != nullptr ? &v->low : nullptr) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineClkPair);
  if (TelClk(i, 1, v != nullptr ? &v->high : nullptr) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineClkPair);
  return Success();
}

// A negative argument reads every named supply, and 0 to 7 reads just that one. Unnamed entries
// are skipped, and a larger number matches nothing and still succeeds.
int zyndcsCLDC::TelIntern(int which) {
  if (Connected() == 0 || Revision() < kInternMinRevision) return Success();
  Verbose(0, "zyndcsCLDC%d: internal telemetry\n", Instance() + 1);
  for (int k = 0; k < kInternEntries; ++k) {
    zyndcs_itel_t& t = intTel_[static_cast<size_t>(k)];
    if (t.name.empty() || (which >= 0 && which != k)) continue;
    // Supply k sits on channel kIntTelFirstChan + k. The two-argument TelChan is needed here
    // because it undoes the supply divider.
    if (TelChan(kIntTelFirstChan + k, &t.value) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineIntern);
  }
  return Success();
}

int zyndcsCLDC::Snapshot() {
  Verbose(0, "zyndcsCLDC%d: telemetry snapshot\n", Instance() + 1);
  for (int c = 0; c < nclk_; ++c) {
    // The pair is only a place for the results; what lasts is the clkTel_ cache filled by TelClk.
    // A failure ends the snapshot, but the readings taken before it stay stored.
    zyndcs_clkv_t pair;
    if (TelClk(c, &pair) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineSnapClk);
  }
  for (int j = 0; j < ndc_; ++j) {
    double v = 0.0;
    if (TelDC(j, &v) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineSnapDC);
  }
  if (TelIntern(-1) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineSnapIntern);
  return Success();
}

// Copies the reply's items from index first onwards into intTel_, starting at entry 0. Entries for
// which no item is left keep their earlier name, unit and value.
int zyndcsCLDC::GetTelCfg(unsigned long first) {
  std::vector<unsigned char> reply(kCfgHeader + kCfgMaxItems * kCfgItem, 0);
  unsigned int status = 0;
  const int length = RPC(zyndcsCLDC0::kRpcTarget, zyndcsCLDC0::kProcTelCfg, reply.data(),
                         static_cast<unsigned>(reply.size()), &status);
  if (length < 0) return BailOut(kCldcTelUnit, kCldcTelLineCfgRpc);
  // Checked before the subtraction below, which is unsigned and would wrap to a huge size for a
  // reply shorter than the header.
  if (static_cast<size_t>(length) < kCfgHeader)
    return Fail_(kCldcTelUnit, zynbFmt("incomplete snapshot payload - got %d bytes", length), kCldcTelLineCfgShort);
  uint32_t count = 0;
  if (RpcCopy(&count, reply.data(), sizeof count, 1) != Success()) return BailOut(kCldcTelUnit, kCldcTelLineCfgShort);
  // Only the items the reply really holds.
  const size_t whole = std::min((static_cast<size_t>(length) - kCfgHeader) / kCfgItem, kCfgMaxItems);
  // A reply of 100 bytes holds (100 - 4) / 48 = 2 whole items, so a count word of 5 is cut to 2.
  // With first = 1 the loop then copies one item.
  const unsigned long n = std::min<unsigned long>(count, whole);
  Verbose(0, "zyndcsCLDC%d: got %u telemetry channels\n", Instance() + 1, static_cast<unsigned>(n));
  for (unsigned long k = 0; first + k < n && k < static_cast<unsigned long>(kIntTelEntries); ++k) {
    const unsigned char* item = reply.data() + kCfgHeader + (first + k) * kCfgItem;
    float value = 0.0F;
    if (RpcCopy(&value, item + kCfgValueAt, sizeof value, 1) != Success())
      return BailOut(kCldcTelUnit, kCldcTelLineCfgShort);
    zyndcs_itel_t& t = intTel_[static_cast<size_t>(k)];
    t.value = value;
    t.name = zynbStrCut(zynbStrField(item, kCfgName), zyndcs_itel_t::kMaxName);
    t.unit = zynbStrCut(zynbStrField(item + kCfgUnitAt, kCfgUnit), zyndcs_itel_t::kMaxUnit);
  }
  return Success();
}

// The video converter's analogue outputs: the monitor selection and the DC
// offset of the video chain (its own DAC, or the clock/bias board's).
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zynb/zynbStr.h"

namespace {

// Converts monitor channels and offset volts into register words and keeps the accepted settings.
// Offset picks the output by board type and revision: one DAC channel through SetDac_, a pair
// through SetDacDiff_, or the clock/bias board. Without a connection the settings are only stored,
// which lets Enable send them later; after a failed write the stored setting stays as it was.
constexpr const char* kAdcOutUnit = "core/zyndcs/src/zyndcsADC";
constexpr int kAdcOutLineMonitor = 300;
constexpr int kAdcOutLineOffset = 400;
constexpr int kMaxDac14 = 16383;
constexpr double kMvPerStep14 = 1.259;

// Monitor channel table of type-2 boards of revision 3 or more.
int MonTable(int k) { return ((k & 3) << 4) | (k >> 2); }

}  // namespace

int zyndcsADC::Monitor(int monitor, int channel) {
  if (monitor != 1 && monitor != 2)
    return ErrMsg("monitor number out of range"), BailOut(kAdcOutUnit, kAdcOutLineMonitor);
  if (channel < 1 || channel > channels_) {
    ErrMsg("ADC channel number out of range [1,%d]", channels_);
    return BailOut(kAdcOutUnit, kAdcOutLineMonitor);
  }
  int& stored = monitor == 1 ? mon1_ : mon2_;
  int word = 0;
  bool write = Connected() != 0;
  if (BoardType() == 5) {
    // Each monitor output sees one half of the channels.
    const bool inHalf = monitor == 1 ? channel <= zyndcsADC::kHalfChannels : channel > zyndcsADC::kHalfChannels;
    // A channel from the other half counts as success but changes neither the register nor the
    // stored selection.
    if (!inHalf) return Success();
    const int m1 = monitor == 1 ? channel : mon1_;
    const int m2 = monitor == 2 ? channel : mon2_;
    // Both selections share one register, so the other monitor's stored channel is written again.
    // Channels 3 and 20 give 0x00030002.
    word = ((m2 - 17) << 16) | (m1 - 1);
  } else {
    // With the table, channel 7 becomes index 6, and its low two bits move up: 32 plus 1 gives 33.
    word = HasMonTable() ? MonTable(channel - 1) : channel - 1;
    // On these boards only monitor 1 reaches the register; a choice for monitor 2 is just stored.
    write = write && monitor == 1;
  }
  if (write) {
    if (WriteAddr(kRegMonitor, &word, 1) != Success()) return BailOut(kAdcOutUnit, kAdcOutLineMonitor);
    Verbose(0, "zyndcsADC%d: monitor register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(word));
  }
  stored = channel;
  return Success();
}

// Returns the DAC code and, when it clips, changes volts to the limit that applies. On the 16-bit
// DAC 4 V is full scale, so 1 V gives 16384.
int zyndcsADC::Volt2Reg_(double& volts) const {
  if (HasDac16()) {
    const long long value = zynbRound(65535.0 * volts * 0.25);
    if (value > 65535) {
      volts = 4.0;
      return 65535;
    }
    if (value < 0) {
      volts = 0.0;
      return 0;
    }
    return static_cast<int>(value);
  }
  const long long value = zynbRound(volts * 1000.0 / kMvPerStep14);
  if (value < 0) {
    volts = 0.0;
    return 0;
  }
  if (value > kMaxDac14) {
    // This is the top code in volts: 16383 steps of 1.259 mV.
    volts = 20.626197;
    return kMaxDac14;
  }
  return static_cast<int>(value);
}

// volts is a copy here, so a clipped value does not reach the caller; Offset runs Volt2Reg_ again
// to learn it.
int zyndcsADC::SetDac_(double volts, int channel) {
  const int value = Volt2Reg_(volts);
  int word = 0;
  if (HasDac16())
    word = ((channel << 16) & 0xF0000) | (value & 0xFFFF) | (3 << 20);
  else
    word = (value & kMaxDac14) | (channel << 16);
  if (WriteAddr(kRegDac, &word, 1) != Success()) return BailOut(kAdcOutUnit, kAdcOutLineOffset);
  Verbose(1, "zyndcsADC%d: DAC channel %d set to %.3f V (0x%08x)\n", Instance() + 1, channel, volts,
          static_cast<unsigned>(value));
  return Success();
}

int zyndcsADC::SetDacDiff_(double& volts, int positive, int negative) {
  const double m = volts * 1000.0;
  long long p = 0;
  long long n = 0;
  // One side carries the magnitude and the other stays 0: -1.259 V gives p = 0 and n = 1000.
  if (m >= 0)
    p = zynbRound(m / kMvPerStep14);
  else
    n = zynbRound(-m / kMvPerStep14);
  bool clipped = false;
  if (p > kMaxDac14) p = kMaxDac14, clipped = true;
  if (n > kMaxDac14) n = kMaxDac14, clipped = true;
  const int words[2] = {(positive << 16) | static_cast<int>(p), (negative << 16) | static_cast<int>(n)};
  for (const int word : words) {
    if (WriteAddr(kRegDac, &word, 1) != Success()) return BailOut(kAdcOutUnit, kAdcOutLineOffset);
  }
  // Only a clipped request is changed for the caller; at the positive limit volts becomes 20.626.
  if (clipped) volts = static_cast<double>(zynbRound(static_cast<double>(p - n) * kMvPerStep14)) / 1000.0;
  Verbose(1, "zyndcsADC%d: offset set to %.3f V\n", Instance() + 1, volts);
  return Success();
}

int zyndcsADC::Offset(double volts) {
  if (Connected() != 0) {
    const int type = BoardType();
    const int r1 = IdentityFields()[1];
    const int r2 = IdentityFields()[2] & 0xF;
    // The cast gives null if no clock/bias board is attached, and the choice below then moves on
    // to the later branches.
    auto* cldc = dynamic_cast<zyndcsCLDC*>(cldc_);
    int rc = Success();
    bool fromCldc = false;
    if (type == 0) {
      rc = SetDac_(volts, channels_ == 32 ? 0 : 61);
    } else if (type == 2 || type == 5) {
      rc = SetDac_(volts, 15);
    } else if (type == 1 && r1 <= 3) {
      rc = SetDac_(volts, 61);
    } else if (cldc != nullptr) {
      rc = cldc->VideoOffset(&volts);
      fromCldc = true;
    } else if (type != 1 || r1 < 7 || (r1 == 7 && r2 <= 1)) {
      rc = SetDacDiff_(volts, 58, 59);
    }
    if (rc != Success()) {
      // The error text sits in the other board's object and must be copied for this one to report
      // it.
      if (fromCldc) SetErr(cldc->ErrMsg());
      return BailOut(kAdcOutUnit, kAdcOutLineOffset);
    }
    // The 16-bit and 14-bit DACs clip: keep what the board got.
    if (!fromCldc && (type == 0 || type == 2 || type == 5 || (type == 1 && r1 <= 3))) Volt2Reg_(volts);
  }
  offset_ = static_cast<double>(zynbRound(volts * 1000.0)) / 1000.0;
  return Success();
}

// The preamplifier module: construction, life cycle, the per-channel
// settings on the bus registers, the reference voltages and the inversion.
#include "zyn/core/zyndcsPREAMP.h"

#include <algorithm>
#include <cmath>

#include "zynb/zynbStr.h"

namespace {

// Keeps the preamplifier's settings in memory and mirrors them to bus registers while the module
// is connected. Per-channel setters change their bits in a stored register image through
// SetRecord_, which writes the board first and updates the image afterwards; reference voltages
// and the inversion have write paths of their own. Settings made offline are held until Enable,
// which sends the inversion, the register images and then the voltages. Boards for which Old_()
// holds use another bit layout and skip some writes.
constexpr const char* kPreampUnit = "core/zyndcs/src/zyndcsPREAMP";
constexpr int kPreampLineEnable = 100;
constexpr int kPreampLineRange = 200;
constexpr int kPreampLineWrite = 300;

constexpr int kBitInvert = 0x1;

}  // namespace

zyndcsPREAMP::zyndcsPREAMP(const zynb_route_t& route) : zynbMOD(route) { ClassName("zyndcsPREAMP"); }

zyndcsPREAMP::zyndcsPREAMP(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) {
  ClassName("zyndcsPREAMP");
}

zyndcsPREAMP::~zyndcsPREAMP() {
  Verbose(0, "zyndcsPREAMP%d: terminating\n", Instance() + 1);
  Verbose(0, "zyndcsPREAMP%d: down\n", Instance() + 1);
}

int zyndcsPREAMP::Fail_(int line) { return BailOut(kPreampUnit, line); }

int zyndcsPREAMP::Fail_(int line, const std::string& text) {
  SetErr(text);
  return BailOut(kPreampUnit, line);
}

// Rounds to the nearest code instead of truncating, so a product just below a whole code is not
// sent one step too low.
int zyndcsPREAMP::Volt2Reg_(double volts) { return static_cast<int>(std::lround(volts * kCodesPerVolt)); }

int zyndcsPREAMP::Channels(int n) {
  if (n < 1 || n > kMaxChan)
    return Fail_(kPreampLineRange, zynbFmt("number of channels out of range [1, %d]", kMaxChan));
  // Lowering the count erases nothing: values of the higher channels stay stored, but
  // CheckChannel_ refuses access to them and Enable no longer drives their voltages.
  channels_ = n;
  return Success();
}

// The upper limit is the configured count, not kMaxChan. The format must hold exactly one %d,
// which receives that count.
int zyndcsPREAMP::CheckChannel_(int channel, const char* format) {
  if (channel < 1 || channel > channels_) return Fail_(kPreampLineRange, zynbFmt(format, channels_));
  return Success();
}

int zyndcsPREAMP::WriteRecord_(Record r, int value) {
  const int addr = BusAddr_(Reg(r).address);
  Verbose(0, "zyndcsPREAMP%d: 0x%08x 0x%04x\n", Instance() + 1, static_cast<unsigned>(addr),
          static_cast<unsigned>(value));
  if (WriteAddr(addr, &value, 1) != Success()) return Fail_(kPreampLineWrite);
  return Success();
}

int zyndcsPREAMP::SetRecord_(Record r, int value) {
  // A failed bus write returns before the image changes, so reg_ keeps the last good value.
  // Offline the write is skipped and the written flag makes Enable send the value later.
  if (Connected() != 0 && WriteRecord_(r, value) != Success()) return Failure();
  Register& reg = reg_[static_cast<size_t>(r)];
  reg.value = value;
  reg.written = 1;
  return Success();
}

int zyndcsPREAMP::Gain(int channel, int code) {
  if (CheckChannel_(channel, "channel index out of range [1, %d]") != Success()) return Failure();
  const Record r = RecordOf_(kGainLow, channel);
  const int shift = 4 * Slot_(channel);
  // Each channel owns four bits: code 5 in slot 2 replaces the bits under 0xF00 with 0x500 and
  // leaves the neighbours alone. Codes above 15 are cut to their low four bits, so 0x12 is stored
  // as 2.
  if (SetRecord_(r, (Reg(r).value & ~(0xF << shift)) | ((code & 0xF) << shift)) != Success()) return Failure();
  gain_[static_cast<size_t>(channel - 1)] = code & 0xF;
  return Success();
}

int zyndcsPREAMP::Bandwidth(int channel, int code) {
  if (CheckChannel_(channel, "channel index out of range [1, %d]") != Success()) return Failure();
  const Record r = RecordOf_(kBwLow, channel);
  // Old boards pack three bits per channel, so slots 0 to 3 fill bits 0 to 11 and leave bit 12
  // upward to the short flags that ShortInput keeps in the same register.
  const int width = Old_() ? 3 : 4;
  const int mask = (1 << width) - 1;
  const int shift = width * Slot_(channel);
  if (SetRecord_(r, (Reg(r).value & ~(mask << shift)) | ((code & mask) << shift)) != Success()) return Failure();
  bw_[static_cast<size_t>(channel - 1)] = code & mask;
  return Success();
}

int zyndcsPREAMP::ShortInput(int channel, int on) {
  if (CheckChannel_(channel, "channel index out of range [1, %d]") != Success()) return Failure();
  // The register holds "input not shorted".
  const Record r = RecordOf_(Old_() ? kBwLow : kInputLow, channel);
  // Slot 1 gives bit 5 on newer boards and bit 13 on old ones. Because of the inverted sense,
  // switching the short on clears the bit.
  const int bit = 1 << ((Old_() ? 12 : 4) + Slot_(channel));
  const int value = (on & 1) != 0 ? Reg(r).value & ~bit : Reg(r).value | bit;
  if (SetRecord_(r, value) != Success()) return Failure();
  short_[static_cast<size_t>(channel - 1)] = on & 1;
  return Success();
}

int zyndcsPREAMP::Attn(int channel, int on) {
  if (CheckChannel_(channel, "channel index out of range [1, %d]") != Success()) return Failure();
  // Old boards get no register write here; the setting is only remembered for the status answer.
  if (!Old_()) {
    const Record r = RecordOf_(kInputLow, channel);
    const int bit = 1 << Slot_(channel);
    if (SetRecord_(r, (on & 1) != 0 ? Reg(r).value | bit : Reg(r).value & ~bit) != Success()) return Failure();
  }
  attn_[static_cast<size_t>(channel - 1)] = on & 1;
  return Success();
}

int zyndcsPREAMP::Monitor(int channel) {
  if (CheckChannel_(channel, "channel index out of range [1, %d]") != Success()) return Failure();
  // Channels above 4 are taken as 4, and the reduced number is what gets stored. The selection
  // sits in bits 8 and 9 counted from zero, so channel 3 writes 0x200.
  const int monitored = std::min(channel, 4);
  if (!Old_() && SetRecord_(kInputLow, (Reg(kInputLow).value & ~0x300) | ((monitored - 1) << 8)) != Success())
    return Failure();
  monitor_ = monitored;
  return Success();
}

int zyndcsPREAMP::WriteVref_(int channel, double volts) {
  const int code = Volt2Reg_(volts);
  // The bus command fills the upper 16 bits of the address, and the lower part selects the
  // converter for channels 1 to 4 or for those above.
  const int addr = static_cast<int>((static_cast<unsigned>(busCmd_) << 16) | (channel > 4 ? kDacHigh : kDacLow));
  // The first word joins the command nibble with the zero-based channel, then the code follows
  // high byte first. With refCmd_ 3, channel 3 and code 0x1234 the words are 0x32, 0x12 and 0x34.
  const int words[3] = {((refCmd_ << 4) & 0xFF) | ((channel - 1) & 15), (code >> 8) & 0xFF, code & 0xFF};
  Verbose(0, "zyndcsPREAMP%d: 0x%08x 0x%02x 0x%02x 0x%02x\n", Instance() + 1, static_cast<unsigned>(addr),
          static_cast<unsigned>(words[0]), static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]));
  if (WriteAddr(addr, words, 3) != Success()) return Fail_(kPreampLineWrite);
  return Success();
}

int zyndcsPREAMP::Vref(int channel, double volts) {
  if (CheckChannel_(channel, "index out of range [1, %d]") != Success()) return Failure();
  // Beyond the converter's span the code would wrap (5.1 V would be sent as
  // 0.1 V); NaN fails here as well.
  if (!(volts >= 0.0 && volts <= kMaxVref))
    return Fail_(kPreampLineRange, zynbFmt("reference voltage out of range [0.000, %.3f]", kMaxVref));
  // The voltage is rounded to whole millivolts before sending and storing, so 1.2346 becomes 1.235
  // and the status shows the value that was used.
  const double v = static_cast<double>(zynbRound(volts * 1000.0)) / 1000.0;
  if (!Old_() && Connected() != 0 && WriteVref_(channel, v) != Success()) return Failure();
  vref_[static_cast<size_t>(channel - 1)] = v;
  refSet_[static_cast<size_t>(channel - 1)] = 1;
  return Success();
}

int zyndcsPREAMP::Invert(int on) {
  // Offline only the flag changes, and Enable writes it later. Online the flag and ctrl_ change
  // only after the write succeeds.
  if (Connected() != 0) {
    const int word = on != 0 ? ctrl_ | kBitInvert : ctrl_ & ~kBitInvert;
    Verbose(1, "zyndcsPREAMP%d: control register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(word));
    int value = word;
    if (WriteAddr(kRegCtrl, &value, 1) != Success()) return Fail_(kPreampLineWrite);
    ctrl_ = word;
  }
  invert_ = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsPREAMP::Reset() {
  Verbose(0, "zyndcsPREAMP%d: soft-reset\n", Instance() + 1);
  // Clears the remembered control word without a bus access; invert_ survives, so the next Enable
  // restores the inversion.
  ctrl_ = 0;
  return Success();
}

int zyndcsPREAMP::Enable(int) {
  if (Initialize() != Success()) return Fail_(kPreampLineEnable);
  const int type = IdentityFields()[0] & 0xF;
  const int r1 = IdentityFields()[1];
  const int r2 = IdentityFields()[2] & 0xF;
  // For type 1 this sets the bit from 7.3 upward: 7.2 does not qualify, 7.3 and 8.0 do. It must
  // precede the voltage loop, since WriteVref_ puts busCmd_ into the address.
  if (type == 1 && (r1 > 7 || (r1 == 7 && r2 > 2))) busCmd_ |= 0x8000;

  // The inversion never fails the enabling; the quiet flag keeps its
  // failure out of the error handling.
  const int quiet = IgnoreErr();
  IgnoreErr(1);
  int word = invert_;
  if (WriteAddr(kRegCtrl, &word, 1) == Success()) {
    ctrl_ = invert_;
    Verbose(1, "zyndcsPREAMP%d: control register = 0x%08x\n", Instance() + 1, static_cast<unsigned>(ctrl_));
  }
  // The caller's flag is restored before the remaining writes, whose failures do abort the
  // enabling.
  IgnoreErr(quiet);

  const int groups = channels_ > 4 ? 2 : 1;
  for (int g = 0; g < groups; ++g) {
    for (Record low : {kGainLow, kBwLow, kInputLow}) {
      // Relies on each low record being followed directly by its high partner in the Record
      // enumeration, so that adding 1 reaches the second group.
      const auto r = static_cast<Record>(low + g);
      if (Reg(r).written != 0 && WriteRecord_(r, Reg(r).value) != Success()) return Failure();
    }
  }
  // Channels given up by a smaller channel count keep their voltage but are
  // not driven.
  for (int c = 1; c <= channels_; ++c) {
    // Passing the stored voltage through Vref repeats the range check and sends it now that the
    // module is up.
    if (refSet_[static_cast<size_t>(c - 1)] != 0 && Vref(c, vref_[static_cast<size_t>(c - 1)]) != Success())
      return Failure();
  }
  Verbose(0, Old_() ? "zyndcsPREAMP%d: operational (version < 3.0)\n" : "zyndcsPREAMP%d: operational\n",
          Instance() + 1);
  return Success();
}

// The video converter module: construction, the control word and the
// settings that live in it or in a register of their own.
#include "zyn/core/zyndcsADC.h"

#include <cstdlib>

namespace {

constexpr const char* kAdcUnit = "core/zyndcs/src/zyndcsADC";
// Passed to BailOut as the line: 100 marks the control register write itself, 200 the setter
// around it. A failed control write therefore goes through BailOut twice, first with 100 and then
// with 200.
constexpr int kAdcLineCtrl = 100;
constexpr int kAdcLineSetting = 200;
constexpr int kMaxRequest = 255;
constexpr int kMaxPacketCnt = 15;

}  // namespace

zyndcsADC::zyndcsADC(const zynb_route_t& route) : zynbMOD(route) { Init_(4, 16); }
zyndcsADC::zyndcsADC(zynbIFC* ifc, const zynb_route_t& route) : zynbMOD(ifc, route) { Init_(4, 16); }
zyndcsADC::zyndcsADC(const zynb_route_t& route, int channels, int bits) : zynbMOD(route) { Init_(channels, bits); }
zyndcsADC::zyndcsADC(zynbIFC* ifc, const zynb_route_t& route, int channels, int bits) : zynbMOD(ifc, route) {
  Init_(channels, bits);
}

zyndcsADC::~zyndcsADC() {
  Verbose(0, "zyndcsADC%d: terminating\n", Instance() + 1);
  Verbose(0, "zyndcsADC%d: down\n", Instance() + 1);
}

// Sets the start state in memory and sends nothing. bits_ must be stored before PixPerWord() is
// called, because that reads it. With 4 channels of 16 bits, two pixels share a word, so the
// packet size is 2 and the control word is 0x204 plus the strobe 1 and first bits.
void zyndcsADC::Init_(int channels, int bits) {
  ClassName("zyndcsADC");
  channels_ = channels;
  bits_ = bits;
  active_ = channels;
  packetSize_ = channels / PixPerWord();
  request_ = packetSize_;
  ctrl_ = (static_cast<unsigned>(packetSize_) << 8) | static_cast<unsigned>(channels) | kBitStrobe1 | kBitFirst;
}

int zyndcsADC::Fail_(int line) { return BailOut(kAdcUnit, line); }

int zyndcsADC::Fail_(int line, const char* text) {
  SetErr(text);
  return BailOut(kAdcUnit, line);
}

// The sign of bits_ does not matter here: 18 and -18 both give one pixel per word, 16 gives two
// and 8 gives four.
int zyndcsADC::PixPerWord() const {
  const int bits = std::abs(bits_);
  if (bits > 16) return 1;
  if (bits > 8) return 2;
  return 4;
}

bool zyndcsADC::HasClampBits() const {
  const int type = BoardType();
  const int r1 = IdentityFields()[1];
  return type == 5 || (type == 2 && r1 >= 3) || (type == 1 && r1 >= 4);
}

bool zyndcsADC::HasDac16() const { return BoardType() == 5 || HasMonTable(); }

bool zyndcsADC::HasMonTable() const { return BoardType() == 2 && IdentityFields()[1] >= 3; }

// False only for type 1 boards below revision 4.3: fields 4 and 2 give false, 4 and 3 give true.
// Just the low four bits of the third identity field count.
bool zyndcsADC::HasChainReset() const {
  const int r1 = IdentityFields()[1];
  const int r2 = IdentityFields()[2] & 0xF;
  return !(BoardType() == 1 && (r1 < 4 || (r1 == 4 && r2 < 3)));
}

// The mask leaves out bit 1, so identity values 4 and 6 both give false.
bool zyndcsADC::HasTemperature() const { return (IdentityFields()[0] & 0x0D) != 4; }

// Gives the source field in bits 28 and 29. Outside operation mode 1 it is zero, whatever the
// simulation mode; in mode 1, simulation mode 1 gives 0x30000000 and any value other than 0 and 1
// gives 0x20000000.
unsigned zyndcsADC::SourceBits_(int opMode, int simMode) const {
  if (opMode != 1) return 0;
  const unsigned source = simMode == 0 ? 1u : (simMode == 1 ? 3u : 2u);
  return source << 28;
}

// Rounds the request down to a multiple of the words that the active channels fill, but never
// below one such set. With 4 active channels of 16 bits a set is 2 words: a request of 5 gives 4,
// a request of 1 gives 2. With no active channels the request passes unchanged.
int zyndcsADC::PacketOf_(int active, int request) const {
  const int w = active / PixPerWord();
  if (w <= 0) return request;
  if (request / w > 0) return w * (request / w);
  return w;
}

// ctrl_ mirrors the register, so it changes only after the write succeeded, or at once when not
// connected. Callers build the new word from ctrl_ and update their own fields after this returns
// success; a failed write thus leaves the old settings in place.
int zyndcsADC::WriteCtrl_(unsigned word) {
  if (Connected() != 0) {
    Verbose(0, "zyndcsADC%d: ctrl-register = 0x%08x\n", Instance() + 1, word);
    const int value = static_cast<int>(word);
    if (WriteAddr(kRegCtrl, &value, 1) != Success()) return Fail_(kAdcLineCtrl);
  }
  ctrl_ = word;
  return Success();
}

// Rebuilds ctrl_ from the stored settings without sending it. A channel count outside the range
// selects all channels, and the size is clamped to 0 to 255 before it is rounded.
void zyndcsADC::Preset(int size, int channels) {
  active_ = channels >= 0 && channels < channels_ ? channels : channels_;
  request_ = size < 0 ? 0 : (size > kMaxRequest ? kMaxRequest : size);
  packetSize_ = PacketOf_(active_, request_);
  unsigned word = (static_cast<unsigned>(packetCnt_) << 16) | static_cast<unsigned>(active_) |
                  (static_cast<unsigned>(packetSize_) << 8);
  if (strobe1_ != 0) word |= kBitStrobe1;
  if (strobe2_ != 0) word |= kBitStrobe2;
  if (first_ != 0) word |= kBitFirst;
  word |= SourceBits_(opMode_, simMode_);
  ctrl_ = word;
}

int zyndcsADC::Convert(int strobe1, int strobe2) {
  unsigned word = ctrl_ & ~(kBitStrobe1 | kBitStrobe2);
  if (strobe1 != 0) word |= kBitStrobe1;
  if (strobe2 != 0) word |= kBitStrobe2;
  if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  strobe1_ = strobe1 != 0 ? 1 : 0;
  strobe2_ = strobe2 != 0 ? 1 : 0;
  return Success();
}

int zyndcsADC::First(int on) {
  const unsigned word = on != 0 ? (ctrl_ | kBitFirst) : (ctrl_ & ~kBitFirst);
  if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  first_ = on != 0 ? 1 : 0;
  return Success();
}

// The count occupies bits 16 to 19 of the control word, hence the limit of 15.
int zyndcsADC::PacketCnt(int n) {
  if (n < 0 || n > kMaxPacketCnt) return Fail_(kAdcLineSetting, "invalid ADC packet routing length");
  const unsigned word = (ctrl_ & ~0xF0000u) | (static_cast<unsigned>(n) << 16);
  if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  packetCnt_ = n;
  return Success();
}

int zyndcsADC::PacketSize(int n) {
  const int request = n < 0 ? 0 : (n > kMaxRequest ? kMaxRequest : n);
  // Without active channels there is no set to round to, so the request is stored as it is and the
  // register stays untouched.
  if (active_ == 0) {
    packetSize_ = request;
    request_ = request;
    return Success();
  }
  const int size = PacketOf_(active_, request);
  const unsigned word = (ctrl_ & ~0xFF00u) | (static_cast<unsigned>(size & 0xFF) << 8);
  if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  packetSize_ = size;
  // The unrounded request is kept so that ChanEnable can round it afresh. At 16 bits, a request of
  // 6 gives 4 with 8 channels and 6 again after a return to 4.
  request_ = request;
  return Success();
}

int zyndcsADC::OpMode(int mode) {
  if (static_cast<unsigned>(mode) > 1) return Fail_(kAdcLineSetting, "invalid ADC operation mode");
  const unsigned word = (ctrl_ & ~0x30000000u) | SourceBits_(mode, simMode_);
  if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  opMode_ = mode;
  return Success();
}

int zyndcsADC::SimMode(int mode) {
  if (mode < 0) return Fail_(kAdcLineSetting, "invalid ADC simulation mode");
  // In operation mode 0 the new value is only stored; OpMode(1) puts it into the control word
  // later.
  if (opMode_ == 1) {
    const unsigned word = (ctrl_ & ~0x30000000u) | SourceBits_(opMode_, mode);
    if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  }
  simMode_ = mode;
  return Success();
}

// A negative count means all channels. The count must fill whole words, so at 16 bits an odd
// number is refused.
int zyndcsADC::ChanEnable(int n) {
  if (n > channels_) {
    ErrMsg("number of ADCs out of range [0, %d]", channels_);
    return Fail_(kAdcLineSetting);
  }
  if (n < 0) n = channels_;
  if (n % PixPerWord() != 0) {
    ErrMsg("number of ADCs is not a multiple of %d", PixPerWord());
    return Fail_(kAdcLineSetting);
  }
  int size = packetSize_;
  unsigned word = ctrl_;
  // Zero channels keep the present packet size, which also avoids a division by zero. For n > 0
  // the check above guarantees that w is at least 1.
  if (n > 0) {
    const int w = n / PixPerWord();
    size = request_ / w > 0 ? w * (request_ / w) : w;
    word = (word & ~0xFF00u) | (static_cast<unsigned>(size & 0xFF) << 8);
  }
  word = (word & ~0x3Fu) | (static_cast<unsigned>(n) & 63u);
  if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  active_ = n;
  packetSize_ = size;
  return Success();
}

int zyndcsADC::Delay(int delay) {
  // The cast turns a negative delay into a huge number, so one comparison covers both ends of the
  // range.
  if (static_cast<unsigned>(delay) > static_cast<unsigned>(kMaxDelay)) {
    ErrMsg("conversion strobe delay out of range [0,%d]", kMaxDelay);
    return Fail_(kAdcLineSetting);
  }
  if (Connected() != 0 && WriteAddr(kRegDelay, &delay, 1) != Success()) return Fail_(kAdcLineSetting);
  delay_ = delay;
  return Success();
}

// The setting is stored even when the board lacks the bit or is not connected; in those cases
// ctrl_ is left alone.
int zyndcsADC::Clamp(int on) {
  if (Connected() != 0 && HasClampBits()) {
    const unsigned word = on != 0 ? (ctrl_ | kBitClamp) : (ctrl_ & ~kBitClamp);
    if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  }
  clamp_ = on != 0 ? 1 : 0;
  return Success();
}

int zyndcsADC::Filter(int value) {
  if (Connected() != 0 && HasClampBits()) {
    // Only the value 1 sets the bit. Any other value clears it, yet is stored in filter_
    // unchanged.
    const unsigned word = value == 1 ? (ctrl_ | kBitFilter) : (ctrl_ & ~kBitFilter);
    if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  }
  filter_ = value;
  return Success();
}

int zyndcsADC::DualLink(int on) {
  if (Connected() != 0 && BoardType() == 5) {
    const unsigned word = on != 0 ? (ctrl_ | kBitDualLink) : (ctrl_ & ~kBitDualLink);
    if (WriteCtrl_(word) != Success()) return Fail_(kAdcLineSetting);
  }
  dualLink_ = on != 0 ? 1 : 0;
  return Success();
}

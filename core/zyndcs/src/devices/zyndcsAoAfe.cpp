// The AO camera head's two analog front-end boards (left: channels 1-4,
// right: channels 5-8): amplifier gains, clamp levels, input sources, clamp
// switches and the board reset.
//
// A board register is written with an address whose bits 12-15 are all
// set; the interface turns such a write into the boards' serial frame.
// Address layout: bits 0-6 the board register (0 control, 1 gain, 2 clamp),
// bit 7 the board, bits 8-11 the channel mask inside the board (0xF for
// all four, 0 for the control register), bits 16-19 the serial timing.
//
// A setting is stored only after its board write succeeded, so the stored
// settings never claim more than the boards have; while the interface is
// not connected only the storing happens and Enable sends it later. The
// operations look at the enable field and the connection only, never at
// the head variant (the factory disables the boards of a VIDAR head).
#include <cmath>

#include "zyn/core/zyndcsAO.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int kRegControl = 0;
constexpr int kAfeRegGain = 1;
constexpr int kRegClamp = 2;
constexpr int kChannelsPerBoard = 4;
constexpr int kAllMask = 0xF;
constexpr double kMaxGainDb = 36.0;
constexpr double kGainCodes = 1023.0;  // 10-bit gain code
constexpr int kMaxClamp = 1020;
constexpr int kCtrlReset = 16;  // bit 4
constexpr int kCtrlClamp = 32;  // bit 5

constexpr const char* kAfeDisabled = "AFE control is disabled";

// Calls `apply` with every channel number that `channel` selects: that
// channel (1..8), or all eight for 0 and below.
template <class Apply>
void EachChannel(int channel, Apply apply) {
  for (int ch = 1; ch <= zyndcs_afe_t::kChannels; ++ch)
    if (channel <= 0 || ch == channel) apply(ch);
}

// The stored value of a gain code: dB to four decimals.
double GainOfCode(long long code) { return std::round(static_cast<double>(code) * kMaxGainDb / kGainCodes * 1e4) / 1e4; }

}  // namespace

int zyndcsAO::AfeAddr_(int reg, int board, int mask) const {
  return reg | (board << 7) | (mask << 8) | 0xF000 | ((afe_.delay & 15) << 16);
}

// `channel` 1..8 writes that channel's board with its mask bit; 0 or below
// writes both boards with every channel selected, left first.
int zyndcsAO::AfeWrite_(int reg, int channel, int code) {
  if (channel <= 0) {
    for (int board = 0; board < 2; ++board) {
      if (Write1_(AfeAddr_(reg, board, kAllMask), static_cast<unsigned>(code)) != Success()) return Fail_(__LINE__);
    }
    return Success();
  }
  const int board = (channel - 1) / kChannelsPerBoard;
  const int mask = 1 << ((channel - 1) % kChannelsPerBoard);
  if (Write1_(AfeAddr_(reg, board, mask), static_cast<unsigned>(code)) != Success()) return Fail_(__LINE__);
  return Success();
}

int zyndcsAO::AmpGain(int channel, double gain) {
  if (channel > zyndcs_afe_t::kChannels) return ErrMsg("AFE channel number out of range [0, 8]");
  if (!(gain >= 0.0 && gain <= kMaxGainDb)) return ErrMsg("AFE amplifier gain out of range [0.0, 36.0]");
  if (afe_.enable == 0) return ErrMsg("%s", kAfeDisabled);
  const long long code = zynbRound(gain * kGainCodes / kMaxGainDb);
  if (Connected() != 0 && AfeWrite_(kAfeRegGain, channel, static_cast<int>(code)) != Success()) return Fail_(__LINE__);

  const double stored = GainOfCode(code);
  EachChannel(channel, [&](int ch) {
    afe_.chan[static_cast<size_t>(ch - 1)].gain = stored;
    Say_("zyndcsAO%d: AFE gain-%d = %.3f dB\n", Number(), ch, stored);
  });
  return Success();
}

int zyndcsAO::Clamp(int channel, int level) {
  if (channel > zyndcs_afe_t::kChannels) return ErrMsg("AFE channel number out of range [0, 8]");
  if (static_cast<unsigned>(level) > static_cast<unsigned>(kMaxClamp))
    return ErrMsg("AFE clamp level out of range [0, 1020]");
  if (afe_.enable == 0) return ErrMsg("%s", kAfeDisabled);
  // On a step of 4: a remainder of 1 rounds down, 2 or 3 round up (1019
  // and 1018 still give 1020).
  const int rest = level % 4;
  const int rounded = rest == 0 ? level : rest == 1 ? level - 1 : level + 4 - rest;
  if (Connected() != 0 && AfeWrite_(kRegClamp, channel, rounded / 4) != Success()) return Fail_(__LINE__);

  EachChannel(channel, [&](int ch) {
    afe_.chan[static_cast<size_t>(ch - 1)].clamp = rounded;
    Say_("zyndcsAO%d: AFE clamp-%d = %d\n", Number(), ch, rounded);
  });
  return Success();
}

int zyndcsAO::Input(int channel, int source) {
  if (channel > zyndcs_afe_t::kChannels) return ErrMsg("AFE channel number out of range [0, 8]");
  if (static_cast<unsigned>(source) > 2u) return ErrMsg("Input source out of range [0, 2]");
  if (afe_.enable == 0) return ErrMsg("%s", kAfeDisabled);
  EachChannel(channel, [&](int ch) {
    afe_.chan[static_cast<size_t>(ch - 1)].input = source;
    Say_("zyndcsAO%d: AFE input-%d = %d\n", Number(), ch, source);
  });
  return Success();
}

int zyndcsAO::ClampOn(int side, int on) {
  if (side != 1 && side != 2) return ErrMsg("invalid AFE-board side - must be 1 or 2");
  if (afe_.enable == 0) return ErrMsg("%s", kAfeDisabled);
  const int board = side - 1;
  if (Connected() != 0 &&
      Write1_(AfeAddr_(kRegControl, board, 0), on != 0 ? static_cast<unsigned>(kCtrlClamp) : 0u) != Success())
    return Fail_(__LINE__);
  if (side == 1) {
    Say_("zyndcsAO%d: AFE clamp-left = %d\n", Number(), on);
    afe_.clampLeft = on;
  } else {
    Say_("zyndcsAO%d: AFE clamp-right = %d\n", Number(), on);
    afe_.clampRight = on;
  }
  return Success();
}

int zyndcsAO::ResetAfe(int restoreDefaults) {
  if (afe_.enable == 0) return ErrMsg("%s", kAfeDisabled);
  if (Connected() == 0) return Success();
  Say_("zyndcsAO%d: resetting AFE\n", Number());
  for (int board = 0; board < 2; ++board) {
    for (const unsigned word : {static_cast<unsigned>(kCtrlReset), 0u}) {
      if (Write1_(AfeAddr_(kRegControl, board, 0), word) != Success()) return Fail_(__LINE__);
    }
  }
  if (restoreDefaults != 0) afe_ = zyndcs_afe_t{};
  return Success();
}

void zyndcsAO::ReplayAfe_() {
  // Boards that cannot be reset are in an unknown state: the settings go
  // back to what a reset board would have.
  if (ResetAfe(0) != Success()) {
    afe_ = zyndcs_afe_t{};
    return;
  }
  const zyndcs_afe_t def{};
  const zyndcs_afe_t want = afe_;
  for (int ch = 1; ch <= zyndcs_afe_t::kChannels; ++ch) {
    const zyndcs_afe_t::Channel& c = want.chan[static_cast<size_t>(ch - 1)];
    const zyndcs_afe_t::Channel& d = def.chan[static_cast<size_t>(ch - 1)];
    if (c.gain != d.gain && AmpGain(ch, c.gain) != Success())
      Say_("zyndcsAO%d: AFE GAIN-%d failure - %s\n", Number(), ch, ErrMsg());
    if (c.clamp != d.clamp && Clamp(ch, c.clamp) != Success())
      Say_("zyndcsAO%d: AFE CLAMP-%d failure - %s\n", Number(), ch, ErrMsg());
    if (c.input != d.input && Input(ch, c.input) != Success())
      Say_("zyndcsAO%d: AFE INPUT-SRC-%d failure - %s\n", Number(), ch, ErrMsg());
  }
  if (want.clampLeft != def.clampLeft && ClampOn(1, want.clampLeft) != Success())
    Say_("zyndcsAO%d: AFE CLAMP-Left STATUS failure - %s\n", Number(), ErrMsg());
  if (want.clampRight != def.clampRight && ClampOn(2, want.clampRight) != Success())
    Say_("zyndcsAO%d: AFE CLAMP-Right STATUS failure - %s\n", Number(), ErrMsg());
}

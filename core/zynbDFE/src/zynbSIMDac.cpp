// The clock/bias DACs of a simulated board, their output enable and the
// telemetry ADC that reads them back.
//
// A DAC value v (14 bits) with the offset o of its half produces
// (v x 1.259 - o x 1.076) / 1000 volts at the telemetry input of the same
// channel; the ADC converts +-10 V to 16 bits. Channels 56 to 63 read the
// board's fixed internal supply readings. Boards of types 2, 4, 5 and 6 have
// no DACs: their DAC writes are ignored and the ADC reads 0. The telemetry
// error model (zynbSIMTelErr.cpp) bends the reading of channels 0 to 55.
#include <array>
#include <cmath>

#include "zyn/dfe/zynbSIM.h"
#include "zynbSIMAccess.h"

namespace {

constexpr int kDacMask = 0x3FFF;
constexpr int kDataOffset = static_cast<int>(0x80000000u);  // the word sets an offset
constexpr int kDataSecondOffset = 1 << 21;
constexpr int kDacCtrlClear = 0x8000;
constexpr int kDacCtrlOutputs = 0x0001;
constexpr int kBoardOutputsOn = 1 << 30;

constexpr int kFirstInternal = 56;
constexpr std::array<int, 8> kInternalReadings{-20000, 4100, -4096, 4096, 4151, 20000, -4200, 4200};

constexpr double kDacGain = 1.259;      // mV per DAC step
constexpr double kOffsetGain = 1.076;   // mV per offset step
constexpr double kAdcFullScale = 10.0;  // volts
constexpr double kAdcStep = 20.0 / 65535.0;

}  // namespace

bool zynbSIM::HasDacs_() const { return boardType_ != 2 && boardType_ != 4 && boardType_ != 5 && boardType_ != 6; }

int zynbSIM::AdcReading_(int channel) const {
  if (!HasDacs_()) return 0;
  if (channel >= kFirstInternal) return kInternalReadings[static_cast<size_t>(channel - kFirstInternal)];
  const int offset = dac_.offset[(channel & 0x20) != 0 ? 1 : 0];
  const double output = (dac_.value[static_cast<size_t>(channel)] * kDacGain - offset * kOffsetGain) / 1000.0;
  const double volts = TelErrApply(channel, output);
  if (volts >= kAdcFullScale) return 32767;
  if (volts <= -kAdcFullScale) return -32768;
  return static_cast<int>(std::lround((volts + kAdcFullScale) / kAdcStep - 32768.0));
}

int zynbSIM::DacRead_(uint32_t a, std::span<int> out) {
  if (a != 0xA000) return zynb_sim::kNotMine;
  // The 16-bit sample, sign-extended.
  return zynb_sim::ReadOne(out, static_cast<int16_t>(AdcReading_(dac_.adcChannel)));
}

int zynbSIM::DacWrite_(uint32_t a, std::span<const int> in) {
  switch (a) {
    case 0x8000: {
      const int v = in[0];
      if (HasDacs_()) {
        dac_.data = v;
        if ((v & kDataOffset) != 0) {
          dac_.offset[(v & kDataSecondOffset) != 0 ? 1 : 0] = v & kDacMask;
        } else {
          dac_.value[static_cast<size_t>((v >> 16) & 0x3F)] = v & kDacMask;
        }
      }
      return zynb_sim::OneWord(in.size());
    }
    case 0x8001: {
      const int c = in[0];
      if (HasDacs_()) {
        dac_.ctrl = c;
        if ((c & kDacCtrlClear) != 0) {
          dac_.value.fill(0);
          dac_.offset.fill(0);
        }
        if ((c & kDacCtrlOutputs) != 0) {
          boardStatus_ |= kBoardOutputsOn;
        } else {
          boardStatus_ &= ~kBoardOutputsOn;
        }
      }
      return zynb_sim::OneWord(in.size());
    }
    case 0x8002:
      return zynb_sim::OneWord(in.size());
    case 0xA000:
      dac_.adcChannel = in[0] & 0x3F;
      return zynb_sim::OneWord(in.size());
    default:
      return zynb_sim::kNotMine;
  }
}

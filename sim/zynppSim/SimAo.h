// The AO camera model of the simulated process: with $ZYNPP_SIM_AO set,
// the process stands in for the acquisition process of the AO demo system
// (config/zyndcsDemoAo.cfg): it declares the frame type 4 ("INT") in place
// of "DIT", and the pixels of those frames show the gain that the head's
// high voltages give, so that a gain calibration run against the server
// sees a detector that answers its voltage corrections.
//
// The state the frames depend on lives in the server (the integration time
// in the sequencer, the quadrants' high voltages on the clock/bias board),
// so at each exposure start the model asks the server for it over its
// command port: $ZYNPP_SIM_AO names a file that holds that port number (the
// caller writes it once the server runs). Keywords asked: DET.SEQ1.DIT,
// DET.AO1.REV and the high-voltage channels DET.CLDC1.DC1, DC3, DC5 and DC7
// of quadrants 1 to 4 (the demo's DET.AO1.QUAD<q>.HVDCNUM).
//
// The detector: a bias of 1000 ADU plus a flux of 13000 to 17000 ADU per
// second (uneven over the pixels) times the integration time and the
// quadrant's gain. Below 1 V a quadrant does not amplify (gain 1); above,
// its gain in dB is 20 * 3^((V - V2) / (V3 - V2)) with the true points
// V2 = 3 + 0.05 q and V3 = 4 + 0.04 q volts of quadrant q, which lie a
// little above the demo's configured 3 V and 4 V.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zynppsim {

// True when $ZYNPP_SIM_AO is set (read once).
bool AoMode();

struct AoState {
  double dit = 0.0;                      // seconds
  std::array<double, 4> volts{};         // high voltage of quadrants 1..4
  int rev = 0;                           // head revision: the quadrant layout
};

// The gain of quadrant q (1..4) at `volts`.
double AoTrueGain(int q, double volts);

// The quadrant (1..4) that pixel (row, col), from 0, of an nx x ny frame
// belongs to in the readout of a head of revision `rev`.
int AoQuadrantOf(int rev, int row, int col, int nx, int ny);

// Asks the server for the state; false with the reason in `err`.
bool AoQuery(AoState& out, std::string& err);

// The pixels of an nx x ny frame of data type `dataType`, as sent.
std::vector<std::uint8_t> AoImage(const AoState& state, std::int32_t dataType, int nx, int ny);

}  // namespace zynppsim

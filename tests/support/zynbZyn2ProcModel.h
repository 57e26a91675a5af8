// The second-generation basic module's firmware (the stand-in front-end
// server's model, zynbFe2Zyn2.h) behind the procedure interface double:
// the module under test calls the same procedures the zynbFe2Sim program
// serves, while the double records each request (code and payload bytes,
// as sent) and the register writes of instruction files.
//
// The firmware's state and faults are in `fw` (telemetry, signal names,
// ports, DAC volts, supplies, `failing`, `replyBytes`, `announce`,
// `announceNames`). Gains are applied in steps of 0.5 and filters in steps
// of 100 kHz, so a reply differs from its request as on the board.
// `connected` and Simulate switch what the module sees.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "zynbFe2Zyn2.h"
#include "zynbFwModelIfc.h"

class zynbZyn2ProcModel : public zynbFwModelIfc {
 public:
  // The status a refused procedure answers.
  static constexpr uint32_t kRefused = 0x80000008u;

  // Firmware of the dual-supply variant when `dual`, else single-supply,
  // for the module at `route`.
  zynbZyn2ProcModel(bool dual, const zynb_route_t& route)
      : zynbFwModelIfc(route.Board(), std::make_unique<zynbFE2ZYN2>(dual)),
        fw(static_cast<zynbFE2ZYN2&>(Model())) {
    fw.gainStep = 0.5F;
    fw.filterStep = 100000.0F;
  }

  int Connected() const override { return connected; }
  // The simulation flag alone (no simulator behind it).
  void Simulate(int on) { SimMode(on); }
  // The codes answer kRefused (nothing changes).
  void Refuse(std::initializer_list<int> codes) {
    for (const int code : codes) fw.failing[code] = kRefused;
  }

  // The calls of one code, by payload.
  std::vector<std::vector<unsigned char>> PayloadsOf(int code) const {
    std::vector<std::vector<unsigned char>> out;
    for (const Call& c : calls)
      if (c.code == code) out.push_back(c.payload);
    return out;
  }
  // An 8-byte {int, float} payload as sent to 0x60002.
  static std::vector<unsigned char> DacPayload(int channel, float volts) {
    std::vector<unsigned char> b;
    PutInt(b, 0, channel);
    PutFloat(b, 4, volts);
    return b;
  }
  static std::vector<unsigned char> FloatPair(float a, float b) {
    std::vector<unsigned char> out;
    PutFloat(out, 0, a);
    PutFloat(out, 4, b);
    return out;
  }

  zynbFE2ZYN2& fw;
  int connected = 1;
};

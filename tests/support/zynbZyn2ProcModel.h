// A model of the second-generation basic module's firmware behind the
// procedure interface double: it answers the module's 21 procedure codes
// with their reply layouts and keeps the state they change, while the
// double records each request (code and payload bytes, as sent).
//
// State a test sets or reads:
//   tel          the channels the snapshot and the single-channel read give
//   names        the monitor signal names (0x50002)
//   ports        per monitor port the signal and flags (0x50003/0x50004)
//   dac          the volts last set per DAC channel (0x60002); the
//                preamplifier reads back dac[0] (0x60003)
//   pps, output  the supply switch and the output state
//   gainStep     gains are applied in steps of this size (nearest step),
//   filterStep   filters in steps of this size: the reply then differs from
//                the request, as on the board
// Faults: `failing` codes fail with "<code> refused"; `shortReply` answers
// a code with that many bytes; `announceChannels` / `announceNames`
// announce a count other than the records the reply holds (-1: the true
// count). `connected` and Simulate switch what the module under test sees.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zynbProcIfcDouble.h"

class zynbZyn2ProcModel : public zynbProcIfcDouble {
 public:
  struct Channel {
    std::string name;
    std::string unit;
    float value = 0.0F;
  };
  struct Port {
    int signal = 0;
    int flags = 1;
  };

  int Connected() const override { return connected; }
  // The simulation flag alone (no simulator behind it).
  void Simulate(int on) { SimMode(on); }

  int RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) override {
    auto* bytes = static_cast<unsigned char*>(payload);
    calls.push_back({module, channel, code, std::vector<unsigned char>(bytes, bytes + (payload ? size : 0))});
    if (status != nullptr) *status = 0;
    if (failing.count(code) != 0) return SetErr(std::to_string(code) + " refused");
    std::vector<unsigned char> b(bytes, bytes + (payload ? size : 0));
    Answer_(code, b);
    // The model may have grown the buffer; the caller's payload keeps its size.
    if (payload != nullptr && size > 0) std::memcpy(payload, b.data(), std::min<size_t>(b.size(), size));
    auto it = shortReply.find(code);
    return it != shortReply.end() ? it->second : static_cast<int>(size);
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

  int connected = 1;
  std::vector<Channel> tel;
  std::vector<std::string> names;
  std::array<Port, 4> ports{};
  std::map<int, float> dac;
  int pps = 0;
  int output = 0;
  float gainStep = 0.5F;
  float filterStep = 100000.0F;
  std::set<int> failing;
  std::map<int, int> shortReply;
  int announceChannels = -1;
  int announceNames = -1;

 private:
  static float Step(float v, float step) { return step > 0 ? std::round(v / step) * step : v; }

  void Answer_(int code, std::vector<unsigned char>& b) {
    switch (code) {
      case 0x20001: {
        PutInt(b, 0, announceChannels >= 0 ? announceChannels : static_cast<int>(tel.size()));
        for (size_t i = 0; i < tel.size() && 4 + 48 * (i + 1) <= b.size(); ++i) {
          const size_t at = 4 + 48 * i;
          std::memcpy(b.data() + at, tel[i].name.data(), std::min<size_t>(tel[i].name.size(), 32));
          std::memcpy(b.data() + at + 32, tel[i].unit.data(), std::min<size_t>(tel[i].unit.size(), 8));
          PutFloat(b, at + 40, tel[i].value);
        }
        break;
      }
      case 0x20003: {
        const int ch = IntAt(b, 0);
        PutFloat(b, 40, ch >= 0 && static_cast<size_t>(ch) < tel.size() ? tel[static_cast<size_t>(ch)].value : 0.0F);
        break;
      }
      case 0x50002: {
        PutInt(b, 0, announceNames >= 0 ? announceNames : static_cast<int>(names.size()));
        for (size_t i = 0; i < names.size() && 4 + 16 * (i + 1) <= b.size(); ++i)
          std::memcpy(b.data() + 4 + 16 * i, names[i].data(), std::min<size_t>(names[i].size(), 16));
        break;
      }
      case 0x50003: {
        const Port p = ports[static_cast<size_t>(IntAt(b, 0) & 3)];
        PutInt(b, 4, p.signal);
        PutInt(b, 8, p.flags);
        break;
      }
      case 0x50004:
        ports[static_cast<size_t>(IntAt(b, 0) & 3)] = {IntAt(b, 4), IntAt(b, 8)};
        break;
      case 0x60002:
        dac[IntAt(b, 0)] = FloatAt(b, 4);
        break;
      case 0x60003:
        PutFloat(b, 4, dac[0]);
        break;
      case 0x90002:
      case 0x90003:
        output = code == 0x90002 ? 1 : 0;
        break;
      case 0x1002000b:
        if (b.size() >= 3) pps = b[2];
        break;
      case 0x1004000b:
        if (!b.empty()) pps = b[0];
        break;
      case 0x10020007:
      case 0x10040007:
        PutFloat(b, 0, Step(FloatAt(b, 0), gainStep));
        PutFloat(b, 4, Step(FloatAt(b, 4), gainStep));
        break;
      case 0x10020009:
      case 0x10040009:
        PutFloat(b, 0, Step(FloatAt(b, 0), filterStep));
        PutFloat(b, 4, Step(FloatAt(b, 4), filterStep));
        break;
      default:  // switches: accepted, no reply
        break;
    }
  }
};

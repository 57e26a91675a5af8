// Test kit of the environment sensors: a module on an unconnected interface
// whose listener records the log lines, and a sensor that reads its value in
// hundredths from raw[0], so that range tables can use any value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsSENS.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbSERVICE.h"

namespace sens_test {

// The Logger calls a module's listener received, as (level, text).
class RecordingService : public zynbSERVICE {
 public:
  void Logger(int level, const char* text) override { lines.emplace_back(level, text); }
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  // The texts logged at one level.
  std::vector<std::string> At(int level) const {
    std::vector<std::string> out;
    for (const auto& [l, text] : lines) {
      if (l == level) out.push_back(text);
    }
    return out;
  }
  std::vector<std::pair<int, std::string>> lines;
};

// A holder module whose lines reach `service`.
struct Holder {
  Holder() { ifc.listener = &service; }
  RecordingService service;
  zynbIFC ifc;
  zynbMOD module{&ifc, zynb_route_t(1)};
};

// A sensor of values given in hundredths in raw[0].
class Hundredths : public zyndcsSENS {
 public:
  explicit Hundredths(int filterLength) : zyndcsSENS(filterLength) {}
  int Value(const int* raw, double* result) override {
    *result = raw[0] / 100.0;
    return 0;
  }
  // One reading of `v` (to 0.01).
  int Feed(double v, zynbALARM_SYS* alarms) {
    const int raw = static_cast<int>(v * 100.0 + (v < 0 ? -0.5 : 0.5));
    return Process(&raw, alarms);
  }
};

}  // namespace sens_test

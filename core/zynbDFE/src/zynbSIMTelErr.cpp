// The simulator's telemetry error model: per DAC channel an offset and a
// gain between a clock/bias output and what the telemetry ADC reads of it,
// so that the board's check has something to flag and its calibration
// something to correct.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/dfe/zynbSIM.h"
#include "zynb/zynbOutput.h"

namespace {

// One number of an item: the whole field must be read.
bool Number(const std::string& field, double* out) {
  if (field.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(field.c_str(), &end);
  if (errno != 0 || end != field.c_str() + field.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

int zynbSIM::TelErr(int channel, double offset, double gain) {
  if (channel < 0 || channel >= kTelErrChannels) return -1;
  telErrOffset_[static_cast<size_t>(channel)] = offset;
  telErrGain_[static_cast<size_t>(channel)] = gain;
  return 0;
}

int zynbSIM::TelErr(const std::string& items) {
  int applied = 0;
  for (const std::string& item : Split(items, ',')) {
    if (item.empty()) continue;
    const std::vector<std::string> fields = Split(item, ':');
    double channel = -1.0;
    double offset = 0.0;
    double gain = 1.0;
    const bool ok = (fields.size() == 2 || fields.size() == 3) && Number(fields[0], &channel) &&
                    channel == std::floor(channel) && Number(fields[1], &offset) &&
                    (fields.size() == 2 || Number(fields[2], &gain)) &&
                    TelErr(static_cast<int>(std::fmax(-1.0, std::fmin(channel, kTelErrChannels))), offset, gain) == 0;
    if (ok) {
      ++applied;
      continue;
    }
    // The listener is not wired yet while the simulator is built.
    const std::string text = "zynbSIM: telemetry error item <" + item + "> ignored (<channel>:<offset>[:<gain>])\n";
    if (listener_ != nullptr) {
      Log("%s", text.c_str());
    } else {
      zynbWriteNoWait(STDERR_FILENO, text);
    }
  }
  return applied;
}

double zynbSIM::TelErrApply(int channel, double volts) const {
  if (channel < 0 || channel >= kTelErrChannels) return volts;
  const size_t slot = static_cast<size_t>(channel);
  return volts * telErrGain_[slot] + telErrOffset_[slot];
}

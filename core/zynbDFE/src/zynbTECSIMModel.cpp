// The simulated temperature controller's thermal model and its fault
// instructions.
//
// The model is deliberately plain: a rate-limited approach of the object
// temperature to the target and a current proportional to the distance
// still to go. That is enough for a module to see a cool-down settle
// (temperature status 2) and a warm-up end (current near 0), in seconds of
// real time and instantly under a virtual clock.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "zyn/dfe/zynbTECSIM.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kStatusError = 3;

// `from` moved toward `to` by at most `step`.
double Toward(double from, double to, double step) {
  const double diff = to - from;
  if (std::fabs(diff) <= step) return to;
  return from + (diff > 0 ? step : -step);
}

}  // namespace

bool zynbTECSIM::OutputOn_() const {
  return Value(2010) == 1.0 && static_cast<int>(Value(104)) != kStatusError;
}

void zynbTECSIM::Advance_() {
  const double now = zynbMonoTime();
  const double dt = lastTime_ < 0.0 ? 0.0 : std::max(0.0, now - lastTime_);
  lastTime_ = now;

  const bool on = OutputOn_();
  const double target = Value(3000);
  double temp = Value(1000, 1);
  temp = on ? Toward(temp, target, kSlewDegPerSec * dt) : Toward(temp, kSinkTemp, kDriftDegPerSec * dt);
  const double current = on ? std::min(kMaxAmps, kAmpsPerDeg * std::fabs(target - temp)) : 0.0;
  Force(1000, temp, 1);
  Force(1020, current);
  Force(1021, current * kOhms);
  Force(1200, !on ? 0 : (std::fabs(target - temp) < kStableBand ? 2 : 1));
  if (static_cast<int>(Value(104)) != kStatusError) Force(104, on ? 2 : 1);
}

int zynbTECSIM::Faults(const std::string& instructions) {
  int taken = 0;
  std::istringstream in(instructions);
  for (std::string part; std::getline(in, part, ';');) {
    const std::string text = zynbStrTrim(part);
    if (text.empty()) continue;
    Fault fault;
    if (!ParseFault_(text, fault)) {
      zynbWriteNoWait(STDERR_FILENO, zynbFmt("zynbTECSIM: ignoring fault instruction \"%s\"\n", text.c_str()));
      continue;
    }
    faults_.push_back(std::move(fault));
    ++taken;
  }
  return taken;
}

bool zynbTECSIM::ParseFault_(const std::string& text, Fault& fault) const {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // A trailing "on <prefix>" names the request the fault waits for.
  if (words.size() >= 3 && words[words.size() - 2] == "on") {
    fault.on = words.back();
    words.resize(words.size() - 2);
  }
  if (words.empty()) return false;
  fault.kind = words[0];
  auto number = [&](size_t i, int base, long low, long high) {
    if (i >= words.size()) return false;
    char* end = nullptr;
    const long value = std::strtol(words[i].c_str(), &end, base);
    if (end == words[i].c_str() || *end != '\0' || value < low || value > high) return false;
    fault.args.push_back(value);
    return true;
  };
  const std::string& k = fault.kind;
  if (k == "crc" || k == "seqnr" || k == "noreply" || k == "nocr") return words.size() == 1;
  if (k == "error") return words.size() == 2 && number(1, 16, 0, 255);
  if (k == "deverr")
    return words.size() == 4 && number(1, 10, 0, 65535) && number(2, 10, 0, 255) && number(3, 10, 0, 65535);
  return false;
}

bool zynbTECSIM::TakeFault_(const std::string& command, bool query, Fault& fault) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->on.empty() && command.rfind(it->on, 0) != 0) continue;
    // A missing carriage return shows only on an answer that has a body to
    // scan, so it waits for a query.
    if (it->kind == "nocr" && !query) continue;
    fault = *it;
    faults_.erase(it);
    if (fault.kind == "deverr") {
      // The device enters its error state; the request itself is answered.
      Force(104, kStatusError);
      Force(105, static_cast<double>(fault.args[0]));
      Force(106, static_cast<double>(fault.args[1]));
      Force(107, static_cast<double>(fault.args[2]));
      Advance_();
    }
    return true;
  }
  return false;
}

// "tsu": start, stop, trigger and read back the time-stamp units of the
// interfaces, and convert a decimal time into the units' form.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTimeFrac.h"

namespace {

constexpr unsigned long long kNano = 1000000000ULL;
constexpr double kAllTogether = 0.5;  // seconds ahead when every unit starts

// Interfaces at protocol 1 and above take and report fractions shifted
// left by 16 bits.
bool Shifts(const zynbIFC* ifc) { return ifc->protocol >= 1; }
// A fraction below 1000000000 needs 30 bits, so the shifted value fits 64 bits: 500000000
// (0x1DCD6500) becomes 0x1DCD65000000.
unsigned long long ToUnit(const zynbIFC* ifc, unsigned long long frac) { return Shifts(ifc) ? frac << 16 : frac; }
// Drops the low 16 bits, so whatever a unit reports below one count of the unshifted fraction is
// lost.
unsigned long long FromUnit(const zynbIFC* ifc, unsigned long long frac) { return Shifts(ifc) ? frac >> 16 : frac; }

// An unsigned number in any base prefix, without a sign.
bool Unsigned(const std::string& text, unsigned long long& value) {
  // strtoull accepts a minus sign and wraps the value, so "-1" would pass as the largest number.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end != text.c_str() && *end == '\0';
}

}  // namespace

// Works in a fixed order: split the words, settle the device, collect its interfaces, then act on
// the function word. Each path sets the reply, and a refusal returns -1.
int zyndcsSRV::ExecTsu_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::vector<std::string> words;
  {
    std::istringstream in(handle.args);
    for (std::string w; in >> w;) words.push_back(w);
  }
  // The device is an index: a number that no int holds is out of range
  // (zynbStr2Index), not another device or a function word.
  int dev = 0;
  size_t at = 0;
  if (!words.empty() && words[0] == "-dev") {
    if (words.size() < 2 || zynbStr2Index(words[1], dev) != 0) {
      reply.Set("invalid device index");
      return -1;
    }
    at = 2;
  } else if (!words.empty() && zynbStr2Index(words[0], dev) == 0) {
    at = 1;
  }
  if (at >= words.size()) {
    reply.Set("missing parameter");
    return -1;
  }
  const std::string function = zynbStrLower(words[at]);
  // Keeps at most three words after the function; later ones are ignored. For "1 start at 5 0 9",
  // `at` is 1 and the arguments are "at", "5" and "0".
  const std::vector<std::string> args(words.begin() + static_cast<long>(at) + 1,
                                      words.begin() + static_cast<long>(std::min(words.size(), at + 4)));
  if (ctrl_ == nullptr) {
    reply.Set("no controller instance");
    return -1;
  }
  const int count = NumIfc();
  if (dev < 0 || dev > count) {
    reply.Printf("device index out of range [0,%d]", count);
    return -1;
  }
  if (dev == 0 && count == 1) dev = 1;
  std::vector<zynbIFC*> chosen;
  for (int i = 0; i < count; ++i) {
    // Device 0 takes every interface present, any other number just its own; null slots are
    // skipped.
    if ((dev == 0 || i == dev - 1) && Ifc(i) != nullptr) chosen.push_back(Ifc(i));
  }
  // Also catches a controller without interfaces, and makes `front()` below valid.
  if (chosen.empty()) {
    reply.Printf("device index out of range [0,%d]", count);
    return -1;
  }
  zynbIFC* first = chosen.front();

  // Runs `op` on every chosen interface in order; the first failure stops.
  auto onAll = [&](auto op) {
    // Nothing is rolled back: interfaces handled before the failing one keep what `op` did to
    // them.
    for (zynbIFC* ifc : chosen) {
      if (op(ifc) != 0) {
        reply.Set(ifc->ErrText());
        return -1;
      }
    }
    reply.Set("OK");
    return 0;
  };

  if (function == "start") {
    const bool all = chosen.size() > 1;
    if (args.empty() && !all) return onAll([](zynbIFC* ifc) { return ifc->TsuStart(); });
    std::string how = args.empty() ? std::string("now") : zynbStrLower(args[0]);
    double ahead = 0;
    // Units told one after another to start at once would start apart, so they get a common time
    // half a second ahead. This branch bypasses the argument check of "in", as `ahead` is already
    // set.
    if (all && how == "now") {
      how = "in";
      ahead = kAllTogether;
    } else if (how == "in") {
      if (args.size() < 2) {
        reply.Set("missing parameter value");
        return -1;
      }
      // The finite test is needed because NaN would pass the `ahead < 0` comparison.
      if (zynbCMD_SRV::KeyVal(args[1], &ahead) == 0 || !std::isfinite(ahead) || ahead < 0) {
        reply.Set("invalid parameter value");
        return -1;
      }
    }
    unsigned long long sec = 0;
    unsigned long long frac = 0;
    if (how == "now") {
      // 0, 0: the unit starts at once.
    } else if (how == "at") {
      if (args.size() < 2) {
        reply.Set("missing parameter value");
        return -1;
      }
      // Two words are whole seconds and a fraction: "at 12 500000000" is accepted, "at 12
      // 1000000000" refused. A single word is read as one decimal time.
      const bool ok = args.size() >= 3 ? Unsigned(args[1], sec) && Unsigned(args[2], frac) && frac < kNano
                                       : zynbCMD_SRV::KeyValFrac(args[1], 9, &sec, &frac) != 0;
      if (!ok) {
        reply.Set("invalid parameter value");
        return -1;
      }
    } else if (how == "in") {
      // One snapshot, from the first chosen interface, is the time base for all of them.
      if (first->TsuSnapshot() != 0) {
        reply.Set(first->ErrText());
        return -1;
      }
      sec = first->tsuCache.snapSec;
      // The sum is done on the unshifted fraction, since `ahead` is added before each interface's
      // own form is applied.
      frac = FromUnit(first, first->tsuCache.snapNsec);
      if (zynbAddTimeFrac(sec, frac, ahead) != 0) {
        reply.Set("invalid parameter value");
        return -1;
      }
    } else {
      reply.Set("invalid TSU command");
      return -1;
    }
    // Converted per interface because protocols may differ within the selection.
    return onAll([&](zynbIFC* ifc) { return ifc->TsuStartAt(sec, ToUnit(ifc, frac)); });
  }
  if (function == "stop") return onAll([](zynbIFC* ifc) { return ifc->TsuStop(); });
  if (function == "trigger") return onAll([](zynbIFC* ifc) { return ifc->TsuTrigger(); });
  if (function == "config") {
    zynb_tsu_t cfg{};
    cfg.shots = -1;
    cfg.state = 0;
    // Reads the first chosen interface only, even when device 0 selected several.
    if (first->TsuConfig(&cfg) != 0) {
      reply.Set(first->ErrText());
      return -1;
    }
    // The nsec fields show the raw unit form, while "start" and "period" are built from the
    // converted fraction.
    reply.Printf(
        "start_sec = %llu\nstart_nsec = 0x%016llX\nstart = %s\nperiod_sec = %llu\nperiod_nsec = 0x%016llX\nperiod = "
        "%s\nnshot = 0x%08X\nstatus = %d",
        static_cast<unsigned long long>(cfg.startSec), static_cast<unsigned long long>(cfg.startNsec),
        zynbTimeFrac2Str(cfg.startSec, FromUnit(first, cfg.startNsec)).c_str(),
        static_cast<unsigned long long>(cfg.periodSec), static_cast<unsigned long long>(cfg.periodNsec),
        zynbTimeFrac2Str(cfg.periodSec, FromUnit(first, cfg.periodNsec)).c_str(), static_cast<unsigned>(cfg.shots),
        cfg.state);
    return 0;
  }
  if (function == "convert" || function == "cvt") {
    // No word reads as no number.
    unsigned long long sec = 0;
    unsigned long long frac = 0;
    if (args.empty() || zynbCMD_SRV::KeyValFrac(args[0], 9, &sec, &frac) == 0) {
      reply.Set("invalid parameter value");
      return -1;
    }
    // The form follows the first chosen interface: a fraction of 500000000 prints as
    // 0x000000001DCD6500 at protocol 0 and 0x00001DCD65000000 from protocol 1 on.
    reply.Printf("sec = %llu, nsec = 0x%016llX", sec, ToUnit(first, frac));
    return 0;
  }
  reply.Set("invalid TSU function");
  return -1;
}

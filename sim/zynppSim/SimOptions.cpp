// Parsing of the acquisition-process command line.
#include "SimOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zynppsim {

namespace {

// Reads the integer after option args[i] into `out`, within [lo, hi].
bool IntArg(const std::vector<std::string>& args, std::size_t& i, long lo, long hi, int& out, std::string& err) {
  const std::string& option = args[i];
  if (i + 1 >= args.size()) {
    err = "option " + option + " needs a value";
    return false;
  }
  const std::string& text = args[++i];
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // An empty text leaves end at its terminator and would pass as 0, hence its own test; trailing
  // characters, as in 12x, stop end early. A number too big for long comes back as the nearest
  // long limit, which the range refuses where long is wider than int. Callers pass bounds that fit
  // an int, so the cast below loses nothing.
  if (text.empty() || *end != '\0' || v < lo || v > hi) {
    err = "invalid value <" + text + "> of option " + option + " (" + std::to_string(lo) + ".." +
          std::to_string(hi) + ")";
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Takes whatever follows as the value, even an empty text or one that begins with a dash: -lp -v
// sets the path to -v and leaves verbose off.
bool TextArg(const std::vector<std::string>& args, std::size_t& i, std::string& out, std::string& err) {
  if (i + 1 >= args.size()) {
    err = "option " + args[i] + " needs a value";
    return false;
  }
  out = args[++i];
  return true;
}

constexpr long kMaxInt = 0x7fffffff;
// One second: anything slower is said in milliseconds with -st.
constexpr long kMaxFineUs = 1000000;

}  // namespace

// Gaps in the device list are empty names and do not count: -dev 3 X alone makes a list of four
// but one receiver, and adding -nd 2 makes it two.
int Options::Receivers() const {
  int named = 0;
  for (const auto& d : devices) named += d.empty() ? 0 : 1;
  return std::clamp(std::max({named, nDevices, 1}), 1, 12);
}

// Walks the arguments once, the helpers moving i past the values they take, and stops at the first
// error; what was stored before that stays in o. Of two -nx the last counts. Checks that involve
// several options wait until the loop is done, since options may come in any order.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& err) {
  bool ok = true;
  bool fineGiven = false;
  for (std::size_t i = 0; ok && i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-i") {
    } else if (a == "-im") {
      ok = TextArg(args, i, o.imageMode, err);
    } else if (a == "-nclient") {
      ok = IntArg(args, i, 0, 16, o.nClient, err);
    } else if (a == "-cmdport") {
      ok = IntArg(args, i, 0, 65535, o.cmdPort, err);
    } else if (a == "-dataport") {
      ok = IntArg(args, i, 0, 65535, o.dataPort, err);
    } else if (a == "-errport") {
      ok = IntArg(args, i, 0, 65535, o.errPort, err);
    } else if (a == "-rt") {
      o.realTime = true;
    } else if (a == "-dev") {
      int n = 0;
      std::string name;
      ok = IntArg(args, i, 0, 11, n, err) && TextArg(args, i, name, err);
      if (ok) {
        // Numbers may come in any order; the list only grows, and numbers not named yet are left
        // as empty names.
        if (o.devices.size() <= static_cast<std::size_t>(n)) o.devices.resize(static_cast<std::size_t>(n) + 1);
        o.devices[static_cast<std::size_t>(n)] = name;
      }
    } else if (a == "-nd") {
      ok = IntArg(args, i, 1, 12, o.nDevices, err);
    } else if (a == "-pl") {
      ok = IntArg(args, i, 0, kMaxInt, o.payload, err);
    } else if (a == "-jd") {
      ok = IntArg(args, i, 0, kMaxInt, o.jDelay, err);
    } else if (a == "-samp") {
      o.sample = true;
    } else if (a == "-nx") {
      ok = IntArg(args, i, 1, 32768, o.nx, err);
    } else if (a == "-ny") {
      ok = IntArg(args, i, 1, 32768, o.ny, err);
    } else if (a == "-ndet") {
      ok = IntArg(args, i, 1, 32, o.nDet, err);
    } else if (a == "-burst") {
      ok = IntArg(args, i, 0, kMaxInt, o.burst, err);
    } else if (a == "-di") {
      ok = IntArg(args, i, 0, kMaxInt, o.diskMemIndex, err);
    } else if (a == "-dp") {
      ok = TextArg(args, i, o.diskMemPath, err);
    } else if (a == "-lp") {
      ok = TextArg(args, i, o.localPath, err);
    } else if (a == "-q") {
      ok = IntArg(args, i, 0, kMaxQueue, o.queue, err);
    } else if (a == "-dump") {
      o.dump = true;
    } else if (a == "-qwin") {
      // The start may lie left of or above the frame (the window is clipped);
      // the sizes are 0 (whole) or more.
      for (int k = 0; ok && k < 4; ++k)
        ok = IntArg(args, i, k < 2 ? -kMaxInt : 0, kMaxInt, o.queueWin[static_cast<std::size_t>(k)], err);
      o.queueWinGiven = ok;
    } else if (a == "-cs") {
      ok = IntArg(args, i, -1, kMaxInt, o.chanSelect, err);
    } else if (a == "-st") {
      // Any interval the command link's SetSimTime takes: the server derives
      // it from the DIT at every launch, and every DIT a setup takes (up to
      // an int of milliseconds) must launch.
      ok = IntArg(args, i, 0, kMaxInt, o.simTime, err);
    } else if (a == "-stus") {
      ok = IntArg(args, i, 1, kMaxFineUs, o.fineIntervalUs, err);
      fineGiven = ok;
    } else if (a == "-v") {
      o.verbose = true;
    } else {
      err = "unknown option <" + a + ">";
      ok = false;
    }
  }
  // The first factor is widened because 32768 x 32768 x 32 is 2^35, beyond an int. The limit
  // itself is allowed: 8192 x 8192 x 1 is exactly 64 Mpixel.
  if (ok && static_cast<long long>(o.nx) * o.ny * o.nDet > (64LL << 20)) {
    err = "frame of " + std::to_string(o.nx) + " x " + std::to_string(o.ny) + " x " + std::to_string(o.nDet) +
          " pixels exceeds 64 Mpixel";
    ok = false;
  }
  // The queue options describe a queue: without one they would do nothing.
  if (ok && o.queue < 1 && (o.dump || o.queueWinGiven)) {
    err = std::string("option ") + (o.dump ? "-dump" : "-qwin") + " needs a frame queue (-q 1 or more)";
    ok = false;
  }
  int col0 = 0;
  int row0 = 0;
  int cols = 0;
  int rows = 0;
  const auto& w = o.queueWin;
  // QueueCut also returns false when a size is 0, which means the whole frame; testing both sizes
  // first leaves only a window that misses the frame.
  if (ok && w[2] > 0 && w[3] > 0 && !o.QueueCut(col0, row0, cols, rows)) {
    err = "queue window <" + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
          std::to_string(w[3]) + "> lies outside the frame of " + std::to_string(o.nx) + " x " +
          std::to_string(o.ny * o.nDet) + " pixels";
    ok = false;
  }
  // FineIntervalFromEnv looks at this, so the environment has to be applied after the command
  // line.
  o.fineFromOption = fineGiven;
  return ok;
}

int Options::RingCycles() const { return std::clamp(queue, 1, kMaxRingCycles); }

// Intersects the window, counted from 1 with both ends included, with the frame. For a frame 128
// wide, x -9 with size 20 covers columns -9 to 10; clipped to 1..10 that gives col0 0 and cols 10.
// The outputs are written only when true is returned.
bool Options::QueueCut(int& col0, int& row0, int& cols, int& rows) const {
  if (queueWin[2] <= 0 || queueWin[3] <= 0) return false;
  const long long height = static_cast<long long>(ny) * nDet;
  const long long x0 = std::max<long long>(queueWin[0], 1);
  const long long y0 = std::max<long long>(queueWin[1], 1);
  // In 64 bits, since start and size may each be near the int limit and their sum would overflow.
  const long long x1 = std::min<long long>(static_cast<long long>(queueWin[0]) + queueWin[2] - 1, nx);
  const long long y1 = std::min<long long>(static_cast<long long>(queueWin[1]) + queueWin[3] - 1, height);
  if (x0 > x1 || y0 > y1) return false;
  col0 = static_cast<int>(x0 - 1);
  row0 = static_cast<int>(y0 - 1);
  cols = static_cast<int>(x1 - x0 + 1);
  rows = static_cast<int>(y1 - y0 + 1);
  return true;
}

// Leaves the options alone, without even checking the text, when -stus was given. Unlike -stus it
// accepts 0, which leaves the millisecond intervals in use.
bool FineIntervalFromEnv(const char* value, Options& o, std::string& err) {
  if (value == nullptr || o.fineFromOption) return true;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // otherwise refuse a good value.
  errno = 0;
  const long v = std::strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || errno != 0 || v < 0 || v > kMaxFineUs) {
    err = "invalid value <" + std::string(value) + "> of ZYNPP_SIM_INTERVAL_US (0.." + std::to_string(kMaxFineUs) +
          " microseconds)";
    return false;
  }
  o.fineIntervalUs = static_cast<int>(v);
  return true;
}

}  // namespace zynppsim

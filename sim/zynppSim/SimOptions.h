// The command line of the simulated acquisition process, as the server
// builds it for an acquisition process.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace zynppsim {

struct Options {
  int nClient = 2;          // -nclient: data-client slots (0 = no data port)
  int cmdPort = 0;          // -cmdport, -dataport, -errport: 0 = any free port
  int dataPort = 0;
  int errPort = 0;
  std::string imageMode;    // -im
  bool realTime = false;    // -rt
  std::vector<std::string> devices;  // -dev n name, by number
  int nDevices = 0;         // -nd
  int payload = 0;          // -pl
  int jDelay = -1;          // -jd
  bool sample = false;      // -samp: SAMPLE frames generated from the start
  int nx = 128;             // -nx, -ny: chip (band) size in pixels
  int ny = 128;
  int nDet = 1;             // -ndet: chip bands stacked in a frame
  int burst = 0;            // -burst: frames per run, 0 = endless
  int diskMemIndex = 0;     // -di, -dp
  std::string diskMemPath;
  std::string localPath;    // -lp
  int queue = 0;            // -q: frames held for slow clients
  bool dump = false;        // -dump
  std::array<int, 4> queueWin{1, 1, 0, 0};  // -qwin
  int chanSelect = -1;      // -cs
  int simTime = 100;        // -st: frame interval in ms, 0 = a frame per request
  // -stus (or $ZYNPP_SIM_INTERVAL_US): a paced interval finer than the
  // millisecond of -st and zynppSetSimTime. While set (above 0), every
  // non-zero millisecond interval runs at this many microseconds instead;
  // an interval of 0 stays free-running.
  int fineIntervalUs = 0;
  bool fineFromOption = false;  // -stus given: the environment does not override it
  bool verbose = false;     // -v

  // Receivers the process reads: the devices named, at least -nd, at least 1.
  int Receivers() const;
};

// Parses argv[1..]; false with the reason in `err`.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& err);

// Takes the fine interval from the environment text `value` (null: not
// set) unless -stus gave one; false with the reason in `err`.
bool FineIntervalFromEnv(const char* value, Options& options, std::string& err);

}  // namespace zynppsim

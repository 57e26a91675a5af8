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
  int queue = 0;            // -q: the frame queue (frames held for slow clients; with -dump the frames dumped)
  bool dump = false;        // -dump: the queued frames are handed over in one block at the exposure's end
  bool queueWinGiven = false;
  std::array<int, 4> queueWin{1, 1, 0, 0};  // -qwin x y nx ny: in the frame, from 1; a size of 0: whole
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
  // Cycles whose frames stay available to slow clients: the queue, at
  // least 1 and at most kMaxRingCycles.
  int RingCycles() const;
  // The queue window clipped to the frame (nx x ny * nDet): first column
  // and row from 0, columns and rows. false when it is the whole frame or
  // selects nothing.
  bool QueueCut(int& col0, int& row0, int& cols, int& rows) const;
};

inline constexpr int kMaxQueue = 1000000;     // -q: as many frames as a burst may take
inline constexpr int kMaxRingCycles = 1024;   // cycles held for slow clients

// Parses argv[1..]; false with the reason in `err`.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& err);

// Takes the fine interval from the environment text `value` (null: not
// set) unless -stus gave one; false with the reason in `err`.
bool FineIntervalFromEnv(const char* value, Options& options, std::string& err);

}  // namespace zynppsim

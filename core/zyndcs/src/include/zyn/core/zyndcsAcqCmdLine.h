// The command line of an acquisition process and the logging options it is
// started with: pure functions of the proxy's settings, so that the launch
// (zyndcsAcqProc.cpp) and the "acqproc" command show the same text and the
// rules can be checked case by case.
//
// Order of the command line: the base with the ports (" -im sim" in
// simulation unless the command names its own " -im "), " -rt" in
// simulation mode 1, one " -dev n name" per non-empty device name (numbered
// over the non-empty names only, skipped when the command already has
// " -dev n"), " -nd n" for several devices, " -pl n", " -jd n", the option
// text (" -samp", window, chips, burst, disk memory or local path, queue,
// channel mask, simulation interval), " -v" and the extra options. The
// disk-memory and local paths are one word each whatever they hold: in
// double quotes, with '"' and '\' escaped by a backslash, when they hold
// a blank, a tab, a line break, a double quote or a backslash.
#pragma once

#include <array>
#include <string>

// What the command line is made of; the proxy fills it from its fields.
struct zyndcs_acqcmd_t {
  static constexpr int kMaxDev = 12;
  static constexpr size_t kMaxCmdLine = 2048;  // longest command line handed to the process

  std::string proc;          // program and its own arguments
  int simMode = 0;           // 0 real, 1 simulated on its host, 2 simulated on the server's host
  int nClient = 2;           // data clients
  int cmdPort = 0;           // configured ports (0 = the process chooses)
  int dataPort = 0;
  int errPort = 0;
  std::array<std::string, kMaxDev> dev{};  // device names, empty = unused
  int payload = 0;           // " -pl" when above 0
  int jDelay = -1;           // " -jd" when 0 or more
  bool sampleFrames = false; // the SAMPLE frame type (0x40) is enabled and generated
  int winNx = 0;             // hardware window size (both above 0: " -nx -ny")
  int winNy = 0;
  int nDet = 1;              // chips read by the process (" -ndet" above 1)
  int burstNum = 0;          // >0 burst program, <0 burst inside the process
  int instance = 0;          // 0-based instance number of the proxy (" -di" is instance + 1)
  int diskMem = 0;           // disk memory size; above 0 selects " -di -dp"
  std::string diskMemPath;
  std::string localPath;     // " -lp" when no disk memory is used
  int queue = 0;             // frame queue size
  bool queueDump = false;    // dump of the queued frames
  std::array<int, 4> queueWin{1, 1, 0, 0};  // queue window x, y, nx, ny
  int chanSelect = -1;       // " -cs" when 0 or more
  int simTime = -1;          // " -st" in simulation when 0 or more
  bool verbose = false;      // the process reports its log (" -v")
  std::string extraOpts;     // appended after a blank when not empty
};

// The full command line. It is not cut: the caller refuses one longer than
// zyndcs_acqcmd_t::kMaxCmdLine.
std::string zyndcsAcqCmdLine(const zyndcs_acqcmd_t& settings);

// How the process reports its log.
struct zyndcs_acqlog_t {
  bool verbose = false;  // append " -v"
  int xterm = 0;         // start it in a terminal window
  int logPort = 0;       // port handed to the launcher (0 = none)
};

// The frame interval in ms (" -st", zynppSetSimTime) a simulated process
// runs an integration time of `ditSeconds` with, read out as `nSamples`
// times `nSampPix` samples (each below 1 counts as 1): rounded to the
// nearest millisecond, a negative interval counts as 0. False, with `ms`
// unchanged, for a DIT that is no number or whose interval exceeds the
// largest int (about 24.8 days, the longest DIT a setup takes): the
// conversion never overflows.
bool zyndcsAcqSimIntervalMs(double ditSeconds, int nSamples, int nSampPix, int& ms);

// With a verbose level of 2 or more and the xterm flag the process runs in a
// terminal window and logs there; otherwise, with a verbose level of 1 or
// more or a log level above 0, it logs to `baseLogPort` when above 0, else
// to the log relay's `relayPort` when above 0; in every other case it does
// not log.
zyndcs_acqlog_t zyndcsAcqLogOpts(int verboseLevel, int logLevel, int xterm, int baseLogPort, int relayPort);

// The command line of an acquisition process, built from the proxy's
// settings, and the choice of its logging options.
#include "zyn/core/zyndcsAcqCmdLine.h"

#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "zynb/zynbStr.h"

namespace {

// True when `line` holds the option `option` as a word of its own:
// " -dev 1" must not be taken for the start of " -dev 10".
bool HasOption(std::string_view line, const std::string& option) {
  for (size_t at = line.find(option); at != std::string_view::npos; at = line.find(option, at + 1)) {
    const size_t end = at + option.size();
    if (end == line.size() || line[end] == ' ' || line[end] == '\t') return true;
  }
  return false;
}

bool Simulated(const zyndcs_acqcmd_t& s) { return s.simMode == 1 || s.simMode == 2; }

// `path` as one word of the command line, whatever it holds: the launch
// splits the line at blanks, groups words in double quotes and reads a
// backslash inside them as making the next double quote or backslash
// literal. A plain path stays as it is.
std::string Word(const std::string& path) {
  if (!path.empty() && path.find_first_of(" \t\n\"\\") == std::string::npos) return path;
  std::string word = "\"";
  for (const char c : path) {
    if (c == '"' || c == '\\') word += '\\';
    word += c;
  }
  return word + "\"";
}

std::string Base(const zyndcs_acqcmd_t& s) {
  const bool ownMode = s.proc.find(" -im ") != std::string::npos;
  const char* format = Simulated(s) && !ownMode ? "%s -im sim -i -nclient %d -cmdport %d -dataport %d -errport %d"
                                                : "%s -i -nclient %d -cmdport %d -dataport %d -errport %d";
  return zynbFmt(format, s.proc.c_str(), s.nClient, s.cmdPort, s.dataPort, s.errPort);
}

// The options that describe frames, burst, queue and storage.
std::string OptionText(const zyndcs_acqcmd_t& s) {
  std::string opts;
  if (s.sampleFrames) opts += " -samp";
  if (s.winNx > 0 && s.winNy > 0) opts += zynbFmt(" -nx %d -ny %d", s.winNx, s.winNy);
  if (s.nDet > 1) opts += zynbFmt(" -ndet %d", s.nDet);
  if (s.burstNum < 0) opts += zynbFmt(" -burst %d", -s.burstNum);
  if (s.diskMem > 0)
    opts += zynbFmt(" -di %d -dp ", s.instance + 1) + Word(s.diskMemPath);
  else if (!s.localPath.empty())
    opts += " -lp " + Word(s.localPath);
  if (s.burstNum > 0 && s.queueDump) {
    opts += zynbFmt(" -q %d -dump", s.burstNum);
  } else if (s.queue > 0) {
    opts += zynbFmt(" -q %d", s.queue);
    if (s.queueDump) opts += " -dump";
    if (s.queueWin[2] * s.queueWin[3] > 0)
      opts += zynbFmt(" -qwin %d %d %d %d", s.queueWin[0], s.queueWin[1], s.queueWin[2], s.queueWin[3]);
  }
  if (s.chanSelect >= 0) opts += zynbFmt(" -cs %d", s.chanSelect);
  if (Simulated(s) && s.simTime >= 0) opts += zynbFmt(" -st %d", s.simTime);
  return opts;
}

}  // namespace

std::string zyndcsAcqCmdLine(const zyndcs_acqcmd_t& s) {
  std::string line = Base(s);
  if (s.simMode == 1) line += " -rt";

  int numDev = 0;
  for (const std::string& name : s.dev) {
    if (name.empty()) continue;
    const std::string option = zynbFmt(" -dev %d", numDev);
    if (!HasOption(line, option)) line += option + " " + name;
    ++numDev;
  }
  if (numDev > 1) line += zynbFmt(" -nd %d", numDev);
  if (s.payload > 0) line += zynbFmt(" -pl %d", s.payload);
  if (s.jDelay >= 0) line += zynbFmt(" -jd %d", s.jDelay);
  line += OptionText(s);
  if (s.verbose) line += " -v";
  if (!s.extraOpts.empty()) line += " " + s.extraOpts;
  return line;
}

bool zyndcsAcqSimIntervalMs(double ditSeconds, int nSamples, int nSampPix, int& ms) {
  const double samples = static_cast<double>(nSamples < 1 ? 1 : nSamples) * (nSampPix < 1 ? 1 : nSampPix);
  const double rounded = std::round(ditSeconds * 1000.0 / samples);
  // Compared as doubles before the conversion: a cast of a value beyond
  // the int's range would be undefined.
  if (std::isnan(rounded) || rounded > static_cast<double>(INT_MAX)) return false;
  ms = rounded < 0.0 ? 0 : static_cast<int>(rounded);
  return true;
}

zyndcs_acqlog_t zyndcsAcqLogOpts(int verboseLevel, int logLevel, int xterm, int baseLogPort, int relayPort) {
  zyndcs_acqlog_t opts;
  if (verboseLevel >= 2 && xterm != 0) {
    opts.verbose = true;
    opts.xterm = 1;
    return opts;
  }
  if (verboseLevel >= 1 || logLevel > 0) {
    const int port = baseLogPort > 0 ? baseLogPort : relayPort > 0 ? relayPort : 0;
    if (port > 0) {
      opts.verbose = true;
      opts.logPort = port;
    }
  }
  return opts;
}

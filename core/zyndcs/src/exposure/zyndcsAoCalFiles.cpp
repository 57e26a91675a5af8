// The AO gain-calibration driver's files: the log file (a header line when
// the sequence creates it, one data line per completed sequence) and the
// target file of setup keywords (updated in place, or created).
//
// Both are reached beneath the data directory when they lie there
// (zynbDataFile.h), and never through a link; the target is read only as
// a regular file of one name (zynbDataRead.h). Files a client without login
// named never replace or extend an existing file: the log and the target
// then take the next free version of their name, and the feedback says
// which.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsAOCAL.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

bool Reported(const zynbPARAM& p) { return p.Name() != "LOG" && p.Name() != "TARGET"; }

}  // namespace

// ---- log file ----

void zyndcsAOCAL::OpenLog_() {
  if (logPath_.empty() || logFile_ != nullptr) return;
  // Only a regular file of a single name is appended to (a FIFO or a
  // device would block or write elsewhere); the file opened is the file
  // looked at, so a new one is told by its length.
  std::string error;
  std::string taken = logPath_;
  const int fd = logNew_ != 0 ? zynbCreateNewFileIn(dataDir, taken, error)
                              : zynbOpenOwnFileIn(dataDir, logPath_, zynbOwnFile::kAppend, error);
  if (fd < 0) {
    FeedBack("Unable to open log-file - %s\n", error.c_str());
    return;
  }
  struct stat st {};
  const bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
  logFile_ = ::fdopen(fd, "a");
  if (logFile_ == nullptr) {
    FeedBack("Unable to open log-file - %s\n", std::strerror(errno));
    ::close(fd);
    return;
  }
  if (taken != logPath_) FeedBack("log-file %s exists, writing to %s\n", logPath_.c_str(), taken.c_str());
  if (fresh) LogHeader_();
}

void zyndcsAOCAL::LogHeader_() {
  std::string line = "TimeStamp";
  zynbPARAM_LIST keys;
  CfgStatus(&keys);
  for (const zynbPARAM& p : keys)
    if (Reported(p)) line += ", " + p.Name();
  for (int point : {2, 3})
    for (int q = 1; q <= kQuads; ++q) line += zynbFmt(", QUAD%d.HVCAL%d, QUAD%d.PRCR%d", q, point, q, point);
  line += "\n";
  std::fputs(line.c_str(), logFile_);
  std::fflush(logFile_);
}

void zyndcsAOCAL::LogLine_() {
  if (logFile_ == nullptr) return;
  std::string line = zynbGetUTC(0);
  zynbPARAM_LIST keys;
  CfgStatus(&keys);
  for (const zynbPARAM& p : keys) {
    if (!Reported(p)) continue;
    line += p.Type() == zynbPARAM::kString ? ", \"" + p.Get() + "\"" : ", " + p.Get();
  }
  for (int point : {2, 3}) {
    for (int q = 1; q <= kQuads; ++q) {
      if (Used_(q) && PointSelected_(point))
        line += zynbFmt(", %.3f, %.3f", Voltage(point, q), Deviation(point, q) * 100.0);
      else
        line += ",,";
    }
  }
  line += "\n";
  if (std::fputs(line.c_str(), logFile_) < 0 || std::fflush(logFile_) != 0)
    FeedBack("Unable to write log-file - %s\n", std::strerror(errno));
}

// ---- target file ----

std::string zyndcsAOCAL::KeyLine_(int point, int q) const {
  return zynbFmt("%s %.3f;\n", Keyword_(point, q).c_str(), Voltage(point, q));
}

int zyndcsAOCAL::WriteTarget_() {
  // The target may have been swapped since it was checked: only a regular
  // file of one name is read, never through a link (whose content would
  // go into the new target) and never waiting on a FIFO.
  std::string text;
  std::string error;
  if (zynbLoadReadFileIn(dataDir, target_, text, error) != 0) {
    if (errno != ENOENT) return ErrMsg("unable to read target file - %s", error.c_str());
    text.clear();
  }
  if (!text.empty()) {
    FeedBack("updating target file\n");
    return UpdateTarget_(text);
  }
  return CreateTarget_();
}

int zyndcsAOCAL::UpdateTarget_(const std::string& text) {
  // written[point - 2][q - 1]: the keyword got its new value in place.
  std::array<std::array<bool, kQuads>, 2> written{};
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
      out += line + "\n";
      continue;
    }
    const size_t hash = line.find('#');
    bool replaced = false;
    for (int q = 1; q <= kQuads && !replaced; ++q) {
      if (!Used_(q)) continue;
      for (int point : {2, 3}) {
        if (!PointSelected_(point)) continue;
        const std::string keyword = Keyword_(point, q);
        const size_t at = line.find(keyword);
        // A keyword behind the comment sign is only mentioned, not set.
        if (at == std::string::npos || (hash != std::string::npos && at > hash)) continue;
        out += zynbFmt("%s %.3f; ", keyword.c_str(), Voltage(point, q));
        out += hash != std::string::npos ? line.substr(hash) + "\n" : "\n";
        written[static_cast<size_t>(point - 2)][static_cast<size_t>(q - 1)] = true;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += line + "\n";
  }
  for (int q = 1; q <= kQuads; ++q) {
    if (!Used_(q)) continue;
    for (int point : {2, 3}) {
      const bool done = (point == 2 ? done2_ : done3_) != 0;
      if (PointSelected_(point) && done && !written[static_cast<size_t>(point - 2)][static_cast<size_t>(q - 1)])
        out += KeyLine_(point, q);
    }
  }
  std::string error;
  if (PutTarget_(out, error) != 0) return ErrMsg("unable to update target file - %s", error.c_str());
  return Success();
}

int zyndcsAOCAL::PutTarget_(const std::string& text, std::string& error) {
  if (targetNew_ == 0) return zynbReplaceFileIn(dataDir, target_, text, error);
  std::string taken = target_;
  if (zynbWriteNewFileIn(dataDir, taken, text, error) != 0) return -1;
  if (taken != target_) FeedBack("target file %s exists, written to %s\n", target_.c_str(), taken.c_str());
  return 0;
}

int zyndcsAOCAL::CreateTarget_() {
  FeedBack("creating target file\n");
  std::string error;
  if (targetNew_ == 0 && zynbReplaceTargetCheck(target_, error) != 0)
    return ErrMsg("unable to open target file - %s", error.c_str());
  const std::string rule(77, '#');
  const char* user = std::getenv("USER");
  const std::string who = user != nullptr ? zynbStrCut(user, 8) : "SYSTEM";
  const std::string when = zynbGetUTC(0).substr(0, 10);
  const std::vector<std::string> head = {
      rule,
      "#",
      "#",
      "# \"@(#) $Id$\"",
      "#",
      "# who       when        what",
      "# --------  ----------  ----------------------------------------------",
      zynbFmt("# %-8s  %-10s  %s", who.c_str(), when.c_str(), "created"),
      "#",
      rule,
      "#",
      "# DESCRIPTION",
      "# AO-ZYN Gain Calibration File",
      "#",
      rule,
      "",
  };
  std::string out;
  for (const std::string& line : head) out += line + "\n";
  for (int q = 1; q <= kQuads; ++q) {
    if (!Used_(q)) continue;
    for (int point : {2, 3})
      if (PointSelected_(point) && (point == 2 ? done2_ : done3_) != 0) out += KeyLine_(point, q);
  }
  out += "\n#\n# --- oOo ---\n";
  if (PutTarget_(out, error) != 0) return ErrMsg("write error - %s", error.c_str());
  return Success();
}

// Storing the current configuration as a setup file ("save"): the voltage
// files of the clock/bias boards, the clock-pattern files, programs,
// timing and windows of the sequencers, and the processes and windows of
// the acquisition modules, in a file that a SETUP of that file name reads
// back.
//
// The file is written beside its final name under a temporary name and
// renamed over it only when it is complete, so that a failure (a full
// disk, a dying server) never leaves a half-written setup file behind and
// an older file of the same name stays intact until then. Only a regular
// file is replaced: a name that leads to a symbolic link, a second name of
// a file, a device, a FIFO or a directory is refused and left as it is.
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsSetupPath.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kSetupMaxUser = 8;
constexpr size_t kSetupDateLength = 10;  // "YYYY-MM-DD" of the UTC time text
// The text buffer, had in full before the text is built: settings of the
// largest system fit without growing it.
constexpr size_t kStoreBuffer = 0x200000;

// A keyword line with its value always in double quotes (numbers too), as
// the setup file reader reads it back.
void PutQuoted(std::string& text, const std::string& key, std::string_view value) {
  text += key;
  text += ' ';
  text += zynbKeyQuote(value, true);
  text += '\n';
}
void PutQuoted(std::string& text, const std::string& key, int value) { PutQuoted(text, key, std::to_string(value)); }

std::string SetupFileHeader() {
  const std::string rule(77, '#');
  const char* user = std::getenv("USER");
  std::string text = rule + "\n";
  text += "# who       when        what\n";
  text += "# --------  ----------  ----------------------------------------------\n";
  text += zynbFmt("# %-8s  %-10s  %s\n", zynbStrCut(user != nullptr ? user : "SYSTEM", kSetupMaxUser).c_str(),
                  zynbGetUTC(0).substr(0, kSetupDateLength).c_str(), "created");
  text += "#\n" + rule + "\n#\n# DESCRIPTION\n# ZYN configuration\n#\n" + rule + "\n\n";
  return text;
}

}  // namespace

// The file's text: the header, then the settings of the modules.
void zyndcsSRV::StoreCfgText_(std::string& text) {
  text += SetupFileHeader();
  if (ctrl_ != nullptr) {
    for (int i = 0; i < NumCldc(); ++i)
      if (const zyndcsCLDC0* board = CldcFn(i)) PutQuoted(text, zynbFmt("DET.CLDC%d.FILE", i + 1), board->CfgFile());
    for (int i = 0; i < NumSeq(); ++i) {
      const zyndcsSEQ0* seq = SeqFn(i);
      if (seq == nullptr) continue;
      const std::string key = zynbFmt("DET.SEQ%d.", i + 1);
      PutQuoted(text, key + "CLKFILE", seq->ClkFileName());
      PutQuoted(text, key + "PRGFILE", seq->PrgFileName());
      PutQuoted(text, key + "TIMEFAC", seq->TimeFactorValue());
      PutQuoted(text, key + "TIMEADD", seq->TimeAddValue());
      PutQuoted(text, key + "WIN.STRX", seq->Win().strx);
      PutQuoted(text, key + "WIN.STRY", seq->Win().stry);
      PutQuoted(text, key + "WIN.NX", seq->Win().nx);
      PutQuoted(text, key + "WIN.NY", seq->Win().ny);
    }
  }
  for (int i = 0; i < numAcq_; ++i) {
    const zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    const std::string key = zynbFmt("DET.ACQ%d.", i + 1);
    PutQuoted(text, key + "PROC", acq->procCmd);
    PutQuoted(text, key + "WIN.STRX", acq->winStartX);
    PutQuoted(text, key + "WIN.STRY", acq->winStartY);
    PutQuoted(text, key + "WIN.NX", acq->winNx);
    PutQuoted(text, key + "WIN.NY", acq->winNy);
  }
  text += "\n#\n# --- oOo ---\n";
}

int zyndcsSRV::StoreCfg(const std::string& name) {
  if (name.empty()) return SetErr("no filename specified");
  if (name.size() > kMaxStoreName) return Err("filename is too long (%zu characters)", name.size());
  std::string path;
  if (zyndcsSetupFilePath(*this, name, true, path) != 0) return -1;

  std::string text;
  try {
    text.reserve(kStoreBuffer);
    StoreCfgText_(text);
  } catch (const std::bad_alloc&) {
    return SetErr("error allocating temporary buffer");
  }

  Verbose("zyndcsSRV: storing <%s>\n", path.c_str());
  // Inside the data directory the file is reached from it without a link.
  if (zynbErrText error; ReplaceNamedFile(path, text, error) != 0) return SetErr(zynbErrHeld::Fitted(error, {}));
  return 0;
}

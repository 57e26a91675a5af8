// The STATUS keywords of the shutter module. REGCTRL answers from the
// control copy (the register reads the status, not the control bits);
// REGSTAT, EXPTIME and EVTCNT read the board now.
#include <string>

#include "zyn/core/zyndcsSHUTTER.h"
#include "zyndcsModIdent.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kShutterStatusUnit = "core/zyndcs/src/zyndcsShutterStatus";
constexpr int kShutterStatusLineKey = 100;
constexpr const char* kShutPrefix = "DET.SHUT.";

}  // namespace

int zyndcsSHUTTER::StatusKey(const std::string& key, const int* index, std::string& answer, int* found) {
  if (found != nullptr) *found = 1;
  const std::string prefix = kShutPrefix;
  const std::string suffix = key.rfind(prefix, 0) == 0 ? key.substr(prefix.size()) : std::string();
  if (zyndcs_ident::Answer(*this, suffix, answer)) return Success();
  if (suffix == "REGSTAT") {
    // A status read records completion but reports no overrun as an error.
    int word = 0;
    if (Status_(&word, 0) != Success()) return BailOut(kShutterStatusUnit, kShutterStatusLineKey);
    answer = zynbFmt("0x%08x", static_cast<unsigned>(word));
    return Success();
  }
  if (suffix == "REGCTRL") {
    answer = zynbFmt("0x%08x", static_cast<unsigned>(CtrlCopy()));
    return Success();
  }
  if (suffix == "EXPTIME") {
    unsigned int ms = 0;
    if (ExpTime_(&ms) != Success()) return BailOut(kShutterStatusUnit, kShutterStatusLineKey);
    answer = zynbFmt("%u", ms);
    return Success();
  }
  if (suffix == "EVTCNT") {
    const int event = index != nullptr && *index > 0 ? *index : 1;
    if (event > 4) {
      SetErr("invalid shutter event index");
      return BailOut(kShutterStatusUnit, kShutterStatusLineKey);
    }
    int count = 0;
    if (ReadAddr(kRegEvtCnt + event - 1, &count, 1) != Success())
      return BailOut(kShutterStatusUnit, kShutterStatusLineKey);
    answer = zynbFmt("%d", count);
    return Success();
  }
  if (found != nullptr) {
    *found = 0;
    return Success();
  }
  SetErr("invalid keyword");
  return BailOut(kShutterStatusUnit, kShutterStatusLineKey);
}

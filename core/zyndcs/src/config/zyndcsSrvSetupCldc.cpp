// The setup family of the clock/bias boards ("DET.CLDC" keywords).
//
// DET.CLDC.ENABLE switches outputs through the clock/bias actions;
// DET.CLDC.FILE loads a voltage file into the selected board and, when the
// board can be reached, brings the hardware to it; every other keyword goes
// to the board's own SetupKey with the keyword's entry index. A keyword
// without module index addresses module 1.
#include <string>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvCldcIdx.h"

namespace {

// Alarm code of a failed voltage check: a plain error.
constexpr int kCodeVoltCheck = 1;

bool IsNoFile(const std::string& value) { return value == "NONE" || value == "none" || value == "None"; }

}  // namespace

int zyndcsSRV::SetupCLDC_(const char* key, const char* value, int* found) {
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (numCldc_ < 1) return SetErr("no CLDC module configured");

  std::string name;
  std::vector<int> indexes;
  std::string error;
  if (zynbKeyIdx(key, name, indexes, error) != 0) return Err("invalid keyword - %s", key);
  const int index = indexes.size() > 1 ? indexes[1] : 0;
  const std::string text = value != nullptr ? value : "";

  if (name == "DET.CLDC.ENABLE") {
    if (text == "T") return CldcEnable(index);
    if (text == "F") return CldcDisable(index);
    return SetErr("invalid parameter value");
  }
  if (index > numCldc_) return SetErr("DET.CLDCi index out of range");

  zyndcsCLDC0* board = CldcFn(index < 1 ? 0 : index - 1);
  if (board == nullptr) return SetErr("no CLDC module configured");

  if (name == "DET.CLDC.FILE") {
    // Outputs that the automatic control keeps on are switched off while
    // the new voltages are written and on again afterwards.
    const bool cycle = board->OutputEnabled() != 0 && board->AutoCtrl() != 0;
    // A name longer than a board takes is refused as the board's reader
    // refuses it, before the search path could cut it to another name.
    if (text.size() > zyndcsCLDC0::kMaxFileName) return SetErr("filename is too long");
    std::string path;
    if (!IsNoFile(text) && ModuleFilePath(path, text) != 0) return -1;
    // The board's text names the file: its words go on whole to the reply.
    if (board->LoadCfgFile(path.c_str()) != board->Success()) return SetErr(board->ErrHeld());
    if (board->Connected() == 0) return 0;

    if (cycle && board->OutputDisable() != board->Success()) return SetErr(board->ErrText());
    const int applied = board->Calibrated() != 0 ? board->Calibrate(0) : board->VSetup(0);
    if (applied != board->Success()) return SetErr(board->ErrText());

    if (board->Check() != board->Success()) {
      // Voltages that do not match their telemetry must not stay on the
      // detector: this board and the rest of its group go off.
      const std::string failure = zynbFmt("CLDC module %d - %s", board->Instance() + 1, board->ErrMsg());
      const int ignore = board->IgnoreErr();
      board->IgnoreErr(1);
      board->OutputDisable();
      board->IgnoreErr(ignore);
      TripGroup_(board);
      cldcVoltFail_ = 1;
      ErrorEvent(kCodeVoltCheck, failure.c_str());
      return SetErr(failure);
    }
    cldcVoltFail_ = 0;
    if (cycle && board->OutputEnable() != board->Success()) return SetErr(board->ErrText());
    return 0;
  }

  const std::vector<int> idx = zyndcs_cldc::EntryIdx(indexes);
  if (board->SetupKey(name, idx.data(), text, found) != board->Success()) return SetErr(board->ErrText());
  return 0;
}

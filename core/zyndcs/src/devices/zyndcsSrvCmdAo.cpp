// The AO camera commands of the sensors, front ends and clocks: "aoreset",
// "aoshift" and "aoclk".
//
// "aoshift" and "aoclk" take numbers only, each a whole word
// (zynbNumberWords): a word that is no int ("2.5", "5x", 2147483648, "NaN")
// is refused with its value, never half read, and so is a word after the
// last number; a camera number is an index: a number that no int holds lies
// beyond every range check, a word that is no number ("2x") is refused as
// the AO camera index. Cameras count
// from 1 in the order of the controller's AO table; "aoreset" also takes 0
// for every camera.
//
// "aoreset all" and "aoreset ovrillum" stop every sequencer before they
// touch the sensors: the over-illumination reset pulses the detector, which
// must not happen in the middle of a readout. The sequencers are not
// restarted here; the command's restore flag lets the command layer do it.
#include <initializer_list>
#include <string>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvCmdEngArgs.h"

using zyndcs_eng::Refuse;

namespace {

constexpr const char* kMissing = "missing parameter";

// The camera and the numbers of "aoshift" and "aoclk", number i standing
// for what[i]: `need` numbers and up to what.size() - need more (missing
// ones are 0). With "-module" the option names the camera; without it a
// number ahead of them does (an index: a number no int holds is out of
// every range), else camera 1. Each word is a number (zynbNumberWords). 1
// when read; 0 when fewer than `need` numbers are given; -1 with the reply
// "invalid value <word> for <what>" when one of them is no int, "... for the
// AO camera index" when the camera's word is no number, or "... for the end
// of the command" for a word after the last one.
int CameraNumbers(zynb_cmd_handle_t& handle, size_t need, std::initializer_list<const char*> what, int& camera,
                  std::vector<int>& values, zynbReply& reply) {
  constexpr std::string_view kCamera = "the AO camera index";
  const int option = handle.IdIndex("-module");
  if (option != -2 && !zynbIndexWordFits(handle.word, kCamera, reply)) return -1;
  const auto numbers = zynbNumberWords(handle.args);
  const std::string surplus = zynbSurplusText(numbers, option != -2 ? what.size() : what.size() + 1);
  if (!surplus.empty()) return Refuse(reply, surplus);
  camera = option != -2 ? option : 1;
  size_t at = 0;
  if (option == -2 && numbers.size() > need) {
    if (!zynbIndexWordFits(numbers[0].text, kCamera, reply)) return -1;
    camera = numbers[0].value;
    at = 1;
  }
  if (numbers.size() - at < need) return 0;
  const std::string refusal = zynbBeyondText(numbers, at, what);
  if (!refusal.empty()) return Refuse(reply, refusal);
  values.assign(what.size(), 0);
  for (size_t i = at; i < numbers.size(); ++i) values[i - at] = numbers[i].value;
  return 1;
}

int AoCount(const zyndcsCTRL* ctrl) { return ctrl != nullptr ? ctrl->ao.Count() : 0; }

zyndcsAO* AoHead(zyndcsCTRL* ctrl, int number) {
  if (ctrl == nullptr || number < 1 || number > ctrl->ao.Count()) return nullptr;
  return dynamic_cast<zyndcsAO*>(ctrl->ao[number - 1]);
}

// The camera of a shift or clock command after the common checks; `done`
// with the reply set and the handler's result when the command ends here.
struct Pick {
  zyndcsAO* head = nullptr;
  bool done = false;
  int result = 0;
};

Pick PickCamera(zyndcsCTRL* ctrl, int camera, zynbReply& reply, const char* emptyReply) {
  Pick pick;
  pick.done = true;
  if (ctrl == nullptr) {
    pick.result = Refuse(reply, "no controller instance");
    return pick;
  }
  const int count = AoCount(ctrl);
  if (count == 0) {
    if (camera == 0) {
      reply.Set(emptyReply);
    } else {
      pick.result = Refuse(reply, "no AO camera instance");
    }
    return pick;
  }
  pick.head = AoHead(ctrl, camera);
  if (pick.head == nullptr) {
    pick.result = Refuse(reply, zynbFmt("AO camera index out of range [1,%d]", count));
    return pick;
  }
  pick.done = false;
  return pick;
}

}  // namespace

int zyndcsSRV::ExecAoReset_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int camera = 0;
  std::string function;
  if (!zyndcs_eng::CameraFunction(handle, camera, function, reply)) return -1;

  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  const int count = AoCount(ctrl_);
  if (count == 0) return Refuse(reply, "no camera configured");
  if (camera < 0 || camera > count) return Refuse(reply, zynbFmt("camera index out of range [0,%d]", count));

  const bool stopsFirst = function == "all" || function == "ovrillum";
  if (function != "all" && function != "rhum" && function != "temp" && function != "pressure" && !stopsFirst &&
      function != "afe")
    return Refuse(reply, "function not available");
  if (stopsFirst && SeqStop(0) != 0) return Refuse(reply, errText_);

  for (int n = 1; n <= count; ++n) {
    if (camera != 0 && n != camera) continue;
    zyndcsAO* head = AoHead(ctrl_, n);
    if (head == nullptr) continue;
    int rc = head->Success();
    if (function == "all") {
      rc = head->ResetSensors(0);
      if (rc == head->Success()) rc = head->Update(15, 0);
    } else if (function == "rhum") {
      rc = head->ResetRHum();
    } else if (function == "temp") {
      rc = head->ResetTemp();
    } else if (function == "pressure") {
      rc = head->ResetPressure();
    } else if (function == "ovrillum") {
      rc = head->ResetOvrIllum();
    } else if (head->ResetAfe(1) != head->Success()) {
      return Refuse(reply, zynbFmt("AFE %d - %s", n, head->ErrMsg()));
    }
    if (rc != head->Success()) return Refuse(reply, zynbFmt("camera %d - %s", n, head->ErrMsg()));
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecAoShift_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // Numbers: clock, edge, shift and the optional go-on flag.
  int camera = 1;
  std::vector<int> v;
  const int read = CameraNumbers(handle, 3, {"the clock number", "the edge", "the shift", "the go-on flag"}, camera, v,
                                 reply);
  if (read <= 0) return read < 0 ? -1 : Refuse(reply, kMissing);
  const int clk = v[0];
  const int edge = v[1];
  const int shift = v[2];
  const int goOn = v[3];

  const Pick pick = PickCamera(ctrl_, camera, reply, "OK");
  if (pick.done) return pick.result;
  if (CheckExp() != 0) return Refuse(reply, errText_);
  if (pick.head->Shift(clk, shift, edge, goOn) != pick.head->Success())
    return Refuse(reply, zynbFmt("AO camera %d - %s", camera, pick.head->ErrMsg()));
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecAoClk_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  // Numbers: clock and pattern.
  int camera = 1;
  std::vector<int> v;
  const int read = CameraNumbers(handle, 2, {"the clock number", "the pattern number"}, camera, v, reply);
  if (read <= 0) return read < 0 ? -1 : Refuse(reply, kMissing);
  const int clk = v[0];
  const int pattern = v[1];

  const Pick pick = PickCamera(ctrl_, camera, reply, "");
  if (pick.done) return pick.result;
  std::string text;
  if (pick.head->GetClk(clk, pattern, text) != pick.head->Success())
    return Refuse(reply, zynbFmt("AO camera %d - %s", camera, pick.head->ErrMsg()));
  reply.Set(text);
  return 0;
}

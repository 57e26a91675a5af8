// "aogain [idx|-module <idx>] <quadrant> <value>": the gain of one quadrant
// of an AO camera, set through its high voltage.
//
// Without "-module" three numbers are camera, quadrant and gain; given only
// two, they are quadrant and gain of camera 0, which the range check then
// refuses. Each number is a whole word: one that is not (2.5, 1e3, 5x, a
// number no int holds) is refused naming the word and its place, and so is
// a word after the gain. The camera is an index: a number no int holds is
// out of range, a word that is no number ("2x", also after "-module") is
// refused as the AO camera index, as the other AO commands refuse it.
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"
#include "zyndcsSrvCmdEngArgs.h"

int zyndcsSRV::ExecAoGain_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  constexpr std::string_view kCamera = "the AO camera index";
  const int option = handle.IdIndex("-module");
  if (option != -2 && !zynbIndexWordFits(handle.word, kCamera, reply)) return -1;
  const size_t wanted = option != -2 ? 2 : 3;
  const std::string surplus = zynbSurplusText(zynbNumberWords(handle.args), wanted);
  if (!surplus.empty()) return zyndcs_eng::Refuse(reply, surplus);
  const std::vector<std::string_view> words = zyndcs_eng::Words(handle.args);
  // The places the words stand in: camera, quadrant and gain, or quadrant
  // and gain when the camera is given by the option or left out.
  static const char* const kPlaces[] = {"the quadrant", "the gain"};
  const size_t indexWords = words.size() == 3 ? 1 : 0;  // the camera's
  std::vector<int> v;
  for (size_t i = 0; i < words.size(); ++i) {
    int value = 0;
    // The first of three numbers is the camera: an index, every digit
    // judged (zynbStr2Index takes every word that fits), the others plain
    // ints.
    if (i < indexWords) {
      if (!zynbIndexWordFits(words[i], kCamera, reply)) return -1;
      zynbStr2Index(words[i], value);
    } else if (zynbStr2Int(words[i], value) != 0) {
      return zyndcs_eng::Refuse(
          reply, zynbErrFit(zynbErrText("invalid value ").Quote(words[i]).Say(" for ").Say(kPlaces[i - indexWords])));
    }
    v.push_back(value);
  }
  if (v.size() < 2) return zyndcs_eng::Refuse(reply, "missing parameter");
  int camera = option != -2 ? option : 0;
  if (option == -2 && v.size() == 3) {
    camera = v[0];
    v.erase(v.begin());
  }

  if (ctrl_ == nullptr) return zyndcs_eng::Refuse(reply, "no controller instance");
  const int count = ctrl_->ao.Count();
  if (count == 0) return zyndcs_eng::Refuse(reply, "no AO camera instance");
  auto* head = camera >= 1 && camera <= count ? dynamic_cast<zyndcsAO*>(ctrl_->ao.Mod(camera - 1)) : nullptr;
  if (head == nullptr) return zyndcs_eng::Refuse(reply, zynbFmt("AO camera index out of range [0,%d]", count));
  if (head->Gain(v[0], v[1]) != head->Success())
    return zyndcs_eng::Refuse(reply, zynbFmt("AO camera %d - %s", camera, head->ErrMsg()));
  reply.Set("OK");
  return 0;
}

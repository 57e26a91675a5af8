// "aogain [idx|-module <idx>] <quadrant> <value>": the gain of one quadrant
// of an AO camera, set through its high voltage.
//
// Without "-module" three numbers are camera, quadrant and gain; given only
// two, they are quadrant and gain of camera 0, which the range check then
// refuses. A word that is not a whole number ends the numbers, so a value
// that does not parse counts as missing.
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsAO.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"
#include "zyndcsSrvCmdEngArgs.h"

int zyndcsSRV::ExecAoGain_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int option = handle.IdIndex("-module");
  const size_t wanted = option != -2 ? 2 : 3;
  std::vector<int> v;
  for (const std::string_view word : zyndcs_eng::Words(handle.args)) {
    int value = 0;
    // The first of three numbers is the camera: an index, every digit
    // judged (zynbStr2Index), the others plain ints.
    const bool camera = option == -2 && v.empty();
    if (v.size() >= wanted || (camera ? zynbStr2Index(word, value) : zynbStr2Int(word, value)) != 0) break;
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

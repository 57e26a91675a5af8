// Register access to the Sidecar ASIC modules: "scard" and "scawr".
//
// The module index comes from "-module N" (a word that is no number is
// refused as the ASIC module index), else from a leading number (an index:
// every digit judged, zynbStr2Index), else it is 1. Counts are checked
// before a buffer is sized by them, and a word list with a bad word writes
// nothing at all.
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSCA.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"
#include "zyndcsSrvCmdEngArgs.h"

using zyndcs_eng::Number;
using zyndcs_eng::Refuse;
using zyndcs_eng::Words;

namespace {

constexpr int kMaxDump = 128;  // words a read replies at most
constexpr const char* kBadLine = "invalid command line";
constexpr std::string_view kAsicIndex = "the ASIC module index";

// The ASIC module of 1-based `index`, or null with the range text in `error`.
zyndcsSCA* Asic(zyndcsCTRL* ctrl, int index, std::string& error) {
  if (ctrl == nullptr) {
    error = "no controller instance";
    return nullptr;
  }
  const int count = ctrl->sca.Count();
  auto* asic = index >= 1 && index <= count ? dynamic_cast<zyndcsSCA*>(ctrl->sca[index - 1]) : nullptr;
  if (asic == nullptr) error = zynbFmt("ASIC module index out of range [1,%d]", count);
  return asic;
}

}  // namespace

int zyndcsSRV::ExecScaRead_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int option = handle.IdIndex("-module");
  if (option != -2 && !zynbIndexWordFits(handle.word, kAsicIndex, reply)) return -1;
  const std::vector<std::string_view> words = Words(handle.args);
  int index = 1;
  size_t at = 0;
  if (option != -2) {
    index = option;
  } else if (words.size() >= 3) {
    if (zynbStr2Index(words[0], index) != 0) return Refuse(reply, kBadLine);
    at = 1;
  }
  int count = 0;
  if (words.size() < at + 2 || zynbStr2Int(words[at + 1], count) != 0) return Refuse(reply, kBadLine);
  std::string error;
  zyndcsSCA* asic = Asic(ctrl_, index, error);
  if (asic == nullptr) return Refuse(reply, error);
  int addr = 0;
  if (!Number(words[at], addr)) return Refuse(reply, kBadLine);
  // The count sizes the buffer: refused before anything is allocated.
  if (count < 1) return Refuse(reply, kBadLine);
  if (count > zyndcsCTRL::kMaxWriteWords)
    return Refuse(reply, zynbFmt("too many data words (at most %d)", zyndcsCTRL::kMaxWriteWords));

  std::vector<int> buffer;
  try {
    buffer.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return Refuse(reply, zynbFmt("unable to allocate buffer (size = %d)", count));
  }
  if (asic->Read(addr, buffer.data(), count, -1) != asic->Success()) return Refuse(reply, asic->ErrMsg());
  zyndcs_eng::WordDump(reply, buffer.data(), std::min(count, kMaxDump));
  return 0;
}

int zyndcsSRV::ExecScaWrite_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int option = handle.IdIndex("-module");
  if (option != -2 && !zynbIndexWordFits(handle.word, kAsicIndex, reply)) return -1;
  // The whole list is read first: a bad or surplus word writes nothing.
  std::vector<int> values;
  for (const std::string_view word : Words(handle.args)) {
    int value = 0;
    // A first word is the module index without "-module": a decimal number
    // that no int holds is out of range there, not an invalid number.
    const bool index = option == -2 && values.empty();
    if (!Number(word, value) && !(index && zynbStr2Index(word, value) == 0))
      return Refuse(reply, zynbErrFit(zynbErrText("invalid number <").Quote(word).Say(">")));
    values.push_back(value);
  }
  int index = 1;
  size_t at = 0;
  if (option != -2) {
    index = option;
  } else if (!values.empty()) {
    index = values[0];
    at = 1;
  }
  std::string error;
  zyndcsSCA* asic = Asic(ctrl_, index, error);
  if (asic == nullptr) return Refuse(reply, error);
  if (values.size() < at + 2) return Refuse(reply, kBadLine);
  const size_t data = values.size() - at - 1;
  if (data > static_cast<size_t>(zyndcsCTRL::kMaxWriteWords))
    return Refuse(reply, zynbFmt("too many data words (at most %d)", zyndcsCTRL::kMaxWriteWords));
  if (asic->Write(values[at], values.data() + at + 1, static_cast<int>(data)) != asic->Success())
    return Refuse(reply, asic->ErrMsg());
  reply.Set("OK");
  return 0;
}

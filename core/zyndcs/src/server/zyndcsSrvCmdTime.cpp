// The interface commands "settime" (the devices' clock) and "timeout" (the
// link time-out), applied to one interface or to every interface of the
// controller in its order; the first interface that fails ends the command
// with its own text, and the interfaces before it keep the new setting.
//
// Every number is read as the whole word the client wrote, before any
// interface is touched: a word such as "12abc", "-5" seconds or a value no
// integer of its kind holds is refused, never read as its leading digits
// or wrapped round to another time.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbStr.h"

namespace {

constexpr long long kMaxNanoseconds = 999999999;

// How much of a client's word a refusal shows.
constexpr size_t kTimeShownWord = 40;

// A time to set: the system clock, seconds with a fraction, or whole
// seconds and nanoseconds.
struct DeviceTime {
  enum Form { kSystem, kFraction, kWhole } form = kSystem;
  double fraction = 0.0;
  unsigned long seconds = 0;
  unsigned long nanoseconds = 0;
};

std::vector<std::string> TimeWords(std::string_view text) {
  std::vector<std::string> words;
  std::string rest(text);
  for (;;) {
    std::string after;
    std::string word = zynbFirstWord(rest, &after);
    if (word.empty()) return words;
    words.push_back(std::move(word));
    rest = std::move(after);
  }
}

// A whole word as an unsigned number in the base its prefix names (0x
// hexadecimal, 0 octal, else decimal), without a sign.
bool WholeUnsigned(const std::string& word, unsigned long& value) {
  if (word.empty() || !zynbIsDigit(word.front())) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long read = std::strtoul(word.c_str(), &end, 0);
  if (errno != 0 || end != word.c_str() + word.size()) return false;
  value = read;
  return true;
}

std::string TimeShown(std::string_view word) { return zynbStrCutUtf8(word, kTimeShownWord); }

// The time the words name, or the refusal: a single word is the whole value
// given and is refused as such; of two, the refusal names the word.
std::string ReadDeviceTime(const std::vector<std::string>& words, DeviceTime& time) {
  if (words.empty()) return std::string();
  if (words.size() == 1) {
    const std::string& word = words[0];
    if (zynbIsFloat(word)) {
      if (zynbStr2Double(word, time.fraction) != 0) return "invalid parameter value";
      time.form = DeviceTime::kFraction;
      return std::string();
    }
    if (!WholeUnsigned(word, time.seconds)) return "invalid parameter value";
    time.form = time.seconds == 0 ? DeviceTime::kSystem : DeviceTime::kWhole;
    return std::string();
  }
  if (words.size() > 2) return zynbFmt("invalid parameter value (%s)", TimeShown(words[2]).c_str());
  if (!WholeUnsigned(words[0], time.seconds)) return zynbFmt("invalid parameter value (%s)", TimeShown(words[0]).c_str());
  long long nanoseconds = 0;
  if (zynbStr2Long(words[1], nanoseconds) != 0 || nanoseconds > kMaxNanoseconds)
    return zynbFmt("invalid parameter value (%s)", TimeShown(words[1]).c_str());
  time.nanoseconds = nanoseconds < 0 ? 0 : static_cast<unsigned long>(nanoseconds);
  time.form = DeviceTime::kWhole;
  return std::string();
}

int SetDeviceTime(zynbIFC& ifc, const DeviceTime& time) {
  switch (time.form) {
    case DeviceTime::kSystem:
      return ifc.SetTime(0.0);  // 0 takes the current absolute clock
    case DeviceTime::kFraction:
      return ifc.SetTime(time.fraction);
    case DeviceTime::kWhole:
      return ifc.SetTime(time.seconds, time.nanoseconds);
  }
  return 0;
}

}  // namespace

int zyndcsSRV::ExecSetTime_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int device = handle.IdIndex("-dev");
  if (device == -2) device = 0;  // no -dev: every interface
  DeviceTime time;
  if (const std::string refusal = ReadDeviceTime(TimeWords(handle.args), time); !refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  if (ctrl_ == nullptr) {
    reply.Set("no controller instance");
    return -1;
  }
  if (device < 0 || device > ctrl_->NumDev()) {
    reply.Set("invalid device index");
    return -1;
  }
  const int first = device == 0 ? 0 : device - 1;
  const int last = device == 0 ? ctrl_->NumDev() : device;
  for (int i = first; i < last; ++i) {
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr) continue;
    if (SetDeviceTime(*ifc, time) != 0) {
      reply.Set(ifc->ErrMsg());
      return -1;
    }
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecTimeout_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const std::string_view text = zynbStrTrimView(handle.args);
  if (text.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  // A negative time-out is the link's "no limit" (as DET.DEVi.TIMEOUT).
  // A text that no number opens gives no time-out at all; a number that
  // is no int as written ("2.5", "5x", one beyond int) is named.
  int seconds = 0;
  if (zynbStr2Int(text, seconds) != 0) {
    int ignored = 0;
    if (zynbLeadIndex(text, ignored) == 0) {
      reply.Set("missing parameter");
      return -1;
    }
    reply.Printf("invalid parameter value (%s)", TimeShown(text).c_str());
    return -1;
  }
  if (ctrl_ == nullptr) {
    reply.Set("OK");
    return 0;
  }
  for (int i = 0; i < ctrl_->NumDev(); ++i) {
    zynbIFC* ifc = ctrl_->Dev(i);
    if (ifc == nullptr) continue;
    if (ifc->Timeout(seconds) != 0) {
      reply.Set(ifc->ErrMsg());
      return -1;
    }
  }
  reply.Set("OK");
  return 0;
}

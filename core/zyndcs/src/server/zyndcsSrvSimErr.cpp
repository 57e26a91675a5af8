// Simulated errors: the command "simerr" and the injection behind it, which
// makes an interface, or an acquisition process, run into an error as if
// the hardware had failed.
#include <sys/select.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxName = 63;      // the error name or number as the command reads it
constexpr int kCodeBlock = 2048;     // wait for a signal
constexpr int kCodeAcqBit = 1024;    // an error of an acquisition process

struct ErrorName {
  const char* name;
  int code;
};

// The names "simerr" takes; the interface reacts to the code written as a
// register address on the first board.
constexpr ErrorName kErrorNames[] = {
    {"no_ack", 256},    {"io_err1", 257},   {"io_err2", 258},   {"io_err3", 259},
    {"ivld", 260},      {"seq_empty", 512}, {"seq_idle", 513},  {"data_io", 1024},
    {"data_file", 1025}, {"postproc", 1026}, {"fatal", 1028},    {"block", 2048},
};

// An integer in decimal, "0x" hexadecimal or "0" octal notation, all of the
// text; false otherwise.
bool ParseAnyInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

int zyndcsSRV::SimError(int code, int index) {
  if (code == kCodeBlock) {
    // Blocks the whole server until a signal arrives.
    select(0, nullptr, nullptr, nullptr, nullptr);
    return SetErr("interrupted by signal");
  }
  if ((code & kCodeAcqBit) != 0) {
    // Acquisition processes take the error through their proxies.
    zyndcsACQ* acq = Acq(index);
    if (acq == nullptr) return Err("invalid acquisition module index (%d)", index);
    acq->SimError(code);
    return 0;
  }
  if (ctrl_ == nullptr) return SetErr("no controller instance");
  if (index < 0 || index >= ctrl_->NumDev()) return Err("invalid device index (%d)", index + 1);
  zynb_route_t first;
  first.n = 1;
  first.hop[0] = 2;
  const int zero = 0;
  if (ctrl_->WriteAddr(ctrl_->Dev(index), first, code, &zero, 1) != ctrl_->Success()) return SetErr(ctrl_->ErrMsg());
  return 0;
}

int zyndcsSRV::ExecSimErr_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int dev = handle.Id("-dev");
  const int device = dev == -2 ? 0 : dev - 1;

  // One word of at most kMaxName bytes, cut between two characters: the
  // refusal quotes it.
  const std::string word = zynbStrCut(zynbFirstWord(handle.args), kMaxName);
  if (word.empty()) {
    reply.Set("invalid command line");
    return -1;
  }
  std::string name = word;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  int code = 0;
  bool known = false;
  for (const ErrorName& entry : kErrorNames) {
    if (name == entry.name) {
      code = entry.code;
      known = true;
      break;
    }
  }
  if (!known && !ParseAnyInt(name, code)) {
    reply.Printf("invalid error name (%s)", word.c_str());
    return -1;
  }
  if (SimError(code, device) != 0) {
    reply.Set(errText_);
    return -1;
  }
  reply.Set("OK");
  return 0;
}

// Procedure and file commands of the engineering access: "rpc" (raw or
// named requests), "ld" (word blocks from a file), "task" (a script on an
// interface), "iotest" (the endless link test of the core shell) and
// "checkdev" (a diagnostic of an idle interface).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zyndcsEngWords.h"
#include "zyndcsSrvCmdEngArgs.h"

using zyndcs_eng::DevArgs;
using zyndcs_eng::Number;
using zyndcs_eng::Refuse;
using zyndcs_eng::SelectDevice;
using zyndcs_eng::Words;

namespace {

constexpr int kMaxPayload = 65536;  // bytes a request may ask for
constexpr int kMaxLdWords = zyndcsCTRL::kMaxWriteWords;
constexpr int kMaxLdBlocks = 8192;
constexpr size_t kMaxLdWordChars = 127;
constexpr int kNoSize = -1;

// One character of standard input, read past the stdio buffer: the core
// shell reads its lines with read(2) as well, so whatever follows the
// character stays in the pipe or terminal for the shell's next line. EOF at
// the end of the input or on an error.
int ReadInputChar() {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return EOF;
  }
}

struct NamedRequest {
  const char* name;
  int code;
  int size;  // kNoSize: a number must follow
};

constexpr NamedRequest kRequests[] = {
    {"-SNAPSHOT", 0x20001, 8192},   {"-DAC_SNAPSHOT", 0x60004, 8192},
    {"-CHAN_COUNT", 0x20002, 4},    {"-MON_INFO", 0x20003, 68},
    {"-MON_THR", 0x20004, kNoSize}, {"-BUILDINFO", 5, 4096},
    {"-COMMANDS", 6, 4096},         {"-FP_PORTS", 0x50001, 1024},
    {"-FP_SIGNALS", 0x50002, 2048}, {"-DAC_LIST", 0x60001, 2048},
    {"-NOP", 1, kNoSize},
};
constexpr int kMonInfo = 0x20003;  // takes no size word

// The text after the first `skip` words of `text`.
std::string After(std::string_view text, size_t skip) {
  std::string rest(text);
  for (size_t i = 0; i < skip; ++i) zynbFirstWord(std::string(rest), &rest);
  return rest;
}

bool DeviceOk(zyndcsCTRL* ctrl, int device) { return ctrl != nullptr && ctrl->Dev(device) != nullptr; }

}  // namespace

int zyndcsSRV::ExecRpc_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  const std::vector<std::string_view> words = Words(args.rest);
  int module = 0;
  int target = 0;
  if (words.size() < 3 || !Number(words[0], module) || !Number(words[1], target))
    return Refuse(reply, "missing argument");
  int code = 0;
  int size = kNoSize;
  int type = 0;  // request code to decode the answer by; 0 raw
  size_t used = 3;
  if (words[2].rfind('-', 0) == 0) {
    for (const NamedRequest& r : kRequests) {
      if (words[2] == r.name) {
        code = r.code;
        size = r.size;
      }
    }
    type = code;
    int value = 0;
    if (code != kMonInfo && words.size() > 3 && Number(words[3], value)) {
      size = value;
      used = 4;
    }
  } else {
    int value = 0;
    if (!Number(words[2], code)) return Refuse(reply, "missing argument");
    if (words.size() > 3 && Number(words[3], value)) {
      size = value;
      used = 4;
    }
  }
  if (size < 0 || size > kMaxPayload) return Refuse(reply, "no valid payload size");
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  zynbIFC* ifc = ctrl_->Dev(args.device);
  if (ifc == nullptr) return Refuse(reply, "invalid device index");
  std::vector<unsigned char> payload;
  try {
    payload.resize(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return Refuse(reply, "payload allocation failed");
  }
  const std::string text = After(args.rest, used);
  Verbose("zyndcsSRV: RPC payload formatter <%s>\n", text.c_str());
  std::string err;
  if (ifc->Str2Payload(text.c_str(), payload.data(), static_cast<unsigned>(size), err) < 0) return Refuse(reply, err);
  unsigned status = 0;
  const int got = ctrl_->RPC(ifc, module, target, code, payload.data(), static_cast<unsigned>(size), &status);
  if (got < 0) return Refuse(reply, ctrl_->ErrMsg());
  // The answer is never read past what was asked for.
  const size_t length = std::min(static_cast<size_t>(got), payload.size());
  RpcTranslate(payload.data(), length, type, ifc->payloadOrder, reply);
  return 0;
}

int zyndcsSRV::ExecLd_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  std::string name;
  // A name longer than a file road takes is refused as such, not cut.
  const std::string refusal = zyndcsFileArg(args.rest, name, kZyndcsTrustMaxName);
  if (name.empty()) return Refuse(reply, "invalid command line");
  if (!refusal.empty()) return Refuse(reply, refusal);
  if (CommandTrust_("ld", name) != 0) return Refuse(reply, errText_);
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  zynbIFC* ifc = ctrl_->Dev(args.device);
  if (ifc == nullptr) return Refuse(reply, "invalid device index");
  std::string path;
  std::string err;
  if (zynbReplaceEnv(name, path, err) != 0) return Refuse(reply, err);
  // Never a FIFO (it would hold the server until somebody wrote to it), a
  // device, nor through a link inside the data directory: only a regular file
  // is read, whole, before the words.
  std::string content;
  if (zynbLoadRegularFile(path, content, err) != 0)
    return Refuse(reply, zynbErrFit(zynbErrText("unable to open file <").QuoteFile(path).Say("> - ").Quote(err)));
  std::istringstream in(content);
  Verbose("zyndcsSRV: reading from <%s>\n", path.c_str());

  // The whole file is read before anything is written, so that a file with
  // a bad word leaves the hardware untouched.
  std::vector<int> words;
  std::vector<int> ends;
  for (std::string word; in >> word;) {
    if (word[0] == '#') {
      std::string line;
      std::getline(in, line);
      continue;
    }
    if (word == "!") {
      if (static_cast<int>(ends.size()) >= kMaxLdBlocks)
        return Refuse(reply, zynbFmt("too many data words (at most %d)", kMaxLdBlocks));
      ends.push_back(static_cast<int>(words.size()));
      continue;
    }
    int value = 0;
    if (word.size() > kMaxLdWordChars || !Number(word, value))
      return Refuse(reply,
                    zynbErrFit(zynbErrText("invalid number <").Quote(zynbStrCut(word, kMaxLdWordChars)).Say(">")));
    if (static_cast<int>(words.size()) >= kMaxLdWords)
      return Refuse(reply, zynbFmt("too many data words (at most %d)", kMaxLdWords));
    words.push_back(value);
  }
  if (ends.empty() || ends.back() < static_cast<int>(words.size())) ends.push_back(static_cast<int>(words.size()));

  int begin = 0;
  for (const int end : ends) {
    if (ctrl_->WriteBuffer(ifc, words.data() + begin, end - begin) != ctrl_->Success())
      return Refuse(reply, ctrl_->ErrMsg());
    begin = end;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecTask_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  DevArgs args;
  if (!SelectDevice(handle, args)) return Refuse(reply, "invalid command line");
  const std::string script = zynbStrTrim(args.rest);
  if (CommandTrust_("task", script) != 0) return Refuse(reply, errText_);
  std::string path;
  if (CfgPath(path, script) != 0) return Refuse(reply, errText_);
  if (ctrl_ == nullptr) return Refuse(reply, "no controller instance");
  if (!DeviceOk(ctrl_, args.device)) return Refuse(reply, zynbFmt("device %d is not defined", args.device + 1));
  zynbIFC* ifc = ctrl_->Dev(args.device);
  if (ifc->PythonTask(path.c_str()) != 0) return Refuse(reply, ifc->ErrMsg());
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecIoTest_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  if (handle.fd != -2) return Refuse(reply, "the i/o-test can only be executed in the core-shell!");
  if (ctrl_ == nullptr) return Refuse(reply, "no controller defined");
  zyndcsSEQ0* seq = ctrl_->seq[0];
  if (seq == nullptr) return Refuse(reply, "no sequender module defined");
  if (CheckExp() != 0) return Refuse(reply, errText_);
  unsigned loops = 0;
  for (;;) {
    if (seq->Selftest() != seq->Success())
      return Refuse(reply, zynbFmt("i/o-test failed after %u loops - %s", loops, seq->ErrMsg()));
    ++loops;
    // The progress marks never wait for the shell's reader (zynbOutput.h):
    // the test runs on the main loop.
    if (loops == 1 || loops % 20 == 0) zynbWriteNoWait(STDOUT_FILENO, loops % 400 == 0 ? "\n." : ".");
    const int c = ReadInputChar();
    if (c == ' ' || c == EOF) break;
  }
  zynbPrintNoWait(STDOUT_FILENO, "\ni/o-test aborted after %u loops\n", loops);
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecCheckDev_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  if (IsQOR()) {
    if (State() != ZYNDCS_STATE_STANDBY) return Refuse(reply, "cannot query device - system is stil operational");
  } else if (State() != ZYNDCS_STATE_LOADED) {
    reply.Set("cannot query device - system must be in LOADED-state");
    return -1;
  }
  int number = handle.Id("-dev");
  if (number == -2) {
    // No number: the first device.
    number = 1;
    const std::string text = zynbStrTrim(handle.args);
    if (!text.empty() && zynbStr2Int(text, number) != 0) number = 0;
  }
  // Devices count from 1; any other number (down to INT_MIN, which has no
  // predecessor) names no device, and CheckDev answers that.
  CheckDev(number >= 1 ? number - 1 : -1, reply);
  return 0;
}

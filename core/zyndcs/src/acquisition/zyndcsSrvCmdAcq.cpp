// The acquisition commands: acq (start, stop), acqproc (process to run),
// acqcmd (a text command for the processes), acqinfo (report), rtd
// (real-time display) and dkill (drop a data client).
//
// Acquisition modules count from 1 in configuration order; 0 means every
// module where a command allows it. The module comes from "-module <n>" or
// from a number at the start of the argument text, as each command says.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsLimits.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbOBJ.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxText = 255;   // command text of acqcmd
constexpr size_t kMaxAcqFunction = 127;  // function word of "acq" ("%127s")

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && zynbIsBlankOrEol(text.front())) text.remove_prefix(1);
  return text;
}

// What a word in the place of a module number stands for: a word that is
// no number as written ("2x", "2.5") is refused naming it.
constexpr std::string_view kAcqIndex = "the acquisition module index";

// The module given with "-module", -1 for a negative one, zynbIndexBeyond
// for one that no int holds, `fallback` when the option is absent. False
// with the reply "invalid value <word> for the acquisition module index"
// when the option's word is no number.
bool ModuleOption(zynb_cmd_handle_t& handle, int fallback, int& index, zynbReply& reply) {
  const int given = handle.IdIndex("-module");
  index = given == -2 ? fallback : given;
  return given == -2 || zynbIndexWordFits(handle.word, kAcqIndex, reply);
}

// A whole word of decimal digits as a module number (zynbIndexBeyond for
// one that no int holds). False when `word` is no such number.
bool DigitsOnly(std::string_view word, int& value) {
  if (word.empty() || !std::all_of(word.begin(), word.end(), zynbIsDigit)) return false;
  return zynbStr2Index(word, value) == 0;
}

// acqproc and acqcmd: a first word of digits only is the module (it wins
// over "-module") and the text follows it after one separator; otherwise the
// whole argument text is the text, for the "-module" module or 0. The text
// is cut at `max` characters (npos: never; a process text is judged whole,
// as a cut one would be another command line). False with the reply set
// when the word of "-module" is no number.
bool LeadingNumber(zynb_cmd_handle_t& handle, int& index, std::string& text, size_t max, zynbReply& reply) {
  if (!ModuleOption(handle, 0, index, reply)) return false;
  const std::string_view args = TrimLeft(handle.args);
  size_t end = 0;
  while (end < args.size() && !zynbIsBlankOrEol(args[end])) ++end;
  int number = 0;
  if (DigitsOnly(args.substr(0, end), number)) {
    index = number;
    text = std::string(args.substr(end < args.size() ? end + 1 : end));
  } else {
    text = std::string(args);
  }
  if (max != std::string::npos) text = zynbStrCut(text, max);
  return true;
}

// The module number opening the argument text (zynbLeadIndex): `fallback`
// when it reads as none.
int WholeNumber(const std::string& args, int fallback) {
  int value = 0;
  return zynbLeadIndex(args, value) > 0 ? value : fallback;
}

}  // namespace

int zyndcsSRV::ExecAcq_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int option = -3;
  if (!ModuleOption(handle, -3, option, reply)) return -1;
  int index = option == -3 ? 0 : option;
  std::vector<char> word(kMaxAcqFunction + 1, '\0');
  int given = 0;
  if (option == -3) {
    // No "-module": a leading number picks the module.
    const int read = zynbScanIndex(handle.args.c_str(), given, " %127s", word.data());
    if (read == 2 && !zynbIndexWordFits(zynbLeadWord(handle.args), kAcqIndex, reply)) return -1;
    if (read == 2) index = given;
    if (read == 1) word[0] = '\0';  // a number and no function word
    if (read < 1 && std::sscanf(handle.args.c_str(), "%127s", word.data()) != 1) word[0] = '\0';
  } else if (std::sscanf(handle.args.c_str(), "%127s", word.data()) != 1) {
    word[0] = '\0';
  }
  std::string function = word.data();
  if (function.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  for (char& c : function) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  int result = 0;
  if (function == "start") {
    result = AcqStart(index);
  } else if (function == "stop") {
    result = AcqStop(index);
  } else {
    reply.Set("unknown acquisition command");
    return -1;
  }
  if (result != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecAcqProc_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 0;
  std::string process;
  if (!LeadingNumber(handle, index, process, std::string::npos, reply)) return -1;
  // A command line too long for any process is refused with its own text,
  // whoever sends it, before anything changes.
  if (process.size() > kMaxProcName) {
    SetErr("process name is too long");
    reply.Set(ErrMsg());
    return -1;
  }
  // A new program runs on the server's host: for logged-in clients only,
  // as for DET.ACQ.PROC. Ending or relaunching what runs is not refused:
  // it starts only what the configuration or a logged-in client stored.
  if (AcqProcSelects(process.c_str()) && ClientMay(zyndcsRoad::kRun, "acqproc", process) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  if (AcqProc(index, process.c_str()) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecAcqCmd_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = 0;
  std::string command;
  if (!LeadingNumber(handle, index, command, kMaxText, reply)) return -1;
  if (index < 0 || index > numAcq_) {
    reply.Printf("acquisition module index out of range [0,%d]", numAcq_);
    return -1;
  }
  reply.Clear();
  bool first = true;
  for (int i = 0; i < numAcq_; ++i) {
    if (index != 0 && i != index - 1) continue;
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr) continue;
    std::string answer;
    if (acq->Cmd(command.c_str(), answer) != acq->Success()) {
      // The process's answer may quote the command back: fitted anew.
      reply.Set(zynbErrFrom(zynbFmt("acquisition module %d - ", i + 1), *acq));
      return -1;
    }
    reply.AppendPrintf(first ? "% 2d: " : "\n% 2d: ", i + 1);
    reply.Append(answer);
    first = false;
  }
  return 0;
}

int zyndcsSRV::ExecAcqInfo_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = -3;
  if (!ModuleOption(handle, -3, index, reply)) return -1;
  if (index == -3 && !zynbIndexWordFits(zynbLeadWord(handle.args), kAcqIndex, reply)) return -1;
  if (index == -3) index = WholeNumber(handle.args, 0);
  std::string text;
  if (AcqInfo(index, text) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set(text);
  return 0;
}

int zyndcsSRV::ExecRtd_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = -3;
  if (!ModuleOption(handle, -3, index, reply)) return -1;
  // A text that is no number ("abc", "2x") means module 1 as none does.
  if (index == -3) index = zynbWholeIndex(handle.args, 1);
  if (Rtd(index) != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecDataKill_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = -3;
  if (!ModuleOption(handle, -3, index, reply)) return -1;
  // "[idx] <client>" or "-module <idx> <client>", numbers only.
  const auto numbers = zynbNumberWords(handle.args);
  if (const std::string surplus = zynbSurplusText(numbers, index == -3 ? 2 : 1); !surplus.empty()) {
    reply.Set(surplus);
    return -1;
  }
  if (numbers.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  const size_t at = numbers.size() == 2 ? 1 : 0;
  if (at == 1) {
    if (!zynbIndexWordFits(numbers[0].text, kAcqIndex, reply)) return -1;
    index = numbers[0].value;
  } else if (index == -3) {
    index = 1;  // a single number is the client of module 1
  }
  const std::string refusal = zynbBeyondText(numbers, at, {"the client number"});
  if (!refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  const int client = numbers[at].value;
  if (numAcq_ < 1) {
    reply.Set("no acquisition module configured");
    return -1;
  }
  if (index <= 0) index = 1;
  if (index > numAcq_) {
    reply.Printf("acquisition module index out of range [1,%d]", numAcq_);
    return -1;
  }
  zyndcsACQ* acq = Acq(index - 1);
  if (acq->data.Kill(client) != acq->data.Success()) {
    reply.Set(acq->data.ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

namespace {

// A whole decimal integer within int; false for anything else (a client's
// number is never taken past what it says).
bool IntWord(std::string_view word, int& value) {
  const std::string text(word);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

std::vector<std::string> AcqWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (zynbIsBlankOrEol(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Runs `op` on module `index` (from 1) or on every module in turn (0); the
// first failure is the reply "acquisition module %d - %s", else "OK".
template <class Get, class Op>
int EachModule(int count, int index, zynbReply& reply, Get get, Op op) {
  for (int i = 0; i < count; ++i) {
    if (index != 0 && i != index - 1) continue;
    zyndcsACQ* acq = get(i);
    if (acq != nullptr && op(*acq) != acq->Success()) {
      reply.Printf("acquisition module %d - %s", i + 1, acq->ErrMsg());
      return -1;
    }
  }
  reply.Set("OK");
  return 0;
}

}  // namespace

// Disk memory of the acquisition modules: "diskcreat [idx] <MB>" and
// "diskdel [idx]"; index 0 (or none) means every module in turn.
int zyndcsSRV::ExecDiskCreat_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = -3;
  if (!ModuleOption(handle, -3, index, reply)) return -1;
  const std::vector<std::string> words = AcqWords(handle.args);
  int size = 0;
  bool haveSize = false;
  if (index == -3) {
    int first = 0;
    if (words.size() == 2 && zynbStr2Index(words[0], first) == 0 && IntWord(words[1], size)) {
      index = first;
      haveSize = true;
    } else {
      index = 0;
      haveSize = words.size() == 1 && IntWord(words[0], size);
    }
  } else {
    haveSize = words.size() == 1 && IntWord(words[0], size);
  }
  if (words.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  // A negative size would delete the extension: only 0 asks for that.
  if (!haveSize || size < 0) {
    reply.Set(zynbErrFit(zynbErrText("invalid size <").Quote(TrimLeft(handle.args)).Say(">")));
    return -1;
  }
  // The size makes a file: bounded as DET.ACQ.DMSIZE is.
  if (size > zyndcs_limits::kMaxDiskMemMb) {
    reply.Printf("invalid size <%d> (at most %d MB)", size, zyndcs_limits::kMaxDiskMemMb);
    return -1;
  }
  if (index < 0 || index > numAcq_) {
    reply.Printf("acquisition module index out of range [0,%d]", numAcq_);
    return -1;
  }
  if (CheckExp() != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  return EachModule(numAcq_, index, reply, [&](int i) { return Acq(i); },
                    [&](zyndcsACQ& acq) { return acq.DiskMemCreate(size); });
}

int zyndcsSRV::ExecDiskDel_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int index = -3;
  if (!ModuleOption(handle, -3, index, reply)) return -1;
  if (index == -3) {
    const std::vector<std::string> words = AcqWords(handle.args);
    index = 0;
    // A mistyped index must not fall back to "every module".
    if (words.size() > 1 || (!words.empty() && zynbStr2Index(words[0], index) != 0)) {
      reply.Set(zynbErrFit(zynbErrText("invalid index <").Quote(TrimLeft(handle.args)).Say(">")));
      return -1;
    }
  }
  if (index < 0 || index > numAcq_) {
    reply.Printf("acquisition module index out of range [0,%d]", numAcq_);
    return -1;
  }
  if (CheckExp() != 0) {
    reply.Set(ErrMsg());
    return -1;
  }
  return EachModule(numAcq_, index, reply, [&](int i) { return Acq(i); },
                    [](zyndcsACQ& acq) { return acq.DiskMemDelete(); });
}

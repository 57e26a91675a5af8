// Command execution: splitting a command line, dispatching it through the
// command list, macro files, merger-relay lines and descriptor routing.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <stdexcept>

#include "zyn/core/zyndcsMrgEvt.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyndcsSrvEvtLine.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbJudgedFile.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbStr.h"

namespace {

// Nesting of Execute_ on the thread that runs commands: the outermost
// command names the client on whose behalf nested commands (macro lines) run.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

// Splits a command line into the command word, the rest after it and the
// handle's arguments and component id. Null, or the error text.
const char* SplitCommand(std::string_view line, std::string& word, std::string& rest, zynb_cmd_handle_t& handle) {
  word = zynbFirstWord(line, &rest);
  if (word.empty()) return "invalid command - string parsing failed";
  if (word.size() > zyndcsSRV::kMaxWord) return "invalid command - string is too long";
  // A longer text is refused rather than cut: a cut would silently drop the
  // last keywords of a setup or status request, or split one of them.
  if (rest.size() > zynb_cmd_handle_t::kMaxArgs) return "invalid command - argument text is too long (max. 1023)";
  handle.args = rest;
  handle.index = -2;
  handle.option = "-id";
  if (handle.Id("-id") == -1) return "parameter syntax error - invalid component id";
  return nullptr;
}

// The first alias of that name that expands to something, or null.
const zyndcs_alias_t* FindAlias(const zyndcs_syscfg_t& cfg, std::string_view word) {
  for (const zyndcs_alias_t& alias : cfg.alias)
    if (!alias.cmd.empty() && alias.name == word) return &alias;
  return nullptr;
}

// The expansion followed by the rest of the received line: after a blank,
// or glued on directly when the expansion ends with "\" (which is dropped,
// and so is a "0x" or "0X" opening the rest: "wraddr 0x\" with "0x10" gives
// "wraddr 0x10").
std::string ExpandAlias(std::string_view expansion, std::string_view rest) {
  std::string line(expansion);
  if (!line.empty() && line.back() == '\\') {
    line.pop_back();
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.remove_prefix(2);
    line += rest;
  } else if (!rest.empty()) {
    line += ' ';
    line += rest;
  }
  return zynbStrCut(line, zyndcsSRV::kMaxLine);
}

// The handler of `word` run through `list`. Every value that sizes memory
// is bounded where it comes in; a std::bad_alloc or std::length_error out
// of a handler all the same ends only that command, with "command <word>
// failed - ..." in `reply` (logged) and -1, and the server stays up with
// whatever the command did before the failure.
int RunCommand(zyndcsSRV& server, zynbCMD_LIST& list, const std::string& word, zynb_cmd_handle_t& handle,
               zynbReply& reply) {
  const char* failure = nullptr;
  try {
    return list.Execute(word, handle, reply);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::length_error&) {
    failure = "a size beyond what memory holds";
  }
  reply.Clear();
  reply.Printf("command %s failed - %s", word.c_str(), failure);
  server.ErrLog(0, "zyndcsSRV: %s\n", reply.Text().c_str());
  return -1;
}

// A macro line that is no text (not UTF-8, or a control character in it):
// a failure of such a line is named by its place, since its reply would
// quote bytes that are no characters (a binary file named by mistake).
bool LineIsNoText(std::string_view line) {
  return !zynbIsUtf8(line) || std::any_of(line.begin(), line.end(), zynbIsControl);
}

}  // namespace

std::unique_ptr<zynbCMD_LIST> zyndcsSRV::CreateCmdList() { return std::make_unique<zynbCMD_LIST>(this); }

int zyndcsSRV::AddCmd(const std::string& word, int (zyndcsSRV::*handler)(zynb_cmd_handle_t&, zynbReply&),
                      int flags, const std::string& synopsis, const std::string& help) {
  zynbCMD_LIST* list = CmdList();
  if (list == nullptr) return SetErr("command interface not installled");
  if (list->Defined(word)) return -3;
  std::string error;
  const zynbCmdHandler bound = [this, handler](zynb_cmd_handle_t& handle, zynbReply& reply) {
    return (this->*handler)(handle, reply);
  };
  if (list->Add(word, bound, flags, synopsis, help, nullptr, &error) != 0) return SetErr(error);
  return 0;
}

int zyndcsSRV::DelCmd(const std::string& word) {
  if (zynbCMD_LIST* list = CmdList()) list->Delete(word);
  return 0;
}

int zyndcsSRV::Execute(std::string_view line, zynbReply& reply, int flag, int fd) {
  if (std::this_thread::get_id() == mainThread_) return Execute_(line, reply, flag, fd);
  // Released on every way out, an exception's too.
  struct ServiceLock {
    explicit ServiceLock(zyndcsSRV& s) : server(s) { server.LockService(); }
    ~ServiceLock() { server.UnlockService(); }
    zyndcsSRV& server;
  } lock(*this);
  return Execute_(line, reply, flag, fd);
}

// The form for callers without a reply of their own (applications): the
// reply lives here, had in full before the command runs, and running out
// of memory is a result, not an exception.
int zyndcsSRV::Execute(std::string_view line, int flag, int fd) {
  try {
    zynbReply reply(kExecReplySize);
    reply.Reserve();
    return Execute(line, reply, flag, fd);
  } catch (const std::bad_alloc&) {
    return SetErr("cannot allocate reply buffer");
  }
}

int zyndcsSRV::Execute_(std::string_view line, zynbReply& reply, int flag, int fd) {
  FlushSignalLog_();
  DepthGuard depth(execDepth_);
  // What the command's roads judged stays open for its readers until the
  // command is done (zynb/zynbJudgedFile.h).
  const zynbJudgedScope judged;
  if (execDepth_ == 1) Session(fd);

  zynb_cmd_handle_t handle;
  handle.fd = fd;

  if (line.empty()) {
    reply.Set("OK");
    return 0;
  }
  if (line.front() == '!') return EventHandler_(line, reply, fd);

  // The command word, then an optional component id "-id <n>" before the arguments.
  std::string word;
  std::string rest;
  if (const char* error = SplitCommand(line, word, rest, handle)) {
    reply.Set(error);
    return SetErr(reply.Text());
  }

  // Aliases expand once: an expansion is never looked up again.
  if (const zyndcs_alias_t* alias = FindAlias(*syscfg_, word)) {
    const std::string expanded = ExpandAlias(alias->cmd, rest);
    if (const char* error = SplitCommand(expanded, word, rest, handle)) {
      reply.Set(zynbFirstWord(expanded).empty() ? "invalid command alias - string parsing failed" : error);
      return SetErr(reply.Text());
    }
  }

  if (word != "login") {
    if (handle.args.empty())
      Verbose("zyndcsSRV: received command <%s>\n", word.c_str());
    else
      Verbose("zyndcsSRV: received command <%s %s>\n", word.c_str(), handle.args.c_str());
  }

  zynbCMD_LIST* list = CmdList();
  if (list == nullptr) {
    reply.Set("command interface not installed");
    return SetErr(reply.Text());
  }

  StoreState();
  if (flag != 0) handle.flags |= ZYNB_CMD_EXTERNAL;
  if (!macroRunning_) SubState(ZYNDCS_SUB_BUSY);

  reply.Clear();
  const auto started = std::chrono::steady_clock::now();
  int result = RunCommand(*this, *list, word, handle, reply);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  Verbose(2, "zyndcsSRV: command execution time = %.3f ms\n", took.count());

  // A handler that answers with the error buffer leaves the words the
  // buffer was made of beside it, for the refusal below.
  if (result != 0 && reply.Text() != errText_) SetErr(reply.Text());

  if (RestoreAfter_(handle) != 0 && result == 0) {
    reply.Set(errText_);
    result = -1;
  }

  if (!macroRunning_ && subState_ == ZYNDCS_SUB_BUSY) SubState(ZYNDCS_SUB_IDLE);
  // The reply of the outermost command is what its client reads: what
  // the client may not read taken off whole paths (a reply that shows the
  // error buffer is made anew from the words the buffer was made of, none
  // of them cut yet), then within the bytes of a refusal, the client's
  // words shortened rather than the reason lost (zynbRefusalFit).
  if (result != 0 && execDepth_ == 1) {
    const std::string shown =
        reply.Text() == errText_ ? RefusalShown_(ErrHeld(), line) : RefusalShown_(reply.Text(), line);
    reply.Set(zynbRefusalFit(shown, line));
  }
  return result;
}

int zyndcsSRV::RestoreAfter_(zynb_cmd_handle_t& handle) {
  if (handle.restore == 0 || (handle.flags & ZYNB_CMD_RESTORE) == 0) return 0;
  handle.restore = 0;  // once per command, also when a handler ran it itself
  const int restored = RestoreState();
  const int updated = Update();
  return restored != 0 || updated != 0 ? -1 : 0;
}

void zyndcsSRV::RestoreQuietly_(zynb_cmd_handle_t& handle, const char* word) {
  if (RestoreAfter_(handle) == 0) return;
  // Never in the reply: the command answers what it was asked for.
  const std::string failure = zynbFmt("%s - %s", word, errText_.c_str());
  AddLog("%s", failure.c_str());
  Verbose("zyndcsSRV: %s\n", failure.c_str());
  SaveErr(failure);
}

int zyndcsSRV::Macro(const std::string& file, zynbReply& reply, int flag) {
  std::string path;
  if (CfgPath(path, file) != 0) {
    reply.Set(errText_);
    return -1;
  }
  // Read whole and only as a regular file: a FIFO at the name would hold
  // the server until somebody wrote to it.
  std::string content;
  std::string error;
  if (zynbLoadRegularFile(path, content, error) != 0) {
    reply.Set(zynbErrFit(zynbErrText("unable to open file - ").Quote(error)));
    return SetErr(reply.Text());
  }
  std::istringstream in(content);
  // A macro line may start a macro again (DET.MACRO, ldmacro, the start-up
  // macro of "online"): a file that is running already would start itself
  // without end, so it is refused, and so is nesting beyond kMaxMacroDepth.
  std::error_code ignored;
  const std::string running = std::filesystem::weakly_canonical(path, ignored).string();
  const std::string& key = running.empty() ? path : running;
  for (const std::string& open : macroStack_)
    if (open == key) {
      reply.Set(zynbErrFit(zynbErrText("macro ").QuoteFile(path).Say(" is already running")));
      return SetErr(reply.Text());
    }
  if (static_cast<int>(macroStack_.size()) >= kMaxMacroDepth) {
    const std::string why = zynbFmt(" not started - more than %d nested macros", kMaxMacroDepth);
    reply.Set(zynbErrFit(zynbErrText("macro ").QuoteFile(path).Say(why)));
    return SetErr(reply.Text());
  }
  Verbose("zyndcsSRV: executing macro %s\n", path.c_str());
  // The running mark and the stack entry go on every exit.
  struct RunningMacro {
    std::vector<std::string>& stack;
    int& running;
    RunningMacro(std::vector<std::string>& st, int& r, const std::string& file) : stack(st), running(r) {
      stack.push_back(file);
      ++running;
    }
    ~RunningMacro() {
      stack.pop_back();
      --running;
    }
    RunningMacro(const RunningMacro&) = delete;
    RunningMacro& operator=(const RunningMacro&) = delete;
  } runningMacro(macroStack_, macroRunning_, key);
  int result = 0;
  int lineNo = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lineNo;
    line = zynbStrCut(line, 255);
    CleanupCmd(line);
    if (line.empty() || line.front() == '#' || line.rfind("//", 0) == 0) continue;
    result = Execute(line, reply, flag, -1);
    if (result == 0) continue;
    // The failing line's own reply ends the macro, as the command answers
    // it anywhere: its refusals quote the line's words, cut to whole
    // characters within the error buffer. Only whoever may run a macro sees
    // them (a logged-in client, the configuration; ldmacro and DET.MACRO
    // are refused to anyone else). A line that is no text has no words to
    // quote and is named by its place instead.
    if (LineIsNoText(line)) {
      reply.Set(zynbErrFit(zynbErrText("macro line is no text"), zynbErrPlace(file, lineNo)));
      SetErr(reply.Text());
    }
    break;
  }
  if (result == 0 && in.bad()) {
    reply.Printf("read error after line %d - %s", lineNo, std::strerror(errno));
    SetErr(reply.Text());
    result = -1;
  } else if (result == 0) {
    reply.Set("OK");
  }
  return result;
}

int zyndcsSRV::EventHandler_(std::string_view line, zynbReply& reply, int fd) {
  const std::string text(line);
  std::string tag;
  for (const char* known : {"!mrgexit:", "!mrgstat:", "!mrgfile:"})
    if (text.rfind(known, 0) == 0) tag = known;
  if (tag.empty()) {
    reply.Set("IGNORED");
    return 0;
  }
  // Only the relay speaks as the relay: whoever else sends its lines is
  // told why, and nothing changes (zyndcsSrvMergeRelay.cpp).
  int group = 0;
  const bool stand = zyndcsMrgStandRead(text, group);
  const std::string refusal = stand ? MergeRelayStands_(group, fd) : RelayLineRefusal_(fd);
  if (!refusal.empty()) {
    reply.Set(tag + " refused - " + refusal);
    Verbose("zyndcsSRV: %s\n", reply.Text().c_str());
    return -1;
  }
  if (stand) {
    // The relay stands, and what waited for it has started.
    reply.Set("OK");
    return 0;
  }
  if (tag == "!mrgexit:") {
    // A merge process ended: its merger is free for the next list.
    if (srvSetup_.mergeAuto) MergeNext();
    reply.Set("OK");
    return 0;
  }
  if (tag == "!mrgstat:") {
    // "!mrgstat: <merger> <state> <text>": both numbers whole, or the line
    // is refused rather than read as another merger. The state announced
    // is the line's; a line without a text announces the slot's.
    zyndcsMrgStat stat;
    if (!zyndcsMrgStatRead(text, stat)) {
      reply.Set("FAILED");
      return -1;
    }
    std::string shown = stat.text;
    const bool readable = stat.hasText || MergeStatus(stat.merger, &shown) >= 0;
    MergeStatEvt_(stat.merger, stat.status, readable ? &shown : nullptr, true);
    reply.Set("OK");
    return 0;
  }
  // "!mrgfile:": the file is the rest of the line, a name keeps its blanks.
  zyndcsMrgFile merged;
  if (!zyndcsMrgFileRead(text, merged)) {
    reply.Set("FAILED");
    return -1;
  }
  DbLock();
  Broadcast("EXP1_newFile " + merged.file + "\n");
  DbUnlock();
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::FdCB(int fd) {
  if (fd < 0) return 0;
  if (fd == exp_->readFd) {
    HandleExpEvt();
    return 0;
  }
  if (ExpDrvTimerEvt_(fd) != 0) return 0;  // an exposure driver's pause ended
  if (ctrl_ != nullptr) {
    for (int i = 0; i < ctrl_->NumDev(); ++i) {
      // Only interfaces run by a driver process have their descriptor
      // attached; an in-process simulated link reports 0 as its descriptor,
      // which must not capture another source's descriptor.
      zynbIFC* ifc = ctrl_->Dev(i);
      if (ifc == nullptr || ifc->InProcess() != 0 || ifc->Fd() != fd) continue;
      if (ifc->HandleFdEvt() != 0) FdDetach(fd);
      return 0;
    }
  }
  AcqFdEvt_(fd);
  return 0;
}

int zyndcsSRV::AddSockCB(int fd) {
  if (fd < 0) return 0;
  if (FdAttach(fd) != 0) return SetErr(SioErrMsg());
  return 0;
}

int zyndcsSRV::DelSockCB(int fd) {
  FdDetach(fd);
  return 0;
}

void zyndcsSRV::BroadcastAlarm(std::string_view text) {
  if (text.empty()) return;
  const std::string alarm(text);
  Verbose("zyndcsSRV: %s\n", alarm.c_str());
  SaveErr(alarm);
  DbLock();
  Broadcast(zyndcsEvtLine("SYS_alarm", alarm));
  DbUnlock();
}

int zyndcsSRV::ShutdownService(int port) {
  if (port < 1) return SetErr("invalid port");
  for (int i = 1; i < kNumPorts; ++i) {
    if (ports_[i].port == port) ports_[i] = port_t{};
  }
  if (ClosePort(port) != 0) return SetErr(SioErrMsg());
  return 0;
}

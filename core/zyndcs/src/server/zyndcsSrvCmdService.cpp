// Handlers of the service commands: leaving the server, command ports,
// login and lock, ping, pause, version, state, help, logs, the info report
// and command macros.
#include <climits>

#include "zyn/dfe/zynbIFC.h"
#include "zyn/core/zyndcsFileArg.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr int kMaxPort = 65535;  // the highest TCP port number

}  // namespace

// "exit", "state" and "lasterr" never fail, though their command-table
// flag asks the command layer to start again what was running once they
// are done: they run that step themselves, quietly (RestoreQuietly_). A
// state query that finds a sequencer stopped would otherwise answer with
// the failure of its restart (a process that refuses its data path, say)
// instead of the state.
int zyndcsSRV::ExecExit_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  StopServer();
  RestoreQuietly_(handle, "exit");
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecState_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  Query();
  RestoreQuietly_(handle, "state");
  reply.Set(stateName_);
  return 0;
}

// "open <port[:protocol]>": a port number, then after "," or ":" a protocol
// word (ascii, ascii0, bin, default or a code; any other word is the
// default protocol). A negative port asks for any free port; one above
// 65535 is no port and is refused rather than replaced by a free one.
int zyndcsSRV::ExecOpen_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  long long port = 0;
  int protocol = ZYNB_PROTO_DEFAULT;
  const int parsed = ParsePortSpec_(handle.args, ZYNB_PROTO_DEFAULT, port, protocol);
  if (parsed == -1) {
    reply.Set("missing port number");
    return -1;
  }
  if (parsed == -2) {
    reply.Set("invalid protocol - use ascii, ascii0, bin, default or 0 to 3");
    return -1;
  }
  if (parsed == -4) {
    reply.Set(zynbBeyondText(zynbLeadNumbers(handle.args, 1, nullptr, kPortSeparators), 0, {"the port number"}));
    return -1;
  }
  if (parsed != 0) {
    reply.Set(zynbErrFit(zynbErrText("invalid port <").Quote(handle.args).Say("> - use <port[:protocol]>")));
    return -1;
  }
  if (port > kMaxPort) {
    reply.Printf("port number out of range [0,%d] (%lld)", kMaxPort, port);
    return -1;
  }
  if (port < 0) port = 0;

  const int fd = OpenPort(static_cast<int>(port), protocol);
  if (fd < 0) {
    reply.Set(SioErrMsg());
    return -1;
  }
  reply.Printf("%s:%d", hostName_.c_str(), Fd2Port(fd));
  return 0;
}

int zyndcsSRV::ExecClose_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  int port = 0;
  if (zynbStr2Int(handle.args, port) != 0) {
    reply.Set("missing port number");
    return -1;
  }
  if (ShutdownService(port) != 0) {
    reply.Set(errText_);
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecEvtPort_(zynb_cmd_handle_t&, zynbReply& reply) {
  reply.Printf("%d", SrvEvtPort());
  return 0;
}

int zyndcsSRV::ExecPing_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  const int device = handle.Id("-dev");
  if (device == -2) {
    reply.Set("OK");
    return 0;
  }
  // Interface devices are pinged once the controller holds them.
  if (device < 1 || ctrl_ == nullptr || device > ctrl_->NumDev()) {
    reply.Set("device is not available");
    return -1;
  }
  // A dead link must not be reported alive: the interface itself answers.
  zynbIFC* ifc = ctrl_->Dev(device - 1);
  if (ifc == nullptr) {
    reply.Set("device is not available");
    return -1;
  }
  // ONLINE every interface holds its link open; one without it is a link
  // the server closed after it failed (going online again reopens it). An
  // interface pings only an open link and calls a closed one healthy, so
  // the first ping after the loss would fail and every later one answer
  // "OK": answer the loss instead, with the interface's own last text.
  if (state_ == ZYNDCS_STATE_ONLINE && ifc->Connected() == 0) {
    reply.Set(*ifc->ErrMsg() != '\0' ? ifc->ErrMsg() : "device is not connected");
    return -1;
  }
  if (ifc->Ping() != 0) {
    reply.Set(ifc->ErrMsg());
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecNop_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  double milliseconds = 0.0;
  // A word that is no number is no pause; a number of milliseconds beyond
  // int (an infinity, NaN, 1e300) is no pause the client can have meant.
  if (zynbStr2Double(handle.args, milliseconds) != 0) {
    milliseconds = 0.0;
    if (zynbIsNonFinite(handle.args)) {
      reply.Set(zynbBeyondText(zynbNumberWords(handle.args), 0, {"the milliseconds"}));
      return -1;
    }
  }
  if (milliseconds > INT_MAX || milliseconds < INT_MIN) {
    reply.Set(zynbBeyondText(zynbNumberWords(handle.args), 0, {"the milliseconds"}));
    return -1;
  }
  // The pause blocks every client, so it is bounded.
  if (milliseconds > kMaxNopSeconds * 1000.0) milliseconds = kMaxNopSeconds * 1000.0;
  const long long microseconds = zynbRound(milliseconds * 1000.0);
  if (microseconds > 0) zynbMicroSleep(-1, microseconds);
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecVersion_(zynb_cmd_handle_t&, zynbReply& reply) {
  reply.Set(version_);
  return 0;
}

int zyndcsSRV::ExecLogin_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  if (LogIn(handle.args) == 0) {
    if (LogInFailure().empty()) {
      reply.Set("authentication failed - invalid name or password");
      return -1;
    }
    // No account can match whatever the client types: the reply and the
    // server's log say which file and why, not that the password was wrong.
    const std::string text = "authentication failed - " + LogInFailure();
    Logger(2, ("zyndcsSRV: " + text + "\n").c_str());
    reply.Set(text);
    return -1;
  }
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecLogout_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  LogOut(handle);
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecLock_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  zynbCMD_SRV::Lock(handle);
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecUnlock_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  zynbCMD_SRV::Unlock(handle);
  reply.Set("OK");
  return 0;
}

int zyndcsSRV::ExecHelp_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  zynbCMD_LIST* list = CmdList();
  if (list == nullptr) {
    reply.Set("command interface not installed");
    return -1;
  }
  if (list->Help(handle.args, reply) != 0) return -1;
  if (!zynbFirstWord(handle.args).empty()) return 0;

  // The word list ends with the aliases of the configuration in force.
  std::string aliases;
  for (const zyndcs_alias_t& alias : syscfg_->alias)
    if (!alias.cmd.empty()) aliases += zynbFmt("%s <%s>\n", alias.name.c_str(), alias.cmd.c_str());
  if (!aliases.empty()) {
    reply.Append("\n\ncommand aliases:\n");
    reply.Append(zynbStrCut(aliases, kMaxLine));
  }
  return 0;
}

int zyndcsSRV::ExecCatLog_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  if (handle.args == "clr") {
    ClrLog();
    reply.Set("OK");
    return 0;
  }
  CatLog(reply);
  return 0;
}

int zyndcsSRV::ExecLastErr_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  reply.Set(lastErr_);  // the error the client asked about, not one the restore may add
  RestoreQuietly_(handle, "lasterr");
  return 0;
}

int zyndcsSRV::ExecInfo_(zynb_cmd_handle_t&, zynbReply& reply) {
  Info(reply);
  return 0;
}

// A macro's lines run commands: the trust rule takes it as a script, so a
// client without login runs none, wherever the file lies. The lines speak
// for the client that sent "ldmacro" (Voice).
int zyndcsSRV::ExecMacro_(zynb_cmd_handle_t& handle, zynbReply& reply) {
  std::string name;
  // One word, whole: a name cut or read up to a blank would run another file.
  if (const std::string refusal = zyndcsFileArg(handle.args, name, kZyndcsTrustMaxName); !refusal.empty()) {
    reply.Set(refusal);
    return -1;
  }
  if (name.empty()) {
    reply.Set("missing parameter");
    return -1;
  }
  if (CommandTrust_("ldmacro", name) != 0) {
    reply.Set(errText_);
    return -1;
  }
  return Macro(name, reply, handle.flags & ZYNB_CMD_EXTERNAL);
}

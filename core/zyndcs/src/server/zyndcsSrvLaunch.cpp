// Programs a person reaches the server through, started with the main loop:
// the external command shell (-ishell) in a terminal window and the GUI
// (-gui). Both need an X display, the shell also the terminal program
// (zynbTermWindow.h); a missing display or terminal program, or a failed
// start (a terminal program that fails is named), is logged and never stops
// the server.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTermWindow.h"
#include "zynb/zynbTime.h"
#include "zynb/zynbWatchdog.h"

namespace {

constexpr const char* kShellGeometry = "75x15+0+0";
constexpr long long kGuiStartCheckUs = 100000;  // a GUI that fails at once is gone by then
constexpr size_t kMaxGuiBase = 127;
constexpr size_t kMaxGuiLine = 255;

}  // namespace

void zyndcsSRV::ExternalShell_() {
  Verbose("zyndcsSRV: launching command shell\n");
  if (!zynbHaveDisplay()) {
    Verbose("zyndcsSRV: command shell not launched - no DISPLAY!\n");
    return;
  }
  const std::string command = zynbFmt("zynbShell -port %d -protocol %d", SrvCmdPort(), ProtocolType());
  if (localHost_)
    Verbose("zyndcsSRV: executing <%s> on localhost\n", command.c_str());
  else
    Verbose("zyndcsSRV: executing <%s>\n", command.c_str());
  const int pid = ExecXt(localHost_ ? "localhost" : nullptr, command.c_str(), kShellGeometry);
  if (pid <= 0) {
    // A window that opened and closed again leaves no other trace.
    Verbose("zyndcsSRV: command shell not launched - %s\n", SioErrMsg().c_str());
    AddLog("zyndcsSRV: command shell not launched - %s", SioErrMsg().c_str());
    return;
  }
  // Abort stops the shell; the watchdog stops it when the server dies.
  shellPid_ = pid;
  if (watchdog_) watchdog_->AddProc(localHost_ ? "localhost" : hostName_, pid);
  WatchChild_(pid, ChildKind::kShell);
}

void zyndcsSRV::GUI_() {
  Verbose("zyndcsSRV: launching GUI\n");
  if (!zynbHaveDisplay()) {
    Verbose("zyndcsSRV: GUI not launched - no DISPLAY!\n");
    return;
  }
  std::string line = zynbStrCut(guiCmd_, kMaxGuiBase);
  if (!instance_.empty()) line += " -inst " + instance_;
  if (verboseLevel_ > 0) line += zynbFmt(" -verbose %d", verboseLevel_);
  if (logLevel_ > 0) line += zynbFmt(" -log %d", logLevel_);
  if (xterm_) line += " -xterm";
  if (ishell_ && !bshell_) line += " -shell";
  if (syscfg_->autoOnline) line += " -online";
  if (syscfg_->autoStart) line += " -start";
  line += dicList_;
  line = zynbStrCut(line, kMaxGuiLine);

  Verbose("zyndcsSRV: executing <%s>\n", line.c_str());
  const int pid = Exec(localHost_ ? "localhost" : nullptr, line.c_str());
  if (pid < 1) {
    Verbose("zyndcsSRV: GUI not launched - %s\n", SioErrMsg().c_str());
    return;
  }
  // The GUI is not tracked: it outlives the server.
  zynbMicroSleep(-1, kGuiStartCheckUs);
  if (getpgid(pid) < 0 && errno == ESRCH)
    Verbose("zyndcsSRV: GUI not launched - %s\n", std::strerror(ESRCH));
  else
    Verbose("zyndcsSRV: PID = %d\n", pid);
}

// The proxy's side of the data-transfer program: the data path through it,
// the transfer switch it is given, the stop of an exposure and its end.
//
// The program takes the place of the process's data port: the proxy's data
// client reads its frames from the program's data link, so the receivers,
// the frame handler and the file writers work as on a direct connection.
// What changes is that the program passes frames on only while it
// transfers; the proxy therefore tells it to before any receiver reads, and
// the program's end is the end of that link - the receiver reading it fails
// its exposure with a text that names the program.
#include <unistd.h>

#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zynb/zynbStr.h"

namespace {
constexpr const char* kAcqDttUnit = "zyndcsAcqDtt";
}  // namespace

int zyndcsACQ::DttConnect_() {
  const int inst = Instance() + 1;
  // The frame types come from the process itself, by address.
  if (data.Initialize() != data.Success())
    return Fail_(kAcqDttUnit, __LINE__, std::string("data connection failed - ") + data.ErrMsg());
  dtt.procHost = actualHost;
  dtt.port = dataPort;
  dtt.verbose = VerboseLevel();
  dtt.log = LogLevel();
  dtt.xterm = WindowXterm_();
  if (dtt.pid <= 0) {
    if (actualHost.empty()) return Fail_(kAcqDttUnit, __LINE__, "invalid acquisition process host");
    if (dataPort < 1) return Fail_(kAcqDttUnit, __LINE__, "invalid acquisition process data port");
    if (dtt.xterm != Xterm())
      Verbose(0, "zyndcsACQ%d: starting <%s> without a terminal window - %s\n", inst, zyndcsDTT_COM::kProgram,
              zynbTermWindowLack().c_str());
    Verbose(0, "zyndcsACQ%d: starting data-transfer program <%s>\n", inst, dtt.CommandLine().c_str());
    if (const int launched = dtt.Launch(localHost, data.Cfg()->transfer, static_cast<int>(::getpid()));
        launched != 0) {
      if (launched == zyndcsDTT_COM::kWindowFailed) WindowFailed_(dtt.ErrText());
      return Fail_(kAcqDttUnit, __LINE__, dtt.ErrText());
    }
    // An end nobody asked for: the frames have no way to the server until
    // the next launch, which the error state tells the operator to do.
    dtt.OnEnd = [this](int pid, const std::string& how) {
      const std::string text =
          zynbFmt("data-transfer program %s (pid = %d) ended (%s)", zyndcsDTT_COM::kProgram, pid, how.c_str());
      Verbose(0, "zyndcsACQ%d: %s\n", Instance() + 1, text.c_str());
      ErrState(text.c_str(), 1);
    };
    Verbose(0, "zyndcsACQ%d: data-transfer program %s (pid = %d, cmd-port = %d, data-port = %d)\n", inst,
            zyndcsDTT_COM::kProgram, dtt.pid, dtt.cmdPort, dtt.dataPort);
  }
  if (data.Fd() == dtt.dataFd) return Success();
  // The frame buffer as for a direct connection.
  const int allocated = winNx > 0 && winNy > 0 ? Alloc(static_cast<long>(winNx) * winNy * 4) : Alloc();
  if (allocated != Success()) return BailOut(kAcqDttUnit, __LINE__);
  if (data.Attach(dtt.dataFd) != data.Success())
    return Fail_(kAcqDttUnit, __LINE__, std::string("data connection failed - ") + data.ErrMsg());
  return Success();
}

int zyndcsACQ::DttTransfer_(int on) {
  if (dtt.Command(on != 0 ? zyndcsDTT_COM::kCmdTransferOn : zyndcsDTT_COM::kCmdTransferOff) != 0)
    return Fail_(kAcqDttUnit, __LINE__, dtt.ErrText());
  dtt.Transferring(on != 0);
  return Success();
}

int zyndcsACQ::DttOn_() {
  if (dtt.Mode() == 0 || dtt.Transferring()) return Success();
  return DttTransfer_(1);
}

void zyndcsACQ::DttStopExposure_() {
  if (dtt.Command(zyndcsDTT_COM::kCmdStopExposure) != 0)
    Verbose(0, "zyndcsACQ%d: DTT-error - %s\n", Instance() + 1, dtt.ErrText().c_str());
}

void zyndcsACQ::DttClose_() {
  if (dtt.pid > 0 || dtt.cmdFd >= 0 || dtt.dataFd >= 0) {
    Verbose(0, "zyndcsACQ%d: ending data-transfer program %s (pid = %d)\n", Instance() + 1, zyndcsDTT_COM::kProgram,
            dtt.pid);
    if (dtt.Close() != 0) Verbose(0, "zyndcsACQ%d: DTT-error - %s\n", Instance() + 1, dtt.ErrText().c_str());
  }
  dtt.Mode(0);
}

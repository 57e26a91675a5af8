// Exposure-driver set-up in the server: the built-in factories at start-up,
// the feedback channel a driver writes to, and the driver modules (loaded
// through the global deployment manager).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "zyn/core/zyndcsAOCAL.h"
#include "zyn/core/zyndcsEDDM.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFB.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTcp.h"

namespace {

// A feedback peer that does not answer the connection within this time is
// given up; the selection fails with the socket layer's text.
constexpr int kConnectTimeoutS = 5;

}  // namespace

void zyndcsSRV::ExpDrvInit_() {
  Log("zyndcsSRV: initializing exposure driver interface\n");
  _deployer.Service(this);
  _deployer.VerboseLevel(VerboseLevel());
  _deployer.LogLevel(LogLevel());
  _deployer.ModuleParams(hdrList_.get());
  if (_deployer.Factory(zyndcsAoCal.name.c_str()) == nullptr && _deployer.Register(&zyndcsAoCal) != 0)
    Log("zyndcsSRV: %s\n", _deployer.ErrMsg());
  if (_deployer.Factory("test") == nullptr && _deployer.Register("test") != 0)
    Log("zyndcsSRV: %s\n", _deployer.ErrMsg());
}

int zyndcsSRV::ExpDrvFeedBack_(zynb_fb_t* fb) {
  *fb = zynb_fb_t{};
  const std::string& setting = srvSetup_.drvFeedback;
  const std::string lower = zynbStrLower(zynbStrCut(setting, 255));
  if (lower == "stdout") {
    fb->stream = stdout;
  } else if (lower == "stderr") {
    fb->stream = stderr;
  } else if (lower == "mon") {
    fb->owned = 1;  // the driver opens the debug monitor itself
  } else if (!lower.empty() && lower != "none" && lower != "log") {
    // "host:port" or "host,port"; the port is checked whole, so that a
    // number beyond int range cannot wrap into a valid one.
    const size_t sep = setting.find_first_of(",:");
    const std::string host = sep == std::string::npos ? std::string() : setting.substr(0, std::min<size_t>(sep, 63));
    int port = 0;
    if (host.empty() || zynbStr2Int(std::string_view(setting).substr(sep + 1), port) != 0 || port < 1 ||
        port > 65535)
      return SetErr("invalid feed-back channel");
    int fd = -1;
    std::string error;
    if (zynbTcpConnectTmo(host, port, kConnectTimeoutS, fd, error) != 0)
      return Err("cannot open feed-back channel - %s", error.c_str());
    // A stream on the socket's own descriptor: the driver writes each text
    // at once or loses it (zyndcsEXPDRV::SendFeedBack), so a peer that stops
    // reading never holds the main loop or a receiver thread, and one that
    // went away fails the write (no SIGPIPE) and drops the channel.
    FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
      const std::string reason = std::strerror(errno);
      zynbTcpClose(fd);
      return Err("cannot open feed-back channel - %s", reason.c_str());
    }
    fb->stream = stream;
    fb->owned = 1;
  }
  return 0;
}

int zyndcsSRV::ExpDrvLoad(const char* module, const char* symbol) {
  if (_deployer.Load(module, symbol) != 0) return SetErr(_deployer.ErrText());
  return 0;
}

int zyndcsSRV::ExpDrvUnload() {
  if (_deployer.Unload() != 0) return SetErr(_deployer.ErrText());
  return 0;
}

int zyndcsSRV::ExpDrvUnload(const char* name, const char* symbol) {
  if (_deployer.Unload(name, symbol) != 0) return SetErr(_deployer.ErrText());
  return 0;
}

int zyndcsSRV::ExpDrvLoaded(const char* module) {
  if (module == nullptr || module[0] == '\0') return 0;
  return _deployer.Module(module) != nullptr ? 1 : 0;
}

int zyndcsSRV::ExpDrvList(std::string& out) {
  if (_deployer.List(out) != 0) return SetErr(_deployer.ErrText());
  return 0;
}

int zyndcsSRV::ExpDrvModList(std::string& out) {
  if (_deployer.ModList(out) != 0) return SetErr(_deployer.ErrText());
  return 0;
}

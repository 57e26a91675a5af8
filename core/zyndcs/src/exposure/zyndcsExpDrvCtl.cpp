// Installing, configuring and closing the server's exposure driver, its
// status and the clients that wait for the end of its sequence.
//
// A feedback stream opened for a selection belongs to the selection until a
// driver takes it over; every refusal closes it (FbGuard), and a driver that
// is refused after it took the stream over closes it when it is deleted.
#include <cctype>
#include <cstdio>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEDDM.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsEXPDRV.h"
#include "zyn/core/zyndcsEXP_TEST.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFB.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

// Closes an owned feedback stream unless a driver took it over.
class FbGuard {
 public:
  explicit FbGuard(zynb_fb_t& fb) : fb_(fb) {}
  ~FbGuard() {
    if (!taken_ && fb_.owned != 0 && fb_.stream != nullptr) std::fclose(fb_.stream);
  }
  FbGuard(const FbGuard&) = delete;
  FbGuard& operator=(const FbGuard&) = delete;
  void Taken() { taken_ = true; }

 private:
  zynb_fb_t& fb_;
  bool taken_ = false;
};

// The directory part of a configuration file name, environment expanded,
// with its separator; empty when there is no file.
std::string CfgDirOf(std::string file) {
  if (file.empty()) return {};
  std::string error;
  zynbExpand(file, error);
  for (size_t twice; (twice = file.find("//")) != std::string::npos;) file.erase(twice, 1);
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

size_t WordCount(const std::string& text) {
  size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

}  // namespace

void zyndcsSRV::ExpDrvStatus(unsigned code) {
  if (code == exp_->drvStatus) return;
  exp_->drvStatus = code;
  exp_->drvStatusText = code == 0 ? std::string() : zyndcsEXP::Stat2Str(code);
  PublishExpDrvStatus();
}

int zyndcsSRV::ExpDrvAddWait(int fd) {
  if (fd < 0) return SetErr("invalid waiting client");
  for (zyndcs_wait_t& slot : drvWait_) {
    if (slot.fd >= 0) continue;
    slot.fd = fd;
    slot.value = 0;
    slot.request = CurrentRequest(fd);
    return 0;
  }
  return SetErr("maximum number of waiting clients has been reached");
}

std::unique_ptr<zyndcsEXPDRV> zyndcsSRV::ExpDrv(const char* name, const zynb_fb_t& fb) {
  if (zynbStrOrEmpty(name) == "xtest") return std::make_unique<zyndcsEXP_TEST>(fb);
  Err("no exposure driver defined for <%s>", zynbStrOrEmpty(name).c_str());
  return nullptr;
}

int zyndcsSRV::ExpDrvSelect(const char* nameArg) {
  const std::string name = zynbStrOrEmpty(nameArg);
  zynb_fb_t fb;
  if (ExpDrvFeedBack_(&fb) != 0) return -1;
  FbGuard guard(fb);

  if (zyndcsEXPDRV* old = ExpDrv(); old != nullptr) {
    if (old->active != 0) return Err("exposure driver <%s> is still active", old->name.c_str());
    ExpDrv(std::unique_ptr<zyndcsEXPDRV>());
    ExpDrvStatus(0);
    if (zyndcsFACTORY* current = _deployer.Factory(); current != nullptr) current->inUse = 0;
  }

  Log("zyndcsSRV: installing exposure driver <%s>\n", name.c_str());
  std::unique_ptr<zyndcsEXPDRV> driver;
  zyndcsFACTORY* factory = _deployer.Select(name.c_str());
  if (factory != nullptr && factory->placeholder == 0) {
    zyndcs_system_t system;
    system.controller = ctrl_;
    for (int i = 0; i < NumAcq() && i < zyndcs_system_t::kMaxAcq; ++i) system.acq[static_cast<size_t>(i)] = Acq(i);
    system.count = std::min(NumAcq(), zyndcs_system_t::kMaxAcq);
    driver = factory->Make(name.c_str(), system, fb);
    if (!driver) return SetErr(factory->errText);
    guard.Taken();
    driver->name = zynbStrCut(factory->name, zyndcsEXPDRV::kMaxName);
  } else {
    factory = nullptr;
    driver = name == "test" ? std::make_unique<zyndcsEXP_TEST>(fb) : ExpDrv(name.c_str(), fb);
    if (!driver) return -1;
    guard.Taken();
  }
  if (driver->ready == 0) {
    const std::string reason = driver->ErrText().empty() ? "exposure driver initialization failed" : driver->ErrText();
    driver.reset();  // closes the stream it took over
    return SetErr(reason);
  }

  driver->service = this;
  driver->serverParams = paramList_.get();
  driver->VerboseLevel(VerboseLevel());
  int logLevel = LogLevel();
  const std::string& setting = srvSetup_.drvFeedback;
  if (logLevel < 1 && (setting == "log" || setting == "LOG" || setting == "Log")) logLevel = 1;
  driver->LogLevel(logLevel);
  driver->Xterm(Xterm());
  driver->cfgDir = CfgDirOf(!syscfg_->fileName.empty() ? syscfg_->fileName : detCfg_->fileName);
  ExpDrv(std::move(driver));
  if (factory != nullptr) factory->inUse = 1;
  ExpDrvStatus(1);
  return 0;
}

int zyndcsSRV::ExpDrvClose() {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver == nullptr) return 0;
  if (driver->active != 0) return SetErr("exposure driver is still active");
  ExpDrvDisarm_();
  ExpDrv(std::unique_ptr<zyndcsEXPDRV>());
  ExpDrvStatus(0);
  if (zyndcsFACTORY* current = _deployer.Factory(); current != nullptr) current->inUse = 0;
  return 0;
}

int zyndcsSRV::ExpDrvCfg(const char* textArg) {
  zyndcsEXPDRV* driver = ExpDrv();
  if (driver == nullptr) return SetErr("exposure driver not installed");
  if (driver->active != 0) return SetErr("exposure driver is still active");
  const std::string text = zynbStrTrim(zynbStrOrEmpty(textArg));
  zynbPARAM_LIST list;
  std::string error;
  if (WordCount(text) < 2) {
    std::string path;
    if (ClientMay(zyndcsRoad::kRead, "expdrv config", text) != 0 || CfgPath(path, text) != 0) return -1;
    if (list.Load(path, "", error) != 0) return SetErr(error);
    int line = 0;
    for (zynbPARAM& param : list) {
      ++line;
      std::string value = param.Get();
      std::string reason;
      if (zynbExpand(value, reason) != 0) {
        if (param.Get() != "$RTAPENV") return Err("%s: line %d - %s\n", text.c_str(), param.Mark() + 1, reason.c_str());
        value = "NOCCS";
      }
      param.Set(value);
    }
  } else if (list.LoadText(text, error) != 0) {
    return SetErr(error);
  }
  if (list.Empty()) return SetErr("configuration syntax error");
  paramsChanged_ = 1;
  for (zynbPARAM& param : list) {
    std::string key = param.Name();
    zynbCMD_SRV::DiscardDetIdx(key);
    param.Name(key);
  }
  // A file the driver is told to read or write is a client's word, also
  // when it stands in a configuration file the client named.
  if (ExpDrvTrust_(*driver, list) != 0) return -1;
  if (driver->Configure(&list) != 0) return SetErr(driver->ErrText());
  return 0;
}

// Test kit for the acquisition proxy against the simulated acquisition
// process (zynppSim, next to the test program):
//
// AcqService: a service interface that records the error states a proxy
//   reports and reacts to them as the server does (an i/o error detaches
//   the proxy's descriptors, recorded here, and aborts the proxy).
// SimAcq: a proxy configured for zynppSim on the local host, free-running
//   frames (no clock), its parameter list, its service, and helpers to
//   launch it and to wait for one of its descriptors to become readable.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zynb/zynbPARAM.h"

namespace zyndcs_acqtest {

inline std::string SimProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("zynppSim") : (self.parent_path() / "zynppSim").string();
}

// Skips the test when zynppSim is not built next to the test program.
#define ACQTEST_NEED_SIM()                                                                                \
  do {                                                                                                    \
    if (!std::filesystem::exists(zyndcs_acqtest::SimProgram())) GTEST_SKIP() << "zynppSim is not built"; \
  } while (0)

struct AcqErrorRecord {
  std::string text;
  int code;
  int ioError;
};

class AcqService : public zyndcsACQ_SERVICE {
 public:
  std::vector<AcqErrorRecord> errors;
  std::vector<int> detached;  // descriptors taken out of the "main loop"

  void Logger(int, const char*) override {}
  void DeviceEvent(void*, void*) override {}
  void DevError(const char*, int, void*) override {}
  int ParamLookup(const char*, std::string&, int) override { return 0; }
  int FrameHandler(void*, zyndcs_finfo_t*, std::string&) override { return 0; }
  int FitsMerger(zynbFITS*, std::string&) override { return 0; }
  void AcqError(const char* text, int code, void* proxy) override {
    auto* acq = static_cast<zyndcsACQ*>(proxy);
    errors.push_back({text, code, acq->ioError});
    if (acq->ioError != 0) {
      if (acq->FdCmd() >= 0) detached.push_back(acq->FdCmd());
      if (acq->FdErr() >= 0) detached.push_back(acq->FdErr());
      acq->Abort();
    }
  }
};

// Sets an environment variable for the life of the object.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class SimAcq {
 public:
  explicit SimAcq(bool withService = true) {
    zyndcs_acq_cfg_t cfg;
    cfg.host = "localhost";
    acq = std::make_unique<zyndcsACQ>(cfg, &list);
    acq->VerboseLevel(0);
    acq->extraOpts = "-st 0";
    if (withService) acq->AttachServices(&service);
  }
  ~SimAcq() { acq.reset(); }

  // Launches zynppSim, with `faults` in its environment.
  int Launch(const std::string& faults = "") {
    EnvGuard env("ZYNPP_SIM_FAULTS", faults);
    return acq->Exec(SimProgram().c_str());
  }

  // Waits (at most `ms`) until `fd` is readable or closed.
  static bool Readable(int fd, int ms = 10000) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return rc == 1;
  }

  static bool ProcessGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

  zynbPARAM_LIST list;
  AcqService service;
  std::unique_ptr<zyndcsACQ> acq;
};

}  // namespace zyndcs_acqtest

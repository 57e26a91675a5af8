// Test kit of the acquisition proxy's own operations (object, parameters,
// frame types): a service double that records what the proxy reports, and a
// proxy that adopts a zynppSim started through the acquisition-process
// interface, so parameters and frame types are tested against the real
// simulated process without going through the proxy's launch.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zynb/zynbPARAM.h"
#include "zynpp/zynppInt.h"

namespace acqkit {

// zynppSim next to the test program; empty when it cannot be found.
inline std::string SimProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path sim = self.parent_path() / "zynppSim";
  return std::filesystem::exists(sim) ? sim.string() : std::string();
}

// Records error states and log lines; answers nothing else. A receiver
// thread logs while the test's thread does: the records are kept under a
// lock, and a test that looks while a receiver runs reads Lines().
class RecordingService : public zyndcsACQ_SERVICE {
 public:
  struct Report {
    std::string text;
    int code = 0;
    void* acq = nullptr;
  };
  void Logger(int /*level*/, const char* text) override {
    std::lock_guard<std::mutex> guard(mutex_);
    lines.emplace_back(text);
  }
  void DeviceEvent(void* /*ifc*/, void* /*status*/) override {}
  void DevError(const char* /*text*/, int /*id*/, void* /*pair*/) override {}
  int ParamLookup(const char* /*name*/, std::string& /*out*/, int /*withParams*/) override { return 0; }
  int FrameHandler(void* /*frame*/, zyndcs_finfo_t* /*finfo*/, std::string& /*errText*/) override { return 0; }
  int FitsMerger(zynbFITS* /*header*/, std::string& /*errText*/) override { return 0; }
  void AcqError(const char* text, int code, void* acq) override {
    std::lock_guard<std::mutex> guard(mutex_);
    reports.push_back({text, code, acq});
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines;
  }

  std::vector<Report> reports;
  std::vector<std::string> lines;

 private:
  mutable std::mutex mutex_;
};

// A proxy whose protected steps the tests reach, and which can adopt a
// running zynppSim as its process.
class TestACQ : public zyndcsACQ {
 public:
  using zyndcsACQ::zyndcsACQ;
  using zyndcsACQ::CheckResult_;
  using zyndcsACQ::NewStatus_;
  using zyndcsACQ::ParamSetup;
  using zyndcsACQ::ReadParamTable_;
  using zyndcsACQ::SaveParamSetup_;
  using zyndcsACQ::SyncParamTable_;

  ~TestACQ() override { Drop(); }

  // Starts zynppSim with `options` (and `faults` in its environment) and
  // makes it this proxy's process: command link, pid, data port, status
  // "ready", the data client's declaration. Returns the interface result.
  int Adopt(const std::string& options, const std::string& faults = "") {
    zynppDataInit();
    if (faults.empty()) {
      ::unsetenv("ZYNPP_SIM_FAULTS");
    } else {
      ::setenv("ZYNPP_SIM_FAULTS", faults.c_str(), 1);
    }
    const std::string cmd = SimProgram() + " -i -nclient 2 -cmdport 0 -dataport 0 -errport 0 -st 0 " + options;
    int port = 0;
    int result = zynppComExec(&fdCmd, "localhost,0", cmd.c_str(), 0, 0, &pid, &port, text);
    ::unsetenv("ZYNPP_SIM_FAULTS");
    if (result != 0) return result;
    cmdPort = port;
    result = zynppGetDataPort(fdCmd, &dataPort, text);
    if (result != 0) return result;
    actualHost = "localhost";
    data.Cfg()->host = "localhost";
    data.Cfg()->dataPort = dataPort;
    NewStatus_(kReady);
    return data.Initialize();
  }

  // Reads the process's table and synchronises it with `params`, as a
  // launch does.
  int LoadTable() {
    std::vector<uint32_t> values;
    bool changed = false;
    if (ReadParamTable_(ParamSetup{}, false, values, changed) != Success()) return Failure();
    return SyncParamTable_(values, changed);
  }

  // A user command to the simulated process (e.g. "fault answer X 402").
  std::string SimCmd(const std::string& command) {
    std::string reply;
    zynppExecUsrCmd(fdCmd, command.c_str(), reply, text);
    return reply;
  }

  // The process's written value of parameter `name`.
  uint32_t Word(const char* name) {
    uint32_t word = 0;
    zynppGetParam(fdCmd, name, &word, text);
    return word;
  }

  // Ends the adopted process and forgets it.
  void Drop() {
    std::string t;
    if (fdCmd >= 0) {
      zynppAbort(fdCmd, t);
    } else if (pid > 0) {
      zynppComKill("localhost", pid, t);
    }
    fdCmd = -1;
    pid = 0;
    NewStatus_(kIdle);
  }

  std::string text;
};

// Skips the test when zynppSim is not built next to the test program.
#define ACQKIT_NEED_SIM()                                                              \
  do {                                                                                 \
    if (acqkit::SimProgram().empty()) GTEST_SKIP() << "zynppSim is not built";         \
  } while (0)

}  // namespace acqkit

// Test doubles shared by the front-end library tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zyn/dfe/zynbEVT.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zynbScopedEnv.h"

// A listener that records everything an interface reports.
class RecordingListener : public zynbSERVICE {
 public:
  struct Line {
    int level;
    std::string text;
  };
  struct Error {
    std::string text;
    int id;
    void* module;
    zynbIFC* ifc;
  };
  struct Evt {
    void* ifc;
    zynb_evt_st_t status;
  };

  void Logger(int level, const char* text) override { lines.push_back({level, text}); }
  void DeviceEvent(void* ifc, void* status) override {
    events.push_back({ifc, *static_cast<zynb_evt_st_t*>(status)});
  }
  void DevError(const char* text, int id, void* pair) override {
    const auto* p = static_cast<zynb_dev_pair_t*>(pair);
    errors.push_back({text, id, p->module, p->ifc});
  }

  // Texts delivered with `level`, in order.
  std::vector<std::string> Texts(int level) const {
    std::vector<std::string> out;
    for (const Line& line : lines) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }
  // True when some line of `level` contains `part`.
  bool Saw(const std::string& part, int level = 1) const {
    for (const Line& line : lines) {
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<Line> lines;
  std::vector<Evt> events;
  std::vector<Error> errors;
};

// Sets or removes an environment variable for the lifetime of the guard.
using EnvGuard = zynbScopedEnv;

// Puts /dev/null on descriptor 0 for the lifetime of the guard, so that a test
// can tell whether the code under test closed descriptor 0.
class StdinGuard {
 public:
  StdinGuard() : saved_(dup(0)) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
      dup2(null, 0);
      close(null);
    }
  }
  ~StdinGuard() {
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
  }
  StdinGuard(const StdinGuard&) = delete;
  StdinGuard& operator=(const StdinGuard&) = delete;

  static bool StdinOpen() { return fcntl(0, F_GETFD) != -1; }

 private:
  int saved_;
};

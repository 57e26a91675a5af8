// Test doubles of the controller tests: a listener that records the log
// lines, an interface whose link is scripted, and module doubles of every
// kind that record the calls the controller makes on them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zyn/core/zyndcsCLDC0.h"
#include "zyn/core/zyndcsPEER.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbMOD.h"
#include "zyn/dfe/zynbSERVICE.h"

namespace ctrltest {

inline zynb_route_t Route(const std::vector<int>& hops) {
  zynb_route_t r;
  r.n = static_cast<int>(hops.size());
  for (size_t i = 0; i < hops.size() && i < r.hop.size(); ++i) r.hop[i] = hops[i];
  return r;
}

inline std::vector<int> HopsOf(const zynb_route_t& r) {
  return std::vector<int>(r.hop.begin(), r.hop.begin() + r.Hops());
}

// Records what the controller and the interfaces report.
class Listener : public zynbSERVICE {
 public:
  void Logger(int level, const char* text) override { lines.emplace_back(level, text); }
  void DeviceEvent(void* /*ifc*/, void* /*status*/) override {}
  void DevError(const char* text, int /*id*/, void* /*pair*/) override { errors.emplace_back(text); }

  // The lines of `level` that begin with `prefix`, in order.
  std::vector<std::string> Lines(const std::string& prefix = "zyndcsCTRL: ", int level = 1) const {
    std::vector<std::string> out;
    for (const auto& [lvl, text] : lines) {
      if (lvl == level && text.rfind(prefix, 0) == 0) out.push_back(text);
    }
    return out;
  }

  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::string> errors;
};

// An interface whose link is a script: connecting, resetting and switching
// modes succeed or fail as told, register writes are recorded, and reads
// answer from a table of registers (0 when not in it).
class FakeIfc : public zynbIFC {
 public:
  using zynbIFC::ReadAddr;
  using zynbIFC::WriteAddr;

  struct Write {
    std::vector<int> route;
    int addr;
    std::vector<int> data;
  };

  int Connected() const override { return connected; }
  int Connect() override {
    ++connects;
    if (connectErr) return Fail_(*connectErr);
    connected = 1;
    return 0;
  }
  int Disconnect() override {
    connected = 0;
    return 0;
  }
  int Close() override {
    connected = 0;
    return 0;
  }
  int Reset() override {
    ++resets;
    if (resetErr) return Fail_(*resetErr);
    return 0;
  }
  int Sim(int on) override {
    if (simErr) return Fail_(*simErr);
    return zynbIFC::Sim(on);
  }
  int ExecServer() override { return Fail_(execErr.value_or("no driver")); }
  int ReadAddr(zynb_route_t /*route*/, int addr, int* data, int count, int* result) override {
    *result = 0;
    for (int i = 0; i < count; ++i) data[i] = regs.count(addr) != 0 ? regs[addr] : 0;
    return 0;
  }
  int WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) override {
    writes.push_back({HopsOf(route), addr, std::vector<int>(data, data + count)});
    *result = writeResult;
    if (writeErr) return Fail_(*writeErr);
    if (commandErr && !HopsOf(route).empty() && HopsOf(route).back() == 8) return Fail_(*commandErr);
    return 0;
  }

  // A driver interface process that cannot be started (Standby fails).
  void OutOfProcess() { InProcess(0); }

  // Writes whose route ends with a link command (code 8): the board tree's
  // set-up packets.
  std::vector<Write> LinkCommands() const {
    std::vector<Write> out;
    for (const Write& w : writes) {
      if (!w.route.empty() && w.route.back() == 8) out.push_back(w);
    }
    return out;
  }

  int connected = 0;
  int connects = 0;
  int resets = 0;
  bool linkError = false;  // failures raise the link-error state
  int writeResult = 0;     // result code of every write
  std::optional<std::string> connectErr, resetErr, simErr, writeErr, execErr;
  std::optional<std::string> commandErr;  // fails only link commands (route ending with 8)
  std::map<int, int> regs;
  std::vector<Write> writes;

 private:
  int Fail_(const std::string& text) {
    if (linkError) ErrorState(1);
    return SetErr(text);
  }
};

// Calls the module doubles saw, in order, as "<label> <call>".
struct CallLog {
  void Add(const std::string& label, const std::string& call) { calls.push_back(label + " " + call); }
  // The calls that end with `call`.
  std::vector<std::string> With(const std::string& call) const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.size() >= call.size() && c.compare(c.size() - call.size(), call.size(), call) == 0) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> calls;
};

// How one module double behaves: its label in the call log and the texts
// its operations fail with (an empty text: a failure without text).
struct Script {
  CallLog* log = nullptr;
  std::string label;
  std::optional<std::string> enableErr, disableErr, resetErr;
};

// A module of any kind: records Reset, Disable, Enable and its deletion.
template <class Base>
class Rec : public Base {
 public:
  template <class... Args>
  explicit Rec(Script script, Args&&... args) : Base(std::forward<Args>(args)...), s_(std::move(script)) {}
  ~Rec() override { Note("deleted"); }

  int Reset() override { return Outcome("Reset", s_.resetErr); }
  int Disable() override { return Outcome("Disable", s_.disableErr); }
  int Enable(int check) override { return Outcome("Enable " + std::to_string(check), s_.enableErr); }

  Script& script() { return s_; }

 protected:
  void Note(const std::string& call) {
    if (s_.log != nullptr) s_.log->Add(s_.label, call);
  }
  int Outcome(const std::string& call, const std::optional<std::string>& err) {
    Note(call);
    if (!err) return this->Success();
    this->SetErr(*err);
    return this->Failure();
  }

 private:
  Script s_;
};

// A video converter or camera head: also records what the controller hands
// it through zyndcsPEER.
class RecPeer : public Rec<zynbMOD>, public zyndcsPEER {
 public:
  RecPeer(Script script, zynbIFC* ifc, const zynb_route_t& route, int channels = 0)
      : Rec<zynbMOD>(std::move(script), ifc, route), channels_(channels) {}

  void PeerCLDC(zyndcsCLDC0* c) override { cldc = c; }
  void PeerSEQ(zyndcsSEQ0* s) override { seq = s; }
  int PeerChannels() const override { return channels_; }
  int PeerGain(double gain) override {
    Note("Gain " + std::to_string(static_cast<int>(gain)));
    if (!gainErr) return 0;
    SetErr(*gainErr);
    return -1;
  }

  zyndcsCLDC0* cldc = nullptr;
  zyndcsSEQ0* seq = nullptr;
  std::optional<std::string> gainErr;

 private:
  int channels_;
};

// A clock/bias board: also records calibration, checks and telemetry reads.
class RecCldc : public Rec<zyndcsCLDC0> {
 public:
  RecCldc(Script script, zynbIFC* ifc, const zynb_route_t& route, int nclk = 0, int ndc = 0)
      : Rec<zyndcsCLDC0>(std::move(script), ifc, route, nclk, ndc) {}

  using zyndcsCLDC0::TelClk;
  int Calibrate(int keep) override { return Outcome("Calibrate " + std::to_string(keep), calibrateErr); }
  int Check() override { return Outcome("Check", checkErr); }
  int TelClk(int i, zyndcs_clkv_t* /*v*/) override { return Outcome("TelClk " + std::to_string(i), telErr); }
  int TelDC(int i, double* /*v*/) override { return Outcome("TelDC " + std::to_string(i), telErr); }

  std::optional<std::string> calibrateErr, checkErr, telErr;
};

// A sequencer or ASIC module: its Enable also records the sync setting it
// was given.
class RecSeq : public Rec<zyndcsSEQ0> {
 public:
  RecSeq(Script script, zynbIFC* ifc, const zynb_route_t& route, int nclk = 0, int ndc = 0)
      : Rec<zyndcsSEQ0>(std::move(script), ifc, route, nclk, ndc) {}

  int Enable(int check) override {
    return Outcome("Enable " + std::to_string(check) + " sync " + std::to_string(Sync()), script().enableErr);
  }
};

}  // namespace ctrltest

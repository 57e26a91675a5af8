// Helpers of the tests of the server's sequencer and clock/bias actions: a
// server on a controller of the test's making (with the module counts the
// build-up would set), an interface whose connection and time-stamp unit
// are scripted, and sequencer and clock/bias doubles that record the calls
// the actions make and fail where told; and (SimSystem) a started server
// on the in-process front-end simulator, whose board registers the tests
// read over the link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyndcsSrvTestServer.h"

namespace srvact {

// Calls seen by the doubles, in order, as "<label> <call>".
struct Calls {
  std::vector<std::string> all;
  void Add(const std::string& label, const std::string& call) { all.push_back(label + " " + call); }
  // The calls of one label, without the label.
  std::vector<std::string> Of(const std::string& label) const {
    std::vector<std::string> out;
    for (const std::string& c : all) {
      if (c.rfind(label + " ", 0) == 0) out.push_back(c.substr(label.size() + 1));
    }
    return out;
  }
  int Count(const std::string& call) const {
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }
  // Position of the first call equal to `call`, or -1.
  int Index(const std::string& call) const {
    auto it = std::find(all.begin(), all.end(), call);
    return it == all.end() ? -1 : static_cast<int>(it - all.begin());
  }
};

// An interface that is connected or not as told, on a back plane of the
// test's choice, and whose time-stamp unit records its starts and stops.
class Ifc : public zynbIFC {
 public:
  Ifc(Calls& calls, std::string label) : calls_(calls), label_(std::move(label)) {}
  int Connected() const override { return connected; }
  int TsuStart() override { return Tsu_("TsuStart"); }
  int TsuStop() override { return Tsu_("TsuStop"); }

  int connected = 1;
  bool tsuFails = false;

 private:
  int Tsu_(const char* call) {
    calls_.Add(label_, call);
    return tsuFails ? SetErr("tsu refused") : 0;
  }
  Calls& calls_;
  std::string label_;
};

// A sequencer that records the calls of the actions. The base bodies keep
// the status code as a sequencer would (Start: running, Stop: idle); an
// operation named in `fail` fails with that text instead.
class Seq : public zyndcsSEQ0 {
 public:
  Seq(Calls& calls, std::string label, zynbIFC* ifc)
      : zyndcsSEQ0(ifc, zynb_route_t(1)), calls_(calls), label_(std::move(label)) {}

  int Start() override { return Op_("Start", [&] { return zyndcsSEQ0::Start(); }); }
  int Stop(int a, int f) override {
    return Op_("Stop " + std::to_string(a) + " " + std::to_string(f), [&] { return zyndcsSEQ0::Stop(a, f); });
  }
  int Pause() override { return Op_("Pause", [&] { return zyndcsSEQ0::Pause(); }); }
  int Disarm() override { return Op_("Disarm", [] { return 0; }); }
  int Break(int t) override {
    // The break ends at the next breakpoint, which the wait then sees.
    return Op_("Break " + std::to_string(t), [] { return 0; });
  }
  int Wait(int e, int t, int p) override {
    return Op_("Wait " + std::to_string(e) + " " + std::to_string(t) + " " + std::to_string(p), [] { return 0; });
  }
  int Trigger(int k) override { return Op_("Trigger " + std::to_string(k), [] { return 0; }); }
  int Status(int* reg) override {
    return Op_("Status", [&] {
      if (statusAfterBreak >= 0) NewStatus(statusAfterBreak);
      return zyndcsSEQ0::Status(reg);
    });
  }
  int BreakTimeout(int recompute) override {
    calls_.Add(label_, "BreakTimeout " + std::to_string(recompute));
    return breakTmo;
  }
  int DwellTime(int f, int a) override {
    return Op_("DwellTime " + std::to_string(f) + " " + std::to_string(a), [&] { return zyndcsSEQ0::DwellTime(f, a); });
  }
  int LoadClkFile(const char* file) override {
    return Op_(std::string("LoadClkFile ") + (file != nullptr ? file : "(null)"), [] { return 0; });
  }
  int LoadPrgFile(const char* file) override {
    return Op_(std::string("LoadPrgFile ") + (file != nullptr ? file : "(null)"), [&] {
      const int result = zyndcsSEQ0::LoadPrgFile(file);
      if (result == 0) DevParams() = programKeywords;  // what the program's scripts would set
      return result;
    });
  }
  // Keywords for other devices that every loaded program sets.
  zynbPARAM_LIST programKeywords;
  int Window(zyndcs_win_t w) override {
    return Op_("Window " + std::to_string(w.strx) + " " + std::to_string(w.stry) + " " + std::to_string(w.nx) + " " +
                   std::to_string(w.ny) + " " + std::to_string(w.rot),
               [&] { return zyndcsSEQ0::Window(w); });
  }
  int Selftest() override { return Op_("Selftest", [] { return 0; }); }

  // Operation name (the first word of the call) -> failure text.
  std::map<std::string, std::string> fail;
  int breakTmo = 0;
  // Status code that the status read after a break reports; -1: unchanged.
  int statusAfterBreak = -1;

 private:
  template <class F>
  int Op_(const std::string& call, F body) {
    calls_.Add(label_, call);
    auto it = fail.find(call.substr(0, call.find(' ')));
    if (it != fail.end()) return ErrMsg("%s", it->second.c_str());
    return body();
  }
  Calls& calls_;
  std::string label_;
};

// A clock/bias board double: the voltage-table model, with its outputs,
// uploads, checks and self-test recorded and failing where told.
class Cldc : public zyndcsCLDC0 {
 public:
  Cldc(Calls& calls, std::string label, zynbIFC* ifc)
      : zyndcsCLDC0(ifc, zynb_route_t(1), 2, 2), calls_(calls), label_(std::move(label)) {}

  int OutputEnable() override { return Op_("OutputEnable", [&] { return zyndcsCLDC0::OutputEnable(); }); }
  int OutputDisable() override {
    calls_.Add(label_, IgnoreErr() ? "OutputDisable ignoring" : "OutputDisable");
    auto it = fail.find("OutputDisable");
    if (it != fail.end()) return ErrMsg("%s", it->second.c_str());
    return zyndcsCLDC0::OutputDisable();
  }
  int VSetup(int mode) override { return Op_("VSetup " + std::to_string(mode), [] { return 0; }); }
  int Check() override { return Op_("Check", [] { return 0; }); }
  int Calibrate(int keep) override {
    return Op_("Calibrate " + std::to_string(keep), [&] { return zyndcsCLDC0::Calibrate(keep); });
  }
  int ClearCalibration() override { return Op_("ClearCalibration", [] { return -1; }); }
  int LoadCfgFile(const char* name) override {
    return Op_(std::string("LoadCfgFile ") + (name != nullptr ? name : "(null)"),
               [&] { return zyndcsCLDC0::LoadCfgFile(name); });
  }
  int Restore(const char* text) override { return Op_(std::string("Restore ") + text, [] { return 0; }); }
  int Selftest() override { return Op_("Selftest", [] { return 0; }); }

  std::map<std::string, std::string> fail;

 private:
  template <class F>
  int Op_(const std::string& call, F body) {
    calls_.Add(label_, call);
    auto it = fail.find(call.substr(0, call.find(' ')));
    if (it != fail.end()) return ErrMsg("%s", it->second.c_str());
    return body();
  }
  Calls& calls_;
  std::string label_;
};

// A server on the test's controller. Its verbose and log-ring lines are
// kept; the counts and break settings are those the build-up and the setup
// would give.
class Server : public zyndcsSRV {
 public:
  explicit Server(zyndcsCTRL* ctrl) : zyndcsSRV(ctrl) { VerboseLevel(1); }
  ~Server() override { VerboseLevel(0); }

  void Counts(int seqs, int cldcs) {
    numSeq_ = seqs;
    numCldc_ = cldcs;
  }
  void BreakMode(int on, int timeout) {
    seqBreak_ = on;
    seqBreakTmo_ = timeout;
  }
  void InstallSignalHandlers() override {}
  void VerboseCB(const char* text, int) override { said.emplace_back(text); }
  void LogCB(const char* text, int) override { logged.emplace_back(text); }

  bool Said(const std::string& text) const { return std::find(said.begin(), said.end(), text) != said.end(); }
  bool Logged(const std::string& text) const { return std::find(logged.begin(), logged.end(), text) != logged.end(); }

  std::vector<std::string> said;
  std::vector<std::string> logged;
};

// A controller with interfaces and doubles filed by the test, and a server
// on it. The controller outlives the server; the interfaces outlive both.
class ActFixture : public testing::Test {
 protected:
  // A new interface on back plane `plane`, filed as the next device.
  Ifc* Device(int plane = 1) {
    ifcs_.push_back(std::make_unique<Ifc>(calls, "dev" + std::to_string(ifcs_.size() + 1)));
    ifcs_.back()->backPlane = plane;
    EXPECT_EQ(ctrl.AddDev(ifcs_.back().get()), 0) << ctrl.ErrMsg();
    return ifcs_.back().get();
  }
  // A sequencer on `ifc` labelled "seq<k>" (k from 1 in filing order); the
  // server counts it.
  Seq* AddSeq(Ifc* ifc, int bpSync = 0) {
    const int k = ctrl.seq.Count();
    auto* seq = ctrl.seq.Add(std::make_unique<Seq>(calls, "seq" + std::to_string(k + 1), ifc));
    static_cast<Seq*>(seq)->Instance(k);
    seq->BpSync(bpSync);
    srv.Counts(ctrl.seq.Count(), srv.NumCldc());
    return static_cast<Seq*>(seq);
  }
  Cldc* AddCldc(Ifc* ifc) {
    const int k = ctrl.cldc.Count();
    auto* mod = ctrl.cldc.Add(std::make_unique<Cldc>(calls, "cldc" + std::to_string(k + 1), ifc));
    mod->Instance(k);
    srv.Counts(srv.NumSeq(), ctrl.cldc.Count());
    return static_cast<Cldc*>(mod);
  }

  std::string Text() const { return srv.ErrMsg(); }

  Calls calls;
  std::vector<std::unique_ptr<Ifc>> ifcs_;
  zyndcsCTRL ctrl;
  Server srv{&ctrl};
};

}  // namespace srvact

// ---- a started server on the in-process front-end simulator ----

namespace srvact {

// A server started with -sim on a system configuration of its own, written
// to a private directory: one simulated link with a clock/bias board
// (route 2, automatic output enabling as told) and a sequencer behind it
// (route 5,2). The clock/bias board is given a small voltage file (as its
// setup keyword loads it) and the sequencer the binary program file
// `program` (by its name beside the configuration), which holds an EXEC and
// an EXIT at the program RAM (address 0x4000).
class SimSystem : public testing::Test {
 protected:
  static constexpr int kExec1x3 = 0x10001800;  // EXEC of pattern RAM 0, 3 times
  static constexpr int kExit = 0x70000000;

  void Start(const std::string& extraCfg = "") {
    ASSERT_TRUE(dir.Valid());
    const std::string cfg = (dir.Path() / "system.cfg").string();
    {
      std::ofstream out(cfg);
      out << "DET.DEV1.NAME \"sim\"\nDET.DEV1.TYPE zyn\n"
             "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.MAXCLK 4\nDET.CLDC1.MAXDC 4\n"
             "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
          << extraCfg;
    }
    program = (dir.Path() / "readout.bseq").string();
    {
      std::ofstream out(program);
      out << "0x4000 " << kExec1x3 << " " << kExit << " !\n";
    }
    ASSERT_TRUE(zyndcs_test::StartServer(srv, {"-cfg", cfg, "-sim"}));
    ASSERT_EQ(srv.NumSeq(), 1);
    ASSERT_EQ(srv.NumCldc(), 1);
    const std::string volts = (dir.Path() / "volts.cfg").string();
    {
      std::ofstream out(volts);
      out << "DET.CLDC.CLKLO1 0.5;\nDET.CLDC.CLKHI1 4.5;\nDET.CLDC.DC1 -2.5;\n";
    }
    ASSERT_EQ(srv.CldcFn(0)->LoadCfgFile(volts.c_str()), 0) << srv.CldcFn(0)->ErrMsg();
    // The link is closed until the system goes online: the program file
    // setting only keeps the name.
    ASSERT_EQ(srv.SeqFn(0)->Connected(), 0);
    ASSERT_EQ(srv.SeqPrgFileKey_(1, "readout.bseq"), 0) << srv.ErrMsg();
  }

  // One register of the board behind module `mod`, read over the link;
  // -1 when the read fails.
  static int Reg(zynbMOD* mod, int addr) {
    int value = -1;
    if (mod == nullptr || mod->ReadAddr(addr, &value, 1) != 0) return -1;
    return value;
  }
  bool OutputsOn() { return (Reg(srv.CldcFn(0), 0x1000) & (1 << 30)) != 0; }
  // The sequencer's status word: started, running or waiting.
  bool SeqActive() { return (Reg(srv.SeqFn(0), 0x6000) & 0x7) != 0; }
  std::vector<int> ProgramRam(int count) {
    std::vector<int> words(static_cast<size_t>(count), -1);
    if (srv.SeqFn(0)->ReadAddr(0x4000, words.data(), count) != 0) words.assign(words.size(), -1);
    return words;
  }

  zyndcs_test::ServerEnv env;
  zyndcs_test::TempDir dir;
  zyndcs_test::RecordingServer srv;
  std::string program;
};

}  // namespace srvact

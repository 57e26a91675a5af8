// The dry run's programs: what the next online loads into the sequencers
// of the default read mode, checked before anything of the running system
// stops (ReloadCheck_, DetCfgFilesCheck_).
//
// A text program is compiled by the real compiler, not read for a look:
// whether it compiles depends on the clock-pattern file the sequencer holds
// (pattern numbers), on its timing (subroutine times, dwell times) and on
// the run-time parameters its `$name` and USE words read. So each program
// is compiled on a scratch sequencer of its own, on a simulated link of its
// own (no device is opened): the scratch holds the clock-pattern file the
// real sequencer will hold, loaded by the real loader (which reads and
// checks it as Enable will), the clock period, time factor and addend, a
// window of the first chip's size, and a copy of the run-time parameters
// with the values the setup files applied before will have defined. What
// the copy does not hold, the server answers as it answers the real
// sequencer (ParamLookup). Compiling runs no SCRIPT block
// (zyndcsSEQ::CheckPrgFile): a program with one is checked up to it.
//
// The scratch differs from the real module where the running system does
// not yet know the new one: a status keyword a program reads is answered by
// the running system, and parameters the new system defines while it is
// built take the values they have now. Programs of ASIC modules, ".bseq"
// files, other formats, and the programs of a running sequencer of an
// application's own kind are opened as their loaders open them, not
// interpreted (a new system's sequencers are taken to be the server's own
// kind: which kind an application's factory makes is known only once it
// has made them).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsSEQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zyn/dfe/zynbRoute.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

bool MeansNone(const std::string& value) {
  return value.empty() || value == "NONE" || value == "None" || value == "none";
}

// A sequencer that asks the server for the values a real one gets through
// its interface's listener, which a scratch link has none of.
class ScratchSeq : public zyndcsSEQ {
 public:
  ScratchSeq(zyndcsSRV& server, zynbIFC* ifc, zynbPARAM_LIST* params)
      : zyndcsSEQ(ifc, zynb_route_t(1), params), server_(server) {}

 protected:
  int LookupCB(const char* name, std::string& value) override {
    // As the real look-up: pattern clocks and this sequencer's own window
    // are its own values, not the server's.
    std::string key = name != nullptr ? name : "";
    const std::string own = zynbFmt("DET.SEQ%d.", Instance() + 1);
    if (key.rfind(own, 0) == 0) key = "DET.SEQ." + key.substr(own.size());
    if (zynbStrContains(key, "DET.PAT") || zynbStrContains(key, "DET.SEQ.WIN")) return 0;
    return server_.ParamLookup(name, value, 0) > 0 ? 1 : 0;
  }

 private:
  zyndcsSRV& server_;
};

// The run-time parameters a program of a system with `numSeq` sequencers
// reads: `now` with the pairs of `pairs` defined over it in order, as a
// default setup defines them (DET.SEQ.DIT stands for every sequencer's).
zynbPARAM_LIST ProgramParams(const zynbPARAM_LIST& now, const std::vector<const zynbPARAM_LIST*>& pairs,
                             int numSeq) {
  zynbPARAM_LIST params(now);
  auto define = [&params](const std::string& name, const std::string& value) {
    if (params.Set(name, value) != 0) params.Add(name, value);
  };
  for (const zynbPARAM_LIST* list : pairs)
    for (const zynbPARAM& pair : *list) {
      if (pair.Name() != "DET.SEQ.DIT") {
        define(pair.Name(), pair.Get());
        continue;
      }
      for (int n = 1; n <= numSeq; ++n) define(zynbFmt("DET.SEQ%d.DIT", n), pair.Get());
    }
  return params;
}

}  // namespace

void zyndcsSRV::SeqClkFiles_(const zynbPARAM_LIST& pairs, std::vector<std::string>& clk) {
  for (const zynbPARAM& pair : pairs) {
    std::string name;
    std::vector<int> indexes;
    std::string error;
    if (zynbKeyIdx(pair.Name(), name, indexes, error) != 0 || name != "DET.SEQ.CLKFILE" || indexes.size() < 2)
      continue;
    const std::string value = MeansNone(pair.Get()) ? std::string() : pair.Get();
    const int n = indexes[1];  // DET.SEQ<n>: 0 stands for every sequencer
    for (size_t s = 0; s < clk.size(); ++s)
      if (n == 0 || static_cast<size_t>(n) == s + 1) clk[s] = value;
  }
}

int zyndcsSRV::ReadModePrgCheck_(const zyndcs_syscfg_t& home, const DetSystem& system, const zyndcs_detcfg_t& det,
                                 const zyndcs_readmode_t& mode, const std::vector<std::string>& clk,
                                 const std::vector<const zynbPARAM_LIST*>& pairs, const std::string& where) {
  const int count = std::min(system.numSeq, zyndcs_readmode_t::kMaxSeq);
  std::unique_ptr<zynbPARAM_LIST> params;

  for (int s = 0; s < count; ++s) {
    const std::string& file = mode.seqFile[static_cast<size_t>(s)];
    if (file.empty()) continue;
    const std::string what = zynbFmt("%s - program of sequencer %d", where.c_str(), s + 1);
    // Text programs of sequencer modules are compiled; an ASIC module or an
    // application's own sequencer reads its programs its own way.
    const std::string ext = zynbGetFileExt(file);
    const bool asic = system.cfg != nullptr && system.cfg->numSca >= 1;
    const bool running = system.cfg == syscfg_.get();
    const bool ownKind = running && ctrl_ != nullptr && dynamic_cast<const zyndcsSEQ*>(SeqFn(s)) == nullptr;
    if ((ext != "seq" && ext != "xseq") || asic || ownKind || static_cast<size_t>(s) >= clk.size()) {
      if (NamedFileCheck_(home, what, file) != 0) return -1;
      continue;
    }

    std::string prg;
    if (CfgPathFor(home, prg, file) != 0) return ErrFrom(what + " - ");
    // A clock-pattern file that does not resolve is dropped by the load.
    std::string clkPath;
    const std::string& clkName = clk[static_cast<size_t>(s)];
    if (!clkName.empty() && CfgPathFor(home, clkPath, clkName) != 0) clkPath.clear();
    if (!params) params = std::make_unique<zynbPARAM_LIST>(ProgramParams(*paramList_, pairs, system.numSeq));

    zynbIFC link;
    link.VerboseLevel(0);
    link.LogLevel(0);
    if (link.Open("sim") != 0) return Err("%s - scratch sequencer - %s", what.c_str(), link.ErrMsg());
    // The sequencer's texts end in a place (" - line 11"): behind the
    // prefix they are fitted anew, so that a long path gives way, not the
    // reason and the place.
    const std::string prefix = what + " - ";
    ScratchSeq seq(*this, &link, params.get());
    seq.VerboseLevel(0);
    seq.LogLevel(0);
    seq.Instance(s);
    seq.ClockPeriod(home.seq[static_cast<size_t>(s)].clock);
    const zyndcs_detseq_t& timing = det.seq[static_cast<size_t>(s)];
    if (seq.TimeFactor(timing.timeFac) != seq.Success() || seq.TimeAdd(timing.timeAdd) != seq.Success())
      return ErrFrom(prefix, seq);
    if (det.numChip >= 1) {
      zyndcs_win_t w = seq.Win();
      w.strx = 1;
      w.stry = 1;
      w.nx = w.refNx = det.chip[0].nx;
      w.ny = w.refNy = det.chip[0].ny;
      seq.Win(w);
    }
    if (!clkPath.empty() && seq.LoadClkFile(clkPath.c_str()) != seq.Success())
      return ErrFrom(zynbFmt("%s - clock-pattern file of sequencer %d - ", where.c_str(), s + 1), seq);
    if (seq.CheckPrgFile(prg.c_str()) != seq.Success()) return ErrFrom(prefix, seq);
  }
  return 0;
}

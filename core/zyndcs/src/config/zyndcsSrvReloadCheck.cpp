// The dry run of a new configuration: what the stop of the running system,
// the build-up and the next online would read from files, read and checked
// before anything of the running system stops, so that a reload that cannot
// succeed is refused with the system exactly as it was.
//
// Everything works on copies: the new record (whose hardware reference
// takes the detector file's board records), a detector record loaded by the
// real loader against the system the new record describes, the default
// setup files read by the real reader without defining anything, and the
// default read mode's programs compiled on scratch sequencers
// (zyndcsSrvReloadPrg.cpp). The files the modules run themselves come from
// the lists their Enable and Disable run (zynbMOD::InstrFiles). Files are
// only opened to read; no device is opened, no process started, nothing of
// the server's tables changed.
//
// What the dry run cannot see - a device that stops answering, a voltage or
// instruction file whose content its module refuses, a setup keyword a
// module of the new system refuses, the programs of read modes other than
// the default - still fails after the old system is down.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppNet.h"

namespace {

constexpr int kSimEverything = 2;  // operation mode in which every process runs on this host

// Whether `path` opens as the loaders will open it (zynbOpenRegularFile:
// links followed outside the data directory and never inside it, only a
// regular file, a FIFO refused without waiting).
// 0, or -1 with a text naming the path in `error`.
int Readable(const std::string& path, std::string& error) {
  std::string why;
  const int fd = zynbOpenRegularFile(path, why);
  if (fd < 0) {
    // A refusal names the path; a system failure gives the system's text.
    error = why.find(path) != std::string::npos ? why : path + ": cannot open - " + why;
    return -1;
  }
  ::close(fd);
  return 0;
}

// Sets the server's error text, about the file at `path`, behind `prefix`:
// fitted from pieces, so that a long path gives way before the reason and
// the line (a path may have up to 511 characters, the text 255). A text
// given whole is taken apart at the path (and gets it in front when it
// does not name it); one kept in pieces keeps them. Returns -1.
int FailAbout(zyndcsSRV& srv, const zynbErrText& prefix, const std::string& path) {
  zynbErrHeld held = srv.ErrHeld();
  if (held.IsPlain()) held = zynbErrHeld::Fitted(zynbErrAboutFile(path, srv.ErrMsg()), zynbErrText());
  return srv.SetErr(held.Behind(prefix));
}

}  // namespace

int zyndcsSRV::NamedFileCheck_(const zyndcs_syscfg_t& home, const std::string& what, const std::string& name,
                               bool kept) {
  std::string path;
  std::string error;
  if ((kept ? ModuleFilePathFor(home, path, name) : CfgPathFor(home, path, name)) != 0) return ErrFrom(what + " - ");
  if (Readable(path, error) != 0) {
    const zynbErrText text = zynbErrText(what).Say(" - ").Add(zynbErrAboutFile(path, error));
    return SetErr(zynbErrHeld::Fitted(text, zynbErrText()));
  }
  return 0;
}

int zyndcsSRV::StopFilesCheck_() {
  if (ctrl_ == nullptr) return 0;
  std::string error;
  // The paths were resolved when the modules took them.
  for (const zyndcsCTRL::ModFile& file : ctrl_->AbortFiles())
    if (Readable(file.path, error) != 0)
      return Err("disabling the running system - %s - %s", file.module.c_str(), error.c_str());
  return 0;
}

int zyndcsSRV::ReloadCheck_(const zyndcs_syscfg_t& cfg, const char* detCfg) {
  // The reload stops a system in standby or online: its modules run their
  // reset files.
  if ((state_ == ZYNDCS_STATE_STANDBY || state_ == ZYNDCS_STATE_ONLINE) && StopFilesCheck_() != 0) return -1;

  // The launcher starts processes on this host only.
  for (int k = 0; k < cfg.numAcq && k < zyndcs_syscfg_t::kMaxAcq; ++k) {
    const std::string& host = cfg.acq[static_cast<size_t>(k)].host;
    if (cfg.opMode != kSimEverything && !zynpp::net::IsLocalHost(host))
      return Err("acquisition module %d - cannot start a process on <%s> - only the local host is served", k + 1,
                 host.c_str());
  }

  // The files its preset keywords name (voltage, clock-pattern, program
  // and instruction files), which the build-up hands to the new modules.
  if (presetList_) {
    for (const zynbPARAM& preset : *presetList_)
      if (SetupReadsFile_(preset.Name(), preset.Get()) && NamedFileCheck_(cfg, preset.Name(), preset.Get()) != 0)
        return -1;
  }
  // The macro that going online runs between the two halves of enabling.
  if (!cfg.macro.empty() && NamedFileCheck_(cfg, "start-up macro", cfg.macro, false) != 0) return -1;

  // Its default setup file refuses with the texts applying it would give.
  std::string path;
  std::string error;
  zynbPARAM_LIST setupPairs;
  if (!cfg.defaultSetup.empty() &&
      (CfgPathFor(cfg, path, cfg.defaultSetup) != 0 || DefaultSetupCheck_(cfg, path, &setupPairs) != 0))
    return -1;

  const std::string name = detCfg != nullptr ? std::string(detCfg) : cfg.detCfg;
  if (name.empty()) return 0;

  // The detector configuration against the system the new record describes:
  // its modules are new, so the settings the file leaves out start from
  // their defaults, as the new modules report them.
  const zynbErrText failed("detector configuration failed - ");
  const auto scratch = std::make_unique<zyndcs_syscfg_t>(cfg);
  scratch->ref = scratch->refFile;
  const DetSystem system = DetSystemOf_(*scratch);
  auto work = std::make_unique<zyndcs_detcfg_t>(*detCfg_);
  work->ResetFileSettings();
  work->seq.fill(zyndcs_detseq_t{});
  work->cldc.fill(zyndcs_detcldc_t{});
  work->adc.fill(zyndcs_detadc_t{});
  work->zynii.fill(zyndcs_detzynii_t{});
  work->dadi.fill(zyndcs_detdadi_t{});
  work->ao.fill(zyndcs_detao_t{});
  // What the new sequencers hold when the detector configuration is loaded:
  // the clock-pattern files the presets and the default setup gave them.
  std::vector<std::string> clk(static_cast<size_t>(std::min(system.numSeq, zyndcs_detcfg_t::kMaxSeq)));
  if (presetList_) SeqClkFiles_(*presetList_, clk);
  SeqClkFiles_(setupPairs, clk);
  for (size_t s = 0; s < clk.size(); ++s) work->seq[s].clkFile = clk[s];
  const auto before = std::make_unique<zyndcs_detcfg_t>(*work);

  if (CfgPathFor(cfg, path, name) != 0) return ErrFrom("detector configuration failed - ");
  if (LoadDetCfgIn(system, work.get(), path.c_str()) != 0) return FailAbout(*this, failed, path);
  if (CheckDetCfg(*work, DetLimitsOf(system), error) != 0) {
    SetErr(error);
    return FailAbout(*this, failed, path);
  }
  // These texts name the file that fails; a compiler's text keeps its
  // reason and place behind the prefix.
  if (DetCfgFilesCheck_(cfg, system, *work, before.get(), &setupPairs) != 0)
    return ErrFrom("detector configuration failed - ");
  return 0;
}

int zyndcsSRV::DetCfgFilesCheck_(const zyndcs_syscfg_t& home, const DetSystem& system, const zyndcs_detcfg_t& det,
                                 const zyndcs_detcfg_t* before, const zynbPARAM_LIST* setupPairs) {
  auto readable = [&](const std::string& what, const std::string& name) { return NamedFileCheck_(home, what, name); };
  std::string path;
  // A default setup file; its pairs go to `pairs`.
  auto setup = [&](const std::string& what, const std::string& name, zynbPARAM_LIST& pairs) {
    if (CfgPathFor(home, path, name) != 0) return ErrFrom(what + " - ");
    if (DefaultSetupCheck_(home, path, &pairs) != 0) return FailAbout(*this, zynbErrText(what).Say(" - "), path);
    return 0;
  };

  // The setup pairs in the order they are applied before the next online
  // loads the programs: the system's default setup, the detector's, the
  // read mode's.
  std::vector<const zynbPARAM_LIST*> applied;
  if (setupPairs != nullptr) applied.push_back(setupPairs);
  zynbPARAM_LIST detPairs;
  if (!det.dsup.empty() && setup("default setup", det.dsup, detPairs) != 0) return -1;
  applied.push_back(&detPairs);

  // The default read mode is what the next online loads: its default setup
  // file, its programs and its processes' programs. Other read modes are
  // read when a client selects them.
  for (int r = 0; r < det.numReadMode && r < zyndcs_detcfg_t::kMaxReadMode; ++r) {
    const zyndcs_readmode_t& mode = det.readMode[static_cast<size_t>(r)];
    if (mode.id != det.defReadMode) continue;
    const std::string where = zynbFmt("read-mode %s", mode.name.c_str());
    zynbPARAM_LIST modePairs;
    if (!mode.dsup.empty() && setup(where + " - default setup", mode.dsup, modePairs) != 0) return -1;
    applied.push_back(&modePairs);
    // The clock-pattern files the sequencers hold when the programs load:
    // the detector configuration's (or the modules' own), then what the
    // setup files applied after it name.
    std::vector<std::string> clk(static_cast<size_t>(std::min(system.numSeq, zyndcs_detcfg_t::kMaxSeq)));
    for (size_t s = 0; s < clk.size(); ++s) clk[s] = det.seq[s].clkFile;
    SeqClkFiles_(detPairs, clk);
    SeqClkFiles_(modePairs, clk);
    if (ReadModePrgCheck_(home, system, det, mode, clk, applied, where) != 0) return -1;
    for (int a = 0; a < system.numAcq && a < zyndcs_readmode_t::kMaxAcq; ++a) {
      const std::string program = zynbFirstWord(mode.acqText[static_cast<size_t>(a)]);
      if (!program.empty() && zynbFindProgram(program).empty())
        return Err("%s - acquisition module %d - program <%s> not found", where.c_str(), a + 1, program.c_str());
    }
    break;
  }

  // Module files the configuration names anew (a name it leaves as the
  // module has it was read before and is not this file's word).
  auto named = [before](const std::string& now, auto field) {
    return !now.empty() && (before == nullptr || now != field(*before));
  };
  for (int s = 0; s < system.numSeq && s < zyndcs_detcfg_t::kMaxSeq; ++s) {
    const auto k = static_cast<size_t>(s);
    const std::string& clk = det.seq[k].clkFile;
    if (named(clk, [k](const zyndcs_detcfg_t& d) { return d.seq[k].clkFile; }) &&
        readable(zynbFmt("clock-pattern file of sequencer %d", s + 1), clk) != 0)
      return -1;
  }
  for (int c = 0; c < system.numCldc && c < zyndcs_detcfg_t::kMaxCldc; ++c) {
    const auto k = static_cast<size_t>(c);
    const std::string& file = det.cldc[k].file;
    if (named(file, [k](const zyndcs_detcfg_t& d) { return d.cldc[k].file; }) &&
        readable(zynbFmt("voltage file of CLDC module %d", c + 1), file) != 0)
      return -1;
    const std::string& init = det.cldc[k].initFile;
    if (named(init, [k](const zyndcs_detcfg_t& d) { return d.cldc[k].initFile; }) &&
        readable(zynbFmt("initialisation file of CLDC module %d", c + 1), init) != 0)
      return -1;
  }
  using InitFiles = std::array<std::string, zyndcs_detcfg_t::kMaxInitFile>;
  auto initFiles = [&](const char* kind, int count, auto files) {
    for (int m = 0; m < count; ++m)
      for (size_t f = 0; f < zyndcs_detcfg_t::kMaxInitFile; ++f) {
        const std::string& file = files(det, m)[f];
        if (named(file, [&](const zyndcs_detcfg_t& d) { return files(d, m)[f]; }) &&
            readable(zynbFmt("%s %d - initialisation file %zu", kind, m + 1, f + 1), file) != 0)
          return -1;
      }
    return 0;
  };
  if (initFiles("ZYNII module", std::min(system.numZynii, zyndcs_detcfg_t::kMaxZynii),
                [](const zyndcs_detcfg_t& d, int m) -> const InitFiles& {
                  return d.zynii[static_cast<size_t>(m)].initFile;
                }) != 0 ||
      initFiles("DADI camera", std::min(system.numDadi, zyndcs_detcfg_t::kMaxDadi),
                [](const zyndcs_detcfg_t& d, int m) -> const InitFiles& {
                  return d.dadi[static_cast<size_t>(m)].initFile;
                }) != 0 ||
      initFiles("AO camera", std::min(system.numAo, zyndcs_detcfg_t::kMaxAo),
                [](const zyndcs_detcfg_t& d, int m) -> const InitFiles& {
                  return d.ao[static_cast<size_t>(m)].initFile;
                }) != 0)
    return -1;
  for (int m = 0; m < system.numDadi && m < zyndcs_detcfg_t::kMaxDadi; ++m) {
    const auto k = static_cast<size_t>(m);
    const std::string& map = det.dadi[k].gainMap;
    if (named(map, [k](const zyndcs_detcfg_t& d) { return d.dadi[k].gainMap; }) &&
        readable(zynbFmt("gain map of DADI camera %d", m + 1), map) != 0)
      return -1;
  }
  return 0;
}

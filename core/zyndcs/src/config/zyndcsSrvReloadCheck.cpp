// The dry run of a new configuration: what the build-up and the next online
// would read from files, read and checked before anything of the running
// system stops, so that a reload that cannot succeed is refused with the
// system exactly as it was.
//
// Everything works on copies: the new record (whose hardware reference
// takes the detector file's board records), a detector record loaded by the
// real loader against the system the new record describes, and the default
// setup files read by the real reader without defining anything. Files are
// only opened to read; no device is opened, no process started, nothing of
// the server's tables changed.
//
// What the dry run cannot see - a device that stops answering, a voltage or
// program file whose content its module refuses, a setup keyword a module
// of the new system refuses - still fails after the old system is down.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppNet.h"

namespace {

constexpr int kSimEverything = 2;  // operation mode in which every process runs on this host

// `text` about the file at `path`, naming it when it does not already.
std::string AboutFile(const std::string& path, const std::string& text) {
  return text.find(path) != std::string::npos ? text : path + ": " + text;
}

// Whether `path` opens as the loaders will open it (zynbOpenRegularFile:
// a regular file, never through a link, a FIFO refused without waiting).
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

}  // namespace

int zyndcsSRV::ReloadCheck_(const zyndcs_syscfg_t& cfg, const char* detCfg) {
  // The launcher starts processes on this host only.
  for (int k = 0; k < cfg.numAcq && k < zyndcs_syscfg_t::kMaxAcq; ++k) {
    const std::string& host = cfg.acq[static_cast<size_t>(k)].host;
    if (cfg.opMode != kSimEverything && !zynpp::net::IsLocalHost(host))
      return Err("acquisition module %d - cannot start a process on <%s> - only the local host is served", k + 1,
                 host.c_str());
  }

  // The files its preset keywords name (voltage, clock-pattern, program
  // and instruction files), which the build-up hands to the new modules.
  std::string path;
  std::string error;
  if (presetList_) {
    for (const zynbPARAM& preset : *presetList_) {
      if (!SetupReadsFile_(preset.Name(), preset.Get())) continue;
      if (CfgPathFor(cfg, path, preset.Get()) != 0) return Err("%s - %s", preset.Name().c_str(), errText_.c_str());
      if (Readable(path, error) != 0) return Err("%s - %s", preset.Name().c_str(), error.c_str());
    }
  }

  // Its default setup file refuses with the texts applying it would give.
  if (!cfg.defaultSetup.empty() &&
      (CfgPathFor(cfg, path, cfg.defaultSetup) != 0 || DefaultSetupCheck_(cfg, path) != 0))
    return -1;

  const std::string name = detCfg != nullptr ? std::string(detCfg) : cfg.detCfg;
  if (name.empty()) return 0;

  // The detector configuration against the system the new record describes:
  // its modules are new, so the settings the file leaves out start from
  // their defaults, as the new modules report them.
  auto failed = [this](const std::string& text) {
    return Err("detector configuration failed - %s", text.c_str());
  };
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
  const auto before = std::make_unique<zyndcs_detcfg_t>(*work);

  if (CfgPathFor(cfg, path, name) != 0) return failed(errText_);
  if (LoadDetCfgIn(system, work.get(), path.c_str()) != 0) return failed(AboutFile(path, errText_));
  if (CheckDetCfg(*work, DetLimitsOf(system), error) != 0) return failed(AboutFile(path, error));
  // These texts name the file that fails.
  if (DetCfgFilesCheck_(cfg, system, *work, before.get()) != 0) return failed(errText_);
  return 0;
}

int zyndcsSRV::DetCfgFilesCheck_(const zyndcs_syscfg_t& home, const DetSystem& system, const zyndcs_detcfg_t& det,
                                 const zyndcs_detcfg_t* before) {
  std::string path;
  std::string error;
  // A file that resolves and opens as a regular file; `what` says who names it.
  auto readable = [&](const std::string& what, const std::string& name) {
    if (CfgPathFor(home, path, name) != 0) return Err("%s - %s", what.c_str(), errText_.c_str());
    if (Readable(path, error) != 0) return Err("%s - %s", what.c_str(), error.c_str());
    return 0;
  };
  auto setup = [&](const std::string& what, const std::string& name) {
    if (CfgPathFor(home, path, name) != 0 || DefaultSetupCheck_(home, path) != 0)
      return Err("%s - %s", what.c_str(), AboutFile(path, errText_).c_str());
    return 0;
  };

  if (!det.dsup.empty() && setup("default setup", det.dsup) != 0) return -1;

  // The default read mode is what the next online loads: its programs, its
  // default setup file and its processes' programs. Other read modes are
  // read when a client selects them.
  for (int r = 0; r < det.numReadMode && r < zyndcs_detcfg_t::kMaxReadMode; ++r) {
    const zyndcs_readmode_t& mode = det.readMode[static_cast<size_t>(r)];
    if (mode.id != det.defReadMode) continue;
    const std::string where = zynbFmt("read-mode %s", mode.name.c_str());
    for (int s = 0; s < system.numSeq && s < zyndcs_readmode_t::kMaxSeq; ++s) {
      const std::string& file = mode.seqFile[static_cast<size_t>(s)];
      if (!file.empty() && readable(zynbFmt("%s - program of sequencer %d", where.c_str(), s + 1), file) != 0)
        return -1;
    }
    if (!mode.dsup.empty() && setup(where + " - default setup", mode.dsup) != 0) return -1;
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

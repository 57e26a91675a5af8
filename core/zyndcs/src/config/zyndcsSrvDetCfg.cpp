// Putting a detector configuration in force: DetCfg loads a file into a
// working copy of the current configuration, checks it and maps its chips
// onto the acquisition modules; only then does the copy become the current
// configuration, which is applied to the sequencers, clock/bias boards,
// acquisition proxies and read modes. A file that does not load or pass
// the check, names a default setup file, program or module file that
// cannot be read, or a default program that does not compile, therefore
// leaves everything as it was (the hardware reference records excepted,
// which every load first restores); so does a running system whose
// modules could not read their reset files on the way to standby.
//
// ResetDetector_ is the detector side without a detector configuration.
#include <memory>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCLDC.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsZYN2.h"
#include "zyndcsCfgValue.h"
#include "zynb/zynbStr.h"

// A read mode's process command reaches the module whole (zyndcsSrvReadMode.cpp too).
static_assert(zyndcs_readmode_t::kMaxText <= zyndcsACQ::kMaxPath);

namespace {

// Frame buffer of an acquisition module that has no chip to size it by.
constexpr long long kDefaultFrameBuffer = 0x1000000;  // 16 MB

constexpr int kSourceDetector = 30;

// True when the read-mode lists differ in length or in the id, name or
// description of an entry at the same position.
bool ReadModesDiffer(const zyndcs_detcfg_t& a, const zyndcs_detcfg_t& b) {
  if (a.numReadMode != b.numReadMode) return true;
  for (int r = 0; r < a.numReadMode && r < zyndcs_detcfg_t::kMaxReadMode; ++r) {
    const zyndcs_readmode_t& x = a.readMode[static_cast<size_t>(r)];
    const zyndcs_readmode_t& y = b.readMode[static_cast<size_t>(r)];
    if (x.id != y.id || x.name != y.name || x.desc != y.desc) return true;
  }
  return false;
}

// Size and common geometry of the chips count chips from `first`: the
// largest frame in bytes (64 bits: NX x NY x 4 overflows an int for large
// chips), and the width and height when all chips agree, else 0.
struct ChipGeometry {
  long long bytes = 0;
  int width = 0;
  int height = 0;
};

ChipGeometry Geometry(const zyndcs_detcfg_t& cfg, int first, int count) {
  ChipGeometry g;
  for (int k = first; k < first + count && k < zyndcs_detcfg_t::kMaxChip; ++k) {
    const zyndcs_chip_t& chip = cfg.chip[static_cast<size_t>(k)];
    if (chip.FrameBytes() > g.bytes) g.bytes = chip.FrameBytes();
    if (k == first) {
      g.width = chip.nx;
      g.height = chip.ny;
      continue;
    }
    if (chip.nx != g.width) g.width = 0;
    if (chip.ny != g.height) g.height = 0;
  }
  return g;
}

}  // namespace

// The modules' present settings, so that what a file leaves out keeps the
// module's value.
void zyndcsSRV::DetCfgReadModules_(zyndcs_detcfg_t& cfg) {
  if (ctrl_ == nullptr) return;
  for (int i = 0; i < numSeq_ && i < zyndcs_detcfg_t::kMaxSeq; ++i) {
    const zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    zyndcs_detseq_t& e = cfg.seq[static_cast<size_t>(i)];
    e.clkFile = seq->ClkFileName();
    e.timeFac = seq->TimeFactorValue();
    e.timeAdd = seq->TimeAddValue();
    e.runCtrl = seq->RunCtrlFlag();
    e.cvtExt = seq->CvtExtFlag();
    e.syncExt = seq->SyncExtFlag();
    e.autoStop = seq->AutoStop();
  }
  for (int i = 0; i < numCldc_ && i < zyndcs_detcfg_t::kMaxCldc; ++i) {
    const zyndcsCLDC0* board = CldcFn(i);
    if (board == nullptr) continue;
    zyndcs_detcldc_t& e = cfg.cldc[static_cast<size_t>(i)];
    e.file = board->CfgFile();
    e.initFile = board->InitFile();
    e.ilck = board->IlckCfg();
    if (const auto* cldc = dynamic_cast<const zyndcsCLDC*>(board)) {
      e.preamp = cldc->Preamp();
      e.diode = cldc->Diode();
    }
  }
  for (int i = 0; ctrl_ != nullptr && i < ctrl_->adc.Count() && i < zyndcs_detcfg_t::kMaxAdc; ++i) {
    const auto* adc = dynamic_cast<const zyndcsADC*>(ctrl_->adc[i]);
    if (adc == nullptr) continue;
    zyndcs_detadc_t& e = cfg.adc[static_cast<size_t>(i)];
    e.delay = adc->DelayValue();
    e.offset = adc->OffsetValue();
    e.enable = adc->Active();
    e.simMode = adc->SimModeValue();
    e.opMode = adc->OpModeValue();
    e.pktSize = adc->PacketSizeValue();
    e.pktCnt = adc->PacketCntValue();
    e.convert = {adc->Strobe1(), adc->Strobe2()};
    e.clamp = adc->ClampValue();
    e.filter = adc->FilterValue();
  }
  for (int i = 0; ctrl_ != nullptr && i < ctrl_->zyn2.Count() && i < zyndcs_detcfg_t::kMaxZynii; ++i) {
    const auto* mod = dynamic_cast<const zyndcsZYN2*>(ctrl_->zyn2[i]);
    if (mod == nullptr) continue;
    for (size_t f = 0; f < zyndcs_detzynii_t::kMaxInitFile; ++f)
      cfg.zynii[static_cast<size_t>(i)].initFile[f] = mod->InitFiles()[f].path;
  }
}

// The detector settings of the current configuration into the modules.
// File names are resolved against the configuration directory; a name
// that does not resolve (or resolves beyond a module's field, which the
// reload check refused before) is dropped.
void zyndcsSRV::DetCfgApplyModules_() {
  if (ctrl_ == nullptr) return;
  const zyndcs_detcfg_t& cfg = *detCfg_;
  auto resolve = [this](const std::string& name) {
    std::string path;
    return ModuleFilePath(path, name) == 0 ? path : std::string();
  };

  for (int i = 0; i < ctrl_->seq.Count(); ++i) {
    if (zyndcsSEQ0* seq = ctrl_->seq[i]) {
      seq->SlxActive(0);
      seq->SlxChanged(0);
      seq->SlxConfigured(0);
    }
  }
  for (int i = 0; i < numSeq_ && i < zyndcs_detcfg_t::kMaxSeq; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    const zyndcs_detseq_t& e = cfg.seq[static_cast<size_t>(i)];
    // Offline these only record the settings; they cannot fail here.
    seq->Continuous(e.cont);
    seq->RunCtrl(e.runCtrl);
    seq->CvtExt(e.cvtExt);
    seq->SyncExt(e.syncExt);
    seq->AutoStop(e.autoStop);
    seq->TimeFactor(e.timeFac);
    seq->TimeAdd(e.timeAdd);
    seq->Sync(2);  // DET.SEQ.SYNC F
    seq->ClkFileName(resolve(e.clkFile));
  }

  for (int i = 0; i < numCldc_ && i < zyndcs_detcfg_t::kMaxCldc; ++i) {
    zyndcsCLDC0* board = CldcFn(i);
    if (board == nullptr) continue;
    const zyndcs_detcldc_t& e = cfg.cldc[static_cast<size_t>(i)];
    board->InitFile(resolve(e.initFile));
    // The board holds the voltage file it loaded: load it only when the
    // configuration names another one.
    const std::string file = resolve(e.file);
    if (file != board->CfgFile() && board->LoadCfgFile(file.c_str()) != board->Success())
      Verbose("zyndcsSRV: CLDC module %d - %s\n", i + 1, board->ErrMsg());
  }
  for (int i = 0; i < ctrl_->cldc.Count() && i < zyndcs_detcfg_t::kMaxCldc; ++i) {
    zyndcsCLDC0* board = ctrl_->cldc[i];
    if (board == nullptr) continue;
    const zyndcs_detcldc_t& e = cfg.cldc[static_cast<size_t>(i)];
    board->IlckCfg(e.ilck);
    if (auto* cldc = dynamic_cast<zyndcsCLDC*>(board)) {
      if (cldc->PreampOffset(e.preamp) != cldc->Success() || cldc->DiodeBias(e.diode) != cldc->Success())
        Verbose("zyndcsSRV: CLDC module %d - %s\n", i + 1, cldc->ErrMsg());
    }
  }
  for (int i = 0; i < ctrl_->adc.Count() && i < zyndcs_detcfg_t::kMaxAdc; ++i) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i]);
    if (adc == nullptr) continue;
    const zyndcs_detadc_t& e = cfg.adc[static_cast<size_t>(i)];
    // The check passed these; a register write that fails leaves the
    // setting as it was and is only logged, like the other boards.
    const int results[] = {adc->Delay(e.delay), adc->Offset(e.offset),        adc->SimMode(e.simMode),
                           adc->OpMode(e.opMode), adc->Convert(e.convert[0], e.convert[1]),
                           adc->PacketCnt(e.pktCnt), adc->Clamp(e.clamp),    adc->Filter(e.filter)};
    for (const int r : results)
      if (r != adc->Success()) Verbose("zyndcsSRV: ADC module %d - %s\n", i + 1, adc->ErrMsg());
    adc->Preset(e.pktSize, e.enable);
  }
  for (int i = 0; i < ctrl_->zyn2.Count() && i < zyndcs_detcfg_t::kMaxZynii; ++i) {
    auto* mod = dynamic_cast<zyndcsZYN2*>(ctrl_->zyn2[i]);
    if (mod == nullptr) continue;
    // A path too long for the module's entry is logged and leaves the entry
    // as it was.
    for (int f = 0; f < zyndcs_detzynii_t::kMaxInitFile; ++f)
      if (mod->InitFile(f, resolve(cfg.zynii[static_cast<size_t>(i)].initFile[static_cast<size_t>(f)])) !=
          mod->Success())
        Verbose("zyndcsSRV: ZYNII module %d - %s\n", i + 1, mod->ErrMsg());
  }
  // AO heads: DetCfgApplyAo_; DADI cameras: DetCfgApplyDadi_.
}

// The chip map and the detector window into the acquisition proxies, and
// the chips' geometry into the sequencers that feed them.
void zyndcsSRV::DetCfgApplyAcq_(const std::vector<int>& count, const std::vector<int>& first) {
  const zyndcs_detcfg_t& cfg = *detCfg_;
  std::vector<bool> fed(static_cast<size_t>(numSeq_ > 0 ? numSeq_ : 0), false);
  long long firstModuleBytes = kDefaultFrameBuffer;
  int exposing = 0;

  for (int k = 0; k < NumAcq() && k < zyndcs_detcfg_t::kMaxAcq; ++k) {
    zyndcsACQ* acq = Acq(k);
    if (acq == nullptr || static_cast<size_t>(k) >= count.size()) continue;
    const int chip0 = first[static_cast<size_t>(k)];
    const int chips = count[static_cast<size_t>(k)];

    // An image operation set for the old chips need not fit the new ones.
    // No receiver runs here: the processes are down below ONLINE.
    acq->imgOp.Operation(zynbIMGOP::kNone);
    acq->imgOp.Enable(0);

    // A module without chips keeps a usable buffer: that of module 1, or
    // the default when module 1 has no chips either.
    ChipGeometry g;
    if (chip0 >= 0) {
      g = Geometry(cfg, chip0, chips);
    } else {
      g.bytes = firstModuleBytes;
      g.width = -1;
      g.height = -1;
    }
    if (k == 0) firstModuleBytes = g.bytes;

    const int splitX = cfg.splitX[static_cast<size_t>(k)];
    const int splitY = cfg.splitY[static_cast<size_t>(k)];
    acq->frameSize = g.bytes;
    acq->nDet = splitX * splitY >= 2 ? 1 : chips;
    acq->nDetTotal = cfg.numChip;
    acq->firstChip = chip0;
    // A single automatic chip is read by every module: their files must
    // still be told apart.
    acq->chipShared = 0;
    for (size_t other = 0; other < first.size() && chip0 >= 0; ++other)
      if (other != static_cast<size_t>(k) && static_cast<int>(other) < NumAcq() && first[other] == chip0) acq->chipShared = 1;
    acq->detCfg = detCfg_.get();  // the chips-indexed flag and the chip table
    acq->splitX = splitX;
    acq->splitY = splitY;

    const zyndcs_acqwin_t& own = cfg.acqWin[static_cast<size_t>(k)];
    acq->winStartX = own.strxGiven ? own.win.strx : 1;
    acq->winStartY = own.stryGiven ? own.win.stry : 1;
    acq->winNx = own.nxGiven ? own.win.nx : g.width;
    acq->winNy = own.nyGiven ? own.win.ny : g.height;

    for (int t = 0; t < zyndcsACQ::kMaxFrameDefs; ++t) {
      zyndcs_framedef_t& def = acq->frameDef[static_cast<size_t>(t)];
      zynbSemGuard guard(def.lock != nullptr ? def.lock : &acq->StatsLock());
      def.startX = cfg.win.strx;
      def.startY = cfg.win.stry;
      def.nx = cfg.win.nx;
      def.ny = cfg.win.ny;
    }
    acq->frameDefChanged = 1;
    // The frame queue's window, in coordinates of the hardware window; it
    // takes effect at the next launch.
    acq->QueueWin(cfg.win.strx, cfg.win.stry, cfg.win.nx, cfg.win.ny);

    const int s = acq->seqIdx;
    if (chip0 >= 0 && s >= 0 && s < numSeq_) {
      if (zyndcsSEQ0* seq = SeqFn(s)) {
        zyndcs_win_t w = seq->Win();
        w.strx = 1;
        w.stry = 1;
        w.nx = g.width;
        w.ny = g.height;
        w.refNx = g.width;
        w.refNy = g.height;
        seq->Win(w);
        fed[static_cast<size_t>(s)] = true;
      }
    }
    if (acq->connect && acq->expFlag) ++exposing;
  }

  // Sequencers that feed no module take the geometry of the first fed one.
  const zyndcsSEQ0* model = nullptr;
  for (int s = 0; s < numSeq_ && model == nullptr; ++s)
    if (fed[static_cast<size_t>(s)]) model = SeqFn(s);
  if (model != nullptr) {
    const zyndcs_win_t modelWin = model->Win();
    for (int s = 0; s < numSeq_; ++s) {
      zyndcsSEQ0* seq = SeqFn(s);
      if (seq == nullptr || fed[static_cast<size_t>(s)]) continue;
      zyndcs_win_t w = seq->Win();
      w.strx = modelWin.strx;
      w.stry = modelWin.stry;
      w.nx = modelWin.nx;
      w.ny = modelWin.ny;
      w.refNx = modelWin.refNx;
      w.refNy = modelWin.refNy;
      seq->Win(w);
    }
  }

  for (int k = 0; k < NumAcq(); ++k)
    if (zyndcsACQ* acq = Acq(k)) acq->multiAcq = exposing > 1 ? 1 : 0;
}

// The default read mode of the configuration becomes the current one: its
// program files and process texts are recorded, nothing is loaded.
int zyndcsSRV::DetCfgDefaultReadMode_() {
  const zyndcs_detcfg_t& cfg = *detCfg_;
  if (cfg.numReadMode < 1) return 0;
  const int index = ReadModeIdx(cfg.defReadMode);
  if (index < 0) return 0;
  const zyndcs_readmode_t& mode = cfg.readMode[static_cast<size_t>(index)];
  if (ctrl_ != nullptr) {
    for (int i = 0; i < numSeq_ && i < zyndcs_readmode_t::kMaxSeq; ++i) {
      const std::string& file = mode.seqFile[static_cast<size_t>(i)];
      zyndcsSEQ0* seq = SeqFn(i);
      if (file.empty() || seq == nullptr) continue;
      std::string path;
      if (ModuleFilePath(path, file) != 0) return -1;
      SeqNamed_(*seq, "the detector configuration");
      seq->PrgFileName(path);
    }
  }
  for (int k = 0; k < NumAcq() && k < zyndcs_readmode_t::kMaxAcq; ++k) {
    const std::string& text = mode.acqText[static_cast<size_t>(k)];
    zyndcsACQ* acq = Acq(k);
    // The loader refused a command longer than the field (kMaxPath).
    if (!text.empty() && acq != nullptr) acq->procCmd = text;
  }
  readModeId_ = mode.id;
  readModeName_ = mode.name;
  return 0;
}

int zyndcsSRV::DetCfg(const char* file) { return DetCfg_(file, true); }

int zyndcsSRV::DetCfg_(const char* file, bool checkFiles) {
  // What the file says is the configuration's word: a client without login
  // names only a file the search path finds (SetupTrust_).
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  auto work = std::make_unique<zyndcs_detcfg_t>(*detCfg_);
  work->ResetFileSettings();

  std::string path;
  if (CfgPath(path, file != nullptr ? file : "") != 0) return -1;

  // Board records that an earlier detector configuration set are undone;
  // the loader writes the file's own into the configuration in force, so a
  // file that fails puts back what was there.
  const zyndcs_refsys_t refBefore = syscfg_->ref;
  syscfg_->ref = syscfg_->refFile;
  auto failed = [this, &refBefore] {
    syscfg_->ref = refBefore;
    return -1;
  };

  DetCfgReadModules_(*work);
  DetCfgReadAo_(*work);
  DetCfgReadDadi_(*work);
  // What the modules have now, to tell the files this configuration names.
  const auto before = checkFiles ? std::make_unique<zyndcs_detcfg_t>(*work) : nullptr;
  Verbose("zyndcsSRV: loading <%s>\n", path.c_str());
  if (LoadDetCfg(work.get(), path.c_str()) != 0) return failed();
  if (Check(*work) != 0) return failed();

  const size_t modules = static_cast<size_t>(numAcq_ > 0 ? numAcq_ : 0);
  std::vector<int> count(modules, 0);
  std::vector<int> first(modules, -1);
  if (AcqChipMap_(count.data(), first.data(), *work) != 0) return failed();
  if (checkFiles && DetCfgFilesCheck_(*syscfg_, DetSystem_(), *work, before.get()) != 0) return failed();
  // Going to standby runs the modules' reset files.
  if (checkFiles && state_ == ZYNDCS_STATE_ONLINE && StopFilesCheck_() != 0) return failed();

  if (state_ == ZYNDCS_STATE_ONLINE && Disable() != 0) return failed();

  if (ReadModesDiffer(*work, *detCfg_)) readModeListChanged_ = 1;
  // Assigned, not replaced: the acquisition proxies keep a pointer to it.
  *detCfg_ = *work;
  work.reset();

  paramList_->ClrCtrlList(zyndcsSRV::kSourceReadMode);
  paramList_->ClrCtrlList(kSourceDetector);
  paramsChanged_ = 1;

  DetCfgApplyModules_();
  DetCfgApplyAo_();
  DetCfgApplyDadi_();
  DetCfgApplyAcq_(count, first);
  if (DetCfgDefaultReadMode_() != 0) return -1;

  if (!detCfg_->dsup.empty()) {
    std::string setup;
    if (CfgPath(setup, detCfg_->dsup) != 0) return -1;
    if (ApplyDefaultSetup_(setup, kSourceDetector) != 0) return -1;
  }
  return 0;
}

void zyndcsSRV::ResetDetector_() {
  for (int k = 0; k < NumAcq(); ++k)
    if (zyndcsACQ* acq = Acq(k)) acq->frameSize = kDefaultFrameBuffer;
  readModeId_ = -1;
  readModeName_.clear();
  detCfg_->numReadMode = 0;
  detCfg_->fileName.clear();
  readModeListChanged_ = 1;
  paramsChanged_ = 1;
}

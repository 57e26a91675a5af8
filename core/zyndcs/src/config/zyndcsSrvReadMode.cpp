// Read modes of the current detector configuration: finding one by id or
// by name, and switching to one.
//
// A read mode names the program file of each sequencer and the process of
// each acquisition module. Offline a switch only records them (going
// online loads them); ONLINE it stops the sequencers and processes, starts
// the processes of the new mode, applies its default setup file and loads
// its programs. Every file name is resolved before anything changes, so a
// name that does not resolve leaves the current read mode untouched.
#include <algorithm>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsSEQ0.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

int zyndcsSRV::ReadModeIdx(int id) const {
  const zyndcs_detcfg_t& cfg = *detCfg_;
  for (int r = 0; r < cfg.numReadMode && r < zyndcs_detcfg_t::kMaxReadMode; ++r)
    if (cfg.readMode[static_cast<size_t>(r)].id == id) return r;
  return -1;
}

int zyndcsSRV::ReadModeIdx(const char* name) const {
  if (name == nullptr) return -1;
  const zyndcs_detcfg_t& cfg = *detCfg_;
  for (int r = 0; r < cfg.numReadMode && r < zyndcs_detcfg_t::kMaxReadMode; ++r)
    if (cfg.readMode[static_cast<size_t>(r)].name == name) return r;
  return -1;
}

int zyndcsSRV::ReadMode(int index) {
  // A read mode is the detector configuration's word (programs, process
  // texts, default setup), whoever selects it.
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  const zyndcs_detcfg_t& cfg = *detCfg_;
  if (index < 0 || index >= cfg.numReadMode || index >= zyndcs_detcfg_t::kMaxReadMode)
    return SetErr("undefined read-out mode");
  // A copy: a default setup file may load another detector configuration.
  const zyndcs_readmode_t mode = cfg.readMode[static_cast<size_t>(index)];

  // Every read mode starts with the converters' integrations following the
  // run-time samples (DET.ADC.PPNINTX T).
  if (ctrl_ != nullptr) {
    for (int i = 0; i < ctrl_->adc.Count(); ++i)
      if (auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i])) adc->PPIntX(1);
  }

  // The program file of every sequencer, resolved; empty: no program.
  const int seqs = ctrl_ != nullptr ? std::min(numSeq_, zyndcs_readmode_t::kMaxSeq) : 0;
  std::vector<std::string> programs(static_cast<size_t>(seqs));
  for (int i = 0; i < seqs; ++i) {
    const std::string& file = mode.seqFile[static_cast<size_t>(i)];
    if (file.empty()) continue;
    if (ModuleFilePath(programs[static_cast<size_t>(i)], file) != 0) {
      if (state_ != ZYNDCS_STATE_ONLINE) return -1;
      std::string text = errText_;
      zynbStrPut(text, zynbFmt("error loading sequencer %d - ", i + 1));
      return SetErr(text);
    }
  }
  const auto acqText = [&](int k) {
    return k < zyndcs_readmode_t::kMaxAcq ? mode.acqText[static_cast<size_t>(k)] : std::string();
  };

  if (state_ != ZYNDCS_STATE_ONLINE) {
    for (int k = 0; k < NumAcq(); ++k)
      if (zyndcsACQ* acq = Acq(k)) acq->procCmd = acqText(k);  // whole: the loader refused a longer one
    for (int i = 0; i < seqs; ++i) {
      zyndcsSEQ0* seq = SeqFn(i);
      if (seq == nullptr) continue;
      const std::string& path = programs[static_cast<size_t>(i)];
      if (!path.empty()) {
        SeqNamed_(*seq, "the read mode");
        seq->PrgFileName(path);
      } else if (seq->ClearPrgFile() != seq->Success()) {
        return Err("sequencer %d error - %s", i + 1, seq->ErrMsg());
      }
    }
    readModeId_ = mode.id;
    readModeName_ = mode.name;
    return 0;
  }

  // ONLINE: stop everything that runs the old mode.
  if (SeqStopSync_(0, 1) != 0) return -1;
  for (int k = 0; k < NumAcq(); ++k) {
    zyndcsACQ* acq = Acq(k);
    if (acq == nullptr) continue;
    AcqDetach_(acq);
    paramsChanged_ = 1;
    if (acq->Exec(nullptr) != acq->Success())
      return Err("error aborting acquisiton process %d - %s", k + 1, acq->ErrMsg());
  }
  for (int i = 0; i < seqs; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq != nullptr && seq->ClearPrgFile() != seq->Success())
      return Err("sequencer %d error - %s", i + 1, seq->ErrMsg());
  }
  paramList_->ClrCtrlList(zyndcsSRV::kSourceReadMode);
  paramsChanged_ = 1;

  // Start the new mode's processes in the server's order of modules.
  std::vector<int> order = AcqOrder();
  if (order.empty())
    for (int k = 0; k < NumAcq(); ++k) order.push_back(k);
  for (const int k : order) {
    zyndcsACQ* acq = Acq(k);
    const std::string text = acqText(k);
    if (acq == nullptr || text.empty()) continue;
    if (acq->Exec(text.c_str()) != acq->Success())
      return Err("error launching acquisiton process %d - %s", k + 1, acq->ErrMsg());
    AcqAttach_(acq);
  }

  if (!mode.dsup.empty()) {
    std::string setup;
    if (CfgPath(setup, mode.dsup) != 0) return -1;
    if (ApplyDefaultSetup_(setup, zyndcsSRV::kSourceReadMode) != 0) return -1;
  }

  for (int i = 0; i < seqs; ++i) {
    zyndcsSEQ0* seq = SeqFn(i);
    if (seq == nullptr) continue;
    const std::string& path = programs[static_cast<size_t>(i)];
    if (path.empty()) {
      if (seq->ClearPrgFile() != seq->Success()) return Err("sequencer %d error - %s", i + 1, seq->ErrMsg());
      continue;
    }
    if (SeqPrgFileNamed_(seq, path.c_str(), "the read mode") != 0) return -1;
  }

  // The queued frame type of each new process keeps its queue depth.
  for (int i = 0; i < numAcq_; ++i)
    if (zyndcsACQ* acq = Acq(i)) acq->QueueAlign();

  if (ParamList2PP_() != 0) return -1;
  readModeId_ = mode.id;
  readModeName_ = mode.name;
  return 0;
}

int zyndcsSRV::ReadModeSetup_() {
  const VoiceScope voice(*this, zyndcsVoice::kServer);
  const int index = ReadModeIdx(readModeId_);
  if (index < 0) return 0;
  const std::string file = detCfg_->readMode[static_cast<size_t>(index)].dsup;
  if (file.empty()) return 0;
  std::string path;
  if (CfgPath(path, file) != 0) return -1;
  paramsChanged_ = 1;
  return ApplyDefaultSetup_(path, zyndcsSRV::kSourceReadMode);
}

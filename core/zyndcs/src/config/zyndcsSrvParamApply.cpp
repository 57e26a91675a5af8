// Applying keyword/value lists to the run-time parameters, and handing the
// changed parameters on to the sequencer programs that read them and to the
// acquisition processes.
//
// A sequencer program reads its parameters when it is loaded, so a changed
// parameter means a program reload. When a reload fails the run-time list
// is put back to the values it had before the list was applied, and the
// sequencer keeps its reload pending: the next application loads it again.
#include <cstdint>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsADC.h"
#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbCMD_SRV.h"
#include "zynb/zynbStr.h"

namespace {

// The binning always counts as changed: the programs that read it derive
// the readout geometry from it.
bool AlwaysChanged(std::string_view name) { return name == "DET.BINX" || name == "DET.BINY"; }

bool UsedBy(const zynbPARAM& param, int instance) {
  return instance >= 0 && instance < zyndcsSRV::kSeqMaskBits && (param.SeqMask() & (1U << instance)) != 0;
}

}  // namespace

int zyndcsSRV::ApplyParamList_(zynbPARAM_LIST* list, int nested) {
  if (list == nullptr) return 0;
  zynbPARAM_LIST backup;

  for (zynbPARAM& given : *list) {
    zynbPARAM* param = paramList_->Get(given.Name());
    if (param == nullptr) continue;  // left to the caller
    given.Mark(1);
    // Only the value before the first change is worth restoring.
    if (nested == 0 && backup.Get(param->Name()) == nullptr) backup.Add(param->Name(), param->Get(), param->Type());
    if (param->Comp(given) != 0 && !AlwaysChanged(param->Name())) {
      param->Mark(0);
      continue;
    }
    param->Set(given.Get());
    param->Mark(1);
    paramsChanged_ = 1;
  }

  if (ctrl_ != nullptr) {
    for (int i = 0; i < numSeq_; ++i) {
      zyndcsSEQ0* seq = SeqFn(i);
      // A sequencer whose program this setup names loads it anyway.
      if (seq == nullptr || seq->PrgFileMark() != 0) continue;
      bool reload = seq->ReloadMark() != 0;
      for (const zynbPARAM& given : *list) {
        if (reload) break;
        const zynbPARAM* param = paramList_->Get(given.Name());
        reload = param != nullptr && param->Mark() == 1 && UsedBy(*param, seq->Instance());
      }
      if (!reload || seq->Connected() == 0) continue;

      paramsChanged_ = 1;
      if ((seq->AutoStop() == 0 || SeqStopSync_(seq->Instance() + 1, 0) == 0) && SeqPrgFile_(seq, nullptr) == 0)
        continue;
      // The program does not run with the new values: back to the old ones
      // (which reloads the programs that already took the new values), and
      // this sequencer is reloaded at the next application.
      const std::string kept = errText_;
      if (nested == 0) {
        seq->ReloadMark(1);
        ApplyParamList_(&backup, 1);
      }
      return SetErr(kept);
    }
  }

  // Every launched process takes the run-time list; one that refuses a
  // value fails the application, and the list goes back to the values the
  // processes already hold (pushed again, since a process may have taken
  // part of the buffer).
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->ApplyParamList(1) == acq->Success()) continue;
    const std::string kept = zynbFmt("acquisition module %d - %s", i + 1, acq->ErrMsg());
    if (nested == 0) ApplyParamList_(&backup, 1);
    return SetErr(kept);
  }
  return 0;
}

int zyndcsSRV::ParamList2PP_() {
  // The pre-processors of the video converters sub-sample and integrate in
  // hardware, so they must follow the samples the sequencer programs take.
  if (ctrl_ == nullptr) return 0;
  int samples = 0;
  int ndsamples = 0;
  const zynbPARAM* samp = paramList_->Get("DET.NSAMPPIX");
  const bool haveSamp = samp != nullptr && zynbCMD_SRV::KeyVal(samp->Get(), &samples) != 0;
  const zynbPARAM* nds = paramList_->Get("DET.NDSAMPLES");
  // Half of the samples are integrated on each side of the pair.
  const bool haveNds =
      nds != nullptr && zynbCMD_SRV::KeyVal(nds->Get(), &ndsamples) != 0 && ndsamples >= 1 && ndsamples % 2 == 0;
  for (int i = 0; i < ctrl_->adc.Count(); ++i) {
    auto* adc = dynamic_cast<zyndcsADC*>(ctrl_->adc[i]);
    if (adc == nullptr) continue;
    if (haveSamp && adc->PPSamp() != samples && adc->PPNumSamp(samples) != adc->Success())
      return SetErr(zynbFmt("ADC module %d - %s", i + 1, adc->ErrMsg()));
    if (haveNds && adc->PPIntX() != 0 && adc->PPInt() != ndsamples / 2 &&
        adc->PPNumInt(ndsamples / 2) != adc->Success())
      return SetErr(zynbFmt("ADC module %d - %s", i + 1, adc->ErrMsg()));
  }
  return 0;
}

int zyndcsSRV::AcqParamDefine_(const zynbPARAM& entry, const zynbPARAM* before) {
  // Copies: the entry may be put back or removed below.
  const std::string name = entry.Name();
  const std::string value = entry.Get();
  const uint32_t users = entry.AcqMask();
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || (users & zyndcsAcqMaskBit(acq->Instance())) == 0) continue;
    if (acq->SetParam(name.c_str(), value.c_str(), 1) == acq->Success()) continue;

    const std::string kept = zynbFmt("acquisition module %d - %s", i + 1, acq->ErrMsg());
    if (before != nullptr) {
      if (zynbPARAM* current = paramList_->Get(name); current != nullptr) *current = *before;
      // The processes before this one took the new value: they get the old
      // one back; a failure here cannot be told apart from the first.
      for (int j = 0; j < i; ++j) {
        zyndcsACQ* done = Acq(j);
        if (done != nullptr && (users & zyndcsAcqMaskBit(done->Instance())) != 0)
          done->SetParam(name.c_str(), before->Get().c_str(), 1);
      }
    } else {
      paramList_->Remove(name);
    }
    return SetErr(kept);
  }
  return 0;
}

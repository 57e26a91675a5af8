// Steps of the setup transaction after the per-keyword pass: the named
// registers of the system configuration, the relaunch of acquisition
// processes that asked for one, and the header keyword list that keeps
// setup keywords nobody took but the dictionary knows.
#include <string>

#include "zyndcsSrvSetupKit.h"
#include "zyn/core/zyndcsACQ.h"
#include "zyn/dfe/zynbIFC.h"

// A register keyword replaces the bits of its mask, shifted into place;
// every entry on the same address takes the new value. A register on an
// interface that is not connected is left to the later steps.
int zyndcsSRV::SetupRegisters_(zynbPARAM_LIST& list) {
  for (int r = 0; r < zyndcs_syscfg_t::kMaxReg; ++r) {
    zyndcs_reg_cfg_t& reg = syscfg_->reg[static_cast<size_t>(r)];
    if (reg.address == 0 || reg.name.empty() || (reg.access & zyndcs_reg_cfg_t::kWrite) == 0) continue;
    zynbPARAM* entry = list.Get(reg.name);
    if (entry == nullptr) continue;
    zynbIFC* ifc = Ifc(reg.devIdx);
    if (ifc == nullptr || !ifc->Connected()) continue;

    int field = 0;
    if (entry->ValInt(field) != 0)
      return Err("failed to set %s - invalid parameter value (%s)", reg.name.c_str(), entry->Get().c_str());
    const unsigned mask = static_cast<unsigned>(reg.mask);
    const unsigned shifted = reg.shift < 32 ? static_cast<unsigned>(field) << reg.shift : 0U;
    const int value =
        static_cast<int>((static_cast<unsigned>(regValue_[static_cast<size_t>(r)]) & ~mask) | (shifted & mask));
    if (ifc->WriteAddr(reg.route, reg.address, &value, 1) != 0)
      return Err("failed to set %s - %s", reg.name.c_str(), ifc->ErrMsg());

    const std::string text = zynbStrCut(entry->Get(), zyndcs_reg_cfg_t::kMaxValue);
    entry->Mark(1);
    for (int o = 0; o < zyndcs_syscfg_t::kMaxReg; ++o)
      if (syscfg_->reg[static_cast<size_t>(o)].address == reg.address) regValue_[static_cast<size_t>(o)] = value;
    reg.value = text;
  }
  return 0;
}

// A module whose process must start again to take what changed (a new
// payload of the feeding sequencer's program) asked for it; the launch
// clears the request. A process not launched takes the change at its
// launch: nothing starts here while the system is not online. The descriptors are attached again also after a
// failure, so that what the failed launch left is still watched.
int zyndcsSRV::SetupRelaunch_() {
  for (int i = 0; i < numAcq_; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq == nullptr || acq->restartNeeded == 0 || acq->Status() == zyndcsACQ::kIdle) continue;
    Verbose("zyndcsSRV: relaunch acquistion process %d\n", i + 1);
    if (AcqRelaunch_(i) != 0) return -1;
  }
  return 0;
}

int zyndcsSRV::AcqRelaunch_(int i) {
  zyndcsACQ* acq = Acq(i);
  if (acq == nullptr) return 0;
  AcqDetach_(acq);
  const int result = acq->Exec();
  const std::string failure = result != acq->Success() ? acq->ErrText() : std::string();
  AcqAttach_(acq);
  if (result != acq->Success()) return Err("acquisition module %d error - %s", i + 1, failure.c_str());
  return 0;
}

// Keywords still not taken that the dictionary marks as setup keywords go
// to the header keyword list (a new value replaces an old one) with the
// dictionary's type, format, comment and header attribute. A keyword the
// full list cannot take fails the setup; those before it are kept.
int zyndcsSRV::SetupHdrKeys_(zynbPARAM_LIST& list) {
  for (zynbPARAM& entry : list) {
    if (entry.Mark() != 0) continue;
    const zynbPARAM* known = dic_.Lookup(entry.Name());
    const int flags = dic_.LookupFlags(entry.Name());
    if (known == nullptr || flags < 0 || (flags & zynbDIC::kSetup) == 0) continue;
    zynbPARAM* kept = hdrList_->Get(entry.Name());
    if (kept == nullptr) kept = hdrList_->Add(entry.Name(), entry.Get(), known->Type());
    if (kept == nullptr) return Err("cannot add %s - out of space", entry.Name().c_str());
    kept->Set(entry.Get());
    kept->Type(known->Type());
    kept->Format(known->Format());
    kept->Comment(known->Comment());
    kept->HeaderAttr(known->HeaderAttr());
    entry.Mark(1);
  }
  return 0;
}

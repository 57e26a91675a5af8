// The system configuration keys of the frame definitions (FRAMi.*: name,
// parameters and the acquisition modules that deliver the frame), of the
// command aliases (ALIASi.*) and of the acquisition modules (ACQi.*: host,
// ports, sequencer, clients and devices). Keys these groups do not know
// become preset keywords.
#include <string>
#include <vector>

#include "zyndcsSrvSysCfgKit.h"
#include "zynb/zynbKeyFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxListValues = kZynbKeyLineMax;  // a frame's ACQ list keeps the first 8 of any length

}  // namespace

namespace zyndcs_syscfg {

int SysCfgLoader::FrameKey() {
  const cfg_key_t& k = *key_;
  if (k.indexes[0] > zyndcs_syscfg_t::kMaxFrame)
    return Fail(zynbFmt("frame index out of range [1,%d]", zyndcs_syscfg_t::kMaxFrame));
  if (k.words.size() != 2) return Preset();
  zyndcs_frame_cfg_t& frame = cfg_.frame[k.Entry()];
  if (k.Is(1, "NAME")) return Text(frame.name, zyndcs_frame_cfg_t::kMaxText);
  if (k.Is(1, "PARAM")) return Text(frame.param, zyndcs_frame_cfg_t::kMaxText);
  if (k.Is(1, "ACQ")) {
    std::vector<int> modules;
    if (List(modules, kMaxListValues, "invalid acquisition process list") != 0) return -1;
    size_t n = 0;
    for (; n < modules.size() && n < static_cast<size_t>(zyndcs_frame_cfg_t::kMaxAcq); ++n) frame.acq[n] = modules[n];
    frame.acq[n] = -1;
    return 0;
  }
  return Preset();
}

int SysCfgLoader::AliasKey() {
  const cfg_key_t& k = *key_;
  if (k.indexes[0] > zyndcs_syscfg_t::kMaxAlias)
    return Fail(zynbFmt("alias index out of range [1, %d]", zyndcs_syscfg_t::kMaxAlias));
  if (k.words.size() != 2) return Preset();
  zyndcs_alias_t& alias = cfg_.alias[k.Entry()];
  if (k.Is(1, "NAME")) return Text(alias.name, zyndcs_alias_t::kMaxName);
  if (k.Is(1, "CMD")) return Text(alias.cmd, zyndcs_alias_t::kMaxCmd);
  return Preset();
}

int SysCfgLoader::AcqKey() {
  const cfg_key_t& k = *key_;
  if (k.words.size() != 2) return Preset();
  zyndcs_acq_cfg_t& acq = cfg_.acq[k.Entry()];
  int number = 0;
  if (k.words[1] == "DEV") {
    if (k.indexes[1] > zyndcs_acq_cfg_t::kMaxDev)
      return Fail(zynbFmt("device index out of range [1, %d]", zyndcs_acq_cfg_t::kMaxDev));
    return Name(acq.dev[EntryOf(k.indexes[1])], zyndcs_acq_cfg_t::kMaxDevName, "device name");
  }
  if (k.Is(1, "HOST")) return Name(acq.host, zyndcs_acq_cfg_t::kMaxHost, "host name");
  if (k.Is(1, "NAME")) return Text(acq.name, zyndcs_acq_cfg_t::kMaxName);
  if (k.Is(1, "SPEC")) return Text(acq.specName, zyndcs_acq_cfg_t::kMaxName);
  if (k.Is(1, "CMDPORT") || k.Is(1, "DATAPORT")) {
    if (Int(number) != 0) return -1;
    if (number < 0) return Fail("invalid port number");
    (k.Is(1, "CMDPORT") ? acq.cmdPort : acq.dataPort) = number;
    return 0;
  }
  if (k.Is(1, "SEQIDX")) {
    if (Int(number) != 0) return -1;
    // Without a sequencer a Sidecar ASIC module drives the acquisition. An
    // index below 1 would name no sequencer at all.
    const int sequencers = cfg_.numSeq > 0 ? cfg_.numSeq : cfg_.numSca;
    if (number < 1 || number > sequencers) return Fail("invalid sequencer index");
    acq.seqIdx = number - 1;
    return 0;
  }
  if (k.Is(1, "NCLIENT")) {
    if (Int(number) != 0) return -1;
    if (number < 0) return Fail("invalid number of data server clients");
    acq.numClients = number;
    return 0;
  }
  if (k.Is(1, "JDELAY")) {
    if (Int(number) != 0) return -1;
    if (number < 0) return Fail("invalid multicast joiner delay");
    acq.joinDelay = number;
    return 0;
  }
  if (k.Is(1, "CONNECT")) return Bool(acq.connect);
  if (k.Is(1, "EXP")) return Bool(acq.exposure);
  return Preset();
}

}  // namespace zyndcs_syscfg

// The DET.ACQ status keywords: settings, process and receiver state of the
// acquisition modules.
//
// The second index of a keyword selects module i (from 1; none or 0:
// module 1); the third, m, selects a device where a keyword has one (the
// device max(m-1, 0)). Texts are answered in double quotes, flags as T/F.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSHM.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"
#include "zyndcsSrvStatusKit.h"

namespace {

// The shared-memory export type by its code.
std::string ShmTypeName(int mode) {
  // The names come back without quotes, since the caller adds them. A code outside 0 to 3 answers
  // unknown instead of failing the request.
  switch (mode) {
    case 0: return "";
    case 1: return "tpl";
    case 2: return "ipc";
    case 3: return "rtd";
    default: return "unknown";
  }
}

}  // namespace

// Answers one keyword of one module: the key is split into a name and indices, the module is
// chosen, then two member tables and a chain of computed keywords are tried in turn. The result
// has two parts. The return value tells success from failure, and found tells whether the name was
// recognised, so an unknown name returns 0 with found cleared and out untouched.
int zyndcsSRV::StatusACQ_(const char* key, std::string& out, int* found) {
  int dummy = 0;
  // Binding to dummy lets the rest of the function set the flag without testing for a null
  // pointer.
  int& seen = found != nullptr ? *found : dummy;
  seen = 1;
  const std::string given = zynbStrCut(key != nullptr ? key : "", zyndcs_status::kMaxKey);
  std::string name;
  std::vector<int> idx;
  std::string error;
  // The name comes back without its indices, which is why the tables below hold plain names and
  // compare them whole.
  if (zynbKeyIdx(given, name, idx, error) != 0) {
    seen = 0;
    return Err("invalid keyword - %s", error.c_str());
  }
  // This must precede any use of the index: with two modules, index 3 is refused here and never
  // reaches the configuration table below.
  if (numAcq_ < 1 || (idx.size() > 1 && idx[1] > numAcq_)) {
    seen = 0;
    return SetErr(numAcq_ < 1 ? "no acquisition module configured" : "DET.ACQi index out of range");
  }
  // The index counts from 1 and the tables from 0, so index 2 gives i = 1, while a missing, zero
  // or negative index gives i = 0.
  const int i = idx.size() > 1 && idx[1] > 0 ? idx[1] - 1 : 0;
  const int m = idx.size() > 2 ? idx[2] : 0;
  // Both m = 0 and m = 1 select device 0, and m = 3 selects device 2.
  const int dev = std::max(m - 1, 0);
  zyndcsACQ* acq = Acq(i);
  if (acq == nullptr) {
    seen = 0;
    return SetErr("no acquisition module configured");
  }
  // The configuration entry serves only the sequence, client and join delay keywords; the other
  // answers come from the module object.
  const zyndcs_acq_cfg_t& entry = syscfg_->acq[static_cast<size_t>(i)];

  // Flags and integers of the proxy by keyword.
  struct Field {
    const char* key;
    int zyndcsACQ::*field;
    // True answers the integer as T or F, false as a decimal number.
    bool flag;
  };
  // A row can name only a plain int member; a value that needs a call or its own format belongs in
  // the chain below.
  static const Field kFields[] = {
      {"DET.ACQ.CONT", &zyndcsACQ::cont, true},          {"DET.ACQ.CONNECT", &zyndcsACQ::connect, true},
      {"DET.ACQ.EXP", &zyndcsACQ::expFlag, true},        {"DET.ACQ.TRANSFER", &zyndcsACQ::transfer, true},
      {"DET.ACQ.DTT", &zyndcsACQ::dttMode, true},
      {"DET.ACQ.FLUSH", &zyndcsACQ::flush, true},        {"DET.ACQ.SHMNOWT", &zyndcsACQ::shmNoWait, true},
      {"DET.ACQ.SIMHS", &zyndcsACQ::simHs, true},        {"DET.ACQ.GUIDING", &zyndcsACQ::guiding, true},
      {"DET.ACQ.DISKMEM", &zyndcsACQ::diskMem, true},    {"DET.ACQ.QDUMP", &zyndcsACQ::queueDump, true},
      {"DET.ACQ.DMSIZE", &zyndcsACQ::diskMemSize, false},
      {"DET.ACQ.BURST.NUM", &zyndcsACQ::burstNum, false}, {"DET.ACQ.BURST.SKIP", &zyndcsACQ::burstSkip, false},
      {"DET.ACQ.QUEUE", &zyndcsACQ::queue, false},       {"DET.ACQ.CMDPORT", &zyndcsACQ::cmdPort, false},
      {"DET.ACQ.DATAPORT", &zyndcsACQ::dataPort, false}, {"DET.ACQ.REV", &zyndcsACQ::rev, false},
      {"DET.ACQ.APPREV", &zyndcsACQ::appRev, false},     {"DET.ACQ.APPINL", &zyndcsACQ::appInl, false},
      {"DET.ACQ.SPLITX", &zyndcsACQ::splitX, false},     {"DET.ACQ.SPLITY", &zyndcsACQ::splitY, false},
      {"DET.ACQ.WIN.STRX", &zyndcsACQ::winStartX, false}, {"DET.ACQ.WIN.STRY", &zyndcsACQ::winStartY, false},
      {"DET.ACQ.WIN.NX", &zyndcsACQ::winNx, false},      {"DET.ACQ.WIN.NY", &zyndcsACQ::winNy, false},
  };
  for (const Field& f : kFields) {
    if (name != f.key) continue;
    out = f.flag ? zyndcsTF(acq->*f.field) : std::to_string(acq->*f.field);
    return 0;
  }
  // Texts of the proxy by keyword.
  struct Text {
    const char* key;
    std::string zyndcsACQ::*field;
  };
  static const Text kTexts[] = {
      {"DET.ACQ.DARK", &zyndcsACQ::darkFile},     {"DET.ACQ.FLAT", &zyndcsACQ::flatFile},
      {"DET.ACQ.BPIXMASK", &zyndcsACQ::bpmFile},  {"DET.ACQ.DMPATH", &zyndcsACQ::diskMemPath},
      {"DET.ACQ.PROC", &zyndcsACQ::procCmd},      {"DET.ACQ.BURST.PROC", &zyndcsACQ::burstProc},
      {"DET.ACQ.EXTNAME", &zyndcsACQ::extName},   {"DET.ACQ.RTDCMD", &zyndcsACQ::rtdCmd},
      {"DET.ACQ.LPATH", &zyndcsACQ::procPath},
  };
  for (const Text& t : kTexts) {
    if (name != t.key) continue;
    out = zyndcsQuoted(acq->*t.field);
    return 0;
  }

  if (name == "DET.ACQ") {
    out = zyndcsQuoted(acq->StatusString());
  } else if (name == "DET.ACQ.I2F") {
    out = zyndcsTF(acq->data.scaleToReal);
  } else if (name == "DET.ACQ.DEBUG") {
    out = zyndcsTF(acq->DebuggerRunning());
  } else if (name == "DET.ACQ.SHM") {
    out = zyndcsQuoted(ShmTypeName(acq->shmMode));
  } else if (name == "DET.ACQ.SHMNAME") {
    // The export in use (its name may be a default), else the setting.
    out = zyndcsQuoted(acq->Shm() != nullptr ? acq->Shm()->Name() : acq->shmName);
  } else if (name == "DET.ACQ.SHMBUF") {
    // As with the name, the count of the export in use wins over the setting.
    out = std::to_string(acq->Shm() != nullptr ? acq->Shm()->NumBuf() : acq->shmNumBuf);
  } else if (name == "DET.ACQ.SIMTIME") {
    out = std::to_string(acq->SimTime());
  } else if (name == "DET.ACQ.HOST") {
    out = zyndcsQuoted(acq->Host());
  } else if (name == "DET.ACQ.DEV") {
    out = zyndcsQuoted(acq->Dev(dev));
  } else if (name == "DET.ACQ.CHAN") {
    // Every negative selection answers the sign bit alone, so -1 gives 0x80000000 and not
    // 0xffffffff, while 5 gives 0x5.
    out = acq->chanSelect < 0 ? std::string("0x80000000") : zynbFmt("0x%x", static_cast<unsigned>(acq->chanSelect));
  } else if (name == "DET.ACQ.DMACNT") {
    out = zynbFmt("%u", acq->DmaCnt(dev));
  } else if (name == "DET.ACQ.PERF") {
    out = zynbFmt("%f", acq->Perf());
  } else if (name == "DET.ACQ.FRATE") {
    out = zynbFmt("%f", acq->FrameRate());
  } else if (name == "DET.ACQ.LOST") {
    out = std::to_string(acq->FramesLost());
  } else if (name == "DET.ACQ.AVGOVHD" || name == "DET.ACQ.MAXOVHD") {
    zyndcs_acqperf_t perf;
    acq->Statistics(&perf);
    // Mean and maximum come from the same total entry of one statistics call.
    const zyndcs_acqperf_t::Triple& total = perf.triple[zyndcs_acqperf_t::kTotal];
    out = zynbFmt("%.3f", name == "DET.ACQ.AVGOVHD" ? total.mean : total.max);
  } else if (name == "DET.ACQ.DEV.ERROR" || name == "DET.ACQ.DEV.STAT") {
    zynpp_recvstat_t errors{};
    zynpp_recvstat_t status{};
    // One call fetches both arrays. If it fails, found stays 1, because the keyword was recognised
    // and only its value could not be read.
    if (acq->GetRecvStatus(errors, status) != acq->Success()) return SetErr(acq->ErrText());
    // The limit applies to m, not to dev: m = 12 reads element 11, while m = 13 reads no element
    // and answers number 0 or 0x0 without an error.
    const bool inRange = m < 13;
    if (name == "DET.ACQ.DEV.ERROR") {
      const int number = inRange ? errors[static_cast<size_t>(dev)] : 0;
      out = zyndcsQuoted(zynbFmt("%d - %s", number, std::strerror(number)));
    } else {
      out = zynbFmt("0x%x", inRange ? static_cast<unsigned>(status[static_cast<size_t>(dev)]) : 0U);
    }
  } else if (name == "DET.ACQ.SEQIDX") {
    // The stored index counts from 0 and the answer from 1, so a stored 0 is answered as 1.
    out = std::to_string(entry.seqIdx + 1);
  } else if (name == "DET.ACQ.NCLIENT") {
    out = std::to_string(entry.numClients);
  } else if (name == "DET.ACQ.JDELAY") {
    out = std::to_string(entry.joinDelay);
  } else if (name == "DET.ACQ.PID") {
    out = std::to_string(acq->Pid());
  } else {
    // Not an error: the cleared flag alone reports that the name is not one of these keywords.
    seen = 0;
  }
  return 0;
}

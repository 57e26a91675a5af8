// The DET.ACQ keywords: settings of the acquisition modules (process,
// transfer, shared-memory export, calibration frames, queues, disk memory,
// display command).
//
// The second index of a keyword selects module i (from 1); no index or 0
// selects every module in turn, and the first module that fails ends the
// keyword (the modules before it keep the new setting). DET.ACQ.PROC is
// handed to the process action once for the index.
//
// Three keywords name a program that would run on this host (the
// acquisition process, DET.ACQ.PROC, the real-time-display command,
// DET.ACQ.RTDCMD, and the burst program, DET.ACQ.BURST.PROC, which
// DET.ACQ.BURST.NUM and "acqproc relaunch" start later); the trust rule
// refuses a client that is not logged in before anything else is looked
// at, whatever the system holds, so what is stored is always trusted.
//
// Settings that end up on the process's command line (disk memory, queue,
// a queue dump while a queue or burst runs) relaunch a launched process;
// its descriptors are detached from the main loop meanwhile. The hardware
// window is no keyword of this family: the transaction takes it before the
// pass, together with the sequencer windows it depends on.
#include <functional>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zynb/zynbKey.h"
#include "zynb/zynbStr.h"

namespace {

bool IsDefaultValue(const std::string& value) {
  return value == "default" || value == "Default" || value == "DEFAULT" || zyndcsIsNone(value);
}

}  // namespace

int zyndcsSRV::SetupACQ_(const char* key, const char* value, int* found) {
  if (found != nullptr) *found = 1;
  const std::string given = key != nullptr ? key : "";
  const std::string text = value != nullptr ? value : "";
  std::string name;
  std::vector<int> idx;
  std::string error;
  if (zynbKeyIdx(given, name, idx, error) != 0) return Err("invalid keyword - %s", given.c_str());

  if ((name == "DET.ACQ.PROC" || name == "DET.ACQ.RTDCMD" || (name == "DET.ACQ.BURST.PROC" && !text.empty())) &&
      ClientMay(zyndcsRoad::kRun, name, text) != 0)
    return -1;
  if (numAcq_ < 1) return SetErr("no acquisition module configured");
  const int index = idx.size() > 1 ? idx[1] : 0;
  if (index > numAcq_) return SetErr("DET.ACQi index out of range");

  if (name == "DET.ACQ.PROC") return AcqProc_(index < 0 ? 0 : index, text.c_str());
  // Bursts are switched for the index at once (all modules for 0), with the
  // feeding sequencers stopped first.
  if (name == "DET.ACQ.BURST.NUM") {
    int n = 0;
    if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
    return AcqBurst_(index < 0 ? 0 : index, n);
  }

  // One setting of one module: 0 applied, -1 failed (ErrMsg() holds the
  // text, or the module's text is taken), 1 not an acquisition keyword.
  using Apply = std::function<int(int, zyndcsACQ&)>;
  const auto flag = [&](int zyndcsACQ::*field) -> Apply {
    return [&, field](int, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      acq.*field = f;
      return 0;
    };
  };
  // A program's name or command line beyond its field: cut, it would start another.
  const auto tooLong = [&](const char* what, size_t size) {
    return Err("%s is too long (%zu characters, at most %zu)", what, size, zyndcsACQ::kMaxPath);
  };
  // A module failure carries the module's own text, with the words it was
  // made from (a calibration frame's whole path among them).
  const auto moduleText = [&](int i, zyndcsACQ& acq) {
    return ErrFrom(zynbFmt("acquisition module %d - ", i + 1), acq);
  };
  // A setting on the command line of the process: a launched process is
  // started again with it, its feeding sequencer stopped first.
  const auto relaunching = [&](int i, zyndcsACQ& acq, const std::function<void()>& store, bool reattachOnFailure) {
    if (CheckExp() != 0) return -1;
    if (acq.Status() == zyndcsACQ::kIdle) {
      store();
      return 0;
    }
    if (AcqStop_(i) != 0) return -1;
    AcqDetach_(&acq);
    store();
    if (acq.Exec() != acq.Success()) {
      const int result = moduleText(i, acq);
      if (reattachOnFailure) AcqAttach_(&acq);
      return result;
    }
    AcqAttach_(&acq);
    return 0;
  };
  // A module operation that relaunches the process: the feeding sequencer
  // stopped, the descriptors detached meanwhile and attached again.
  const auto detached = [&](int i, zyndcsACQ& acq, const std::function<int()>& op) {
    if (CheckExp() != 0) return -1;
    if (acq.Status() != zyndcsACQ::kIdle && AcqStop_(i) != 0) return -1;
    AcqDetach_(&acq);
    const int result = op();
    const std::string failure = result != acq.Success() ? acq.ErrText() : std::string();
    AcqAttach_(&acq);
    if (result != acq.Success()) return Err("acquisition module %d - %s", i + 1, failure.c_str());
    return 0;
  };
  // Calibration frames: uploaded to a launched process at once.
  const auto calibration = [&](int (zyndcsACQ::*upload)(const char*)) -> Apply {
    return [&, upload](int i, zyndcsACQ& acq) {
      if (CheckExp() != 0) return -1;
      std::string path;
      if (!zyndcsIsNone(text) && CfgPath(path, text) != 0) return -1;
      return (acq.*upload)(zyndcsIsNone(text) ? nullptr : path.c_str()) != acq.Success() ? moduleText(i, acq) : 0;
    };
  };

  Apply apply;
  if (name == "DET.ACQ.CONT") {
    apply = flag(&zyndcsACQ::cont);
  } else if (name == "DET.ACQ.CONNECT") {
    apply = flag(&zyndcsACQ::connect);
  } else if (name == "DET.ACQ.EXP") {
    apply = flag(&zyndcsACQ::expFlag);
  } else if (name == "DET.ACQ.DTT") {
    // Frames through the data-transfer program: taken by the next launch,
    // as the other launch settings are (a running process keeps its path).
    apply = flag(&zyndcsACQ::dttMode);
  } else if (name == "DET.ACQ.TRANSFER") {
    // Starts or stops the module's frame receiver as well.
    apply = [&](int i, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      return acq.Transfer(f) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.FLUSH") {
    apply = flag(&zyndcsACQ::flush);
  } else if (name == "DET.ACQ.I2F") {
    apply = [&](int, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      acq.data.scaleToReal = f;
      return 0;
    };
  } else if (name == "DET.ACQ.SHM") {
    // The type alone; with a name or buffer count in the same setup the
    // transaction has already applied all of them in one selection.
    apply = [&](int i, zyndcsACQ& acq) {
      return acq.ShmSelect(text.c_str(), nullptr, 0) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.SHMNAME") {
    apply = [&](int i, zyndcsACQ& acq) {
      return acq.ShmName(text.c_str()) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.SHMBUF") {
    apply = [&](int i, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      return acq.ShmNumBuf(n) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.SHMNOWT") {
    apply = [&](int i, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      return acq.ShmNoWait(f) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.GUIDING") {
    // Starts or stops the module's background receiver as well.
    apply = [&](int i, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      return acq.Guiding(f) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.DEBUG") {
    // The log relay; a process launched later sends its log to it.
    apply = [&](int i, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      return (f != 0 ? acq.StartDebugger() : acq.StopDebugger()) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.SIMTIME") {
    apply = [&](int i, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      return acq.SimTime(n) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.SIMHS") {
    apply = flag(&zyndcsACQ::simHs);
  } else if (name == "DET.ACQ.CHAN") {
    apply = [&](int i, zyndcsACQ& acq) {
      int mask = 0;
      if (KeyValFmt(text, &mask) == 0) return SetErr("invalid parameter value");
      return acq.ChanSelect(mask) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.DMSIZE") {
    apply = [&](int i, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      if (CheckExp() != 0) return -1;
      return acq.DiskMemCreate(n) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.DARK") {
    apply = calibration(&zyndcsACQ::DarkFrame);
  } else if (name == "DET.ACQ.FLAT") {
    apply = calibration(&zyndcsACQ::FlatField);
  } else if (name == "DET.ACQ.BPIXMASK") {
    apply = calibration(&zyndcsACQ::BadPixMask);
  } else if (name == "DET.ACQ.APPINL") {
    apply = [&](int, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      if (CheckExp() != 0) return -1;
      acq.appInl = n;
      return 0;
    };
  } else if (name == "DET.ACQ.DISKMEM") {
    apply = [&](int i, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      return detached(i, acq, [&] { return acq.DiskMem(f); });
    };
  } else if (name == "DET.ACQ.QDUMP") {
    apply = [&](int i, zyndcsACQ& acq) {
      const int f = zyndcsTFValue(text);
      if (f < 0) return SetErr("invalid parameter value");
      // Only a running queue or burst writes the dump.
      if (f == acq.queueDump || (acq.queue <= 0 && acq.burstNum == 0) || acq.Status() == zyndcsACQ::kIdle) {
        acq.queueDump = f;
        return 0;
      }
      return relaunching(i, acq, [&] { acq.queueDump = f; }, false);
    };
  } else if (name == "DET.ACQ.QUEUE") {
    apply = [&](int i, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      return detached(i, acq, [&] { return acq.Queue(n); });
    };
  } else if (name == "DET.ACQ.BURST.SKIP") {
    apply = [&](int i, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      if (CheckExp() != 0) return -1;
      return acq.BurstSkip(n) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.BURST.PROC") {
    if (text.size() > zyndcsACQ::kMaxPath) return tooLong("burst program", text.size());
    apply = [&](int, zyndcsACQ& acq) {
      acq.burstProc = text.empty() ? std::string(zyndcsACQ::kDefaultBurstProc) : text;
      return 0;
    };
  } else if (name == "DET.ACQ.DMPATH") {
    // The directory of the disk-memory extension (moved when one exists).
    apply = [&](int, zyndcsACQ& acq) {
      if (CheckExp() != 0) return -1;
      return acq.DiskMemPath(text.c_str()) != acq.Success() ? SetErr(acq.ErrText()) : 0;
    };
  } else if (name == "DET.ACQ.STREAMING") {
    apply = [&](int i, zyndcsACQ& acq) {
      int n = 0;
      if (KeyVal(text, &n) == 0) return SetErr("invalid parameter value");
      if (CheckExp() != 0) return -1;
      return acq.Streaming(n) != acq.Success() ? moduleText(i, acq) : 0;
    };
  } else if (name == "DET.ACQ.LPATH") {
    apply = [&](int, zyndcsACQ& acq) {
      return acq.DataPath(text.c_str()) != acq.Success() ? SetErr(acq.ErrText()) : 0;
    };
  } else if (name == "DET.ACQ.RTDCMD") {
    if (text.size() > zyndcsACQ::kMaxPath) return tooLong("display command", text.size());
    apply = [&](int, zyndcsACQ& acq) {
      acq.rtdCmd = text;
      return 0;
    };
  } else if (name == "DET.ACQ.EXTNAME") {
    apply = [&](int, zyndcsACQ& acq) {
      acq.extName = IsDefaultValue(text) ? std::string() : zynbStrCut(text, zyndcsACQ::kMaxExtName);
      return 0;
    };
  } else {
    if (found != nullptr) *found = 0;
    return 0;
  }

  const int first = index > 0 ? index - 1 : 0;
  const int last = index > 0 ? index - 1 : numAcq_ - 1;
  for (int i = first; i <= last; ++i) {
    zyndcsACQ* acq = Acq(i);
    if (acq != nullptr && apply(i, *acq) != 0) return -1;
  }
  if (name == "DET.ACQ.CONNECT") AcqOrder_();
  return 0;
}

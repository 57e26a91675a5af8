// The event port's change traffic: the update of the status database after
// a command, a query or an event, and the three blocks that go out when
// their content changed (run-time parameters, read modes, frame
// definitions of one acquisition proxy).
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

#include "zyndcsSrvEvtLine.h"

int zyndcsSRV::DbUpdate_() {
  // The changed lines are taken out of the pool under the lock, so that a
  // new client's export cannot empty the pool before they are sent.
  DbLock();
  db_.PoolInit();
  const int updated = db_.Update();
  const std::string changed = updated != 0 ? db_.Pool() : std::string();
  DbUnlock();
  if (updated == 0) {
    std::string text = "error updating database";
    if (DbUpdateCB() != 0) text = errText_;
    return SetErr(text);
  }

  if (paramsChanged_) DbUpdateParam_(-1);
  if (readModeListChanged_) DbUpdateReadModeList_(-1);
  for (int i = 0; i < NumAcq(); ++i) {
    const zyndcsACQ* acq = Acq(i);
    if (acq != nullptr && acq->frameDefChanged) DbUpdateFrames_(i, -1);
  }

  std::string hookText;
  const bool hookFailed = DbUpdateCB() != 0;
  if (hookFailed) hookText = errText_;

  DbLock();
  if (!changed.empty() && HaveEvtClient()) Broadcast(changed);
  DbUnlock();
  return hookFailed ? SetErr(hookText) : 0;
}

// A block goes out as one piece: to one client, or to every event client.
void zyndcsSRV::DbSend_(int fd, const std::string& text) {
  if (fd >= 0)
    TcpWrite(fd, text.data(), text.size());
  else
    Broadcast(text);
}

void zyndcsSRV::DbUpdateParam_(int fd) {
  DbLock();
  std::string block = "SYS_paramClear 1\n";
  for (const zynbPARAM& param : *paramList_)
    block += "_Param(" + param.Name() + ") " + zyndcsEvtOneLine(param.Get()) + "\n";
  block += "SYS_paramUpdate 1\n";
  DbSend_(fd, block);
  DbUnlock();
}

void zyndcsSRV::DbUpdateReadModeList_(int fd) {
  DbLock();
  std::string block = "SYS_readModeClear 1\n";
  const zyndcs_detcfg_t& det = *detCfg_;
  for (int i = 0; i < det.numReadMode && i < zyndcs_detcfg_t::kMaxReadMode; ++i) {
    const zyndcs_readmode_t& mode = det.readMode[static_cast<size_t>(i)];
    block += "_ReadMode(" + zyndcsEvtOneLine(mode.name) + ") \"" + zyndcsEvtOneLine(mode.desc) + "\"\n";
  }
  block += "SYS_readModeUpdate 1\n";
  DbSend_(fd, block);
  DbUnlock();
}

void zyndcsSRV::DbUpdateFrames_(int acq, int fd) {
  zyndcsACQ* proxy = acq >= 0 && acq < NumAcq() ? Acq(acq) : nullptr;
  if (proxy == nullptr) return;
  std::vector<zyndcs_framedef_t> frames;
  if (proxy->FrameDef(frames) < 0) return;
  std::string line = zynbFmt("_Frame(%d) {", acq + 1);
  for (const zyndcs_framedef_t& f : frames)
    line += zynbFmt(" {%s %d %d %d %d %d %d %d}", zyndcsEvtOneLine(f.name).c_str(), f.gen, f.store, f.breakCount, f.startX,
                    f.startY, f.nx, f.ny);
  line += " }\n";
  const std::string update = zynbFmt("SYS_frameUpdate %d\n", acq + 1);
  DbLock();
  DbSend_(fd, line);
  DbSend_(fd, update);
  DbUnlock();
}

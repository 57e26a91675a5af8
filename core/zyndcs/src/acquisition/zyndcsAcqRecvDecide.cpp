// The exposure receiver's frame decision: whether the exposure wants the
// frame in hand (aborted, other setup, type not stored, break count
// reached), the frame numbers of its type, the one transferring event, the
// frames the process dropped before a stored one, and whether the frame is
// the exposure's last one, by the queue, the burst program, the last frame
// of a burst inside the process or the break counts of all generated types;
// and, after the exposure, whether it stored every frame its setup asked for.
#include <cstdint>

#include "zyndcsAcqRecvCtx.h"
#include "zyndcsAcqRecvFrameKit.h"

using zyndcs_recvframe::kTypeQueued;

bool zyndcsACQ::RecvCtx_::Decide() {
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  sendTransferring = false;
  // `ended` (the end command) is read before the statistics lock is taken:
  // the two locks are never held together.
  int ended = 0;
  if (acq.exp->lock != nullptr) {
    zynbSemGuard guard(acq.exp->lock.get());
    ended = acq.exp->ended;
  }

  zynbSemGuard guard(&acq.recv.lock);
  zyndcs_framedef_t& def = acq.frameDef[static_cast<size_t>(idx)];
  setupId = acq.setupId_;
  const bool sameSetup = data.SetupId() == setupId;
  setupMatch = active != 0 && sameSetup ? 1 : 0;
  // A burst inside the process decides the number of frames itself: the
  // requested counts neither skip nor end.
  const bool insideBurst = acq.burstNum < 0;
  bool skip = false;
  if ((ev.status == ZYNDCS_EXP_ABORTED && transfer == 0) || !sameSetup) {
    skip = true;
  } else if (def.store == 0) {
    skip = true;
  } else {
    skip = !insideBurst && def.breakCount > 0 && def.nReceived >= def.breakCount && active != 0;
  }
  if (sameSetup && def.type != kTypeQueued) {
    def.initCounter = data.FrameCounter0();
    def.frameNo = zyndcsFrameNumber(data.FrameCounter());
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: %s frame-number = %lld\n", inst, frameName.c_str(), def.frameNo);
  } else {
    def.initCounter = 0;
    def.frameNo = 0;
  }
  if (active == 0 || !sameSetup) {
    endPending = 0;
    return skip;
  }
  if (ev.status != ZYNDCS_EXP_ABORTED && !(def.type == kTypeQueued && acq.queueDump != 0) && activeSent == 0) {
    // The process has begun to deliver this exposure: reported once. The
    // event goes out after the lock is released.
    activeSent = data.Transferring() ? 1 : 0;
    if (activeSent != 0) {
      ev.status = ZYNDCS_EXP_TRANSFERRING;
      sendTransferring = true;
    }
  }

  const int received = ++def.nReceived;
  auto last = [&]() {
    acq.recv.last = 1;
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: last transfer\n", inst);
    endPending = 1;
    return skip;
  };
  auto notLast = [&](bool result) {
    endPending = 0;
    return result;
  };
  auto lastTest = [&]() {
    if (data.Term() || def.nReceived >= def.breakCount) return last();
    return notLast(skip);
  };
  auto exposureTest = [&]() {
    if (ended != 0) def.nReceived = def.breakCount;  // "end": this type is complete
    int counted = 0;
    int complete = 0;
    for (const zyndcs_framedef_t& d : acq.frameDef) {
      if (d.breakCount <= 0 || d.gen == 0) continue;
      ++counted;
      if (d.nReceived >= d.breakCount) ++complete;
    }
    if (counted > 0 && complete == counted) return last();
    return notLast(skip);
  };
  auto insideBurstTest = [&]() {
    // The process flags the frames of the burst's last cycle: a stored type
    // is complete with its flagged frame (or "end"), the exposure once every
    // generated type it stores is (without any, with the first flagged frame).
    if (data.Term() || ended != 0) def.burstDone = 1;
    int stored = 0;
    int complete = 0;
    for (const zyndcs_framedef_t& d : acq.frameDef) {
      if (d.gen == 0 || d.store == 0) continue;
      ++stored;
      if (d.burstDone != 0) ++complete;
    }
    if (stored > 0 ? complete == stored : def.burstDone != 0) return last();
    return notLast(skip);
  };
  auto endTest = [&]() { return insideBurst ? insideBurstTest() : exposureTest(); };
  auto burstTest = [&]() {
    if (acq.burstNum <= 0) return endTest();
    if (def.type == zyndcs_framedef_t::kTypeSample) return lastTest();
    return notLast(skip);
  };
  auto storeCount = [&]() {
    // The frames of this type the process dropped before this one are lost
    // to the exposure, before its first stored frame too: the process counts
    // only those of the frame's own acquisition (since its start, counter
    // reset or setup change), never frames of another setup or exposure.
    acq.framesLost += static_cast<uint64_t>(data.Lost());
    ++def.nStored;
    if (def.breakCount > 0)
      acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: %s %d of %d\n", inst, frameName.c_str(), received, def.breakCount);
    else
      acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: %s %d of any\n", inst, frameName.c_str(), received);
    if (acq.queue > 0) {
      if (def.type == static_cast<uint32_t>(acq.queueType)) return lastTest();
      return notLast(false);
    }
    return burstTest();
  };
  auto localQueue = [&]() {
    // The process keeps the queued frames on its own disk.
    if (def.type != kTypeQueued) return notLast(true);
    def.frameNo = 1;
    endPending = 1;
    return skip;
  };

  if (acq.queue > 0) {
    if (acq.queueDump != 0) return localQueue();
    if (!skip) return storeCount();
    if (def.type != static_cast<uint32_t>(acq.queueType)) return notLast(true);
    return lastTest();
  }
  if (acq.burstNum > 0) {
    if (acq.queueDump != 0) return localQueue();
    if (!skip) return storeCount();
    return burstTest();
  }
  if (!skip) return storeCount();
  return endTest();
}

int zyndcsACQ::StoredAllAsked() {
  zynbSemGuard guard(&recv.lock);
  auto reached = [](const zyndcs_framedef_t& def) { return def.breakCount <= 0 || def.nStored >= def.breakCount; };
  auto ofType = [this](uint32_t type) -> const zyndcs_framedef_t* {
    const int k = zyndcsACQ_DATA::FrameIdx(type);
    return k >= 0 && k < kMaxFrameDefs ? &frameDef[static_cast<size_t>(k)] : nullptr;
  };
  // By the counts the exposure's setup gave, as the frame decision ends an
  // exposure: a dump of the queue is one frame, whole or failed; the queue
  // and a burst program end on their own type; a burst inside the process
  // on the flagged last frame of every type it stores; otherwise every
  // type stored and generated has its break count.
  if ((queue > 0 || burstNum > 0) && queueDump != 0) {
    const zyndcs_framedef_t* dump = ofType(kTypeQueued);
    return dump != nullptr && dump->nReceived > 0 ? 1 : 0;
  }
  if (queue > 0 || burstNum > 0) {
    const zyndcs_framedef_t* ending =
        ofType(queue > 0 ? static_cast<uint32_t>(queueType) : zyndcs_framedef_t::kTypeSample);
    return ending == nullptr || reached(*ending) ? 1 : 0;
  }
  for (const zyndcs_framedef_t& def : frameDef) {
    if (def.gen == 0 || def.store == 0) continue;
    if (burstNum < 0 ? def.burstDone == 0 : !reached(def)) return 0;
  }
  return 1;
}

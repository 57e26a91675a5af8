// Exposure status names in the wording of the site profile: the QOR
// profile has its own names (an inactive exposure has none); the others use
// the exposure record's. The status of an ended exposure adds the frames
// its acquisition modules lost, and the files it wrote when a module's
// transfer was switched off before its end and files are missing.
#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsEXP.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbStr.h"

std::string zyndcsSRV::ExpStatus2String(unsigned code) const {
  if (!IsQOR()) return zyndcsEXP::Stat2Str(code);
  switch (code) {
    case ZYNDCS_EXP_NONE:
    case ZYNDCS_EXP_INACTIVE: return "";
    case ZYNDCS_EXP_PENDING: return "Pending";
    case ZYNDCS_EXP_INTEGRATING:
    case ZYNDCS_EXP_TRANSFERRING: return "Active";
    case ZYNDCS_EXP_STARTING: return "Starting";
    case ZYNDCS_EXP_PAUSED: return "Paused";
    case ZYNDCS_EXP_READING: return "Reading";
    case ZYNDCS_EXP_WIPING: return "Wiping";
    case ZYNDCS_EXP_PROCESSING: return "Processing";
    case ZYNDCS_EXP_COMPLETED: return "Completed";
    case ZYNDCS_EXP_FAILED: return "Failed";
    case ZYNDCS_EXP_ABORTED: return "Aborted";
    case ZYNDCS_EXP_STOPPED: return "Stopped";
    default: return "Unknown";
  }
}

std::string zyndcsSRV::ExpStatusString() const {
  const unsigned status = exp_->status;
  std::string text = ExpStatus2String(status);
  // The name comes first and unchanged: clients that compare the start of
  // the text still see how the exposure ended.
  const bool ended = status == ZYNDCS_EXP_COMPLETED || status == ZYNDCS_EXP_STOPPED ||
                     status == ZYNDCS_EXP_FAILED || status == ZYNDCS_EXP_ABORTED;
  if (!ended) return text;
  const uint64_t lost = ExpFramesLost();
  if (lost > 0) text += zynbFmt(" - %llu frames lost", static_cast<unsigned long long>(lost));
  if (const std::string off = ExpTransferOff(); !off.empty()) text += " - " + off;
  return text;
}

uint64_t zyndcsSRV::ExpFramesLost() const {
  uint64_t lost = 0;
  for (int n = 0; n < numAcq_ && n < 32; ++n) {
    if (((expModules_ >> n) & 1u) == 0) continue;
    if (zyndcsACQ* acq = Acq(n)) lost += acq->FramesLost();
  }
  return lost;
}

std::string zyndcsSRV::ExpTransferOff() const {
  bool missing = false;
  for (int n = 0; n < numAcq_ && n < 32 && !missing; ++n) {
    if (((expModules_ >> n) & 1u) == 0) continue;
    zyndcsACQ* acq = Acq(n);
    missing = acq != nullptr && acq->TransferOffInExposure() != 0 && acq->StoredAllAsked() == 0;
  }
  if (!missing) return {};
  // The receiver of such a module ended with the exposure and took no frame
  // after it. One that had stored every frame the setup asked for wrote
  // every file: the exposure is a plain success. With frames missing, a
  // client that reads a bare success as every frame it asked for learns
  // here what the exposure holds.
  const int files = exp_->fileCount;
  return zynbFmt("transfer switched off before the exposure ended - %d %s written", files,
                 files == 1 ? "file" : "files");
}

// ---- the exposure status setter ----

void zyndcsSRV::ExpIdle_() {
  // The idle sub-state of the current state (QOR outside ONLINE: ready).
  const int idle = (!IsQOR() || state_ == ZYNDCS_STATE_ONLINE) ? ZYNDCS_SUB_IDLE : ZYNDCS_SUB_READY;
  if (subState_ == ZYNDCS_SUB_BUSY) {
    // A command runs: it restores idle when it ends, unless it began in error.
    if (savedSubState_ != ZYNDCS_SUB_ERROR) savedSubState_ = idle;
    return;
  }
  if (subState_ == ZYNDCS_SUB_ERROR) return;
  // The sub-state to return to may still be "active" from a command that
  // ran during the exposure: the exposure is over now.
  savedSubState_ = idle;
  SubState(ZYNDCS_SUB_IDLE);
}

void zyndcsSRV::ExpStatus(unsigned code, const char* message) {
  const unsigned current = exp_->status;
  if (code == current) return;
  if (zyndcsExpActive(code) && !zyndcsExpActive(current)) {
    SubState(ZYNDCS_SUB_ACTIVE);
  } else if (!zyndcsExpActive(code) && zyndcsExpActive(current)) {
    ExpIdle_();
  }
  exp_->status = code;
  PublishExpEvent(0, code, "", 0, message != nullptr ? message : "");
}

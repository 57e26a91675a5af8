// The exposure receiver and the frames its process keeps (frames kept
// local, queue dumps; zyndcsAcqKept.cpp): a kept frame is named in the
// exposure's files - its header-only file, the list, a cube's or
// multi-extension file's frame references - only once it was found where
// the process keeps it. A frame not found is named nowhere, and the
// exposure goes on (the frames after it may well be kept) but cannot end
// as a success: at its end it fails with the reason of the first such frame.
//
// That reason is the process's: it reports a frame it could not keep on its
// error stack, which the main loop reads and nothing orders with the
// frames - the report may come after the last frame. So the receiver waits
// for it (zyndcsProcReport) before it ends the exposure, up to the
// interface's reply time-out; a process that has no error stack, or does
// not report in time, leaves the receiver's own finding ("kept frame <path>
// not found - ..."). An abort or a stop of the receiver ends the wait.
#include <string>

#include "zyndcsAcqRecvCtx.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppNet.h"

bool zyndcsACQ::RecvCtx_::StoreKept(int p, bool lastPart) {
  std::string why;
  if (acq.KeptThere_(finfo, why) != 0) {
    acq.Verbose(0, "zyndcsACQ%d: %s\n", acq.Instance() + 1, why.c_str());
    if (unkept.empty()) unkept = zynbStrCut(why, zyndcs_expevt_t::kMaxText);
    return true;
  }
  acq.keptNamed = false;
  const bool stored = StoreFrame(lastPart, false);
  // Named nowhere, the frame goes: its header or extension was not written,
  // or its store named it nowhere - a frame refused because its exposure is
  // over, one that comes after its multi-extension file or cube was closed
  // on a failure. The other chip bands of a frame name the same file, so
  // only the first band's store decides.
  if (p == 0 && (!stored || !acq.keptNamed)) acq.KeptRemove_(acq.Kept_(finfo));
  return stored;
}

void zyndcsACQ::RecvCtx_::SettleKept() {
  if (unkept.empty()) return;
  std::string missing;
  missing.swap(unkept);
  // An exposure that was aborted or failed says so already.
  if (ev.status != ZYNDCS_EXP_COMPLETED) return;
  std::string report;
  switch (acq.procReport_.Await(fdIn, zynpp::net::ReplyTimeoutMs(), report)) {
    case zyndcsProcReport::Outcome::kReported:
      ev.text = zynbStrCut(report, zyndcs_expevt_t::kMaxText);
      break;
    case zyndcsProcReport::Outcome::kWoken:
      // An abort word is taken here: the exposure it was meant for ends now.
      // The end of the pipe (the thread is to end) stays for the next pass.
      TakeWakeWord();
      ev.text = missing;
      break;
    case zyndcsProcReport::Outcome::kNone:
    case zyndcsProcReport::Outcome::kTimedOut:
      ev.text = missing;
      break;
  }
  acq.Verbose(0, "zyndcsACQ%d: exposure fails - %s\n", acq.Instance() + 1, ev.text.c_str());
  ev.status = ZYNDCS_EXP_FAILED;
}

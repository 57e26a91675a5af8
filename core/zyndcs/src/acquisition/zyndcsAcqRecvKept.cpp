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
//
// A queue dump is kept by the process before it goes out, to whichever
// client asks. The receiver asks for frames as its exposure starts, before
// the process begins the exposure's acquisition (the counter reset, the
// new setup id and the start follow), and on between exposures when the
// transfer is continuous: it may be handed a dump no list will take - one
// made under the setup id in force before (the refill after an "end", the
// dump of an aborted exposure, a queue filled before the new setup id came,
// under setup id 0 before the first exposure of a process started
// earlier). Such a dump is skipped, and its frames, which the process kept
// in its path in force - after a new local data path, that new folder;
// one it kept before the switch and hands over again, the folder before -
// are removed by their own names (DropDump).
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "zyndcsAcqRecvCtx.h"
#include "zyndcsAcqRecvFrameKit.h"
#include "zynb/zynbStr.h"
#include "zynpp/zynppNet.h"

namespace {

// The queued frame's own header at the start of a dump's pixels, as far as
// the dump names its frames by it: its type (bytes 4-7) and its counter
// (bytes 28-31), in host byte order.
constexpr size_t kDumpTypeAt = 4;
constexpr size_t kDumpCounterAt = 28;
constexpr size_t kDumpNamed = 32;

}  // namespace

bool zyndcsACQ::RecvCtx_::StoreKept(int p, bool lastPart) {
  std::string why;
  if (acq.KeptThere_(finfo, why) != 0) {
    acq.Verbose(0, "zyndcsACQ%d: %s\n", acq.Instance() + 1, why.c_str());
    if (unkept.empty()) unkept = zynbStrCut(why, zyndcs_expevt_t::kMaxText);
    return true;
  }
  acq.keptNamed = false;
  const bool stored = StoreFrame(lastPart, false);
  if (p == 0 && stored && acq.keptNamed && zyndcsKeptDump(finfo.localName)) acq.listedDump_ = acq.Kept_(finfo);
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

bool zyndcsACQ::RecvCtx_::SkipOffered() {
  zyndcsACQ_DATA& data = acq.data;
  // A dump without pixels (an error code in their place) names no frame.
  if (data.FrameType() != zyndcs_recvframe::kTypeQueued || data.Error() != 0 ||
      data.FrameSize() < static_cast<long long>(kDumpNamed))
    return data.Skip() == data.Success();
  if (data.Accept(0) != data.Success()) return false;
  // The rest of its pixels are dropped before the next request.
  std::array<uint8_t, kDumpNamed> head{};
  if (data.Receive(head.data(), 0, head.size()) != data.Success()) return false;
  uint32_t type = 0;
  int32_t first = 0;
  std::memcpy(&type, head.data() + kDumpTypeAt, sizeof type);
  std::memcpy(&first, head.data() + kDumpCounterAt, sizeof first);
  DropDump(type, first);
  return true;
}

void zyndcsACQ::RecvCtx_::DropDump(uint32_t type, int32_t first) {
  const zyndcsACQ_DATA& data = acq.data;
  std::string key;
  zyndcs_recvframe::Format(key, "%d_%d_%d_*_%d", acq.pid, data.SetupId(), static_cast<int>(type),
                           data.FrameCounter());
  zyndcs_kept_t dump;
  dump.path = acq.recvProcPath_ + "/" + key + ".frm";
  dump.first = first;
  dump.files = static_cast<uint32_t>(data.FrameCounter());
  // Whichever exposure it was kept for, this process kept it.
  dump.since = acq.procSince_.load(std::memory_order_relaxed);
  // Reached afresh: the folder need not be the exposure's (a dump that
  // comes between exposures), and such a dump is rare.
  acq.keptFolder_.Forget();
  // A dump kept before the last switch of the path and handed over again
  // - the receiver ended for the switch had its requests withdrawn while
  // the dump was under way - stands in the folder before, none of its
  // frames in this receiver's: the process keeps a dump whole in one
  // folder.
  const std::string& before = acq.recvPrevPath_;
  if (!before.empty() && before != acq.recvProcPath_ &&
      zyndcsKeptStanding(acq.keptFolder_, acq.recvDataRoot_, dump) == 0) {
    zyndcs_kept_t there = dump;
    there.path = before + "/" + key + ".frm";
    if (zyndcsKeptStanding(acq.keptFolder_, acq.recvDataRoot_, there) != 0) dump.path = there.path;
  }
  const zyndcs_kept_t& listed = acq.listedDump_;
  const bool sameKey = listed.path == dump.path;
  uint32_t removed = 0;
  for (uint32_t i = 0; i < dump.files; ++i) {
    const uint32_t counter = static_cast<uint32_t>(first) + i;
    if (sameKey && counter - static_cast<uint32_t>(listed.first) < listed.files) continue;
    zyndcs_kept_t one;
    one.path = dump.File(i);
    one.since = dump.since;
    removed += zyndcsKeptRemove(acq.keptFolder_, acq.recvDataRoot_, one);
  }
  acq.Verbose(0, "zyndcsACQ%d: queue dump %s of setup %d not stored\n", acq.Instance() + 1, dump.path.c_str(),
              data.SetupId());
  acq.KeptRemoved_(dump, removed);
}

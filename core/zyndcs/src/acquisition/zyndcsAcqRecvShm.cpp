// The exposure receiver's side of the shared-memory export: which buffer a
// frame is received into, the application data, the byte order of shown
// frames and their publication.
//
// A frame that is to be shown is received straight into the export's
// current buffer (no copy for display). Every other frame - its type not
// exported, a queued frame, or a single buffer whose readers did not let go
// in time - goes into the proxy's heap buffer, never into a buffer that a
// reader may still hold. The export's waits for readers are bounded, so a
// display that stops (or is stopped) costs at most a few frames their
// display, never a frame of the exposure.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "zyndcsAcqRecvCtx.h"
#include "zyndcsFitsPixels.h"

void zyndcsACQ::RecvCtx_::PickBuffer(bool queued) {
  pix = acq.frameBuf.data();
  pixCap = acq.frameBuf.size();
  inExport = false;
  zyndcsSHM* shm = acq.shm.get();
  if (exportOn == 0 || exportType == 0 || queued || shm == nullptr) return;
  uint8_t* buffer = shm->Buffer(acq.shmNoWait);
  if (buffer == nullptr) return;  // not exported: LockNext says so later
  if (shm->Size() < bytes) {
    // The export was made for smaller frames: show none rather than part.
    acq.Verbose(0, "zyndcsACQ%d: shared memory failure - not enough shared memory allocated\n",
                acq.Instance() + 1);
    exportOn = 0;
    return;
  }
  pix = buffer;
  pixCap = shm->Size();
  inExport = true;
}

void zyndcsACQ::RecvCtx_::GiveBack() {
  // Also after the export was switched off: a single buffer taken for a
  // frame that was not shown must not stay locked for the readers.
  if (acq.shm != nullptr) acq.shm->Unlock(acq.shmNoWait);
}

void zyndcsACQ::RecvCtx_::PutAppData() {
  if (finfo.appSize > 0 && finfo.appFlag != 0 && finfo.nx > 0 && finfo.ny > 0) {
    const size_t appBytes = std::min(static_cast<size_t>(finfo.appSize), finfo.appData.size());
    const size_t frameBytes = static_cast<size_t>(finfo.nx) * static_cast<size_t>(finfo.ny) *
                              static_cast<size_t>(std::abs(finfo.bitpix / 8));
    if (appBytes < frameBytes && frameBytes <= pixCap) {
      uint8_t* target = finfo.appFlag == 1 ? pix : pix + (frameBytes - appBytes);
      std::memcpy(target, finfo.appData.data(), appBytes);
    }
  }
  finfo.appFlag = 0;  // written: Store leaves the pixels alone
}

bool zyndcsACQ::RecvCtx_::SwapForExport() {
  constexpr bool kBigEndianHost = std::endian::native == std::endian::big;
  if (kBigEndianHost) return true;
  const size_t count = static_cast<size_t>(std::max(finfo.nx, 0)) * static_cast<size_t>(std::max(finfo.ny, 0));
  size_t pixelBytes = 0;
  switch (finfo.bitpix) {
    case 16: pixelBytes = 2; break;
    case 32: case -32: pixelBytes = 4; break;
    case 64: case -64: pixelBytes = 8; break;
    default: return false;  // 8-bit and unsigned 16-bit pixels stay as they are
  }
  if (count * pixelBytes > pixCap) return false;
  zyndcsFitsBigEndian(pix, count, pixelBytes);
  return true;
}

void zyndcsACQ::RecvCtx_::ExportPart(bool bigEndian) {
  zyndcsSHM* shm = acq.shm.get();
  if (exportOn == 0 || exportType == 0 || shm == nullptr) return;
  const int inst = acq.Instance() + 1;
  // A frame that is not in the export's buffer is not shown; the buffer is
  // kept for the next one.
  if (!inExport || shm->LockNext(acq.shmNoWait) != 0) {
    acq.Verbose(0, "zyndcsACQ%d: export facility is locked\n", inst);
    return;
  }
  const int byteOrder = bigEndian ? 0 : 1;
  acq.Verbose(0, "zyndcsACQ%d: exporting frame (BITPIX = %d, endian=%d)\n", inst, finfo.bitpix, byteOrder);
  if (shm->Export(finfo, byteOrder) != 0) {
    acq.Verbose(0, "zyndcsACQ%d: shared memory failure - %s\n", inst, shm->ErrText().c_str());
    exportOn = 0;
  }
  inExport = false;
}

// The exposure receiver's processing and storage of one chip band: scaling,
// the image operation, the server's frame handler, the conversion to FITS
// byte order, storage (with the temporary copy) and the new-file events.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyndcsAcqRecvCtx.h"
#include "zyndcsFitsPixels.h"
#include "zynb/zynbSTREAM.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

bool zyndcsACQ::RecvCtx_::Process(bool lastPart) {
  constexpr bool kBigEndianHost = std::endian::native == std::endian::big;
  const int inst = acq.Instance() + 1;
  zyndcsACQ_DATA& data = acq.data;
  zyndcs_acqperf_t& sample = acq.recv.sample;
  const double t0 = zynbMonoTime();
  auto timed = [&]() { sample.triple[zyndcs_acqperf_t::kPostProc].mean += zynbMonoTime() - t0; };

  if (data.Scale(pix, pixCap, &finfo) != 0)
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: frame not scaled - %s\n", inst, data.ErrMsg());

  zynbIMGOP& op = acq.imgOp;
  if (op.Enabled() != 0 && op.Dim(finfo.nx, finfo.ny) >= 0) {
    op.Apply();
    if (op.Status() != 0) {
      acq.Verbose(0, "zyndcsACQ%d: applying image operations\n", inst);
      op.Trans(pix, finfo.bitpix);
      if (op.NX() == finfo.ny && op.NY() == finfo.nx) std::swap(finfo.startx, finfo.starty);
      finfo.nx = op.NX();
      finfo.ny = op.NY();
    }
  }

  if (acq.service != nullptr) {
    handlerMsg.clear();
    const int rc = acq.service->FrameHandler(pix, &finfo, handlerMsg);
    const bool testError = TakeTestError(zyndcs_recv_t::kTestPostProc);
    if (testError) handlerMsg = "test error";
    if (rc == -1 || rc == -4 || testError) {
      ev.text = zynbFmt("post processing error - %s", handlerMsg.c_str());
      ev.status = ZYNDCS_EXP_FAILED;
      ev.error = -2;
      timed();
      return false;
    }
    if (rc == -3) {
      // Consumed by the handler: at most a file of its own to announce,
      // whole; a name beyond its field could reach the clients only cut.
      if (finfo.handlerFile.size() > zyndcs_finfo_t::kMaxHandlerFile) {
        ev.text = zynbFmt("post processing error - file name of the frame handler is too long (%zu characters, "
                          "at most %zu)",
                          finfo.handlerFile.size(), zyndcs_finfo_t::kMaxHandlerFile);
        ev.status = ZYNDCS_EXP_FAILED;
        ev.error = -2;
        timed();
        return false;
      }
      if (!finfo.handlerFile.empty()) {
        {
          zynbSemGuard guard(&acq.recv.lock);
          acq.sizeRecorded += bytes;
        }
        lastFile.assign(finfo.handlerFile);
        if (!(endPending != 0 && lastPart)) SendFileEvt(lastFile);
      }
      timed();
      PutAppData();
      ExportPart(kBigEndianHost);  // shown, not stored
      return true;
    }
  }
  timed();
  // Frames outside an exposure, or of an exposure without files, are
  // handled for display only, in the host's byte order.
  if (active == 0 || acq.expSet.fileName.empty()) {
    PutAppData();
    ExportPart(kBigEndianHost);
    return true;
  }
  // Stored frames are in FITS byte order before they are shown, and shown
  // before they are stored; an exported type keeps its unsigned 16-bit
  // pixels (the file writer converts them). The application data go in
  // last, so the published buffer is never written again.
  if (exportOn != 0 && exportType != 0 && acq.shm != nullptr) {
    const bool bigEndian = SwapForExport();
    PutAppData();
    ExportPart(bigEndian);
  } else {
    if (!StoreConverts()) ToFits();
    PutAppData();
  }
  return StoreFrame(lastPart, true);
}

bool zyndcsACQ::RecvCtx_::StoreConverts() const {
  // The converter is what the cube uses for unsigned 16-bit pixels; the
  // application data are written into the frame after the conversion, so a
  // frame that carries them is converted here.
  const zyndcsCUBE* cube = finfo.cube;
  const int format = acq.expSet.format;
  return finfo.bitpix == -16 && !acq.workBuf.empty() && (finfo.appSize == 0 || finfo.appFlag == 0) &&
         (format == zyndcsEXP::kFormatCube || format == zyndcsEXP::kFormatCubeExt) && cube != nullptr && cube->fp != nullptr &&
         cube->stream != nullptr && cube->stream->Size() > 0;
}

void zyndcsACQ::RecvCtx_::ToFits() {
  const size_t count = static_cast<size_t>(std::max(finfo.nx, 0)) * static_cast<size_t>(std::max(finfo.ny, 0));
  const size_t bytes = static_cast<size_t>(finfo.bitpix < 0 ? -finfo.bitpix : finfo.bitpix) / 8;
  uint8_t* pixels = pix;
  if (count * bytes > pixCap) return;  // the record does not describe this buffer
  if (finfo.bitpix == -16) {
    // The unsigned conversion and the byte order in one pass; the record
    // ends as the conversion leaves it (BITPIX 16, BZERO + 32768).
    acq.Verbose(acq.dataVerbose, "zyndcsACQ%d: BITPIX-16 conversion\n", acq.Instance() + 1);
    zyndcsFitsFromUnsigned16(pixels, pixels, count);
    finfo.bitpix = 16;
    finfo.bzero += 32768.0;
    return;
  }
  if (finfo.bitpix != 8) zyndcsFitsBigEndian(pixels, count, bytes);
}

bool zyndcsACQ::RecvCtx_::StoreFrame(bool lastPart, bool withData) {
  zyndcs_acqperf_t& sample = acq.recv.sample;
  const double t0 = zynbMonoTime();
  auto timed = [&]() { sample.triple[zyndcs_acqperf_t::kFile].mean += zynbMonoTime() - t0; };
  if (TakeTestError(zyndcs_recv_t::kTestStore)) {
    acq.SetErr("test error - failed to store data");
    ev.text = "test error - failed to store data";
    ev.status = ZYNDCS_EXP_FAILED;
    return false;
  }
  int result = acq.Success();
  if (!withData) {
    result = acq.Store(nullptr, finfo, lastFile, 0);
  } else {
    const int format = acq.expSet.format;
    const bool single = zyndcsEXP::SingleFrameFormat(format);
    if (acq.expSet.tmpFile != 0 && !single &&
        acq.Store(pix, finfo, lastFile, 1) == acq.Success()) {
      {
        zynbSemGuard guard(&acq.recv.lock);
        acq.sizeRecorded += bytes;
      }
      SendFileEvt(lastFile);  // a failed temporary copy is not reported
    }
    result = acq.Store(pix, finfo, lastFile, 0);
    if (result == acq.Success()) {
      zynbSemGuard guard(&acq.recv.lock);
      acq.sizeRecorded += bytes;
    }
  }
  timed();
  if (result != acq.Success()) {
    ev.text = acq.ErrText();
    ev.status = ZYNDCS_EXP_FAILED;
    return false;
  }
  // The exposure's last file is named by the completion event instead.
  if (!lastFile.empty() && !(endPending != 0 && lastPart)) SendFileEvt(lastFile);
  return true;
}

// Multi-extension files, appending: one IMAGE extension per stored frame,
// or per chip of a frame split over several chips, and the cut that takes
// a half-written extension off again.
//
// Every extension (header, data, padding) is written in one go under the
// exposure record's lock when the modules share one file, so extensions
// of different modules never interleave, and flushed. A write that fails
// is cut off back to where the extension began, and the file is completed
// and closed with the extensions written before: what is on disk stays a
// valid file. The flush costs one write per extension (a header and data
// larger than the stream's buffer go out directly anyway).
#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyndcsAcqFitsKit.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

using zyndcs_fits::Placement;
using zyndcs_fits::Rotate;
constexpr const char* kAcqStoreExtWriteUnit = "zyndcsAcqExtFits";

// The record's lock while one extension is written (shared file only),
// released early on the failure paths, which close the file under it again.
class ExtLock {
 public:
  explicit ExtLock(zynbSEM* sem) : sem_(sem) {
    if (sem_ != nullptr) sem_->Lock();
  }
  ~ExtLock() { Release(); }
  ExtLock(const ExtLock&) = delete;
  ExtLock& operator=(const ExtLock&) = delete;
  void Release() {
    if (sem_ != nullptr) sem_->Unlock();
    sem_ = nullptr;
  }

 private:
  zynbSEM* sem_;
};

}  // namespace

void zyndcsACQ::ExtFitsClear_(std::FILE* f, long pos) {
  if (f == nullptr || pos < 0) return;
  const int fd = ::fileno(f);
  if (fd >= 0) {
    // After a failed write the buffer may still hold bytes of the cut
    // extension; they are dropped, or the close would write them behind
    // the cut again.
    std::fflush(f);
    ::__fpurge(f);
    std::clearerr(f);
    if (::ftruncate(fd, static_cast<off_t>(pos)) == 0) std::fseek(f, pos, SEEK_SET);
    return;
  }
  if (std::fseek(f, 0, SEEK_END) != 0) return;
  const long end = std::ftell(f);
  if (end < 0 || pos >= end || std::fseek(f, pos, SEEK_SET) != 0) return;
  for (long left = end - pos; left > 0;) {
    const size_t n = static_cast<size_t>(
        left < static_cast<long>(zynbFITS::kBlockSize) ? left : static_cast<long>(zynbFITS::kBlockSize));
    if (std::fwrite(zynbFITS::PadBlock(), 1, n, f) != n) return;
    left -= static_cast<long>(n);
  }
}

int zyndcsACQ::StoreFitsExt_(uint8_t* data, const zyndcs_finfo_t& fi, std::string& fileOut) {
  const int inst = Instance() + 1;
  fileOut.clear();
  zyndcs_finfo_t part = fi;
  const bool convert16 = fi.bitpix == -16 && !workBuf.empty() && data != nullptr;
  if (convert16) {
    part.bitpix = 16;
    part.bzero = fi.bzero + 32768.0;
  }
  // Frames the process keeps are described once, whatever the split.
  const int sx = data == nullptr || splitX <= 0 ? 1 : splitX;
  const int sy = data == nullptr || splitY <= 0 ? 1 : splitY;
  const bool split = sx * sy >= 2;
  const size_t pixelBytes = static_cast<size_t>(std::abs(part.bitpix / 8));
  // Sized by the split: a wide mosaic needs no column limit.
  std::vector<double> yGap(static_cast<size_t>(sx), 0.0);
  const bool shared = expSet.singleFile != 0;

  // Closes the file after a failure and gives the caller the first text.
  auto closeFailed = [&](int line) {
    const std::string text = ErrText();
    ExtFitsClose_(1);
    return Fail_(kAcqStoreExtWriteUnit, line, text);
  };

  for (int row = 0; row < sy; ++row) {
    double xGap = 0.0;
    for (int col = 0; col < sx; ++col) {
      double mark = zynbGetTime();
      int fx = 0, fy = 0, wnx = fi.nx, wny = fi.ny, cw = 0, ch = 0;
      int angle = 0;
      if (!split) {
        part.refX = 1.5 - fi.startx;
        part.refY = 1.5 - fi.starty;
      } else {
        if (MosaicWin_(fi, col, row, &fx, &fy, &wnx, &wny, &cw, &ch) != Success()) return closeFailed(__LINE__);
        const int k = row * sx + col + (fi.chip >= 0 ? fi.chip : 0);
        const zyndcs_chip_t* rec = zyndcsChipRecord(detCfg, k);
        if (rec == nullptr && detCfg != nullptr) {
          Fail_(kAcqStoreExtWriteUnit, __LINE__, zynbFmt("cannot split mosaic - chip %d outside the chip table", k));
          return closeFailed(__LINE__);
        }
        part.refX = 1.5 - fx - fi.startx - xGap;
        part.refY = 1.5 - fy - fi.starty - yGap[static_cast<size_t>(col)];
        if (rec != nullptr) {
          xGap += rec->xgap;
          yGap[static_cast<size_t>(col)] += rec->ygap;
          angle = rec->rotAngle;
        }
        // cw x ch is the chip size (the hardware window split evenly).
        const Placement at =
            Rotate(angle, fi.startx + fx - col * cw, fi.starty + fy - row * ch, wnx, wny, cw, ch);
        part.startx = at.startx;
        part.starty = at.starty;
        part.nx = at.nx;
        part.ny = at.ny;
        part.chip = k;
      }
      if (ExtFitsHeader_(part) != Success()) return closeFailed(__LINE__);
      if (extHdr.HeaderEnd() != 0) {
        Fail_(kAcqStoreExtWriteUnit, __LINE__, extHdr.ErrText());
        return closeFailed(__LINE__);
      }
      double now = zynbGetTime();
      recv.sample.triple[zyndcs_acqperf_t::kFits].mean += now - mark;
      mark = now;

      ExtLock lock(shared ? exp->lock.get() : nullptr);
      std::FILE* stream = shared ? exp->extFile.get() : extStream.get();
      if (stream == nullptr) return Success();  // not opened, or closed after a failure
      Verbose(dataVerbose, "zyndcsACQ%d: adding %s frame to file\n", inst, fi.name.c_str());
      const long p = std::ftell(stream);
      // Cuts the extension off again, leaves the lock and closes the file.
      auto writeFailed = [&](int line, const std::string& text) {
        ExtFitsClear_(stream, p);
        lock.Release();
        ExtFitsClose_(1);
        return Fail_(kAcqStoreExtWriteUnit, line, text);
      };
      const size_t headerBytes = extHdr.Length();
      if (std::fwrite(extHdr.Header(), 1, headerBytes, stream) != headerBytes) {
        // Named as a single-frame file names its own: without its directory.
        const int err = errno;
        const std::string file =
            zynbStrCut(zynbProcName(shared ? exp->extFileName : extFileName), kZyndcsFitsMaxOrigFile);
        return writeFailed(__LINE__,
                           zynbFmt("failed to write FITS-header to file %s - %s", file.c_str(), std::strerror(err)));
      }

      size_t bytes = 0;
      if (data == nullptr) {
        // No data unit: the frame stays with the process (counted below,
        // once the extension is whole).
      } else if (split) {
        if (convert16) Verbose(dataVerbose, "zyndcsACQ%d: 16-bit unsigned write\n", inst);
        if (Win2File_(stream, data, fi.nx, fi.ny, fi.bitpix, fx, fy, wnx, wny, angle) != Success())
          return writeFailed(__LINE__, ErrText());
        bytes = static_cast<size_t>(wnx) * static_cast<size_t>(wny) * pixelBytes;
      } else {
        bytes = static_cast<size_t>(std::max(fi.nx, 0)) * static_cast<size_t>(std::max(fi.ny, 0)) * pixelBytes;
        if (convert16) {
          Verbose(dataVerbose, "zyndcsACQ%d: 16-bit unsigned write\n", inst);
          if (WrCv16_(stream, data, bytes) != Success()) return writeFailed(__LINE__, ErrText());
        } else if (std::fwrite(data, 1, bytes, stream) != bytes) {
          return writeFailed(__LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
        }
      }
      const size_t pad = bytes % zynbFITS::kBlockSize == 0 ? 0 : zynbFITS::kBlockSize - bytes % zynbFITS::kBlockSize;
      if (pad != 0 && std::fwrite(zynbFITS::PadBlock(), 1, pad, stream) != pad)
        return writeFailed(__LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
      // Every extension is flushed, whatever the flush option: a full disk
      // then shows here, where this extension can still be cut off whole.
      // Left in the stream's buffer, its tail would go out with the next
      // extension's first bytes, and a failure there would leave a part of
      // it on disk, behind the position that next extension cuts back to.
      if (std::fflush(stream) != 0)
        return writeFailed(__LINE__, zynbFmt("failed to write to file - %s", std::strerror(errno)));
      ++extOwnFrames;
      if (data == nullptr) {
        extNoData = 1;
        // A shared file's under the record's lock, held here: the module
        // that closes the file takes every module's along.
        (shared ? exp->extKept : extKept).push_back(Kept_(fi));
        keptNamed = true;
      }
      {
        // The own file's counter is shared with the other modules' files.
        ExtLock count(shared ? nullptr : exp->lock.get());
        ++exp->extFrames;
      }
      recv.sample.triple[zyndcs_acqperf_t::kDisk].mean += zynbGetTime() - mark;
    }
  }
  return Success();
}

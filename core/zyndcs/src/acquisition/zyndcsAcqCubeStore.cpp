// Data cubes, storing: one frame becomes one plane of its type's cube.
//
// The frame path allocates nothing and copies nothing it need not: a
// directly written frame goes from the receive buffer to the file in one
// write(2) (no stdio buffer in between); with a parallel writer the frame is
// copied once into the writer's queue (unsigned 16-bit pixels converted to
// FITS on the way, so they are touched once) and the disk write overlaps the
// reception of the next frames. The cube counts its own bytes (header +
// planes handed over), so the size limit and the cut-back position never
// read the file position that the writer thread moves.
//
// The flush option (DET.ACQi.FLUSH) hands each frame to the system as soon
// as it is stored: it empties the stdio buffer after a frame that went
// through the 16-bit converter. A directly written frame never sits in
// stdio, so it is in the file when the store returns, option or not; the
// parallel writer is left to its own pace. No frame is forced to disk
// (fsync): that is done once, at the close, before a rename or conversion.
//
// A plane (and its time-stamp row) counts only once its bytes are in the
// file: a frame refused by the checks, or cut short by a failed write,
// leaves no row behind, so the TIMESTAMPS rows always equal NAXIS3. Frames
// queued for the writer wait in `queued` until its byte count covers them.
// A failed write closes the cube at once; its close cuts it to the whole
// planes that fit into what the file could take (zyndcsAcqCubeCut.cpp).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyndcsFitsPixels.h"
#include "zynb/zynbSTREAM.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqCubeStoreUnit = "zyndcsAcqCube";

// Writes all `n` bytes to `fd`, going on after partial writes. 0, or the
// system error number; `done` receives the bytes written.
int WriteAll(int fd, const uint8_t* p, size_t n, size_t& done) {
  done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    done += static_cast<size_t>(w);
  }
  return 0;
}

// Every plane gets its row, table option or not: a cube cut after a failed
// write takes the last frame number it keeps from there.
void AddPlane(zyndcsCUBE* cube, int counter, double stamp) {
  ++cube->nframes;
  cube->table.Add(counter, stamp);
}

}  // namespace

void zyndcsACQ::CubeConfirm_(zyndcsCUBE* cube, uint64_t bytes) {
  const int64_t frameBytes = static_cast<int64_t>(cube->nx) * cube->ny * std::abs(cube->bitpix / 8);
  if (frameBytes <= 0) return;
  const int64_t whole = static_cast<int64_t>(bytes) / frameBytes;
  while (cube->streamed < whole && !cube->queued.empty()) {
    AddPlane(cube, cube->queued.front().counter, cube->queued.front().stamp);
    cube->queued.pop_front();
    ++cube->streamed;
  }
}

void zyndcsACQ::CubeStreamEnd_(zyndcsCUBE* cube) {
  if (cube->stream == nullptr) return;
  Verbose(0, "zyndcsACQ%d: closing parallel %s stream\n", Instance() + 1, cube->name.c_str());
  const int64_t frameBytes = static_cast<int64_t>(cube->nx) * cube->ny * std::abs(cube->bitpix / 8);
  const bool flushed = cube->stream->Flush() == 0;
  // The planes whose bytes all reached the file stay; the rest is cut.
  CubeConfirm_(cube, cube->stream->Written());
  if (!flushed) {
    if (cube->writeFailure.empty())
      cube->writeFailure = zynbFmt("failed to write to %s cube - %s", cube->name.c_str(), cube->stream->ErrMsg());
    cube->validlen = cube->headerBytes + static_cast<int64_t>(cube->nframes) * frameBytes;
    cube->length = cube->validlen;
  }
  cube->queued.clear();
  cube->stream.reset();
}

int zyndcsACQ::StoreFitsCube_(uint8_t* data, const zyndcs_finfo_t& info, std::string& outname) {
  const int inst = Instance() + 1;
  outname.clear();
  zyndcsCUBE* cube = info.cube;
  if (cube == nullptr || cube->fp == nullptr) return Success();

  const bool convert = info.bitpix == -16 && !workBuf.empty() && data != nullptr;
  const int bitpix = convert ? 16 : info.bitpix;
  const double bzero = convert ? info.bzero + 32768.0 : info.bzero;

  if (cube->Planes() == 0) {
    cube->nx = info.nx;
    cube->ny = info.ny;
    cube->bitpix = bitpix;
    cube->divisor = info.divisor;
    cube->bscale = info.bscale;
    cube->bzero = bzero;
    cube->ndit = info.ndit;
    cube->startx = info.startx;
    cube->starty = info.starty;
    cube->expfactor = info.expFactor;
    cube->tstart = info.timeStamp;
  } else {
    const char* mismatch = nullptr;
    if (bitpix != cube->bitpix || info.divisor != cube->divisor || info.ndit != cube->ndit ||
        info.bscale != cube->bscale || bzero != cube->bzero) {
      mismatch = "data cube <%s> type mismatch";
    } else if (info.nx != cube->nx) {
      mismatch = "data cube <%s> dimension mismatch in axis 1";
    } else if (info.ny != cube->ny) {
      mismatch = "data cube <%s> dimension mismatch in axis 2";
    } else if (info.expFactor != cube->expfactor) {
      mismatch = "data cube <%s> exposure time factor mismatch";
    }
    if (mismatch != nullptr) {
      const std::string text = zynbFmt(mismatch, info.name.c_str());
      CubeClose_(cube, nullptr);
      return Fail_(kAcqCubeStoreUnit, __LINE__, text);
    }
  }

  const double mark = zynbGetTime();
  if (data == nullptr) {
    if (cube->frames != nullptr) {
      const zyndcs_kept_t kept = Kept_(info);
      if (cube->frames->Record(info.localName, kept.first, kept.files)) keptNamed = true;
    }
  } else {
    if (info.nx < 0 || info.ny < 0 || (bitpix / 8) == 0) {
      const std::string text =
          zynbFmt("invalid frame %s of %d x %d pixels, BITPIX %d", info.name.c_str(), info.nx, info.ny, bitpix);
      CubeClose_(cube, nullptr);
      return Fail_(kAcqCubeStoreUnit, __LINE__, text);
    }
    const size_t bytes = static_cast<size_t>(info.nx) * static_cast<size_t>(info.ny) *
                         static_cast<size_t>(std::abs(bitpix / 8));
    if (cubeCfg == 0 && cube->length + static_cast<long long>(bytes) > cubeMaxBytes &&
        cube->length > cube->headerBytes) {
      // The frame starts the next file; its row goes into that file.
      if (CubeNext_(cube) != Success()) return BailOut(kAcqCubeStoreUnit, __LINE__);
      cube->tstart = info.timeStamp;
    }
    const int64_t before = cube->length;
    ++cube->handed;
    std::string failed;
    if (cube->stream != nullptr && cube->stream->Size() > 0) {
      // Converted, when it must be, on the way into the writer's buffer.
      Verbose(dataVerbose, "zyndcsACQ%d: adding %s frame to cube stream\n", inst, info.name.c_str());
      const int put = convert ? cube->stream->Write(data, bytes, zyndcsFitsFromUnsigned16Copy)
                              : cube->stream->Write(data, bytes);
      if (put != 0) failed = zynbFmt("failed to write to %s cube - %s", info.name.c_str(), cube->stream->ErrMsg());
    } else if (convert) {
      Verbose(dataVerbose, "zyndcsACQ%d: adding %s frame to cube\n", inst, info.name.c_str());
      Verbose(dataVerbose, "zyndcsACQ%d: 16-bit unsigned write\n", inst);
      if (WrCv16_(cube->fp, data, bytes) != Success()) {
        failed = ErrText();
      } else if (flush != 0 && std::fflush(cube->fp) != 0) {
        failed = zynbFmt("failed to write to %s cube - %s", info.name.c_str(), std::strerror(errno));
      }
    } else {
      Verbose(dataVerbose, "zyndcsACQ%d: adding %s frame to cube\n", inst, info.name.c_str());
      size_t done = 0;
      int err = std::fflush(cube->fp) == 0 ? 0 : errno;
      if (err == 0) err = WriteAll(::fileno(cube->fp), data, bytes, done);
      if (err != 0) failed = zynbFmt("failed to write to %s cube - %s", info.name.c_str(), std::strerror(err));
    }
    if (!failed.empty()) {
      // The cube is cut to the whole planes that fit (its close tells how).
      cube->writeFailure = failed;
      if (cube->stream != nullptr) {
        // Planes whose bytes did reach the file before the failure stay.
        CubeStreamEnd_(cube);
      } else {
        cube->validlen = before;
        cube->length = before;
      }
      if (CubeClose_(cube, nullptr) == Success()) return Fail_(kAcqCubeStoreUnit, __LINE__, failed);
      return BailOut(kAcqCubeStoreUnit, __LINE__);
    }
    cube->length = before + static_cast<int64_t>(bytes);
    if (cube->stream != nullptr && cube->stream->Size() > 0) {
      cube->queued.push_back({info.counter, info.timeStamp});
      CubeConfirm_(cube, cube->stream->Written());
    }
  }

  if (data == nullptr || cube->stream == nullptr || cube->stream->Size() == 0) {
    const bool localType = queueDump != 0 && (queue > 0 || burstNum > 0) &&
                           info.type == static_cast<uint32_t>(queueType);
    if (localType) {
      // The queue's frames up to this counter, each a plane.
      const long long planes = static_cast<long long>(info.counter) + 1;
      if (planes > std::numeric_limits<int32_t>::max()) {
        const std::string text =
            zynbFmt("%s queue of %lld frames exceeds the planes of a cube", info.name.c_str(), planes);
        CubeClose_(cube, nullptr);
        return Fail_(kAcqCubeStoreUnit, __LINE__, text);
      }
      cube->nframes = static_cast<int32_t>(planes);
      if (cube->timestamps) cube->table.Add(info.counter, info.timeStamp);
    } else {
      AddPlane(cube, info.counter, info.timeStamp);
    }
  }
  recv.sample.triple[zyndcs_acqperf_t::kDisk].mean += zynbGetTime() - mark;
  return Success();
}

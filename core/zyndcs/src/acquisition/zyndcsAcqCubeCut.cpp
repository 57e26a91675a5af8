// Data cubes, the end of the data: the padding behind the planes, the
// TIMESTAMPS table, and the cut of a cube whose data could not all be
// written.
//
// A write of the file's data that fails - a frame (directly, through the
// 16-bit converter or the parallel writer), the stdio buffer emptied at the
// close, the padding - leaves a file that no FITS reader takes: a partial
// plane, no padding, the header's NAXIS3 of the prototype. Such a cube is
// cut to whole planes. It keeps the most of the planes that went in whole
// for which header, planes, padding and the table behind them end within
// what the file could take: the file's size when the write failed, which
// under a file size limit is the limit and on a full disk what the disk
// still gave. Padding and table are written over whatever the failed write
// left behind the planes kept, so they need no room the file did not have
// (the planes a table does not leave room for are given up for it: a
// cube's table has a row for every plane; only when not one plane fits
// with it does the cube go without it), and the close cuts the file at
// their end. A padding or table that cannot be written even so is taken
// off again and the cut tries with the planes that end before it, down to
// none: a cube that keeps no plane is removed. The cost, a few writes of
// the padding and table's size, is paid only on this failure path.
//
// The kept planes' frame counters come from the table's rows, which are
// kept for every plane whether or not the table is written, so the last
// frame number (DET.FRAM.NO) names the last plane kept.
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

namespace {

constexpr int64_t kBlock = static_cast<int64_t>(zynbFITS::kBlockSize);

int64_t PlaneBytes(const zyndcsCUBE& cube) {
  return static_cast<int64_t>(cube.nx) * cube.ny * std::abs(cube.bitpix / 8);
}

// Writes the padding of the planes now in the cube at their end; false
// with `why` when it did not all reach the file.
bool WritePadding(zyndcsCUBE& cube, std::string& why) {
  std::FILE* fp = cube.fp;
  const int64_t rest = (PlaneBytes(cube) * cube.nframes) % kBlock;
  errno = 0;
  bool ok = ::fseeko(fp, static_cast<off_t>(cube.length), SEEK_SET) == 0;
  if (ok && rest != 0) {
    const auto pad = static_cast<size_t>(kBlock - rest);
    ok = std::fwrite(zynbFITS::PadBlock(), 1, pad, fp) == pad && std::fflush(fp) == 0;
  }
  if (!ok) why = zynbFmt("failed to write pad block to cube - %s", std::strerror(errno != 0 ? errno : EIO));
  return ok;
}

// Drops what a failed write left in the stdio buffer: it must not reach the
// file behind the cut.
void DropBuffered(std::FILE* fp) {
  ::__fpurge(fp);
  std::clearerr(fp);
}

}  // namespace

int64_t zyndcsCubeFileBytes(int64_t header, int64_t planeBytes, int64_t planes, bool table) {
  const int64_t data = planeBytes * planes;
  int64_t bytes = header + (data + kBlock - 1) / kBlock * kBlock;
  if (table) bytes += static_cast<int64_t>(zyn::core::zyndcs::TsTable::ExtensionBytes(static_cast<uint64_t>(planes)));
  return bytes;
}

int32_t zyndcsCubeKeepable(int64_t header, int64_t planeBytes, int32_t planes, bool table, int64_t reach) {
  // The file grows with every plane: the most that fit, by halving.
  int32_t low = 0;
  int32_t high = planes < 0 ? 0 : planes;
  while (low < high) {
    const int32_t mid = low + (high - low + 1) / 2;
    if (zyndcsCubeFileBytes(header, planeBytes, mid, table) <= reach) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

std::string zyndcsCubeCutComment(const zyndcsCUBE& cube) {
  // The failure texts end in the system's reason: "... - File too large".
  const std::string& text = cube.writeFailure;
  const size_t dash = text.rfind(" - ");
  const std::string reason = dash == std::string::npos ? text : text.substr(dash + 3);
  return zynbFmt("%d of %d frames kept - %s", cube.nframes, cube.handed, reason.c_str());
}

std::string zyndcsCubeFailureText(const zyndcsCUBE& cube, const std::string& file, std::string_view what,
                                  std::string_view then) {
  // Room for "acq.-module <n> error - " in front within the alarm's buffer.
  constexpr size_t kAlarmPrefixRoom = 32;
  zynbErrText text;
  text.Quote(cube.writeFailure).Say("; cube ").QuoteFile(file).Say(what);
  if (!then.empty()) text.Quote(then);
  return zynbErrFit(text, zynbErrText(), kZynbErrBuffer - kAlarmPrefixRoom);
}

int zyndcsACQ::CubeTail_(zyndcsCUBE* cube, bool table, std::string& why) {
  const int inst = Instance() + 1;
  std::FILE* fp = cube->fp;
  if (cube->writeFailure.empty()) {
    // The frames still in the stdio buffer (the 16-bit converter's) go in
    // first; the padding behind them.
    if (std::fflush(fp) != 0) {
      cube->writeFailure = zynbFmt("failed to write to %s cube - %s", cube->name.c_str(), std::strerror(errno));
    } else if (std::string failed; !WritePadding(*cube, failed)) {
      cube->writeFailure = failed;
    } else {
      if (table) {
        Verbose(0, "zyndcsACQ%d: adding timestamp table to %s cube\n", inst, cube->name.c_str());
        try {
          cube->table.Write(fp);
        } catch (const std::exception& e) {
          // The cube is whole without it (the table cut itself off again).
          Verbose(0, "zyndcsACQ%d: error adding timestamp table -  %s\n", inst, e.what());
        }
      }
      return 0;
    }
  }

  DropBuffered(fp);
  struct stat st {};
  int64_t reach = cube->length;
  if (::fstat(::fileno(fp), &st) == 0 && S_ISREG(st.st_mode)) reach = static_cast<int64_t>(st.st_size);
  const int64_t plane = PlaneBytes(*cube);
  if (cube->handed < cube->nframes) cube->handed = cube->nframes;
  int result = 0;
  for (;;) {
    int32_t keep = zyndcsCubeKeepable(cube->headerBytes, plane, cube->nframes, table, reach);
    if (keep < 1 && table) {
      // Frames before their time stamps: a plane that fits only without
      // the table is kept without it.
      keep = zyndcsCubeKeepable(cube->headerBytes, plane, cube->nframes, false, reach);
      if (keep >= 1) {
        table = false;
        result = 1;
      }
    }
    if (keep < 1) {
      why = zynbFmt("not one frame fits with its header into the %lld bytes the file could take",
                    static_cast<long long>(reach));
      return -1;
    }
    Verbose(0, "zyndcsACQ%d: cutting %s cube to %d of %d frames\n", inst, cube->name.c_str(), keep, cube->handed);
    cube->nframes = keep;
    cube->table.Keep(static_cast<size_t>(keep));
    if (cube->table.Rows() == static_cast<size_t>(keep)) cube->framecnt = cube->table.Counter(cube->table.Rows() - 1);
    cube->length = cube->headerBytes + plane * keep;

    std::string failed;
    bool ok = WritePadding(*cube, failed);
    if (ok && table) {
      Verbose(0, "zyndcsACQ%d: adding timestamp table to %s cube\n", inst, cube->name.c_str());
      try {
        cube->table.Write(fp);
      } catch (const std::exception& e) {
        failed = e.what();
        ok = false;
      }
    }
    const int64_t end = zyndcsCubeFileBytes(cube->headerBytes, plane, keep, table);
    if (ok) {
      cube->validlen = end;
      return result;
    }
    // Nothing behind the planes kept can be trusted to take more bytes;
    // each round keeps fewer planes, so the cut ends.
    Verbose(0, "zyndcsACQ%d: %s cube - %s\n", inst, cube->name.c_str(), failed.c_str());
    DropBuffered(fp);
    reach = std::min(cube->length, end - 1);
  }
}

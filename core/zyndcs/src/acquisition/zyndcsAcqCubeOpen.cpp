// Data cubes, opening: the prototype header and the cubes of an exposure
// start, the creation of one cube file (also of each continuation file) and
// the continuation itself.
//
// A cube file starts with the whole prototype header in one write; its
// blank cards behind the last card are the room the completion cards are
// written into when the file is closed. A cube never replaces anything: a
// taken name gives the next free version of it (zynbDataFile.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbSTREAM.h"
#include "zynb/zynbStr.h"

namespace {

constexpr const char* kAcqCubeOpenUnit = "zyndcsAcqCube";
constexpr int kParallelStreaming = -3;

}  // namespace

int zyndcsACQ::CubeCreate_(zyndcsCUBE* cube, const std::string& file) {
  const int inst = Instance() + 1;
  cube->Close(0);  // a file still open from before is not left behind open
  cube->nframes = 0;
  cube->tstart = 0.0;
  cube->validlen = -1;
  cube->queued.clear();
  cube->streamed = 0;
  cube->length = 0;
  cube->handed = 0;
  cube->writeFailure.clear();
  cube->table.Clear();
  // A cube's name is announced when the cube is complete: one an event line
  // cannot carry whole is never made.
  if (const std::string refusal = zyndcsFileNameRefusal(file); !refusal.empty())
    return Fail_(kAcqCubeOpenUnit, __LINE__,
                 zynbFmt("failed to create %s cube - %s", cube->name.c_str(), refusal.c_str()));
  std::string taken = file;
  std::string why;
  cube->root = zyndcsTrustDataRoot(expSet.dataDir);
  const int fd = cube->folder.CreateNewFile(cube->root, taken, why);
  if (fd >= 0) {
    cube->fp = ::fdopen(fd, "w");
    if (cube->fp == nullptr) {
      why = std::strerror(errno);
      ::close(fd);
      cube->folder.RemoveFile(cube->root, taken);
    }
  }
  if (cube->fp == nullptr)
    return Fail_(kAcqCubeOpenUnit, __LINE__, zynbFmt("failed to create %s cube - %s", cube->name.c_str(), why.c_str()));
  if (const std::string refusal = zyndcsFileNameRefusal(taken); !refusal.empty()) {
    cube->filename = taken;  // removed by the close: nothing is in it
    cube->Close(0);
    return Fail_(kAcqCubeOpenUnit, __LINE__,
                 zynbFmt("failed to create %s cube - %s", cube->name.c_str(), refusal.c_str()));
  }
  cube->filename = taken;

  if (streamMode == kParallelStreaming) {
    Verbose(0, "zyndcsACQ%d: creating parallel stream\n", inst);
    const auto size = static_cast<size_t>(streamSize > 0 ? streamSize : 0);
    if (size > 0 && (!cube->streamBuffers || cube->streamBuffers->Size() != size))
      cube->streamBuffers = std::make_shared<zynbStreamBuffers>(size);
    cube->stream =
        std::make_unique<zynbSTREAM>(cube->fp, static_cast<long>(streamSize), StreamDepth_(), cube->streamBuffers);
    if (cube->stream->ready == 0) {
      Verbose(0, "zyndcsACQ%d: parallel streaming not available - %s\n", inst, cube->stream->ErrMsg());
      cube->stream.reset();
      Streaming_(cube->fp);
    }
  } else {
    Streaming_(cube->fp);
  }

  // The header goes to the file directly, before any frame is handed to
  // the stream; flushed so the writer thread finds it in place.
  const size_t bytes = cubeProtoHdr.Length();
  if (std::fwrite(cubeProtoHdr.Header(), 1, bytes, cube->fp) != bytes || std::fflush(cube->fp) != 0) {
    const int err = errno;
    cube->Close(0);
    return Fail_(kAcqCubeOpenUnit, __LINE__,
                 zynbFmt("failed to write header of data cube %s - %s", cube->name.c_str(), std::strerror(err)));
  }
  cube->headerBytes = static_cast<int64_t>(bytes);
  cube->length = cube->headerBytes;
  return Success();
}

int zyndcsACQ::CubeOpen_(zyndcs_framedef_t* def) {
  zyndcsCUBE* cube = &def->cube;
  const bool localType = queueDump != 0 && (queue > 0 || burstNum > 0) && def->type == static_cast<uint32_t>(queueType);
  zyndcs_cubename_t parts;
  parts.path = expSet.Path();
  parts.naming = expSet.naming;
  parts.seqNo = ExpSeqNo();
  parts.multiAcq = multiAcq;
  parts.firstChip = firstChip;
  parts.chipShared = chipShared != 0;
  parts.instance = Instance();
  parts.type = def->type;
  parts.storedTypes = expMode;
  parts.name = zynbStrCut(def->name, zyndcsCUBE::kMaxName);
  parts.headerOnly = def->local != 0 || localType;
  const std::string file = zyndcsCubeFileName(parts);
  Verbose(0, "zyndcsACQ%d: opening %s cube - %s\n", Instance() + 1, parts.name.c_str(), file.c_str());
  cube->name = parts.name;
  // Each exposure reaches the cube's folder afresh; its continuations and
  // lists reuse it.
  cube->folder.Forget();
  CubeSettings_(*cube);
  cube->frames.reset();
  cube->reffile.clear();
  return CubeCreate_(cube, file);
}

int zyndcsACQ::CubeStart_(int newSetupId) {
  cubeProtoHdr.NumBlock(primaryHdr.NumBlock());
  if (CubeHeader_() != Success()) return BailOut(kAcqCubeOpenUnit, __LINE__);
  const int cx = std::max(splitX, 1);
  const int cy = std::max(splitY, 1);
  const int numbered = nDet > 1 ? 1 : (nDetTotal != 0 ? 1 : 0);
  if (detCfg != nullptr) {
    for (int d = 0; d < nDet; ++d) {
      const int base = firstChip >= 0 ? firstChip + d : d;
      for (int c = 0; c < cx * cy; ++c)
        if (Chip2Fits_(&cubeProtoHdr, base + c, cx, cy, numbered) != Success()) return BailOut(kAcqCubeOpenUnit, __LINE__);
    }
  }
  if (cubeProtoHdr.MergeNew(&exp->header) != 0) return Fail_(kAcqCubeOpenUnit, __LINE__, cubeProtoHdr.ErrText());
  cubeRoomOffset = static_cast<long long>(cubeProtoHdr.CardsLength());
  if (cubeProtoHdr.HeaderEnd() != 0) return Fail_(kAcqCubeOpenUnit, __LINE__, cubeProtoHdr.ErrText());

  // The types to open, read under the lock that guards the selection.
  std::vector<int> open;
  {
    zynbSemGuard guard(&statsLock_);
    for (int k = 0; k < kMaxFrameDefs; ++k) {
      const zyndcs_framedef_t& def = frameDef[static_cast<size_t>(k)];
      if (def.enabled != 0 && def.store != 0 && def.gen != 0) open.push_back(k);
    }
  }
  const bool queueLocal = queueDump != 0 && (queue > 0 || burstNum > 0);
  for (size_t i = 0; i < open.size(); ++i) {
    zyndcs_framedef_t& def = frameDef[static_cast<size_t>(open[i])];
    def.cube.part = 0;
    if (CubeOpen_(&def) != Success()) {
      const std::string why = ErrText();
      for (size_t j = 0; j < i; ++j) frameDef[static_cast<size_t>(open[j])].cube.Close(0);
      return Fail_(kAcqCubeOpenUnit, __LINE__, why);
    }
    if (def.local != 0 || (queueLocal && def.type == static_cast<uint32_t>(queueType))) {
      def.cube.reffile = zynbFmt("%d_%d_%d_*", pid, newSetupId, static_cast<int>(def.type));
      def.cube.frames = std::make_unique<zyndcs_cfilelist_t>(static_cast<int32_t>(def.type));
    }
  }
  return Success();
}

void zyndcsACQ::CubeCloseAll_() {
  for (zyndcs_framedef_t& def : frameDef) {
    def.cube.Close(0);
    def.cube.frames.reset();
  }
}

int zyndcsACQ::CubeNext_(zyndcsCUBE* cube) {
  const std::string name = cube->name;
  const std::string file = cube->filename;
  const size_t dot = file.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  std::string base;
  if (cube->part == 0) {
    base = file.substr(0, dot);
    const std::string first = base + "_1" + ext;
    if (CubeClose_(cube, first.c_str()) != Success()) return BailOut(kAcqCubeOpenUnit, __LINE__);
  } else {
    const size_t cut = file.find_last_of('_');
    base = cut == std::string::npos ? file.substr(0, dot) : file.substr(0, cut);
    if (CubeClose_(cube, nullptr) != Success()) return BailOut(kAcqCubeOpenUnit, __LINE__);
  }
  ++cube->part;
  const std::string next = zynbFmt("%s_%u%s", base.c_str(), cube->part + 1, ext.c_str());
  Verbose(0, "zyndcsACQ%d: next %s cube - %s\n", Instance() + 1, name.c_str(), next.c_str());
  cube->name = name;
  return CubeCreate_(cube, next) == Success() ? Success() : BailOut(kAcqCubeOpenUnit, __LINE__);
}

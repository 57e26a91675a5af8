// Data cubes, closing: the data padding, the TIMESTAMPS table, the leading
// cards rewritten in place with their final values (NAXIS3 first of all),
// the completion cards in the header's reserved room, the checked close,
// the "cube-ext" conversions, the rename, the list entry of frames kept by
// the process and the announcement of the file.
//
// A file is announced only when every step up to its close succeeded: a
// cube whose last bytes did not reach the disk is a failure, not new data.
// A cube whose data could not all be written is cut to whole planes first
// (zyndcsAcqCubeCut.cpp) and says so in a card of its own (DET.FRAM.CUT);
// it is announced once whole, and its close still fails with the write's
// reason and the cut. A cut cube that cannot be made whole - no plane fits,
// its header or close fails - is removed, never left as a file that FITS
// readers refuse.
//
// A cube of frames the process keeps (a ".hdr" file) is named in the
// exposure's list only once it is whole: a list never names a header that
// is not there (one of a cube that received no frame goes), whose name the
// next exposure's header would then take. When the list cannot take the
// entry (the exposure is over and its list closed, or the write fails),
// the header and the frames it names are removed: nothing could merge them.
//
// Nor is a cube announced, or named in a frame list, when it is no longer
// at its name: its folder is kept open for the whole exposure, so a folder
// removed or moved meanwhile, or the file removed or replaced, goes on
// taking the planes without a word. The close asks once, while the file is
// still open, whether the name reached afresh from the data directory is
// the file written (zynbFileStillAtIn); when it is not, the close fails
// with a text naming the file (or with the text of a failure of the
// writing, when there was one). A cube still in its kept folder (the
// folder moved) is completed, converted and renamed there all the same, so
// that the data are whole where they went; a cube that is not there is
// left as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zynb/zynbCube.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqCubeCloseUnit = "zyndcsAcqCube";

// Whether the open cube is still the file of its name in its kept folder
// (true after its folder was moved, false after the file was removed or
// replaced or the folder removed), so that work by name in that folder -
// the conversions, the rename - lands on the cube and on nothing else.
bool InKeptFolder(zyndcsCUBE& cube) {
  int dir = -1;
  std::string shown;
  std::string leaf;
  std::string error;
  struct stat open {};
  struct stat named {};
  return cube.folder.Reach(cube.root, cube.filename, dir, shown, leaf, error) == 0 &&
         ::fstat(::fileno(cube.fp), &open) == 0 &&
         ::fstatat(dir, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

}  // namespace

int zyndcsACQ::CubeList_(zyndcsCUBE* cube, const zyndcs_cfilelist_t& kept, std::string& why) {
  // Each frame file by its own name, a queue dump's frames one by one:
  // never a pattern other files may fit.
  std::string entry = zynbFmt("%s : %s\n", localHost.c_str(), cube->filename.c_str());
  for (const zyndcs_cfile_t* n = kept.first.get(); n != nullptr && n != kept.last; n = n->next.get()) {
    const zyndcs_kept_t frames = n->Kept(expProcPath, kept.type, keptSince_.load(std::memory_order_relaxed));
    for (uint32_t i = 0; i < frames.files; ++i)
      entry += zynbFmt("%s : %s\n", actualHost.c_str(), frames.File(i).c_str());
  }
  entry += "!\n";
  int listed = 0;
  switch (exp->AppendList(entry, why)) {
    case zyndcsEXP::ListAppend::kWritten:
      return 0;
    case zyndcsEXP::ListAppend::kClosed:
      why = zynbFmt("%s cube %s refused - its exposure has ended", cube->name.c_str(), cube->filename.c_str());
      listed = 1;
      break;
    case zyndcsEXP::ListAppend::kFailed:
      listed = -1;
      break;
    case zyndcsEXP::ListAppend::kNoList:
      listed = CubeOwnList_(cube, entry, why);
      break;
  }
  if (listed == 0) return 0;
  // Named nowhere, the cube and its frames go: no merge could join them.
  cube->folder.RemoveFile(cube->root, cube->filename);
  cube->filename.clear();
  for (const zyndcs_cfile_t* n = kept.first.get(); n != nullptr && n != kept.last; n = n->next.get())
    KeptRemove_(n->Kept(expProcPath, kept.type, keptSince_.load(std::memory_order_relaxed)));
  return listed;
}

int zyndcsACQ::CubeOwnList_(zyndcsCUBE* cube, const std::string& entry, std::string& why) {
  const size_t dot = cube->filename.find_last_of('.');
  std::string name = cube->filename.substr(0, dot) + ".lst";
  Verbose(0, "zyndcsACQ%d: exporting %s cube file list to %s\n", Instance() + 1, cube->name.c_str(), name.c_str());
  std::string error;
  const int fd = cube->folder.CreateNewFile(cube->root, name, error);
  if (fd < 0) {
    why = zynbFmt("unable to create list file for %s cube - %s", cube->name.c_str(), error.c_str());
    return -1;
  }
  zyndcsFilePtr list(::fdopen(fd, "w"));
  if (!list) {
    why = zynbFmt("unable to create list file for %s cube - %s", cube->name.c_str(), std::strerror(errno));
    ::close(fd);
  } else {
    const bool written = std::fwrite(entry.data(), 1, entry.size(), list.get()) == entry.size();
    if (std::fclose(list.release()) == 0 && written) return 0;
    why = zynbFmt("unable to write list file for %s cube - %s", cube->name.c_str(), std::strerror(errno));
  }
  cube->folder.RemoveFile(cube->root, name);
  return -1;
}

int zyndcsACQ::CubeClose_(zyndcsCUBE* cube, const char* newname) {
  if (cube->fp == nullptr) return Success();
  CubeStreamEnd_(cube);
  // Asked after the writer's last planes are counted, before the frame list
  // names the file.
  std::string why;
  if (cube->nframes < 1 || zynbFileStillAtIn(cube->root, cube->filename, ::fileno(cube->fp), why) == 0)
    return CubeFinish_(cube, newname, true);
  // A failure of the writing is told as before; the lost file otherwise.
  const std::string lost = zynbFmt("error closing data cube %s - %s", cube->filename.c_str(), why.c_str());
  Verbose(0, "zyndcsACQ%d: %s\n", Instance() + 1, lost.c_str());
  if (!InKeptFolder(*cube)) {
    const std::string failed = cube->writeFailure;
    cube->frames.reset();
    cube->Close(0);
    return Fail_(kAcqCubeCloseUnit, __LINE__, failed.empty() ? lost : failed);
  }
  if (CubeFinish_(cube, newname, false) != Success()) return BailOut(kAcqCubeCloseUnit, __LINE__);
  return Fail_(kAcqCubeCloseUnit, __LINE__, lost);
}

int zyndcsACQ::CubeFinish_(zyndcsCUBE* cube, const char* newname, bool announce) {
  const int inst = Instance() + 1;
  // The frames the process keeps for the cube, named in the list once the
  // cube is whole (and not at all when it is not).
  const std::unique_ptr<zyndcs_cfilelist_t> kept = std::move(cube->frames);
  const std::string file = cube->filename;
  if (cube->nframes < 1) {
    Verbose(0, "zyndcsACQ%d: removing empty %s cube\n", inst, cube->name.c_str());
    cube->Close(0);
    if (!cube->writeFailure.empty())
      return Fail_(kAcqCubeCloseUnit, __LINE__,
                   zyndcsCubeFailureText(*cube, file, " removed - it holds no whole frame"));
    return Success();
  }

  Verbose(0, "zyndcsACQ%d: closing %s cube\n", inst, cube->name.c_str());
  double mark = zynbGetTime();
  // A cube whose data could not all be written is cut to whole planes
  // (zyndcsAcqCubeCut.cpp); one that cannot be made whole so is removed,
  // so that no file that a FITS reader refuses stays behind its failure.
  // Any other failure leaves the file closed where it is.
  auto fail = [&](const std::string& text) {
    if (cube->writeFailure.empty()) {
      cube->Close(0);
      return Fail_(kAcqCubeCloseUnit, __LINE__, text);
    }
    cube->validlen = 0;  // the close removes it
    cube->Close(0);
    return Fail_(kAcqCubeCloseUnit, __LINE__,
                 zyndcsCubeFailureText(*cube, file, " removed - ", text));
  };

  const bool headerOnly = file.size() >= 4 && file.compare(file.size() - 4, 4, ".hdr") == 0;
  const bool split = cube->format == zyndcsEXP::kFormatCubeExt && expSet.split != 0 && splitX * splitY >= 2;
  std::FILE* fp = cube->fp;
  int tail = 0;
  if (!headerOnly) {
    std::string why;
    tail = CubeTail_(cube, cube->timestamps && !split, why);
    if (tail < 0) return fail(why);
  }
  const bool cut = !cube->writeFailure.empty();
  // What the failure left: the planes kept of those handed to the file.
  const std::string cutWhat = zynbFmt(" cut to %d of %d frames%s", cube->nframes, cube->handed,
                                      tail == 1 ? " without its time-stamp table" : "");
  const std::string cutText = cut ? zyndcsCubeFailureText(*cube, file, cutWhat) : std::string();
  if (CubeHeader_(&cubeHdr, cube) != Success()) return fail(ErrText());

  const int cards = zyndcsCubeRewriteCards(*cube);
  const size_t lead = static_cast<size_t>(cards) * zynbFITS::kCardSize;
  if (cubeHdr.CardsLength() < lead)
    return fail(zynbFmt("failed to update FITS-header of data cube - %d cards expected", cards));
  if (std::fflush(fp) != 0 || ::fseeko(fp, 0, SEEK_SET) != 0)
    return fail(zynbFmt("error closing data cube - %s", std::strerror(errno)));
  if (std::fwrite(cubeHdr.Header(), 1, lead, fp) != lead)
    return fail(zynbFmt("failed to update FITS-header of data cube - %s", std::strerror(errno)));

  if (CompleteFits_(&completeHdr) != Success()) return fail(ErrText());
  // The completion cards, and behind them the card of a cut cube.
  std::string completed(completeHdr.Header(), completeHdr.CardsLength());
  if (cut) {
    zynbFITS card;
    if (card.AddLogical(kZyndcsCubeCutKey, 1, zyndcsCubeCutComment(*cube)) != 0) return fail(card.ErrMsg());
    completed.append(card.Header(), card.CardsLength());
  }
  const size_t completion = completed.size();
  if (cubeRoomOffset > 0 && completion > 0) {
    const size_t offset = static_cast<size_t>(cubeRoomOffset);
    const size_t room = static_cast<size_t>(cube->headerBytes);
    if (room < offset + completion + zynbFITS::kCardSize)
      return fail("FITS header completion does not fit into reserved space");
    if (::fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0)
      return fail(zynbFmt("error closing data cube - %s", std::strerror(errno)));
    // The completion cards, END behind them and blanks up to the end of the
    // header: the prototype's END further down becomes a blank card.
    std::string tail(room - offset, ' ');
    tail.replace(0, completion, completed);
    tail.replace(completion, 3, "END");
    if (std::fwrite(tail.data(), 1, tail.size(), fp) != tail.size())
      return fail(zynbFmt("failed to complete FITS-header of data cube - %s", std::strerror(errno)));
  }
  recv.sample.triple[zyndcs_acqperf_t::kFits].mean += zynbGetTime() - mark;

  const bool rename = newname != nullptr && newname[0] != '\0' && cube->filename != newname;
  mark = zynbGetTime();
  int closeErr = 0;
  if (cube->format == zyndcsEXP::kFormatCubeExt || rename) {
    Verbose(0, "zyndcsACQ%d: disk synchronizing\n", inst);
    closeErr = cube->Close(1);
  } else {
    closeErr = cube->Close(0);
  }
  recv.sample.triple[zyndcs_acqperf_t::kClose].mean += zynbGetTime() - mark;
  if (closeErr != 0) {
    const std::string failed = zynbFmt("error closing data cube - %s", std::strerror(closeErr));
    if (!cut) return Fail_(kAcqCubeCloseUnit, __LINE__, failed);
    // Not known to be whole on the disk: the cut cube goes.
    if (!cube->filename.empty()) cube->folder.RemoveFile(cube->root, cube->filename);
    cube->filename.clear();
    return Fail_(kAcqCubeCloseUnit, __LINE__,
                 zyndcsCubeFailureText(*cube, file, " removed - ", failed));
  }
  if (cube->filename.empty()) return Success();
  // A later failure leaves the cut cube whole where it is, unannounced.
  auto after = [&](const std::string& text) {
    return Fail_(kAcqCubeCloseUnit, __LINE__, cut ? zyndcsCubeFailureText(*cube, file, cutWhat + ", then ", text) : text);
  };

  if (cube->format == zyndcsEXP::kFormatCubeExt && !headerOnly) {
    std::string error;
    if (!split) {
      const std::string ext = !extName.empty() ? extName : zynbFmt("%s.CUBE%u", cube->name.c_str(), cube->part + 1);
      Verbose(0, "zyndcsACQ%d: moving %s cube to extension\n", inst, cube->name.c_str());
      if (zynbCube2ExtIn(cube->folder, cube->root, cube->filename, ext, extHdr.NumBlock(), error) != 0)
        return after(error);
    } else {
      Verbose(0, "zyndcsACQ%d: splitting %s cube to extension\n", inst, cube->name.c_str());
      const std::string tmp = cube->filename + ".tmp";
      // The split takes the place of the cube this module wrote, in one
      // step inside the cube's kept folder: no backup name is needed, so
      // none can stand on anybody's file. A failed rename keeps the cube.
      if (zynbSplitCubeIn(cube->folder, cube->root, cube->filename, tmp, extHdr.NumBlock(), error) != 0)
        return after(error);
      if (cube->timestamps) {
        Verbose(0, "zyndcsACQ%d: adding timestamp table to %s\n", inst, cube->filename.c_str());
        try {
          cube->table.Append(cube->folder, cube->root, cube->filename);
        } catch (const std::exception& e) {
          Verbose(0, "zyndcsACQ%d: error adding timestamp table -  %s\n", inst, e.what());
        }
      }
    }
  }

  if (rename) {
    Verbose(0, "zyndcsACQ%d: renaming %s cube - %s\n", inst, cube->name.c_str(), newname);
    // A taken name (an older file, a link) is left as it is: the cube
    // takes the next free version of it.
    std::string taken = newname;
    if (const std::string refusal = zyndcsFileNameRefusal(taken); !refusal.empty())
      return after("error renaming cube - " + refusal);
    if (std::string why; cube->folder.RenameToFree(cube->root, cube->filename, taken, why) != 0)
      return after(zynbFmt("error renaming cube - %s", why.c_str()));
    cube->filename = taken;
  }

  if (!announce) return cut ? Fail_(kAcqCubeCloseUnit, __LINE__, cutText) : Success();
  if (kept) {
    std::string why;
    const int listed = CubeList_(cube, *kept, why);
    if (listed < 0) return Fail_(kAcqCubeCloseUnit, __LINE__, why);
    if (listed > 0) {
      // The exposure is over and keeps its own reason: the cube is refused
      // by name, and no file is announced.
      ErrLog("zyndcsACQ%d: %s\n", inst, why.c_str());
      Verbose(0, "zyndcsACQ%d: %s\n", inst, why.c_str());
      return Success();
    }
  }
  zyndcs_expevt_t ev;
  ev.type = ZYNDCS_EVT_STATUS;
  ev.instance = static_cast<uint32_t>(Instance());
  ev.text = cube->filename;
  RecvEvt_(ev);
  // Whole and announced; the exposure still fails with the write's reason.
  if (cut) return Fail_(kAcqCubeCloseUnit, __LINE__, cutText);
  return Success();
}

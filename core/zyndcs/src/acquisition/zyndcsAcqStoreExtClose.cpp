// Multi-extension files, closing: the primary header's first cards get
// their final values, the completion cards go into the room behind them,
// and the file is announced (or removed when it holds no extension).
//
// Every step of the close is checked: a file whose last buffered bytes did
// not reach the disk is reported as a failure, never as new data.
//
// A file with extensions of frames the process keeps is only a merge's
// input: the merge completes it, so it is announced only once the
// exposure's list names it. When the list cannot take it - the exposure is
// over (failed or aborted) and its list closed, or the write fails (a full
// disk) - nothing could complete it: the file goes, with every kept frame
// described in it, and a failed write fails the exposure. A file that
// several modules share describes the frames of each in that module's
// folder: the module that closes the file takes the list of them out of
// the record in the hold of its lock that takes the file, and removes them
// all, each judged as the module's own removal judges it (zyndcs_kept_t.h:
// a regular file of one name, reached without following a link).
//
// The file is kept open for the whole exposure, so a folder removed or moved
// meanwhile, or the file removed or replaced, goes on taking the extensions
// without a word. The close asks once, while the file is still open,
// whether its name reached afresh from the data directory is the file
// written (zynbFileStillAtIn); when it is not, the file is completed and
// closed wherever it is, but neither announced, listed nor removed by its
// name (which may hold somebody else's file now), and the close fails with
// "failed to close file <name> - <reason>" (or with the text of a failure
// of the completion or the close, when there was one).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqStoreExtCloseUnit = "zyndcsAcqExtFits";
// The first 11 cards: all of them built by the primary-card writer in every
// variant, so the rewrite replaces nothing the exposure header added.
constexpr size_t kFirstCards = 11 * zynbFITS::kCardSize;

}  // namespace

int zyndcsACQ::ExtFitsUpdate_(std::FILE* f) {
  if (ExtFitsPrimHeader_() != Success()) return BailOut(kAcqStoreExtCloseUnit, __LINE__);
  if (extPrimHdr.Length() < kFirstCards)
    return Fail_(kAcqStoreExtCloseUnit, __LINE__, "failed to update primary FITS-header - too few cards");
  if (std::fseek(f, 0, SEEK_SET) != 0)
    return Fail_(kAcqStoreExtCloseUnit, __LINE__, zynbFmt("failed to update primary FITS-header - %s", std::strerror(errno)));
  if (std::fwrite(extPrimHdr.Header(), 1, kFirstCards, f) != kFirstCards)
    return Fail_(kAcqStoreExtCloseUnit, __LINE__, zynbFmt("failed to update primary FITS-header - %s", std::strerror(errno)));

  if (CompleteFits_(&completeHdr) != Success()) return BailOut(kAcqStoreExtCloseUnit, __LINE__);
  const size_t length = completeHdr.CardsLength();
  if (extOffset <= 0 || length == 0) return Success();
  // One card stays free for the END behind the completion.
  if (static_cast<unsigned long long>(extOffset) + length + zynbFITS::kCardSize > extRoom)
    return Fail_(kAcqStoreExtCloseUnit, __LINE__, "FITS header completion does not fit into reserved space");
  if (std::fseek(f, static_cast<long>(extOffset), SEEK_SET) != 0)
    return Fail_(kAcqStoreExtCloseUnit, __LINE__, zynbFmt("error closing data cube - %s", std::strerror(errno)));
  std::string end(zynbFITS::kCardSize, ' ');
  end.replace(0, 3, "END");
  if (std::fwrite(completeHdr.Header(), 1, length, f) != length ||
      std::fwrite(end.data(), 1, zynbFITS::kCardSize, f) != zynbFITS::kCardSize)
    return Fail_(kAcqStoreExtCloseUnit, __LINE__, zynbFmt("failed to complete FITS-header of data cube - %s", std::strerror(errno)));
  return Success();
}

int zyndcsACQ::ExtFitsClose_(int force) {
  const int inst = Instance() + 1;
  const bool shared = expSet.singleFile != 0;
  std::string failed;  // the first failure of the completion or the close
  std::string lost;    // why the file is no longer at its name, "" while it is
  std::string name;
  int frames = 0;
  int closedFlag = 0;
  std::vector<zyndcs_kept_t> kept;  // the kept frames the file describes
  {
    zynbSemGuard guard(shared ? exp->lock.get() : nullptr);
    std::FILE* stream = nullptr;
    if (shared) {
      if (extNoData != 0) exp->extClosed = 1;
      if (!exp->extFile) return Success();
      if (exp->extUsers > 0) --exp->extUsers;
      if (exp->extUsers > 0 && force == 0) return Success();
      exp->extUsers = 0;
      stream = exp->extFile.release();
      name = exp->extFileName;
      frames = exp->extFrames;
      closedFlag = exp->extClosed;
      kept.swap(exp->extKept);
    } else {
      if (!extStream && extFileName.empty()) return Success();
      stream = extStream.release();
      name = extFileName;
      // Only this module's extensions: the record counts every module's.
      frames = extOwnFrames;
      kept.swap(extKept);
    }
    if (stream != nullptr) {
      if (std::string why; zynbFileStillAtIn(zyndcsTrustDataRoot(expSet.dataDir), name, ::fileno(stream), why) != 0)
        lost = zynbFmt("failed to close file %s - %s", name.c_str(), why.c_str());
      if (ExtFitsUpdate_(stream) != Success()) failed = ErrText();
      Verbose(0, "zyndcsACQ%d: closing file %s\n", inst, name.c_str());
      const double mark = zynbGetTime();
      const bool flushed = std::fflush(stream) == 0;
      int err = flushed ? 0 : errno;
      if (std::fclose(stream) != 0 && err == 0) err = errno != 0 ? errno : EIO;
      recv.sample.triple[zyndcs_acqperf_t::kClose].mean += zynbGetTime() - mark;
      if (err != 0 && failed.empty())
        failed = zynbFmt("failed to close file %s - %s", name.c_str(), std::strerror(err));
    }
  }
  // Announced or removed once: a later close finds nothing to do.
  extFileName.clear();
  if (shared) {
    zynbSemGuard guard(exp->lock.get());
    exp->extFileName.clear();
  }

  if (!lost.empty()) {
    // A failure of the completion or the close is told as before; the lost
    // file otherwise (unless it holds nothing, which was never to be told).
    Verbose(0, "zyndcsACQ%d: %s\n", inst, lost.c_str());
    if (!failed.empty()) return Fail_(kAcqStoreExtCloseUnit, __LINE__, failed);
    return frames == 0 ? Success() : Fail_(kAcqStoreExtCloseUnit, __LINE__, lost);
  }
  if (!name.empty()) {
    if (frames == 0) {
      Verbose(0, "zyndcsACQ%d: removing empty file\n", inst);
      zynbRemoveFileIn(zyndcsTrustDataRoot(expSet.dataDir), name);
    } else if (closedFlag != 0 || extNoData != 0) {
      // Extensions of frames the process keeps: the merge completes the
      // file, so it is named in the list before it is announced.
      std::string why;
      switch (exp->AppendList(localHost + " : " + name + "\n!\n", why)) {
        case zyndcsEXP::ListAppend::kWritten:
          ExtAnnounce_(name, 1);
          break;
        case zyndcsEXP::ListAppend::kNoList:  // the extensions alone name the frames
          ExtAnnounce_(name, 0);
          break;
        case zyndcsEXP::ListAppend::kClosed:
          // The exposure is over and keeps its own reason.
          why = zynbFmt("file %s refused - its exposure has ended", name.c_str());
          ErrLog("zyndcsACQ%d: %s\n", inst, why.c_str());
          Verbose(0, "zyndcsACQ%d: %s\n", inst, why.c_str());
          ExtUnlisted_(name, kept);
          break;
        case zyndcsEXP::ListAppend::kFailed:
          ExtUnlisted_(name, kept);
          if (failed.empty()) failed = why;
          break;
      }
    } else {
      bool listed = false;
      {
        zynbSemGuard guard(exp->lock.get());
        listed = static_cast<bool>(exp->listFile);
      }
      ExtAnnounce_(name, listed ? 1 : 0);
    }
  }
  if (!failed.empty()) return Fail_(kAcqStoreExtCloseUnit, __LINE__, failed);
  return Success();
}

void zyndcsACQ::ExtAnnounce_(const std::string& name, int merge) {
  zyndcs_expevt_t ev;
  ev.type = ZYNDCS_EVT_STATUS;
  ev.instance = static_cast<uint32_t>(Instance());
  ev.merge = static_cast<uint32_t>(merge);
  ev.text = name;
  RecvEvt_(ev);
}

void zyndcsACQ::ExtUnlisted_(const std::string& name, const std::vector<zyndcs_kept_t>& kept) {
  Verbose(0, "zyndcsACQ%d: removing file %s, which no list names\n", Instance() + 1, name.c_str());
  const std::string root = zyndcsTrustDataRoot(expSet.dataDir);
  zynbRemoveFileIn(root, name);
  // Every module's folder, reached here: the others' receivers may still
  // run, and their kept folders are theirs.
  zynbDataFolder folder;
  for (const zyndcs_kept_t& frames : kept) KeptRemoved_(frames, zyndcsKeptRemove(folder, root, frames));
}

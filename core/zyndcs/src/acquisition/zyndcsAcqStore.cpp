// Frame storage: the dispatcher every stored frame passes through (Store),
// the store turns of a shared multi-extension file (StoreExtInTurn_) and
// the single-frame FITS writer (StoreFits_).
//
// A single-frame file is written with as few system calls as the layout
// allows: a plain frame goes out as one gathered write of the rendered
// header, the pixels and the padding; only the unsigned 16-bit conversion
// and the mosaic split go through a stdio stream and the chunked layout
// writers. A file that cannot be written and closed completely is removed,
// so a name is only ever reported for a whole file - and whole: a name
// longer than an event line announces (zyndcsFileNameLimit.h) fails the
// frame before anything is written.
//
// A data file never replaces anything: when its name is taken it is
// written under the next free version of the name (zynbDataFile.h), which
// is why the file is created before its header is built - the header's
// ORIGFILE names the file that was really made. The folder a file goes into
// is resolved beneath the data directory once per exposure and kept
// (storeFolder_, tempFolder_), so a file costs a create and a close.
//
// A kept folder goes on taking the files when it is moved away meanwhile,
// so before a file is closed and its name handed on, the name is asked
// whether it still leads to the file written (zynbDataFolder::StillAt: one
// stat call per file, of the folder's path). A file that is no longer at
// its name fails the frame with "failed to close file <path> - <reason>"
// and is neither named nor listed; it is left whole where it went, never
// removed by its name, which may hold another file by now.
//
// A header-only file (the frame stays with the process) is paired with its
// frame in the exposure's list, which the main loop closes when the
// exposure ends while other modules may still be storing. A frame that
// comes after that belongs to an exposure that is over: it is refused by
// name in the log and its header removed again, never left listed nowhere.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqStoreUnit = "zyndcsAcqStore";

// Zero bytes that complete a data unit of `bytes` bytes to whole blocks.
size_t PadBytes(size_t bytes) {
  const size_t rest = bytes % zynbFITS::kBlockSize;
  return rest == 0 ? 0 : zynbFITS::kBlockSize - rest;
}

// One output file from creation to a checked close. Until Keep() is called
// the destructor removes the file again, so every failure path leaves no
// partial file behind. A file inside the data directory `root` is made in
// the folder `folder` keeps, which was reached from the root in one step
// that no link can redirect (zynbDataFolder.h).
class FitsOut {
 public:
  FitsOut(zynbDataFolder& folder, std::string root, const std::string& name)
      : folder_(folder), root_(std::move(root)), name_(name) {}
  ~FitsOut() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
    if (created_ && !kept_) folder_.RemoveFile(root_, name_);
  }
  FitsOut(const FitsOut&) = delete;
  FitsOut& operator=(const FitsOut&) = delete;

  // Creates the file: a data file under the first free version of its
  // name, a scratch copy (`scratch`, rewritten frame after frame by design)
  // in place, but only over a regular file of a single name. 0, or -1 with
  // the reason in `error`.
  int Create(bool scratch, std::string& error) {
    fd_ = scratch ? folder_.OpenOwnFile(root_, name_, zynbOwnFile::kReplace, error)
                  : folder_.CreateNewFile(root_, name_, error);
    if (fd_ < 0) return -1;
    created_ = true;
    return 0;
  }
  const std::string& Name() const { return name_; }

  // Writes the pieces in order with gathered writes, going on after partial
  // writes. `done` receives the bytes written. 0, or the system error number.
  int WriteAll(std::array<iovec, 3>& pieces, size_t count, size_t& done) {
    done = 0;
    size_t first = 0;
    while (first < count) {
      if (pieces[first].iov_len == 0) {
        ++first;
        continue;
      }
      const ssize_t n = ::writev(fd_, &pieces[first], static_cast<int>(count - first));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      done += static_cast<size_t>(n);
      size_t left = static_cast<size_t>(n);
      while (left > 0 && first < count) {
        const size_t take = std::min(left, pieces[first].iov_len);
        pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + take;
        pieces[first].iov_len -= take;
        left -= take;
        if (pieces[first].iov_len == 0) ++first;
      }
    }
    return 0;
  }

  // A stdio stream on the file for the chunked writers (library default
  // buffering); null with errno set when it cannot be made.
  std::FILE* Stream() {
    if (stream_ == nullptr) stream_ = ::fdopen(fd_, "w");
    return stream_;
  }

  // Whether the file, still open, is still the file its name reaches from
  // the data directory; 0, or -1 with the reason (zynbDataFolder::StillAt).
  int StillAtName(std::string& error) { return folder_.StillAt(root_, name_, fd_, error); }

  // Flushes and closes; 0, or the system error number. The file stays only
  // when the close succeeded and Keep() follows.
  int Close() {
    int rc = 0;
    if (stream_ != nullptr) {
      rc = std::fclose(stream_) == 0 ? 0 : (errno != 0 ? errno : EIO);
      stream_ = nullptr;
    } else {
      rc = ::close(fd_) == 0 ? 0 : errno;
    }
    fd_ = -1;
    closed_ = rc == 0;
    return rc;
  }
  void Keep() { kept_ = closed_; }
  // Leaves the file as it is, wherever it went: its name no longer leads
  // to it, so a removal by that name could hit another file.
  void Disown() { kept_ = true; }

 private:
  zynbDataFolder& folder_;
  std::string root_;
  std::string name_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  bool created_ = false;
  bool closed_ = false;
  bool kept_ = false;
};

}  // namespace

int zyndcsACQ::Store(uint8_t* data, const zyndcs_finfo_t& info, std::string& name, int tmp) {
  name.clear();
  // Application data of the process overwrite the head (flag 1) or the tail
  // of the pixels, unless they would cover the whole frame.
  if (data != nullptr && info.appSize > 0 && info.appFlag != 0 && info.nx > 0 && info.ny > 0) {
    const size_t appBytes = std::min(static_cast<size_t>(info.appSize), info.appData.size());
    const size_t frameBytes =
        static_cast<size_t>(info.nx) * static_cast<size_t>(info.ny) * static_cast<size_t>(std::abs(info.bitpix / 8));
    if (appBytes < frameBytes) {
      uint8_t* target = info.appFlag == 1 ? data : data + (frameBytes - appBytes);
      std::memcpy(target, info.appData.data(), appBytes);
    }
  }
  if (tmp != 0) return StoreFits_(data, info, name, 1);
  switch (expSet.format) {
    case 1:
    case 4:
    case 6:
    case 7:
      return StoreFits_(data, info, name, 0);
    case 3:
      return StoreExtInTurn_(data, info, name);
    case 2:
    case 5:
      return StoreFitsCube_(data, info, name);
    default:
      name = "new data";
      return Success();
  }
}

int zyndcsACQ::StoreExtInTurn_(uint8_t* data, const zyndcs_finfo_t& info, std::string& name) {
  // With one file for all modules the modules may take turns frame by
  // frame (DET.FRAM.INSTLOCK): the turn is waited for before and passed on
  // to the next module of the order after the frame (zyndcsEXP), also
  // after a failed one, so the others never wait for a module that gave
  // up. A turn order that is not armed (0) does not hold anyone, and is not
  // armed here either: it is passed on only while it still is this
  // module's, so an end that disarmed it meanwhile is not undone.
  const bool inTurn = expSet.singleFile != 0 && exp->storeTurn != nullptr;
  if (inTurn) exp->storeTurn->WaitCnt(Instance() + 1);
  const int rc = StoreFitsExt_(data, info, name);
  if (inTurn) exp->PassStoreTurn(Instance());
  return rc;
}

int zyndcsACQ::StoreFits_(uint8_t* data, const zyndcs_finfo_t& info, std::string& name, int tmp) {
  name.clear();
  if (tmp != 0 && data == nullptr) return Success();

  // A BITPIX without a FITS pixel size would give a header that no reader
  // can match with the data.
  switch (info.bitpix) {
    case 8: case 16: case -16: case 32: case -32: case 64: case -64:
      break;
    default:
      return Fail_(kAcqStoreUnit, __LINE__, zynbFmt("invalid BITPIX (%d) of frame %s", info.bitpix, info.name.c_str()));
  }

  zyndcs_fitsplan_t plan;
  plan.headerOnly = data == nullptr;
  plan.split = data != nullptr && splitX * splitY > 1 && expSet.split != 0;
  plan.singleExt = expSet.format == 4 && !plan.split;
  plan.convert16 = info.bitpix == -16 && !workBuf.empty() && data != nullptr;
  plan.queueDump = queueDump != 0 && (queue > 0 || burstNum > 0) && info.type == static_cast<uint32_t>(queueType);
  plan.bitpix = plan.convert16 ? 16 : info.bitpix;
  plan.bzero = plan.convert16 ? info.bzero + 32768.0 : info.bzero;

  zyndcs_fitsname_t parts;
  parts.naming = expSet.naming;
  parts.seqNo = ExpSeqNo();
  parts.nDet = nDet;
  parts.multiAcq = multiAcq;
  parts.chip = info.chip;
  parts.instance = Instance();
  parts.chipShared = chipShared != 0;
  parts.band = zyndcsFitsBand(info.starty, info.ny);
  parts.frame = info.name;
  parts.bare = info.type == 4 || plan.queueDump;
  parts.fileNo = info.fileNo;
  const zyndcsFitsKind kind =
      tmp != 0 ? zyndcsFitsKind::kTemp : (plan.headerOnly ? zyndcsFitsKind::kHeader : zyndcsFitsKind::kData);
  plan.name = zyndcsFitsFileName(kind, expSet.Path(), expSet.dataDir, zyndcsFitsSuffix(parts));
  plan.date = zynbGetUTC(4);

  const size_t pixelBytes = static_cast<size_t>(std::abs(plan.bitpix / 8));
  size_t dataBytes = 0;
  if (!plan.headerOnly && !plan.split) {
    if (info.nx < 0 || info.ny < 0)
      return Fail_(kAcqStoreUnit, __LINE__, zynbFmt("invalid frame size %d x %d", info.nx, info.ny));
    size_t planes = 1;
    if (plan.queueDump) {
      // The dump is one cube of counter + 1 planes; it must lie in the frame
      // buffer, or the data unit would read past it.
      planes = static_cast<size_t>(std::max(info.counter, 0)) + 1;
      const size_t need = static_cast<size_t>(info.nx) * static_cast<size_t>(info.ny) * pixelBytes * planes;
      if (data != frameBuf.data() || need > frameBuf.size())
        return Fail_(kAcqStoreUnit, __LINE__,
                     zynbFmt("queue dump of %zu frames does not fit into the frame buffer", planes));
    }
    dataBytes = static_cast<size_t>(info.nx) * static_cast<size_t>(info.ny) * pixelBytes * planes;
  }

  // Header, disk-write and close times go into the frame's statistics sample.
  double mark = zynbGetTime();
  auto account = [&](int triple) {
    const double now = zynbGetTime();
    recv.sample.triple[static_cast<size_t>(triple)].mean += now - mark;
    mark = now;
  };

  // A new exposure resolves the folders again (the administrator may have
  // moved one since); within it every file reuses them.
  if (const unsigned epoch = storeEpoch_.load(std::memory_order_relaxed); epoch != storeEpochSeen_) {
    storeFolder_.Forget();
    tempFolder_.Forget();
    storeEpochSeen_ = epoch;
  }
  FitsOut out(kind == zyndcsFitsKind::kTemp ? tempFolder_ : storeFolder_, zyndcsTrustDataRoot(expSet.dataDir),
              plan.name);
  if (std::string why; out.Create(kind == zyndcsFitsKind::kTemp, why) != 0)
    return Fail_(kAcqStoreUnit, __LINE__,
                 zynbFmt("cannot create file %s - %s", zynbStrCut(zynbProcName(plan.name), kZyndcsFitsMaxOrigFile).c_str(),
                         why.c_str()));
  plan.name = out.Name();
  // The name taken may be longer than the names the exposure's start
  // checked (a file number past the break count, the version of a name
  // another program took after the start): a file that cannot be announced
  // whole goes again.
  if (const std::string refusal = zyndcsFileNameRefusal(plan.name); !refusal.empty())
    return Fail_(kAcqStoreUnit, __LINE__, "cannot create " + refusal);
  plan.origFile = zynbStrCut(zynbProcName(plan.name), kZyndcsFitsMaxOrigFile);

  if (FitsCards_(plan, info) != Success()) return BailOut(kAcqStoreUnit, __LINE__);
  account(zyndcs_acqperf_t::kFits);

  const size_t headerBytes = primaryHdr.Length();
  auto headerFailed = [&](int err) {
    return Fail_(kAcqStoreUnit, __LINE__,
                 zynbFmt("failed to write FITS-header to file %s - %s", plan.origFile.c_str(), std::strerror(err)));
  };
  auto dataFailed = [&](int err) {
    return Fail_(kAcqStoreUnit, __LINE__, zynbFmt("failed to write to file - %s", std::strerror(err)));
  };

  if (plan.split || plan.convert16) {
    std::FILE* stream = out.Stream();
    if (stream == nullptr) return headerFailed(errno);
    if (std::fwrite(primaryHdr.Header(), 1, headerBytes, stream) != headerBytes) return headerFailed(errno);
    if (plan.split) {
      // The chips account their own header and write times.
      account(zyndcs_acqperf_t::kDisk);
      if (StoreSplit_(stream, data, plan, info) != Success()) return BailOut(kAcqStoreUnit, __LINE__);
      mark = zynbGetTime();
    } else {
      Verbose(dataVerbose, "zyndcsACQ%d: 16-bit unsigned write\n", Instance() + 1);
      if (WrCv16_(stream, data, dataBytes) != Success()) return BailOut(kAcqStoreUnit, __LINE__);
      const size_t pad = PadBytes(dataBytes);
      if (pad != 0 && std::fwrite(zynbFITS::PadBlock(), 1, pad, stream) != pad) return dataFailed(errno);
    }
  } else {
    // Header, pixels and padding in one gathered write.
    std::array<iovec, 3> pieces{};
    pieces[0] = iovec{const_cast<char*>(primaryHdr.Header()), headerBytes};
    pieces[1] = iovec{data, dataBytes};
    pieces[2] = iovec{const_cast<char*>(zynbFITS::PadBlock()), PadBytes(dataBytes)};
    size_t done = 0;
    if (const int err = out.WriteAll(pieces, 3, done); err != 0)
      return done < headerBytes ? headerFailed(err) : dataFailed(err);
  }

  account(zyndcs_acqperf_t::kDisk);
  // Asked while the file is open, since the open file is what the name must
  // lead to; its time is counted with the close.
  std::string lost;
  if (std::string why; out.StillAtName(why) != 0)
    lost = zynbFmt("failed to close file %s - %s", plan.name.c_str(), why.c_str());
  const int closeErr = out.Close();
  account(zyndcs_acqperf_t::kClose);
  if (!lost.empty()) out.Disown();
  if (const int err = closeErr; err != 0)
    return Fail_(kAcqStoreUnit, __LINE__, zynbFmt("failed to close file %s - %s", plan.origFile.c_str(), std::strerror(err)));
  if (!lost.empty()) return Fail_(kAcqStoreUnit, __LINE__, lost);

  // The frame stays with the process: the exposure list pairs its header
  // with the frame for the merger.
  if (plan.headerOnly) {
    if (beforeListLines) beforeListLines();
    std::string why;
    const int listed = ListKeptFrame_(plan.name, info, why);
    if (listed < 0) return Fail_(kAcqStoreUnit, __LINE__, why);  // the header goes with `out`
    if (listed > 0) {
      // The exposure is over (it failed, or its start did) and keeps its
      // own reason: the frame is refused by name, its header goes with
      // `out`, and no file is announced.
      ErrLog("zyndcsACQ%d: %s\n", Instance() + 1, why.c_str());
      Verbose(0, "zyndcsACQ%d: %s\n", Instance() + 1, why.c_str());
      return Success();
    }
  }
  out.Keep();
  name = plan.name;
  if (plan.headerOnly) keptNamed = true;
  return Success();
}

int zyndcsACQ::ListKeptFrame_(const std::string& header, const zyndcs_finfo_t& info, std::string& why) {
  // The frame's file, or each frame of a queue dump by its own name
  // (zyndcsAcqKept.cpp): never a pattern other files may fit. The record
  // looks at the list and writes the entry in one hold of its lock (the
  // main loop takes the list out and closes it there when the exposure
  // ends), whole or not at all.
  std::string entry = zynbFmt("%s : %s\n", localHost.c_str(), header.c_str());
  const zyndcs_kept_t kept = Kept_(info);
  for (uint32_t i = 0; i < kept.files; ++i) entry += zynbFmt("%s : %s\n", actualHost.c_str(), kept.File(i).c_str());
  entry += "!\n";
  switch (exp->AppendList(entry, why)) {
    case zyndcsEXP::ListAppend::kWritten:
    case zyndcsEXP::ListAppend::kNoList:  // the header alone names the frame
      return 0;
    case zyndcsEXP::ListAppend::kClosed:
      why = zynbFmt("%s frame %s refused - its exposure has ended", info.name.c_str(), KeptPath_(info).c_str());
      return 1;
    case zyndcsEXP::ListAppend::kFailed:
      break;
  }
  return -1;
}

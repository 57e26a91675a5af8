// Multi-extension files, opening: the file name, the primary header and the
// creation (or, with one file for all modules, the joining) of the file at
// exposure start.
//
// The primary header goes out in one write with blank cards behind END;
// the completion cards are written into that room when the file is closed,
// so the extensions written meanwhile never move.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zyndcsAcqFitsKit.h"
#include "zyn/core/zyndcsTrust.h"
#include "zynb/zynbDataFile.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqStoreExtUnit = "zyndcsAcqExtFits";

using zyndcs_fits::Cards;
using zyndcs_fits::ExpIdNumber;

}  // namespace

std::string zyndcsExtFileName(const std::string& path, int naming, int seqNo, int singleFile, int multiAcq,
                              int firstChip, int chipShared, int instance) {
  std::string name = path;
  if (naming == 2 || naming == 3) name += zynbFmt("%04d", seqNo);
  if (singleFile == 0 && multiAcq != 0) {
    // Modules that read one chip between them name their files apart, as
    // their single-frame files are.
    if (firstChip < 0 || chipShared != 0) name += zynbFmt("_ACQ%03d", instance + 1);
    if (firstChip >= 0) name += zynbFmt("_DET%03d", firstChip + 1);
  }
  return name + ".fits";
}

int zyndcsACQ::NumExtBlocks(int n) { return extHdr.NumBlock(n); }

int zyndcsACQ::ExtFitsPrimHeader_() {
  zynbFITS& hdr = extPrimHdr;
  hdr.HeaderInit();
  Cards cards(hdr);
  const std::string date = zynbGetUTC(4);
  cards.Add("SIMPLE", "T", "Standard FITS");
  cards.Add("BITPIX", 8, "# of bits per pix value");
  cards.Add("NAXIS", 0, "# of axes in data array");
  cards.Add("EXTEND", "T", "Extension");
  if (!extOrigin.empty()) cards.Add("ORIGIN", extOrigin, "Tarvessen");
  cards.Add("DATE", date, "Date the file was written");
  cards.Add("EXPTIME%.7f", expValue, "Integration time");
  cards.Add("ORIGFILE",
            zynbStrCut(zynbProcName(extFileName.empty() ? exp->extFileName : extFileName), kZyndcsFitsMaxOrigFile),
            "Original File Name");
  const StartStamp start = ExpStartStamp();
  cards.Add("MJD-OBS%.8f", start.mjd, start.text);
  cards.Add("DATE-OBS", start.text, "Observing date");
  if (extQor) cards.Add("UTC%.3f", start.utc, "[s] UTC at start");
  cards.Add("DET.FRAM.UTC", date, "File Creation Time");
  if (extQor) {
    cards.Add("DET.EXP.ID", expSet.expId, "Unique exposure ID");
  } else {
    cards.Add("DET.EXP.ID", ExpIdNumber(expSet.expId), "Unique exposure ID");
  }
  const bool splitLocal = splitX * splitY >= 2 && (queue > 0 || burstNum > 0) && queueDump != 0;
  if (splitLocal) {
    cards.Add("DET.ACQ.SPLITX", splitX < 1 ? 1 : splitX, "Number of chips in X");
    cards.Add("DET.ACQ.SPLITY", splitY < 1 ? 1 : splitY, "Number of chips in Y");
  }
  if (!cards.Ok()) return Fail_(kAcqStoreExtUnit, __LINE__, hdr.ErrText());
  if (splitLocal && detCfg != nullptr) {
    for (int d = 0; d < nDet; ++d) {
      const int base = firstChip >= 0 ? firstChip + d : d;
      for (int row = 0; row < splitY; ++row)
        for (int col = 0; col < splitX; ++col)
          if (Chip2Fits_(&hdr, base + row * splitX + col, splitX, splitY, 1) != Success())
            return BailOut(kAcqStoreExtUnit, __LINE__);
    }
  }
  return Success();
}

int zyndcsACQ::ExtFitsOpen_() {
  const bool shared = expSet.singleFile != 0;
  zynbSemGuard guard(shared ? exp->lock.get() : nullptr);
  // Origin and profile decide which cards head the file; the rewrite at
  // close (by whichever module closes last) must find the same cards at the
  // same places. Modules open and join one after the other in the same
  // exposure start, between which no setup runs.
  extOrigin = expSet.origin;
  extQor = profile == zyndcs_fits::kQorProfile;
  extOwnFrames = 0;
  extKept.clear();
  if (shared && exp->extFile) {
    extFileName.clear();
    ++exp->extUsers;
    return Success();
  }
  if (shared) {
    exp->extUsers = 0;
    exp->extKept.clear();
  }
  // Whole: a name beyond the limit is refused below, naming its length.
  std::string name = zyndcsExtFileName(expSet.Path(), expSet.naming, ExpSeqNo(), expSet.singleFile, multiAcq, firstChip,
                                       chipShared, Instance());
  extOffset = 0;
  extRoom = 0;

  // Created first, under the first free version of its name: ORIGFILE
  // names the file that was really made. Until the header is in, a
  // failure removes it again.
  Verbose(0, "zyndcsACQ%d: opening extension file %s\n", Instance() + 1, name.c_str());
  std::string why;
  const std::string root = zyndcsTrustDataRoot(expSet.dataDir);
  const int fd = zynbCreateNewFileIn(root, name, why);
  if (fd < 0) {
    extFileName.clear();
    return Fail_(kAcqStoreExtUnit, __LINE__, zynbFmt("failed to create file %s - %s", name.c_str(), why.c_str()));
  }
  zyndcsFilePtr file(::fdopen(fd, "w"));
  auto abandon = [&](int rc) {
    file.reset();
    zynbRemoveFileIn(root, name);
    extFileName.clear();
    return rc;
  };
  if (!file) {
    const int err = errno;
    ::close(fd);
    return abandon(Fail_(kAcqStoreExtUnit, __LINE__, zynbFmt("failed to create file %s - %s", name.c_str(), std::strerror(err))));
  }
  // A name another program took after the start checked it gives a
  // longer version than the one checked.
  if (const std::string refusal = zyndcsFileNameRefusal(name); !refusal.empty())
    return abandon(Fail_(kAcqStoreExtUnit, __LINE__, "failed to create " + refusal));
  extFileName = name;

  extPrimHdr.NumBlock(exp->header.NumBlock());
  if (ExtFitsPrimHeader_() != Success()) return abandon(BailOut(kAcqStoreExtUnit, __LINE__));
  if (extPrimHdr.MergeNew(&exp->header) != 0) return abandon(Fail_(kAcqStoreExtUnit, __LINE__, extPrimHdr.ErrText()));
  extOffset = static_cast<long long>(extPrimHdr.Length());
  if (extPrimHdr.HeaderEnd() != 0) return abandon(Fail_(kAcqStoreExtUnit, __LINE__, extPrimHdr.ErrText()));
  extRoom = extPrimHdr.Length();

  Streaming_(file.get());
  const size_t length = extPrimHdr.Length();
  if (std::fwrite(extPrimHdr.Header(), 1, length, file.get()) != length || std::fflush(file.get()) != 0) {
    const int err = errno;
    return abandon(
        Fail_(kAcqStoreExtUnit, __LINE__, zynbFmt("failed to write primary FITS-header unit - %s", std::strerror(err))));
  }
  if (shared) {
    exp->extFileName = name;
    exp->extUsers = 1;
    exp->extFile = std::move(file);
  } else {
    extStream = std::move(file);
  }
  return Success();
}

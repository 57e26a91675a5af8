// The FITS header dump: the primary header the server would give the next
// exposure's files, written as a text file (".hdr") of 80-character cards,
// one per line.
//
// The header holds the primary cards (SIMPLE, BITPIX, NAXIS, ORIGIN, DATE,
// EXPTIME, ORIGFILE, the exposure id), the chip keywords of every chip and
// the prepared exposure header, ended like a file header (blank cards and
// END filling the reserved blocks).
//
// The file is replaced as a whole or not at all, through the writer of
// every file a command names (ReplaceNamedFile): a reader never sees half a
// header, a failed dump leaves an older file as it was, and a name inside
// the data directory never passes a link. A file that cannot be opened is
// "failed to open file - <reason>", one that cannot be written "failed to
// write header - <reason>"; the reason names the path.
#include <string>
#include <string_view>

#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kDumpMaxFileName = 255;

}  // namespace

int zyndcsSRV::DumpFits(const char* file) {
  const std::string given = file != nullptr ? file : "";
  if (given.size() > kDumpMaxFileName) return Err("filename is too long (%zu characters)", given.size());

  std::string path;
  if (given.empty()) {
    path = exp_->Path();
    if (path.empty()) return SetErr("no exposure file name to derive the header file name from");
    path += ".hdr";
  } else if (given.front() == '.' || given.front() == '/' || exp_->dataDir.empty()) {
    path = given;
  } else {
    path = exp_->dataDir + "/" + given;
  }

  // The configured block count (DET.FRAM.NUMBLOCK), as the files get it.
  zynbFITS header(FitsBlock());
  header.HeaderInit();
  if (PrepareFits(1) != 0) return -1;

  const size_t slash = path.rfind('/');
  const std::string origFile =
      zynbStrCut(slash == std::string::npos ? path : path.substr(slash + 1), kZyndcsFitsMaxOrigFile);
  bool failed = header.Add("SIMPLE", "T", "Standard FITS") != 0 ||
                header.Add("BITPIX", 8, "# of bits per pix value") != 0 ||
                header.Add("NAXIS", 0, "# of axes in data array") != 0 ||
                (!exp_->origin.empty() && header.Add("ORIGIN", exp_->origin, "Tarvessen") != 0) ||
                header.Add("DATE", zynbGetUTC(4), "Date the file was written") != 0 ||
                header.Add("EXPTIME%.7f", exp_->dit, "Integration time") != 0 ||
                header.Add("ORIGFILE", origFile, "Original File Name") != 0 ||
                header.Add("DET.EXP.ID", exp_->expId, "Unique exposure ID") != 0;
  if (failed) return SetErr(header.ErrText());
  for (int chip = 0; chip < detCfg_->numChip && chip < zyndcs_detcfg_t::kMaxChip; ++chip)
    if (Chip2Fits_(&header, chip) != 0) return -1;
  if (header.MergeNew(&exp_->header) != 0 || header.HeaderEnd() != 0) return SetErr(header.ErrText());

  // Every card on a line of its own.
  std::string text;
  text.reserve(header.Length() / zynbFITS::kCardSize * (zynbFITS::kCardSize + 1));
  const std::string_view cards(header.Header(), header.Length());
  for (size_t at = 0; at + zynbFITS::kCardSize <= cards.size(); at += zynbFITS::kCardSize) {
    text.append(cards.substr(at, zynbFITS::kCardSize));
    text += '\n';
  }

  Verbose("zyndcsSRV: writing FITS-header to file %s\n", path.c_str());
  // A file that cannot be opened (no folder, no permission, a refused
  // target) is told from one whose header could not be written.
  bool opened = false;
  if (zynbErrText error; ReplaceNamedFile(path, text, error, &opened) != 0) {
    const char* what = opened ? "failed to write header - " : "failed to open file - ";
    return SetErr(zynbErrHeld::Fitted(zynbErrText(what).Add(error), {}));
  }
  return 0;
}

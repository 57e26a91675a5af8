// Header cards of single-frame FITS files: the primary cards (or the IMAGE
// extension cards of the "single-ext" format), the data-less primary header
// of a split mosaic file, the IMAGE extension header of each chip of a
// split file, and the completion cards the server adds to every file.
//
// BSCALE and BZERO are written with every digit their double needs: a
// pixel divisor of 4 gives BSCALE 0.25, which a one-decimal format would
// turn into 0.2 and so scale every pixel wrongly.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsACQ.h"
#include "zyndcsAcqFitsKit.h"
#include "zyn/core/zyndcsACQ_SERVICE.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyn/core/zyndcs_detcfg_t.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqStoreHdrUnit = "zyndcsAcqStore";

using zyndcs_fits::Cards;
using zyndcs_fits::ExpIdNumber;

// Integration time of a frame: the module's time scaled by the frame's
// factor, unless the factor is 0 or 1 or the product would be no number.
double FrameExpTime(double expValue, double factor) {
  if (factor == 0.0 || factor == 1.0) return expValue;
  const double scaled = expValue * factor;
  return std::isfinite(scaled) ? scaled : expValue;
}

// Writes BSCALE and BZERO unless they say nothing (plain signed pixels).
void ScaleCards(Cards& cards, int bitpix, double bscale, double bzero) {
  if (bzero == 0.0 && bscale == 1.0 && bitpix != -16) return;
  cards.Exact("BSCALE", bscale, zyndcs_fits::kScaleComment);
  cards.Exact("BZERO", bzero, zyndcs_fits::kScaleComment);
}

// The extension name "CHIP<index>.<type><frame number>" of a frame part:
// the chip record's index, or 1 for a part without a chip. False when the
// part names a chip outside the table.
bool ExtName(const zyndcs_detcfg_t* detCfg, const zyndcs_finfo_t& fi, std::string& name) {
  int chipNo = 1;
  if (fi.chip >= 0) {
    const zyndcs_chip_t* rec = zyndcsChipRecord(detCfg, fi.chip);
    if (rec == nullptr && detCfg != nullptr) return false;
    chipNo = rec != nullptr ? rec->index : fi.chip + 1;
  }
  name = zynbFmt("CHIP%d.%s%lld", chipNo, fi.name.c_str(), zyndcsFrameNumber(fi.counter));
  return true;
}

}  // namespace

const zyndcs_chip_t* zyndcsChipRecord(const zyndcs_detcfg_t* cfg, int k) {
  if (cfg == nullptr || k < 0 || k >= zyndcs_detcfg_t::kMaxChip) return nullptr;
  return &cfg->chip[static_cast<size_t>(k)];
}

int zyndcsACQ::FitsCards_(const zyndcs_fitsplan_t& plan, const zyndcs_finfo_t& info) {
  zynbFITS& hdr = primaryHdr;
  hdr.HeaderInit();
  Cards cards(hdr);
  const bool qor = profile == zyndcs_fits::kQorProfile;

  if (plan.split) {
    cards.Add("SIMPLE", "T", "Standard FITS");
    cards.Add("BITPIX", 8, "# of bits per pix value");
    cards.Add("NAXIS", 0, "# of axes in data array");
    cards.Add("EXTEND", "T", "Extension");
  } else {
    if (plan.singleExt) {
      cards.Add("XTENSION", "IMAGE   ", "Image extension");
    } else {
      cards.Add("SIMPLE", "T", "Standard FITS");
    }
    cards.Add("BITPIX", plan.bitpix, "# of bits per pix value");
    cards.Add("NAXIS", plan.queueDump ? 3 : 2, "# of axes in data array");
    cards.Add("NAXIS1", info.nx, "# of pixels in axis1");
    cards.Add("NAXIS2", info.ny, "# of pixels in axis2");
    if (plan.queueDump) cards.Add("NAXIS3", static_cast<long long>(info.counter) + 1, "# of pixels in axis3");
    if (plan.singleExt) {
      cards.Add("PCOUNT", 0, "PCOUNT");
      cards.Add("GCOUNT", 1, "GCOUNT");
      std::string extName;
      if (!ExtName(detCfg, info, extName))
        return Fail_(kAcqStoreHdrUnit, __LINE__, zynbFmt("chip index out of range (%d)", info.chip));
      cards.Add("EXTNAME", extName, "FITS extension name");
    }
    ScaleCards(cards, plan.bitpix, info.bscale, plan.bzero);
    cards.Add("BUNIT", "adu", "Physical Unit");
    cards.Add("CRVAL1", 1.0, "Coordinate value of reference pixel");
    cards.Add("CRVAL2", 1.0, "Coordinate value of reference pixel");
    cards.Add("CRPIX1", 1.5 - info.startx, "Ref pixel in axis1");
    cards.Add("CRPIX2", 1.5 - info.starty, "Ref pixel in axis2");
    cards.Add("CD1_1", 1.0, "Transformation matrix element");
    cards.Add("CD2_1", 0.0, "Transformation matrix element");
    cards.Add("CD1_2", 0.0, "Transformation matrix element");
    cards.Add("CD2_2", 1.0, "Transformation matrix element");
    cards.Add("CTYPE1", "PIXEL", "Pixel coordinate system");
    cards.Add("CTYPE2", "PIXEL", "Pixel coordinate system");
  }

  if (!expSet.origin.empty()) cards.Add("ORIGIN", expSet.origin, "Tarvessen");
  cards.Add("DATE", plan.date, "Date the file was written");
  cards.Add("EXPTIME%.7f", FrameExpTime(expValue, info.expFactor), "Integration time");
  cards.Add("ORIGFILE", plan.origFile, "Original File Name");
  const StartStamp start = ExpStartStamp();
  cards.Add("MJD-OBS%.8f", start.mjd, start.text.c_str());
  cards.Add("DATE-OBS", start.text, "Observing date");
  if (qor) cards.Add("UTC%.3f", start.utc, "[s] UTC at start");
  if (!cards.Ok()) return Fail_(kAcqStoreHdrUnit, __LINE__, hdr.ErrText());

  if (!plan.split) {
    // Without a detector configuration there is no chip to describe.
    if (info.chip >= 0 && detCfg != nullptr && Chip2Fits_(&hdr, info.chip, 1, 1, 0) != Success())
      return BailOut(kAcqStoreHdrUnit, __LINE__);
    cards.Add("DET.FRAM.STRX", info.startx, "Start-X (lower left)");
    cards.Add("DET.FRAM.STRY", info.starty, "Start-Y (lower left)");
  }
  if (!info.localName.empty()) {
    cards.Add("DET.FRAM.REF", info.localName, "Reference File");
    cards.Add("DET.FRAM.HOST", actualHost, "Frame host");
    cards.Add("DET.FRAM.PATH", expProcPath, "Local data path");
    cards.Add("DET.FRAM.SCAL", info.divisor, "Pixel divisor");
  }
  cards.Add("DET.FRAM.TYPE", info.name, "Frame type");
  cards.Add("DET.FRAM.NDIT", info.ndit, "Number of integrations in pixel data");
  cards.Add("DET.FRAM.NO", zyndcsFrameNumber(info.counter), "Frame number");
  cards.Add("DET.FRAM.INITCNT", zyndcsFrameCount(info.counter0), "Initial counter");
  cards.Add("DET.SEQ.UTC", SeqStartTime(), "Sequencer Start Time");
  cards.Add("DET.FRAM.UTC", plan.date, "File Creation Time");
  cards.Add("DET.FRAM.MTS%.9f", info.timeStamp, "[s] ZIDIV timestamp");
  cards.Add("DET.EXP.UTC", info.utc, "Time Recv Frame");
  if (qor) {
    cards.Add("DET.EXP.ID", expSet.expId, "Unique exposure ID");
  } else {
    cards.Add("DET.EXP.ID", ExpIdNumber(expSet.expId), "Unique exposure ID");
  }

  cards.Merge(&expHdr);
  if (!cards.Ok()) return Fail_(kAcqStoreHdrUnit, __LINE__, hdr.ErrText());
  if (CompleteFits_(&completeHdr) != Success()) return BailOut(kAcqStoreHdrUnit, __LINE__);
  cards.Merge(&completeHdr);
  if (info.header != nullptr && info.header->Length() > 0) cards.Merge(info.header);
  if (!cards.Ok() || hdr.HeaderEnd() != 0) return Fail_(kAcqStoreHdrUnit, __LINE__, hdr.ErrText());
  return Success();
}

int zyndcsACQ::ExtFitsHeader_(const zyndcs_finfo_t& fi) {
  const bool dump = (queue > 0 || burstNum > 0) && queueDump != 0;
  int sx = std::max(splitX, 1);
  int sy = std::max(splitY, 1);
  const bool splitDump = sx * sy >= 2 && dump;
  if (dump) sx = sy = 1;
  const bool full = expSet.format != 1;  // frame cards go into the extensions unless they head the file

  zynbFITS& hdr = extHdr;
  Verbose(dataVerbose, "zyndcsACQ%d: adding extension header  - %d blocks\n", Instance() + 1, hdr.NumBlock());
  hdr.HeaderInit();
  Cards cards(hdr);
  cards.Add("XTENSION", "IMAGE   ", "Image extension");
  cards.Add("BITPIX", fi.bitpix, "# of bits per pix value");
  cards.Add("NAXIS", fi.localName.empty() ? 2 : 3, "# of axes in data array");
  cards.Add("NAXIS1", fi.nx, "# of pixels in axis1");
  cards.Add("NAXIS2", fi.ny, "# of pixels in axis2");
  if (!fi.localName.empty()) cards.Add("NAXIS3", 0, "# of pixels in axis3");
  const bool beforePcount = cards.Ok();
  cards.Add("PCOUNT", 0, "PCOUNT");
  if (beforePcount && !cards.Ok()) {
    // A header object that takes the first cards but not PCOUNT is in no
    // state to write more extensions: the file is completed and closed with
    // what it holds, and the refusal (not the close's text) is reported.
    const std::string refused = hdr.ErrText();
    ExtFitsClose_(1);
    return Fail_(kAcqStoreHdrUnit, __LINE__, refused);
  }
  cards.Add("GCOUNT", 1, "GCOUNT");
  ScaleCards(cards, fi.bitpix, fi.bscale, fi.bzero);
  cards.Add("BUNIT", "adu", "Physical Unit");
  cards.Add("CRVAL1", 1.0, "Coordinate value of reference pixel");
  cards.Add("CRVAL2", 1.0, "Coordinate value of reference pixel");
  cards.Add("CRPIX1", fi.refX, "Ref pixel in axis1");
  cards.Add("CRPIX2", fi.refY, "Ref pixel in axis2");
  cards.Add("CD1_1", 1.0, "Transformation matrix element");
  cards.Add("CD2_1", 0.0, "Transformation matrix element");
  cards.Add("CD1_2", 0.0, "Transformation matrix element");
  cards.Add("CD2_2", 1.0, "Transformation matrix element");
  cards.Add("CTYPE1", "PIXEL", "Pixel coordinate system");
  cards.Add("CTYPE2", "PIXEL", "Pixel coordinate system");
  std::string extName;
  if (!ExtName(detCfg, fi, extName)) return Fail_(kAcqStoreHdrUnit, __LINE__, zynbFmt("chip index out of range (%d)", fi.chip));
  cards.Add("EXTNAME", extName, "FITS extension name");
  cards.Add("INHERIT", "T", "denotes the INHERIT keyword convention");
  cards.Add("EXPTIME%.7f", FrameExpTime(expValue, fi.expFactor), "Integration time");
  const std::string mode = SofwMode();
  if (!mode.empty()) cards.Add("DET.SOFW.MODE", mode, "Software operational mode");
  if (!cards.Ok()) return Fail_(kAcqStoreHdrUnit, __LINE__, hdr.ErrText());
  if (fi.chip >= 0 && !splitDump && detCfg != nullptr && Chip2Fits_(&hdr, fi.chip, sx, sy, 0) != Success())
    return BailOut(kAcqStoreHdrUnit, __LINE__);
  cards.Add("DET.FRAM.STRX", std::max(fi.startx, 1), "Start-X (lower left)");
  cards.Add("DET.FRAM.STRY", std::max(fi.starty, 1), "Start-Y (lower left)");
  if (full && !fi.localName.empty()) {
    cards.Add("DET.FRAM.REF", fi.localName, "Reference File");
    cards.Add("DET.FRAM.HOST", actualHost, "Frame host");
    cards.Add("DET.FRAM.PATH", expProcPath, "Local data path");
    cards.Add("DET.FRAM.SCAL", fi.divisor, "Pixel divisor");
    // A queue dump's key is no pattern to look files up by: its frames are
    // DET.FRAM.NO files from this counter on, in the place of its "*"
    // (zyndcs_kept_t.h), and a merge takes those and no other.
    if (zyndcsKeptDump(fi.localName)) cards.Add("DET.FRAM.REFFIRST", fi.dumpFirst, "Counter of first reference file");
  }
  if (full) {
    cards.Add("DET.FRAM.TYPE", fi.name, "Frame type");
    cards.Add("DET.FRAM.NDIT", fi.ndit, "Number of integrations in pixel data");
    cards.Add("DET.FRAM.NO", zyndcsFrameNumber(fi.counter), "Frame number");
    cards.Add("DET.FRAM.INITCNT", zyndcsFrameCount(fi.counter0), "Initial counter");
    cards.Add("DET.SEQ.UTC", SeqStartTime(), "Sequencer Start Time");
    cards.Add("DET.FRAM.UTC", zynbGetUTC(4), "File Creation Time");
    cards.Add("DET.FRAM.MTS%.9f", fi.timeStamp, "[s] ZIDIV timestamp");
    cards.Add("DET.EXP.UTC", fi.utc, "Time Recv Frame");
  }
  if (fi.header != nullptr && fi.header->Length() > 0) cards.Merge(fi.header);
  if (!cards.Ok()) return Fail_(kAcqStoreHdrUnit, __LINE__, hdr.ErrText());
  return Success();
}

int zyndcsACQ::CompleteFits_(zynbFITS* hdr) {
  if (service == nullptr) return Success();
  hdr->HeaderInit();
  std::string text;
  const int rc = service->FitsMerger(hdr, text);
  if (rc == -1 || rc == -4) return Fail_(kAcqStoreHdrUnit, __LINE__, text);
  return Success();
}

// Data cubes, the leading cards: the cube's own keywords that head every
// cube file, built once as the prototype at exposure start and again with
// the final values when the cube is closed (the close writes them over the
// leading cards in place, so both builds give the same cards in the same
// order), and the name of a new cube file.
//
// Which optional cards head a file (ORIGIN, UTC, EXTEND) is decided by the
// settings the cube took when its file was opened, never by the settings at
// close: a setup changed during the exposure must not shift the rewrite.
// For the same reason every text of the rewritten cards whose value the
// close learns only then (the file's name, the frame type, the reference
// file) keeps to one card; the origin, fixed when the file is opened, is
// written whole, over as many cards as it takes.
#include <cmath>
#include <string>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyndcsAcqFitsKit.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr const char* kAcqCubeHdrUnit = "zyndcsAcqCube";
constexpr const char* kAxisComment = "Coordinate value of reference pixel";
constexpr const char* kMatrixComment = "Transformation matrix element";
constexpr const char* kTypeComment = "Pixel coordinate system";

using zyndcs_fits::Cards;
using zyndcs_fits::ExpIdNumber;
using zyndcs_fits::kOriginComment;

}  // namespace

std::string zyndcsCubeFileName(const zyndcs_cubename_t& n) {
  std::string stem;
  if (n.naming == 2 || n.naming == 3) stem = zynbFmt("%04d", n.seqNo);
  if (n.multiAcq != 0) {
    if (n.firstChip < 0 || n.chipShared) stem += zynbFmt("_ACQ%03d", n.instance + 1);
    if (n.firstChip >= 0) stem += zynbFmt("_DET%03d", n.firstChip + 1);
  }
  if (n.type != 4 && n.storedTypes != 1) stem += "_" + n.name;
  return n.path + stem + (n.headerOnly ? ".hdr" : ".fits");
}

double zyndcsCubeExpTime(double expValue, double factor) {
  // A NaN factor is neither 0 nor 1 and so scales (to NaN, as asked).
  if (factor == 0.0 || factor == 1.0) return expValue;
  return expValue * factor;
}

void zyndcsACQ::CubeSettings_(zyndcsCUBE& cube) const {
  cube.origin = expSet.origin;
  cube.qor = profile == "QOR";
  cube.timestamps = cubeSetting != 0;
  cube.format = expSet.format;
}

int zyndcsACQ::CubeHeader_(zynbFITS* hdr, zyndcsCUBE* cube) {
  hdr->HeaderInit();
  Cards cards(*hdr);
  const zyndcsCUBE& c = *cube;
  const bool ref = !c.reffile.empty();
  const std::string date = zynbGetUTC(4);

  cards.Add("SIMPLE", "T", "Standard FITS");
  cards.Add("BITPIX", c.bitpix, "# of bits per pix value");
  cards.Add("NAXIS", 3, "# of axes in data array");
  cards.Add("NAXIS1", c.nx, "# of pixels in axis1");
  cards.Add("NAXIS2", c.ny, "# of pixels in axis2");
  cards.Add("NAXIS3", c.nframes, "# of pixels in axis3");
  if (c.timestamps && c.format != zyndcsEXP::kFormatCubeExt) cards.Add("EXTEND", "T", "Extension");
  // Every digit: a divisor of 4 is a BSCALE of 0.25, not 0.2.
  cards.Exact("BSCALE", c.bscale, zyndcs_fits::kScaleComment);
  cards.Exact("BZERO", c.bzero, zyndcs_fits::kScaleComment);
  cards.Add("BUNIT", "adu", "Physical Unit");
  cards.Add("CRVAL1", 1.0, kAxisComment);
  cards.Add("CRVAL2", 1.0, kAxisComment);
  cards.Add("CRVAL3", 1.0, kAxisComment);
  cards.Add("CRPIX1", 1.5 - c.startx, "Ref pixel in axis1");
  cards.Add("CRPIX2", 1.5 - c.starty, "Ref pixel in axis2");
  cards.Add("CRPIX3", 1.0, "Ref pixel in axis3");
  static constexpr const char* kMatrix[] = {"CD1_1", "CD2_1", "CD3_1", "CD1_2", "CD2_2",
                                            "CD3_2", "CD1_3", "CD2_3", "CD3_3"};
  for (int k = 0; k < 9; ++k) cards.Add(kMatrix[k], k % 4 == 0 ? 1.0 : 0.0, kMatrixComment);
  cards.Add("CTYPE1", "PIXEL", kTypeComment);
  cards.Add("CTYPE2", "PIXEL", kTypeComment);
  cards.Add("CTYPE3", "PIXEL", kTypeComment);
  if (!c.origin.empty()) cards.Add("ORIGIN", c.origin, kOriginComment);
  cards.Cut("DATE", date, "Date the file was written");
  cards.Add("EXPTIME%.7f", zyndcsCubeExpTime(expValue, c.expfactor), "Integration time");
  cards.Cut("ORIGFILE",
            zynbStrCut(c.filename.empty() ? std::string() : zynbProcName(c.filename), kZyndcsFitsMaxOrigFile),
            "Original File Name");
  const StartStamp start = ExpStartStamp();
  cards.Add("MJD-OBS%.8f", start.mjd, start.text);
  cards.Cut("DATE-OBS", start.text, "Observing date");
  if (c.qor) cards.Add("UTC%.3f", start.utc, "[s] UTC at start");
  cards.Add("DET.FRAM.STRX", c.startx, "Start-X (lower left)");
  cards.Add("DET.FRAM.STRY", c.starty, "Start-Y (lower left)");
  cards.Cut("DET.FRAM.REF", c.reffile, "Reference File");
  cards.Cut("DET.FRAM.HOST", ref ? actualHost : std::string(), "Frame host");
  cards.Cut("DET.FRAM.PATH", ref ? expProcPath : std::string(), "Local data path");
  cards.Add("DET.FRAM.SCAL", ref ? c.divisor : 1, "Pixel divisor");
  cards.Cut("DET.FRAM.TYPE", c.name, "Frame type");
  cards.Add("DET.FRAM.NDIT", c.ndit, "Number of integrations in pixel data");
  cards.Add("DET.FRAM.NO", zyndcsFrameNumber(c.framecnt), "Frame number");
  cards.Add("DET.FRAM.INITCNT", zyndcsFrameCount(c.initcnt), "Initial counter");
  cards.Cut("DET.SEQ.UTC", SeqStartTime(), "Sequencer Start Time");
  cards.Cut("DET.FRAM.UTC", date, "File Creation Time");
  cards.Add("DET.FRAM.MTS", c.tstart, "[s] ZIDIV timestamp");
  if (c.qor) {
    cards.Add("DET.EXP.ID", expSet.expId, "Unique exposure ID");
  } else {
    cards.Add("DET.EXP.ID", ExpIdNumber(expSet.expId), "Unique exposure ID");
  }
  if (splitX * splitY > 1) {
    cards.Add("DET.ACQ.SPLITX", splitX, "Number of chips in X");
    cards.Add("DET.ACQ.SPLITY", splitY, "Number of chips in Y");
  }
  if (!cards.Ok()) return Fail_(kAcqCubeHdrUnit, __LINE__, hdr->ErrText());
  return Success();
}

int zyndcsACQ::CubeHeader_() {
  zyndcsCUBE proto;
  CubeSettings_(proto);
  const int rc = CubeHeader_(&cubeProtoHdr, &proto);
  proto.Close(0);
  return rc;
}

int zyndcsCubeRewriteCards(const zyndcsCUBE& cube) {
  int origin = 0;
  if (!cube.origin.empty()) {
    zynbFITS probe;
    origin = probe.Add("ORIGIN", cube.origin, kOriginComment) == 0 ? probe.NumCards() : 1;
  }
  return 45 + origin + (cube.qor ? 1 : 0) + (cube.timestamps && cube.format != zyndcsEXP::kFormatCubeExt ? 1 : 0);
}

// The DET.CHIP keywords of one chip of the detector configuration.
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"

// Adds one chip's configuration to a header as DET.CHIP cards; DumpFits calls it for each
// configured chip, counting from 0. The lambdas build the keyword and hand the value to the
// header, and they share one failure flag. After a refused card the header's text becomes the
// server's error, and the cards added before it stay.
int zyndcsSRV::Chip2Fits_(zynbFITS* header, int chip) {
  const zyndcs_detcfg_t& cfg = DetCfgRec();
  // The chip table has kMaxChip entries; no index outside it is ever read.
  if (chip > zyndcs_detcfg_t::kMaxChip - 1 || chip < 0) return SetErr("chip index out of range");
  if (header == nullptr) return SetErr("no FITS header to add the chip keywords to");
  const zyndcs_chip_t& c = cfg.chip[chip];
  // Numbered keywords count from 1: chip 0 of two gives DET.CHIP1, while a lone chip gives plain
  // DET.CHIP unless chipsIndexed is set.
  const std::string prefix =
      cfg.chipsIndexed != 0 || cfg.numChip >= 2 ? zynbFmt("DET.CHIP%d", chip + 1) : std::string("DET.CHIP");
  auto key = [&](const char* rest) { return prefix + rest; };

  // Once this is set no further card is tried, so ErrText() at the end still belongs to the card
  // that was refused.
  bool failed = false;
  auto check = [&](int result) { failed = failed || result != 0; };
  auto text = [&](const char* rest, const std::string& value, const char* comment) {
    if (!failed) check(header->Add(key(rest), value, comment));
  };
  auto real = [&](const std::string& keyAndFormat, double value, const char* comment) {
    if (!failed) check(header->Add(keyAndFormat, value, comment));
  };
  auto integer = [&](const char* rest, int value, const char* comment) {
    if (!failed) check(header->Add(key(rest), value, comment));
  };

  text(".NAME", c.name, "Detector chip name");
  text(".ID", c.id, "Detector chip identification");
  text(".TYPE", c.type, "The Type of detector chip");
  text(".DATE", c.date, "Date of installation");
  real(key(".PXSPACE%.3E"), c.pxSpace, "[m] Pixel-Pixel Spacing");
  real(key(".GAIN%.2f"), c.gain, "[e-/ADU] Gain");
  const int outputs = c.outputs < zyndcs_chip_t::kMaxOut ? c.outputs : zyndcs_chip_t::kMaxOut;
  // The doubled %% leaves zynbFmt as a single one: output 0 gives .OUT1.GAIN%.2f, whose number
  // format is meant for Add. A gain of 0 gives no card.
  for (int o = 0; o < outputs; ++o)
    if (c.outGain[o] != 0.0) real(key(zynbFmt(".OUT%d.GAIN%%.2f", o + 1).c_str()), c.outGain[o], "[e-/ADU] Output gain");
  real(key(".RON%.2f"), c.ron, "[e-] Read-out noise");
  real(key(".PSZX"), c.pszx, "[um] Size of pixel in X");
  real(key(".PSZY"), c.pszy, "[um] Size of pixel in Y");
  real(key(".XGAP"), c.xgap, "Gap after chip along x");
  real(key(".YGAP"), c.ygap, "Gap after chip along y");
  real(key(".RGAP"), c.rgap, "Angle of gap between chips");
  integer(".INDEX", c.index, "Chip index");
  if (!failed) check(header->AddLogical(key(".LIVE"), c.live, "Detector alive"));
  integer(".X", c.x, "X location in array");
  integer(".Y", c.y, "Y location in array");
  integer(".NX", c.nx, "number of pixels along x");
  integer(".NY", c.ny, "number of pixels along y");
  if (c.pixChann >= 1) integer(".PIXCHANN", c.pixChann, "pixel per channel");
  if (failed) return SetErr(header->ErrText());
  return 0;
}

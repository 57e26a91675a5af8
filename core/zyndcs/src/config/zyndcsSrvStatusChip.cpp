// Status keywords of the detector chips (DET.CHIP): the chip table of the
// server's current detector configuration. No controller is needed: the
// values are those of the configuration, not of the hardware.
//
// Chip i is the index of the family level (none or below 1: chip 1). Every
// entry of the table answers, also one beyond the configured number of
// chips: such an entry holds the chip template of the configuration file.
#include <cstddef>
#include <string>

#include "zyn/core/zyndcsSRV.h"
#include "zyn/core/zyndcsValueText.h"
#include "zyndcsSrvStatusKit.h"

namespace {

using zyndcs_status::Key;

// The answer of one keyword of `chip`; false for a keyword that is not a
// plain chip keyword.
bool ChipValue(const zyndcs_chip_t& chip, const std::string& name, std::string& out) {
  struct Text {
    const char* key;
    std::string zyndcs_chip_t::*field;
  };
  static const Text kTexts[] = {{"DET.CHIP.NAME", &zyndcs_chip_t::name},
                                {"DET.CHIP.ID", &zyndcs_chip_t::id},
                                {"DET.CHIP.TYPE", &zyndcs_chip_t::type},
                                {"DET.CHIP.DATE", &zyndcs_chip_t::date}};
  for (const Text& t : kTexts)
    if (name == t.key) {
      out = zyndcsQuoted(chip.*t.field);
      return true;
    }

  struct Int {
    const char* key;
    int zyndcs_chip_t::*field;
  };
  static const Int kInts[] = {{"DET.CHIP.X", &zyndcs_chip_t::x},         {"DET.CHIP.Y", &zyndcs_chip_t::y},
                              {"DET.CHIP.NX", &zyndcs_chip_t::nx},       {"DET.CHIP.NY", &zyndcs_chip_t::ny},
                              {"DET.CHIP.INDEX", &zyndcs_chip_t::index}, {"DET.CHIP.OUTPUTS", &zyndcs_chip_t::outputs},
                              {"DET.CHIP.PIXCHAN", &zyndcs_chip_t::pixChann}};
  for (const Int& t : kInts)
    if (name == t.key) {
      out = std::to_string(chip.*t.field);
      return true;
    }

  struct Real {
    const char* key;
    double zyndcs_chip_t::*field;
    const char* format;
  };
  static const Real kReals[] = {{"DET.CHIP.PXSPACE", &zyndcs_chip_t::pxSpace, "%.3e"},
                                {"DET.CHIP.PSZX", &zyndcs_chip_t::pszx, "%.1f"},
                                {"DET.CHIP.PSZY", &zyndcs_chip_t::pszy, "%.1f"},
                                {"DET.CHIP.XGAP", &zyndcs_chip_t::xgap, "%f"},
                                {"DET.CHIP.YGAP", &zyndcs_chip_t::ygap, "%f"},
                                {"DET.CHIP.RGAP", &zyndcs_chip_t::rgap, "%f"},
                                {"DET.CHIP.GAIN", &zyndcs_chip_t::gain, "%.2f"},
                                {"DET.CHIP.RON", &zyndcs_chip_t::ron, "%.2f"}};
  for (const Real& t : kReals)
    if (name == t.key) {
      out = zynbFmt(t.format, chip.*t.field);
      return true;
    }

  if (name == "DET.CHIP.LIVE") {
    out = zyndcsTF(chip.live != 0);
    return true;
  }
  return false;
}

}  // namespace

int zyndcsSRV::StatusCHIP_(const char* key, std::string& out, int* found) {
  int dummy = 0;
  int& hit = found != nullptr ? *found : dummy;
  hit = 1;
  Key parts;
  std::string error;
  if (zyndcs_status::Parse(key, parts, error) != 0) {
    hit = 0;
    return Err("invalid keyword - %s", error.c_str());
  }
  const int i = parts.Module();
  if (i > zyndcs_detcfg_t::kMaxChip) {
    hit = 0;
    return SetErr("DET.CHIPi index out of range");
  }
  const zyndcs_chip_t& chip = detCfg_->chip[static_cast<size_t>(i - 1)];

  if (parts.name == "DET.CHIP.OUT.GAIN") {
    // Output m of the chip; an output without a gain of its own has the
    // chip's gain.
    const int m = parts.Level(2);
    if (m < 1 || m > zyndcs_chip_t::kMaxOut) return SetErr("chip output index out of range");
    const double gain = chip.outGain[static_cast<size_t>(m - 1)];
    out = zynbFmt("%.2f", gain != 0.0 ? gain : chip.gain);
    return 0;
  }
  if (!ChipValue(chip, parts.name, out)) hit = 0;
  return 0;
}

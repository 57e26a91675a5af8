// File names of single-frame FITS files and the exact real-value texts of
// their scaling cards.
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zynb/zynbStr.h"

std::string zyndcsFitsSuffix(const zyndcs_fitsname_t& in) {
  std::string suffix;
  if (in.naming == 2 || in.naming == 3) suffix += zynbFmt("%04d", in.seqNo);
  if (in.nDet > 1 || in.multiAcq != 0) {
    if (in.chip >= 0) {
      // Modules that read one chip between them would otherwise write the
      // same names, each replacing the other's files.
      if (in.chipShared) suffix += zynbFmt("_ACQ%03d", in.instance + 1);
      suffix += zynbFmt("_DET%03d", in.chip + 1);
    } else {
      suffix += zynbFmt("_ACQ%03d", in.instance + 1);
      // Without chip numbers the bands of one frame would all be written to
      // the same file, each overwriting the one before.
      if (in.nDet > 1) suffix += zynbFmt("_DET%03d", in.band + 1);
    }
  }
  if (!in.bare) {
    suffix += '_';
    suffix += in.frame;
  }
  if (in.fileNo > 0) suffix += zynbFmt("_%d", in.fileNo);
  return zynbStrCut(suffix, kZyndcsFitsMaxSuffix);
}

std::string zyndcsFitsFileName(zyndcsFitsKind kind, std::string_view path, std::string_view dataDir,
                               std::string_view suffix) {
  std::string name;
  switch (kind) {
    case zyndcsFitsKind::kData:
      name.append(path).append(suffix).append(".fits");
      break;
    case zyndcsFitsKind::kHeader:
      name.append(path).append(suffix).append(".hdr");
      break;
    case zyndcsFitsKind::kTemp:
      if (!dataDir.empty()) name.append(dataDir).append("/");
      name.append("_zyntmp").append(suffix).append(".fits");
      break;
  }
  return name;
}

int zyndcsFitsBand(int starty, int ny) {
  if (ny <= 0 || starty < 1) return 0;
  return (starty - 1) / ny;
}

std::string zyndcsFitsExactReal(double value) {
  if (!std::isfinite(value)) return {};
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // FITS wants an upper-case exponent and a decimal point in the mantissa,
  // or a reader takes the value for an integer.
  size_t exp = text.find('e');
  if (exp != std::string::npos) text[exp] = 'E';
  exp = text.find('E');
  const size_t mantissaEnd = exp == std::string::npos ? text.size() : exp;
  if (text.find('.') == std::string::npos) text.insert(mantissaEnd, ".0");
  return text;
}

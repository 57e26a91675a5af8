// File names of single-frame FITS files and the exact real-value texts of
// their scaling cards; the names a module's exposure will make, by the
// same rules as its writers, for the check at exposure start.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyn/core/zyndcsCUBE.h"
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

std::vector<std::string> zyndcsACQ::ExpFileNames(int seqNo) {
  std::vector<std::string> names;
  // An exposure without a base name stores nothing.
  if (exp->fileName.empty()) return names;
  const int format = exp->format;
  const std::string path = exp->Path();
  if (format == zyndcsEXP::kFormatExtension) {
    names.push_back(zyndcsExtFileName(path, exp->naming, seqNo, exp->singleFile, multiAcq, firstChip, chipShared,
                                      Instance()));
    return names;
  }
  const bool cubes = format == zyndcsEXP::kFormatCube || format == zyndcsEXP::kFormatCubeExt;
  const bool single = format == 1 || format == 4 || format == 6 || format == 7;
  const bool queueKept = queueDump != 0 && (queue > 0 || burstNum > 0);
  zynbSemGuard guard(&statsLock_);
  int storedTypes = 0;
  for (const zyndcs_framedef_t& def : frameDef)
    if (def.enabled != 0 && def.store != 0) ++storedTypes;
  // The part of a module's last chip (or band): its number is the widest.
  const int lastPart = nDet > 1 ? nDet - 1 : 0;
  for (const zyndcs_framedef_t& def : frameDef) {
    if (def.enabled == 0 || def.gen == 0 || def.store == 0) continue;
    const bool queued = queueKept && def.type == static_cast<uint32_t>(queueType);
    if (cubes) {
      zyndcs_cubename_t parts;
      parts.path = path;
      parts.naming = exp->naming;
      parts.seqNo = seqNo;
      parts.multiAcq = multiAcq;
      parts.firstChip = firstChip;
      parts.chipShared = chipShared != 0;
      parts.instance = Instance();
      parts.type = def.type;
      parts.storedTypes = storedTypes;
      parts.name = zynbStrCut(def.name, zyndcsCUBE::kMaxName);
      parts.headerOnly = def.local != 0 || queued;
      names.push_back(zyndcsCubeFileName(parts));
      continue;
    }
    zyndcs_fitsname_t parts;
    parts.naming = exp->naming;
    parts.seqNo = seqNo;
    parts.nDet = nDet;
    parts.multiAcq = multiAcq;
    parts.chip = firstChip < 0 ? -1 : firstChip + lastPart;
    parts.instance = Instance();
    parts.chipShared = chipShared != 0;
    parts.band = lastPart;
    parts.frame = def.name;
    parts.bare = def.type == zyndcs_framedef_t::kTypeRaw || queued;
    // As the receiver numbers them: a type taken once keeps number 0.
    const bool once = def.breakCount == 1 && (storedTypes <= 1 || def.type == zyndcs_framedef_t::kTypeRaw ||
                                             def.type == zyndcs_framedef_t::kTypeStdev);
    parts.fileNo = once ? 0 : std::max(def.breakCount, 1);
    const std::string suffix = zyndcsFitsSuffix(parts);
    if (single) {
      const zyndcsFitsKind kind = def.local != 0 ? zyndcsFitsKind::kHeader : zyndcsFitsKind::kData;
      names.push_back(zyndcsFitsFileName(kind, path, exp->dataDir, suffix));
    } else if (exp->tmpFile != 0) {
      names.push_back(zyndcsFitsFileName(zyndcsFitsKind::kTemp, path, exp->dataDir, suffix));
    }
  }
  return names;
}

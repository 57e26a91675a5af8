// File names of single-frame FITS files and the exact real-value texts of
// their scaling cards; the files a module's exposure will make, by the
// same rules as its writers, for the check at exposure start
// (zyndcsExpFiles.h).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "zyn/core/zyndcsACQ.h"
#include "zyn/core/zyndcsAcqStoreKit.h"
#include "zyn/core/zyndcsCUBE.h"
#include "zyn/core/zyndcsExpFiles.h"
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

std::vector<zyndcs_expfile_t> zyndcsACQ::ExpFiles(int seqNo) {
  std::vector<zyndcs_expfile_t> files;
  // An exposure without a base name stores nothing.
  if (exp->fileName.empty()) return files;
  const int format = exp->format;
  const std::string path = exp->Path();
  const bool queueKept = queueDump != 0 && (queue > 0 || burstNum > 0);
  auto one = [&files](std::string name, zyndcs_expfile_t::Merge merge) {
    zyndcs_expfile_t file;
    file.name = [name = std::move(name)](int) { return name; };
    file.merge = merge;
    files.push_back(std::move(file));
  };
  zynbSemGuard guard(&statsLock_);
  int storedTypes = 0;
  bool keeps = queueKept;
  for (const zyndcs_framedef_t& def : frameDef) {
    if (def.enabled != 0 && def.store != 0) ++storedTypes;
    if (def.enabled != 0 && def.gen != 0 && def.store != 0 && def.local != 0) keeps = true;
  }
  if (format == zyndcsEXP::kFormatExtension) {
    // A file that takes kept frames is listed, and its merge is written as
    // the file's next version.
    one(zyndcsExtFileName(path, exp->naming, seqNo, exp->singleFile, multiAcq, firstChip, chipShared, Instance()),
        keeps ? zyndcs_expfile_t::Merge::kInPlace : zyndcs_expfile_t::Merge::kNone);
    return files;
  }
  const bool cubes = format == zyndcsEXP::kFormatCube || format == zyndcsEXP::kFormatCubeExt;
  const bool single = zyndcsEXP::SingleFrameFormat(format);
  // The part of a module's last chip (or band): its number is the widest.
  const int lastPart = nDet > 1 ? nDet - 1 : 0;
  for (const zyndcs_framedef_t& def : frameDef) {
    if (def.enabled == 0 || def.gen == 0 || def.store == 0) continue;
    const bool queued = queueKept && def.type == static_cast<uint32_t>(queueType);
    // Frames the process keeps (a queue dump's too) get a header, which the
    // merger joins with them into a file named after it.
    const bool header = def.local != 0 || queued;
    const auto merge = header ? zyndcs_expfile_t::Merge::kHeader : zyndcs_expfile_t::Merge::kNone;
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
      parts.headerOnly = header;
      one(zyndcsCubeFileName(parts), merge);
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
    parts.bare = def.type == zyndcs_framedef_t::kTypeRaw || queued;
    // As the receiver numbers them: a type taken once, and a queue dump's
    // one block, keep number 0; the others count from 1 to the break count
    // (or the first only, without a count: later numbers are the writer's
    // to check).
    const bool once = queued || (def.breakCount == 1 && (storedTypes <= 1 || def.type == zyndcs_framedef_t::kTypeRaw ||
                                                         def.type == zyndcs_framedef_t::kTypeStdev));
    const zyndcsFitsKind kind = !single ? zyndcsFitsKind::kTemp
                                        : (header ? zyndcsFitsKind::kHeader : zyndcsFitsKind::kData);
    // Only frames with their pixels get a temporary copy.
    if (!single && (exp->tmpFile == 0 || header)) continue;
    zyndcs_expfile_t file;
    file.count = once ? 1 : std::max(def.breakCount, 1);
    file.name = [parts, frame = std::string(def.name), kind, path, dataDir = exp->dataDir, once](int k) mutable {
      parts.frame = frame;
      parts.fileNo = once ? 0 : k;
      return zyndcsFitsFileName(kind, path, dataDir, zyndcsFitsSuffix(parts));
    };
    // The temporary copy is rewritten frame after frame under its one name.
    file.versioned = kind != zyndcsFitsKind::kTemp;
    file.merge = single ? merge : zyndcs_expfile_t::Merge::kNone;
    files.push_back(std::move(file));
  }
  return files;
}

// Cube split into one IMAGE cube extension per chip. The cube is read one
// plane at a time and each chip's rows of the plane go straight to their
// place in the new file (offsets computed up front), so the cube is read
// once and memory holds one plane and one chip plane. The result goes to
// the temporary file named by the caller; the cube itself is only read.
// The form in a kept folder reads, creates and renames relative to the
// folder's descriptor and replaces the cube itself, so a folder swapped
// for a link after the cube was written cannot redirect any of it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "zynb/zynbCube.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynbCubeFile.h"
#include "zynbFitsCard.h"

namespace {

constexpr long long kMaxChips = 32;  // the chip table's size

// One chip's keywords: consecutive "HIERARCH DET CHIP..." cards with the
// same prefix and no repeated key.
struct ChipGroup {
  std::string prefix;  // "HIERARCH DET CHIP3"
  std::set<std::string> keys;
  std::vector<const std::string*> cards;
  long long index = -1;  // the INDEX card's value
};

// The third word of a chip keyword ("CHIP3"), empty for other keys.
std::string ChipPrefix(const std::string& key, std::string& rest) {
  if (key.rfind("HIERARCH DET CHIP", 0) != 0) return {};
  const size_t end = key.find(' ', 13);
  if (end == std::string::npos) return {};
  rest = key.substr(end + 1);
  return key.substr(0, end);
}

bool ToInt(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

bool ToReal(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0';
}

std::string ExtName(const ChipGroup* group, size_t i, const std::string& type) {
  long long number = static_cast<long long>(i) + 1;
  if (group != nullptr) {
    long long n = 0;
    if (group->index >= 0) number = group->index;
    else if (ToInt(group->prefix.substr(17), n)) number = n;
  }
  return type.empty() ? zynbFmt("CHIP%lld", number) : zynbFmt("CHIP%lld.%s", number, type.c_str());
}

// The split of the cube open in `in` (named `file` in texts) into the
// temporary file `makeTemp(out, error)` makes (0, or -1 with `error`); the
// result is kept under its name or, with `commit`, replaces the cube.
template <class MakeTemp>
int SplitCubeInto(const std::string& file, const zynbCubeFd& in, const zynbCubeFile& cube, int headerBlocks,
          MakeTemp makeTemp, bool commit, std::string& error) {

  long long sx = 1, sy = 1;
  std::string type;
  double crpix[2] = {0.0, 0.0};
  bool hasCrpix[2] = {false, false};
  std::vector<const std::string*> keep, pixel;
  std::vector<ChipGroup> groups;
  // Where the card went that a CONTINUE card goes on: its text stays whole.
  enum class Went { kNowhere, kKeep, kPixel, kGroup } went = Went::kNowhere;
  for (const std::string& card : cube.cards) {
    if (zynbFitsIsContinuation(card)) {
      if (went == Went::kKeep) keep.push_back(&card);
      if (went == Went::kPixel) pixel.push_back(&card);
      if (went == Went::kGroup) groups.back().cards.push_back(&card);
      continue;
    }
    went = Went::kNowhere;
    const std::string key = zynbCubeKey(card);
    const std::string value = zynbCubeValue(card);
    if (zynbCubeIsStructural(key)) continue;
    if (key == "HIERARCH DET ACQ SPLITX" && !ToInt(value, sx)) sx = 0;
    if (key == "HIERARCH DET ACQ SPLITY" && !ToInt(value, sy)) sy = 0;
    if (key == "HIERARCH DET FRAM TYPE") type = value;
    if (key == "CRPIX1" || key == "CRPIX2") {
      const int axis = key[5] - '1';
      hasCrpix[axis] = ToReal(value, crpix[axis]);
      if (hasCrpix[axis]) continue;  // rebuilt for each chip
    }
    if (zynbCubeIsPixelCard(key)) {
      pixel.push_back(&card);
      went = Went::kPixel;
      continue;
    }
    std::string rest;
    const std::string prefix = ChipPrefix(key, rest);
    if (!prefix.empty()) {
      if (groups.empty() || groups.back().prefix != prefix || groups.back().keys.count(rest) != 0)
        groups.push_back(ChipGroup{prefix, {}, {}, -1});
      ChipGroup& group = groups.back();
      group.keys.insert(rest);
      group.cards.push_back(&card);
      long long index = 0;
      if (rest == "INDEX" && ToInt(value, index)) group.index = index;
      went = Went::kGroup;
      continue;
    }
    keep.push_back(&card);
    went = Went::kKeep;
  }
  if (sx < 1 || sy < 1 || sx * sy > kMaxChips) {
    error = zynbFmt("cannot split cube %s - invalid split %lld x %lld", file.c_str(), sx, sy);
    return -1;
  }
  if (cube.naxis[0] % sx != 0 || cube.naxis[1] % sy != 0) {
    error = zynbFmt("cannot split cube %s - %lld x %lld pixels do not divide into %lld x %lld chips", file.c_str(),
                    cube.naxis[0], cube.naxis[1], sx, sy);
    return -1;
  }
  const size_t chips = static_cast<size_t>(sx * sy);
  // Chip groups beyond the split stay with the primary header.
  for (size_t g = chips; g < groups.size(); ++g) keep.insert(keep.end(), groups[g].cards.begin(), groups[g].cards.end());

  zynbFITS primary(headerBlocks);
  std::string primaryBytes;
  if (zynbCubePrimaryCards(primary) != 0) {
    error = zynbFmt("cannot split cube %s - %s", file.c_str(), primary.ErrMsg());
    return -1;
  }
  if (zynbCubeHeader(primary, keep, headerBlocks, primaryBytes, error) != 0) {
    error = zynbFmt("cannot split cube %s - %s", file.c_str(), error.c_str());
    return -1;
  }

  const long long cw = cube.naxis[0] / sx, ch = cube.naxis[1] / sy, planes = cube.naxis[2];
  const size_t pixelBytes = static_cast<size_t>(std::abs(cube.bitpix) / 8);
  const size_t rowBytes = static_cast<size_t>(cw) * pixelBytes;
  const size_t chipPlane = rowBytes * static_cast<size_t>(ch);
  const uint64_t chipData = static_cast<uint64_t>(chipPlane) * static_cast<uint64_t>(planes);
  std::vector<std::string> headers(chips);
  std::vector<uint64_t> dataAt(chips);
  uint64_t at = primaryBytes.size();
  for (size_t i = 0; i < chips; ++i) {
    const long long row = static_cast<long long>(i) / sx, col = static_cast<long long>(i) % sx;
    const ChipGroup* group = i < groups.size() ? &groups[i] : nullptr;
    zynbFITS ext(headerBlocks);
    const long long naxis[3] = {cw, ch, planes};
    int rc = zynbCubeImageCards(ext, cube.bitpix, naxis, ExtName(group, i, type));
    // The reference pixel moves with the chip's place in the plane.
    if (rc == 0 && hasCrpix[0]) rc = ext.Add("CRPIX1", crpix[0] - static_cast<double>(col * cw), "Ref pixel in axis1");
    if (rc == 0 && hasCrpix[1]) rc = ext.Add("CRPIX2", crpix[1] - static_cast<double>(row * ch), "Ref pixel in axis2");
    if (rc != 0) {
      error = zynbFmt("cannot split cube %s - %s", file.c_str(), ext.ErrMsg());
      return -1;
    }
    std::vector<const std::string*> cards = pixel;
    if (group != nullptr) cards.insert(cards.end(), group->cards.begin(), group->cards.end());
    if (zynbCubeHeader(ext, cards, headerBlocks, headers[i], error) != 0) {
      error = zynbFmt("cannot split cube %s - %s", file.c_str(), error.c_str());
      return -1;
    }
    dataAt[i] = at + headers[i].size();
    at = dataAt[i] + chipData + zynbCubePadding(chipData);
  }

  std::optional<zynbCubeTemp> made;
  if (makeTemp(made, error) != 0) return -1;
  zynbCubeTemp& out = *made;
  if (out.Fd() < 0) {
    error = zynbFmt("cannot split cube %s - %s", file.c_str(), out.Error().c_str());
    return -1;
  }
  if (out.Put(0, primaryBytes.data(), primaryBytes.size(), error) != 0) return -1;
  for (size_t i = 0; i < chips; ++i) {
    if (out.Put(dataAt[i] - headers[i].size(), headers[i].data(), headers[i].size(), error) != 0) return -1;
    const uint64_t pad = zynbCubePadding(chipData);
    if (pad != 0 && out.Put(dataAt[i] + chipData, zynbFITS::PadBlock(), static_cast<size_t>(pad), error) != 0)
      return -1;
  }
  const size_t planeBytes = static_cast<size_t>(cube.naxis[0]) * static_cast<size_t>(cube.naxis[1]) * pixelBytes;
  std::vector<char> plane(planeBytes), part(chipPlane);
  for (long long p = 0; p < planes; ++p) {
    if (zynbCubeGet(in.fd, file, cube.headerBytes + static_cast<uint64_t>(p) * planeBytes, plane.data(), planeBytes,
                    error) != 0)
      return -1;
    for (size_t i = 0; i < chips; ++i) {
      const long long row = static_cast<long long>(i) / sx, col = static_cast<long long>(i) % sx;
      for (long long y = 0; y < ch; ++y) {
        const size_t from = (static_cast<size_t>(row * ch + y) * static_cast<size_t>(cube.naxis[0]) +
                             static_cast<size_t>(col * cw)) * pixelBytes;
        std::memcpy(part.data() + static_cast<size_t>(y) * rowBytes, plane.data() + from, rowBytes);
      }
      if (out.Put(dataAt[i] + static_cast<uint64_t>(p) * chipPlane, part.data(), chipPlane, error) != 0) return -1;
    }
  }
  const uint64_t tail = cube.fileBytes - cube.PaddedEnd();
  if (tail != 0) {
    std::vector<char> buffer(1 << 20);
    if (zynbCubeCopy(in.fd, file, cube.PaddedEnd(), tail, out, at, buffer, error) != 0) return -1;
  }
  return commit ? out.Commit(error) : out.Keep(error);
}

}  // namespace

int zynbSplitCube(const std::string& file, const std::string& tmpFile, int headerBlocks, std::string& error) {
  zynbCubeFd in;
  zynbCubeFile cube;
  if (zynbCubeRead(file, in, cube, error) != 0) return -1;
  const auto makeTemp = [&](std::optional<zynbCubeTemp>& out, std::string& why) {
    // Truncating the temporary file must never truncate the cube itself.
    struct stat tmpStat {};
    if (::stat(tmpFile.c_str(), &tmpStat) == 0 && tmpStat.st_dev == cube.device && tmpStat.st_ino == cube.inode) {
      why = zynbFmt("cannot split cube %s - the temporary file %s is the cube", file.c_str(), tmpFile.c_str());
      return -1;
    }
    out.emplace(file, tmpFile, cube.mode);
    return 0;
  };
  return SplitCubeInto(file, in, cube, headerBlocks, makeTemp, false, error);
}

int zynbSplitCubeIn(zynbDataFolder& folder, const std::string& root, const std::string& file,
                    const std::string& tmpFile, int headerBlocks, std::string& error) {
  int dir = AT_FDCWD;
  std::string shown, leaf;
  if (folder.Reach(root, file, dir, shown, leaf, error) != 0) {
    error = zynbFmt("cannot split cube %s - %s", file.c_str(), error.c_str());
    return -1;
  }
  // The scratch name is a name in the cube's folder, made new there.
  std::string tmpLeaf = tmpFile;
  if (dir != AT_FDCWD) {
    if (tmpFile.size() <= shown.size() || tmpFile.compare(0, shown.size(), shown) != 0 ||
        tmpFile.find('/', shown.size()) != std::string::npos) {
      error = zynbFmt("cannot split cube %s - the temporary file %s is not beside it", file.c_str(), tmpFile.c_str());
      return -1;
    }
    tmpLeaf = tmpFile.substr(shown.size());
  }
  zynbCubeFd in;
  zynbCubeFile cube;
  if (zynbCubeReadAt(dir, shown, leaf, in, cube, error) != 0) return -1;
  const auto makeTemp = [&](std::optional<zynbCubeTemp>& out, std::string&) {
    out.emplace(dir, shown, leaf, tmpLeaf, cube.mode, cube.device, cube.inode);
    return 0;
  };
  return SplitCubeInto(file, in, cube, headerBlocks, makeTemp, true, error);
}

// Cube to extension: the planes move unchanged behind a data-less primary
// header, so the data are copied block for block and never converted.
// Everything is written into a new file next to the cube, which replaces
// the cube by a rename once it is complete and on disk; until then the
// cube is untouched. The form in a kept folder reads, creates and renames
// relative to the folder's descriptor, so a folder swapped for a link
// after the cube was written cannot redirect any of it.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zynb/zynbCube.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynbCubeFile.h"
#include "zynbFitsCard.h"

namespace {

constexpr size_t kCopyBuffer = 4 << 20;

// The conversion of the cube open in `in` (named `file` in texts) into the
// temporary file `makeTemp` gives, which then replaces the cube.
template <class MakeTemp>
int ConvertCubeToExt(const std::string& file, const zynbCubeFd& in, const zynbCubeFile& cube,
                     const std::string& extName, int headerBlocks, MakeTemp makeTemp, std::string& error) {
  std::vector<const std::string*> keep, pixel;
  std::vector<const std::string*>* last = nullptr;  // where the card a CONTINUE card goes on went
  for (const std::string& card : cube.cards) {
    if (zynbFitsIsContinuation(card)) {
      if (last != nullptr) last->push_back(&card);
      continue;
    }
    const std::string key = zynbCubeKey(card);
    last = zynbCubeIsStructural(key) ? nullptr : zynbCubeIsPixelCard(key) ? &pixel : &keep;
    if (last != nullptr) last->push_back(&card);
  }

  zynbFITS primary(headerBlocks);
  zynbFITS ext(headerBlocks);
  int rc = zynbCubePrimaryCards(primary);
  if (rc == 0) rc = zynbCubeImageCards(ext, cube.bitpix, cube.naxis, extName);
  if (rc != 0) {
    error = zynbFmt("cannot convert cube %s - %s", file.c_str(), (primary.ErrText().empty() ? ext : primary).ErrMsg());
    return -1;
  }
  std::string primaryBytes, extBytes;
  if (zynbCubeHeader(primary, keep, headerBlocks, primaryBytes, error) != 0 ||
      zynbCubeHeader(ext, pixel, headerBlocks, extBytes, error) != 0) {
    error = zynbFmt("cannot convert cube %s - %s", file.c_str(), error.c_str());
    return -1;
  }

  zynbCubeTemp out = makeTemp();
  if (out.Fd() < 0) {
    error = zynbFmt("cannot convert cube %s - %s", file.c_str(), out.Error().c_str());
    return -1;
  }
  std::vector<char> buffer(kCopyBuffer);
  uint64_t at = 0;
  const uint64_t pad = zynbCubePadding(cube.dataBytes);
  const uint64_t tail = cube.fileBytes - cube.PaddedEnd();  // a table behind the data
  if (out.Put(at, primaryBytes.data(), primaryBytes.size(), error) != 0) return -1;
  at += primaryBytes.size();
  if (out.Put(at, extBytes.data(), extBytes.size(), error) != 0) return -1;
  at += extBytes.size();
  if (zynbCubeCopy(in.fd, file, cube.headerBytes, cube.dataBytes, out, at, buffer, error) != 0) return -1;
  at += cube.dataBytes;
  if (pad != 0 && out.Put(at, zynbFITS::PadBlock(), static_cast<size_t>(pad), error) != 0) return -1;
  at += pad;
  if (tail != 0 && zynbCubeCopy(in.fd, file, cube.PaddedEnd(), tail, out, at, buffer, error) != 0) return -1;
  return out.Commit(error);
}

}  // namespace

int zynbCube2Ext(const std::string& file, const std::string& extName, int headerBlocks, std::string& error) {
  zynbCubeFd in;
  zynbCubeFile cube;
  if (zynbCubeRead(file, in, cube, error) != 0) return -1;
  const auto makeTemp = [&] { return zynbCubeTemp(file, "", cube.mode); };
  return ConvertCubeToExt(file, in, cube, extName, headerBlocks, makeTemp, error);
}

int zynbCube2ExtIn(zynbDataFolder& folder, const std::string& root, const std::string& file,
                   const std::string& extName, int headerBlocks, std::string& error) {
  int dir = AT_FDCWD;
  std::string shown, leaf;
  if (folder.Reach(root, file, dir, shown, leaf, error) != 0) {
    error = zynbFmt("cannot convert cube %s - %s", file.c_str(), error.c_str());
    return -1;
  }
  zynbCubeFd in;
  zynbCubeFile cube;
  if (zynbCubeReadAt(dir, shown, leaf, in, cube, error) != 0) return -1;
  const auto makeTemp = [&] { return zynbCubeTemp(dir, shown, leaf, "", cube.mode, cube.device, cube.inode); };
  return ConvertCubeToExt(file, in, cube, extName, headerBlocks, makeTemp, error);
}

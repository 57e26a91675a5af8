// The first image plane of a FITS file. The header is read block by block
// with the card helpers of the cube conversions; the sizes are checked in
// 64 bits before the caller allocates, since a header's own NAXIS values
// must never decide how far a read writes.
#include "zynb/zynbCubePlane.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "zynb/zynbDataRead.h"
#include "zynb/zynbEndian.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynbCubeFile.h"

namespace {

constexpr uint64_t kMaxHeaderBytes = 64ULL * 1024 * 1024;  // no real header is this long

bool IntCard(const std::string& card, long long& out) {
  const std::string v = zynbCubeValue(card);
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(v.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

// The open fails: the cube is closed again and `error` says why.
int FailOpen(zynb_cube_t& cube, std::string& error, const std::string& text) {
  error = text;
  cube.Close();
  return -1;
}

// Big-endian elements of `width` bytes to host order, in place.
void ToHost(uint8_t* data, uint64_t bytes, int width) {
  if (width < 2 || zynbEndian() != 0) return;  // a big-endian host reads FITS order as it is
  for (uint64_t at = 0; at + static_cast<uint64_t>(width) <= bytes; at += static_cast<uint64_t>(width))
    for (int i = 0, j = width - 1; i < j; ++i, --j) std::swap(data[at + i], data[at + j]);
}

}  // namespace

void zynb_cube_t::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int zynbCubeOpen(const std::string& path, zynb_cube_t& cube, std::string& error) {
  cube.Close();
  cube.path = path;
  cube.bitpix = 0;
  cube.naxis = 0;
  cube.naxis1 = cube.naxis2 = 0;
  cube.dataOffset = cube.planeBytes = 0;
  // Opened as every file named by its path (zynbDataRead.h): only a
  // regular file, never waiting, no link followed inside the data
  // directory, and the file judged for this path when one was.
  std::string why;
  cube.fd = zynbOpenRegularFile(path, why);
  if (cube.fd < 0 && (errno == EISDIR || errno == EINVAL))
    return FailOpen(cube, error, zynbFmt("cannot open FITS file %s - not a regular file", path.c_str()));
  if (cube.fd < 0) {
    if (why.rfind(path, 0) == 0) return FailOpen(cube, error, "cannot open FITS file " + why);
    return FailOpen(cube, error, zynbFmt("cannot open FITS file %s - %s", path.c_str(), why.c_str()));
  }
  struct stat st {};
  if (::fstat(cube.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return FailOpen(cube, error, zynbFmt("cannot open FITS file %s - not a regular file", path.c_str()));
  const uint64_t fileBytes = static_cast<uint64_t>(st.st_size);

  long long simple = -1, bitpix = 0, naxis = -1, n1 = -1, n2 = -1;
  bool ended = false;
  char block[zynbFITS::kBlockSize];
  for (uint64_t at = 0; !ended; at += zynbFITS::kBlockSize) {
    if (at + zynbFITS::kBlockSize > fileBytes || at >= kMaxHeaderBytes)
      return FailOpen(cube, error, zynbFmt("invalid FITS file %s - no END card in its header", path.c_str()));
    if (zynbCubeGet(cube.fd, path, at, block, zynbFITS::kBlockSize, error) != 0) return FailOpen(cube, error, error);
    for (size_t c = 0; c < zynbFITS::kBlockSize && !ended; c += zynbFITS::kCardSize) {
      const std::string card(block + c, zynbFITS::kCardSize);
      const std::string key = zynbCubeKey(card);
      long long v = 0;
      if (at == 0 && c == 0 && key != "SIMPLE")
        return FailOpen(cube, error, zynbFmt("invalid FITS file %s - it does not begin with SIMPLE", path.c_str()));
      if (key == "END") {
        ended = true;
        cube.dataOffset = at + zynbFITS::kBlockSize;
      } else if (key == "SIMPLE") {
        simple = zynbCubeValue(card) == "T" ? 1 : 0;
      } else if (key == "BITPIX" && IntCard(card, v)) {
        bitpix = v;
      } else if (key == "NAXIS" && IntCard(card, v)) {
        naxis = v;
      } else if (key == "NAXIS1" && IntCard(card, v)) {
        n1 = v;
      } else if (key == "NAXIS2" && IntCard(card, v)) {
        n2 = v;
      }
    }
  }
  if (simple != 1) return FailOpen(cube, error, zynbFmt("invalid FITS file %s - SIMPLE is not T", path.c_str()));
  if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64)
    return FailOpen(cube, error, zynbFmt("invalid FITS file %s - BITPIX %lld", path.c_str(), bitpix));
  cube.bitpix = static_cast<int>(bitpix);
  if (naxis < 2 || naxis > 999 || n1 < 1 || n2 < 1)
    return FailOpen(cube, error,
                zynbFmt("invalid image dimensions in %s (NAXIS %lld, NAXIS1 %lld, NAXIS2 %lld)", path.c_str(), naxis,
                        n1, n2));
  // Both axes are at least 1 here; the product is checked before it is formed.
  const uint64_t width = static_cast<uint64_t>(std::abs(cube.bitpix) / 8);
  const uint64_t u1 = static_cast<uint64_t>(n1), u2 = static_cast<uint64_t>(n2);
  if (u1 > kZynbCubeMaxPlane || u2 > kZynbCubeMaxPlane / u1 || u1 * u2 > kZynbCubeMaxPlane / width)
    return FailOpen(cube, error,
                zynbFmt("invalid image dimensions in %s (%lld x %lld pixels of BITPIX %d are too large)",
                        path.c_str(), n1, n2, cube.bitpix));
  cube.naxis = static_cast<int>(naxis);
  cube.naxis1 = n1;
  cube.naxis2 = n2;
  cube.planeBytes = u1 * u2 * width;
  if (cube.dataOffset + cube.planeBytes > fileBytes)
    return FailOpen(cube, error,
                zynbFmt("invalid FITS file %s - %llu bytes of the first plane expected, the file holds %llu",
                        path.c_str(), static_cast<unsigned long long>(cube.planeBytes),
                        static_cast<unsigned long long>(fileBytes - cube.dataOffset)));
  return 0;
}

int zynbCubeRead(zynb_cube_t& cube, void* data, size_t size, std::string& error) {
  if (cube.fd < 0) {
    error = zynbFmt("FITS file %s is not open", cube.path.c_str());
    return -1;
  }
  if (data == nullptr || size < cube.planeBytes) {
    error = zynbFmt("buffer of %zu bytes too small for the plane of %s (%llu bytes)", size, cube.path.c_str(),
                    static_cast<unsigned long long>(cube.planeBytes));
    return -1;
  }
  if (zynbCubeGet(cube.fd, cube.path, cube.dataOffset, data, static_cast<size_t>(cube.planeBytes), error) != 0)
    return -1;
  ToHost(static_cast<uint8_t*>(data), cube.planeBytes, std::abs(cube.bitpix) / 8);
  return 0;
}

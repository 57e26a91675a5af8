// FITS side of the merge stand-in: header cards are copied as they are,
// except the cards that describe the data (BITPIX, NAXIS, NAXIS3, BZERO,
// BSCALE), which are written for the data that follows. Pixels go out
// big-endian, padded to a whole 2880-byte block.
//
// The frames are copied a step at a time (whole rows, JoinSettings), so the
// memory a merge takes is one step, not the file. Every size is known from
// the header and the frame files before a byte is written: a file that
// would be too large without -lf is never begun.
#include "MergeFits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MergeBytes.h"
#include "MergeVerify.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zynb/zynbDataFile.h"

namespace zyndcsmerge {
namespace {

// Largest data part this stand-in takes on: far beyond any disk, and small
// enough that no size computed from it overflows.
constexpr std::uint64_t kMaxDataBytes = std::uint64_t{1} << 62;

std::string IntCard(const std::string& key, long value, const std::string& comment) {
  char text[kCard + 1];
  std::snprintf(text, sizeof text, "%-8.8s= %20ld / %-.47s", key.c_str(), value, comment.c_str());
  std::string card(text);
  card.resize(kCard, ' ');
  return card;
}

// A file written under a temporary name; removed at the end unless kept,
// so that no failure path can leave a half-written file behind.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  bool Write(const char* data, std::size_t size, std::string& err) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failed(err);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // On disk and closed.
  bool Finish(std::string& err) {
    if (::fsync(fd_) != 0) return Failed(err);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Failed(err);
    return true;
  }
  void Keep() { kept_ = true; }

 private:
  bool Failed(std::string& err) {
    err = "cannot write " + path_ + " - " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }

  std::string path_;
  int fd_;
  bool kept_ = false;
};

// The merged file's cards: those that describe the data written for it,
// the others as they were.
std::vector<std::string> MergedCards(const std::vector<std::string>& cards, long bitpix, long planes, bool cube) {
  const bool unsigned16 = bitpix == -16;
  const bool haveAxis3 =
      std::any_of(cards.begin(), cards.end(), [](const std::string& c) { return CardKey(c) == "NAXIS3"; });
  std::vector<std::string> result;
  bool haveScale = false;
  for (const std::string& card : cards) {
    const std::string key = CardKey(card);
    if (key == "BITPIX") {
      result.push_back(IntCard("BITPIX", unsigned16 ? 16 : bitpix, "# of bits per pix value"));
    } else if (key == "NAXIS") {
      result.push_back(IntCard("NAXIS", cube ? 3 : 2, "# of axes in data array"));
    } else if (key == "NAXIS3") {
      if (cube) result.push_back(IntCard("NAXIS3", planes, "# of pixels in axis3"));
    } else if (unsigned16 && key == "BZERO") {
      result.push_back(IntCard("BZERO", 32768, "offset of the unsigned values"));
      haveScale = true;
    } else if (unsigned16 && key == "BSCALE") {
      result.push_back(IntCard("BSCALE", 1, "scale of the values"));
    } else {
      result.push_back(card);
    }
    if (key == "NAXIS2" && cube && !haveAxis3) result.push_back(IntCard("NAXIS3", planes, "# of pixels in axis3"));
  }
  if (unsigned16 && !haveScale) {
    // Right behind the axes, where readers expect the scaling.
    std::size_t at = 0;
    while (at < result.size() && CardKey(result[at]).rfind("NAXIS", 0) != 0) ++at;
    while (at < result.size() && CardKey(result[at]).rfind("NAXIS", 0) == 0) ++at;
    result.insert(result.begin() + static_cast<long>(at),
                  {IntCard("BZERO", 32768, "offset of the unsigned values"), IntCard("BSCALE", 1, "scale of the values")});
  }
  return result;
}

// Whether `frame` is a regular file of `frameBytes` bytes.
bool FrameFits(const std::string& frame, const std::string& header, std::uint64_t frameBytes, std::string& err) {
  std::uint64_t size = 0;
  const int fd = OpenInput(frame, size, err);
  if (fd < 0) return false;
  ::close(fd);
  if (size != frameBytes) {
    err = "size of " + frame + " does not match " + header;
    return false;
  }
  return true;
}

// Where an entry's plane lies in each of its frame files, all of one size.
struct PlaceInFrame {
  std::uint64_t frameBytes = 0;  // size of a frame file
  std::uint64_t offset = 0;      // of the plane in it
  std::uint64_t planeBytes = 0;
};

// The place of band `band` (rows of `rowBytes`, `rows` of them) in frame
// files like the first of `frames`: a frame of one band is the plane, a frame of several
// holds exactly that many bands of as many rows (a last row short of a band
// aside, which no band takes).
bool PlaceBand(const std::vector<std::string>& frames, const std::string& header, const FrameBand& band,
               std::uint64_t rowBytes, std::uint64_t rows, PlaceInFrame& place, std::string& err) {
  place.planeBytes = rowBytes * rows;
  place.frameBytes = place.planeBytes;
  place.offset = 0;
  if (band.bands <= 1 || frames.empty()) return true;
  const std::string& frame = frames[0];
  std::uint64_t size = 0;
  const int fd = OpenInput(frame, size, err);
  if (fd < 0) return false;
  ::close(fd);
  const std::uint64_t frameRows = size / rowBytes;
  if (size % rowBytes != 0 || frameRows / rows != band.bands) {
    err = "size of " + frame + " does not match " + std::to_string(band.bands) + " bands of " + header;
    return false;
  }
  if (band.firstRow > frameRows - rows) {
    err = "rows " + std::to_string(band.firstRow + 1) + " to " + std::to_string(band.firstRow + rows) + " of " + frame +
          " for " + header + " lie beyond its " + std::to_string(frameRows) + " rows";
    return false;
  }
  place.frameBytes = size;
  place.offset = band.firstRow * rowBytes;
  return true;
}

// Copies one frame's plane into `out` in FITS order, `step` bytes at a time.
bool CopyFrame(const std::string& frame, const std::string& header, const PlaceInFrame& place, long bitpix,
               std::vector<char>& step, TempFile& out, std::string& err) {
  std::uint64_t size = 0;
  const int fd = OpenInput(frame, size, err);
  if (fd < 0) return false;
  bool ok = size == place.frameBytes;
  if (!ok) err = "size of " + frame + " does not match " + header;
  if (ok && ::lseek(fd, static_cast<off_t>(place.offset), SEEK_SET) < 0) {
    err = "cannot read " + frame + " - " + std::strerror(errno);
    ok = false;
  }
  for (std::uint64_t done = 0; ok && done < place.planeBytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step.size(), place.planeBytes - done));
    ok = ReadExact(fd, step.data(), n, frame, err);
    if (ok) ToFits(step.data(), n, bitpix);
    ok = ok && out.Write(step.data(), n, err);
    done += n;
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string MergedName(const std::string& header) { return zyndcsMergedName(header); }


bool JoinEntry(const std::string& header, const std::vector<std::string>& frames, const FrameBand& band,
               const JoinSettings& settings, std::string& out, std::string& err) {
  // A file whose name cannot be announced whole is not made at all.
  const std::string merged = MergedName(header);
  if (const std::string refusal = zyndcsFileNameRefusal(merged); !refusal.empty()) {
    err = "merged " + refusal;
    return false;
  }
  std::vector<std::string> cards;
  if (!ReadHeaderCards(header, cards, err)) return false;
  long bitpix = 0;
  long nx = 0;
  long ny = 0;
  long naxis3 = -1;  // -1: the header gives no plane count
  for (const std::string& card : cards) {
    const std::string key = CardKey(card);
    if (key == "BITPIX") CardInt(card, bitpix);
    if (key == "NAXIS1") CardInt(card, nx);
    if (key == "NAXIS2") CardInt(card, ny);
    if (key == "NAXIS3" && !CardInt(card, naxis3)) naxis3 = 0;
  }
  if (bitpix == 0 || bitpix % 8 != 0 || nx <= 0 || ny <= 0) {
    err = "cannot read " + header + " - no BITPIX, NAXIS1 or NAXIS2";
    return false;
  }
  const auto pixel = static_cast<std::uint64_t>(std::labs(bitpix) / 8);
  if (pixel > 8 || nx > INT_MAX || ny > INT_MAX) {
    err = "cannot read " + header + " - BITPIX " + std::to_string(bitpix) + ", NAXIS1 " + std::to_string(nx) +
          " or NAXIS2 " + std::to_string(ny) + " out of range";
    return false;
  }
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(nx) * pixel;
  const std::uint64_t planeBytes = rowBytes * static_cast<std::uint64_t>(ny);
  const std::uint64_t planes = frames.size();
  // A header that counts its planes (a cube, a queue dump) gets them all:
  // a frame missing would otherwise leave a smaller file that looks whole.
  if (naxis3 >= 0 && static_cast<std::uint64_t>(naxis3) != planes) {
    err = "planes of " + header + " - NAXIS3 is " + std::to_string(naxis3) + ", " + std::to_string(planes) +
          " frame files found";
    return false;
  }
  // A header that counts its planes stays a cube, of one plane too.
  const bool cube = planes > 1 || naxis3 >= 0;
  if (planes > 0 && planeBytes > kMaxDataBytes / planes) {
    err = "cannot merge " + header + " - " + std::to_string(planes) + " frames of " + std::to_string(planeBytes) +
          " bytes are too many";
    return false;
  }
  PlaceInFrame place;
  if (!PlaceBand(frames, header, band, rowBytes, static_cast<std::uint64_t>(ny), place, err)) return false;
  for (const std::string& frame : frames)
    if (!FrameFits(frame, header, place.frameBytes, err)) return false;

  std::string text;
  for (const std::string& card : MergedCards(cards, bitpix, static_cast<long>(planes), cube)) text += card;
  std::string end = "END";
  end.resize(kCard, ' ');
  text += end;
  text.resize(static_cast<std::size_t>(Blocks(text.size())), ' ');
  const std::uint64_t dataBytes = planeBytes * planes;
  const std::uint64_t fileBytes = text.size() + Blocks(dataBytes);
  if (!settings.largeFiles && fileBytes > kClassicFileLimit) {
    err = "merged file " + merged + " would hold " + std::to_string(fileBytes) + " bytes, more than " +
          std::to_string(kClassicFileLimit) + " without -lf";
    return false;
  }

  // Written under a name of its own and moved to the merged name when
  // complete; neither step replaces anything: a taken name (an older merge,
  // a link) gives the next free version, which is the name reported.
  // The temporary name is short whatever the merged name's length, so a
  // merged name of the longest a folder allows can be written.
  const std::size_t slash = header.rfind('/');
  std::string temporary = (slash == std::string::npos ? std::string() : header.substr(0, slash + 1)) + "_zynmerge" +
                          std::to_string(::getpid()) + ".tmp";
  std::string why;
  const int fd = zynbCreateNewFile(temporary, why);
  if (fd < 0) {
    err = "cannot write " + temporary + " - " + why;
    return false;
  }
  TempFile file(temporary, fd);
  const std::uint64_t stepRows =
      settings.chunkRows > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(settings.chunkRows),
                                                       static_cast<std::uint64_t>(ny))
                             : static_cast<std::uint64_t>(ny);
  std::vector<char> step;
  try {
    step.resize(static_cast<std::size_t>(stepRows * rowBytes));
  } catch (const std::bad_alloc&) {
    err = "cannot merge " + header + " - no memory for a step of " + std::to_string(stepRows * rowBytes) + " bytes";
    return false;
  }
  if (!file.Write(text.data(), text.size(), err)) return false;
  for (const std::string& frame : frames)
    if (!CopyFrame(frame, header, place, bitpix, step, file, err)) return false;
  const std::string padding(static_cast<std::size_t>(Blocks(dataBytes) - dataBytes), '\0');
  if (!file.Write(padding.data(), padding.size(), err) || !file.Finish(err)) return false;

  if (settings.verify) {
    const MergedLayout layout{bitpix, nx, ny, frames, step.size(), cube, place.frameBytes, place.offset};
    if (!VerifyMerged(temporary, layout, why)) {
      err = "merged file " + merged + " failed its check - " + why;
      return false;
    }
  }
  std::string target = merged;
  if (zynbRenameToFree(temporary, target, why) != 0) {
    err = "cannot rename " + temporary + " - " + why;
    return false;
  }
  file.Keep();
  // A taken name gave a version, which may be too long to announce: the
  // file just made goes again.
  if (const std::string refusal = zyndcsFileNameRefusal(target); !refusal.empty()) {
    ::unlink(target.c_str());
    err = "merged " + refusal;
    return false;
  }
  out = target;
  return true;
}

}  // namespace zyndcsmerge

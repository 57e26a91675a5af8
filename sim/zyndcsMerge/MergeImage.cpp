// Images of kept frames and the temporary file a merged file is written
// to. Header cards are copied as they are, except the cards that describe
// the data (BITPIX, NAXIS, NAXIS3, BZERO, BSCALE), which are written for
// the planes that follow. Pixels go out big-endian, padded to a whole
// 2880-byte block.
#include "MergeImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MergeBytes.h"
#include "MergePlaces.h"
#include "zyn/core/zyndcsFileNameLimit.h"
#include "zynb/zynbDataFile.h"

namespace zyndcsmerge {
namespace {

std::string IntCard(const std::string& key, long value, const std::string& comment) {
  char text[kCard + 1];
  std::snprintf(text, sizeof text, "%-8.8s= %20ld / %-.47s", key.c_str(), value, comment.c_str());
  std::string card(text);
  card.resize(kCard, ' ');
  return card;
}

// The merged image's cards: those that describe the data written for it,
// the others as they were.
std::vector<std::string> MergedCards(const std::vector<std::string>& cards, long bitpix, long planes, bool cube) {
  const bool unsigned16 = bitpix == -16;
  const bool haveAxis3 =
      std::any_of(cards.begin(), cards.end(), [](const std::string& c) { return CardKey(c) == "NAXIS3"; });
  std::vector<std::string> result;
  bool haveZero = false;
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
      haveZero = true;
    } else if (unsigned16 && key == "BSCALE") {
      result.push_back(IntCard("BSCALE", 1, "scale of the values"));
      haveScale = true;
    } else {
      result.push_back(card);
    }
    if (key == "NAXIS2" && cube && !haveAxis3) result.push_back(IntCard("NAXIS3", planes, "# of pixels in axis3"));
  }
  if (unsigned16 && !(haveZero && haveScale)) {
    // The one the header lacks (a card given twice is no FITS), right
    // behind the axes (and an extension's PCOUNT and GCOUNT), where readers
    // expect the scaling.
    std::size_t at = 0;
    auto axis = [&result](std::size_t i) {
      const std::string key = CardKey(result[i]);
      return key.rfind("NAXIS", 0) == 0 || key == "PCOUNT" || key == "GCOUNT";
    };
    while (at < result.size() && !axis(at)) ++at;
    while (at < result.size() && axis(at)) ++at;
    std::vector<std::string> missing;
    if (!haveZero) missing.push_back(IntCard("BZERO", 32768, "offset of the unsigned values"));
    if (!haveScale) missing.push_back(IntCard("BSCALE", 1, "scale of the values"));
    result.insert(result.begin() + static_cast<long>(at), missing.begin(), missing.end());
  }
  return result;
}

// The size of frame file `frame`.
bool FrameSize(const std::string& frame, std::uint64_t& size, std::string& err) {
  const int fd = OpenInput(frame, size, err);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The place of band `band` (`rows` rows of `rowBytes`) in frame files like
// the first of `plan.frames`: a frame of one band is the plane, a frame of
// several holds exactly that many bands of as many rows (a last row short
// of a band aside, which no band takes).
bool PlaceBand(ImagePlan& plan, const std::string& what, const FrameBand& band, std::uint64_t rowBytes,
               std::uint64_t rows, std::string& err) {
  plan.planeBytes = rowBytes * rows;
  plan.frameBytes = plan.planeBytes;
  plan.offset = 0;
  if (band.bands <= 1 || plan.frames.empty()) return true;
  const std::string& frame = plan.frames[0];
  std::uint64_t size = 0;
  if (!FrameSize(frame, size, err)) return false;
  const std::uint64_t frameRows = size / rowBytes;
  if (size % rowBytes != 0 || frameRows / rows != band.bands) {
    err = "size of " + frame + " does not match " + std::to_string(band.bands) + " bands of " + what;
    return false;
  }
  if (band.firstRow > frameRows - rows) {
    err = "rows " + std::to_string(band.firstRow + 1) + " to " + std::to_string(band.firstRow + rows) + " of " + frame +
          " for " + what + " lie beyond its " + std::to_string(frameRows) + " rows";
    return false;
  }
  plan.frameBytes = size;
  plan.offset = band.firstRow * rowBytes;
  return true;
}

// Copies one frame's plane into `out` in FITS order, `step` bytes at a time.
bool CopyFrame(const std::string& frame, const std::string& what, const ImagePlan& plan, std::vector<char>& step,
               TempFile& out, std::string& err) {
  std::uint64_t size = 0;
  const int fd = OpenInput(frame, size, err);
  if (fd < 0) return false;
  bool ok = size == plan.frameBytes;
  if (!ok) err = "size of " + frame + " does not match " + what;
  if (ok && ::lseek(fd, static_cast<off_t>(plan.offset), SEEK_SET) < 0) {
    err = "cannot read " + frame + " - " + std::strerror(errno);
    ok = false;
  }
  for (std::uint64_t done = 0; ok && done < plan.planeBytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(step.size(), plan.planeBytes - done));
    ok = ReadExact(fd, step.data(), n, frame, err);
    if (ok) ToFits(step.data(), n, plan.bitpix);
    ok = ok && out.Write(step.data(), n, err);
    done += n;
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<TempFile> TempFile::Beside(const std::string& near, std::string& err) {
  const std::size_t slash = near.rfind('/');
  std::unique_ptr<TempFile> file(new TempFile());
  file->path_ = (slash == std::string::npos ? std::string() : near.substr(0, slash + 1)) + "_zynmerge" +
                std::to_string(::getpid()) + ".tmp";
  std::string why;
  file->fd_ = file->folder_.CreateNewFile(DataDir(), file->path_, why);
  if (file->fd_ < 0) {
    err = "cannot write " + file->path_ + " - " + Reason(file->path_, why);
    file->kept_ = true;  // nothing was made
    return nullptr;
  }
  return file;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) folder_.RemoveFile(DataDir(), path_);
}

bool TempFile::Write(const char* data, std::size_t size, std::string& err) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed(err);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TempFile::Finish(std::string& err) {
  // The descriptor stays open (to the end of the object), so that Publish
  // can ask whether the name still leads to this file; the data are on
  // disk, a close cannot lose them any more.
  if (::fsync(fd_) != 0) return Failed(err);
  return true;
}

bool TempFile::Publish(const std::string& merged, std::string& out, std::string& err) {
  // Neither step replaces anything: a taken name (an older merge, a link)
  // gives the next free version, which is the name reported.
  std::string target = merged;
  std::string why;
  if (folder_.RenameToFree(DataDir(), path_, target, why) != 0) {
    err = "cannot rename " + path_ + " - " + Reason(path_, why);
    return false;
  }
  kept_ = true;
  // A taken name gave a version, which may be too long to announce: the
  // file just made goes again.
  if (const std::string refusal = zyndcsFileNameRefusal(target); !refusal.empty()) {
    folder_.RemoveFile(DataDir(), target);
    err = "merged " + refusal;
    return false;
  }
  // The folder was reached when the file was made; moved away or swapped
  // for a link since, its name no longer leads to the file, which is then
  // not announced (nor left behind where the folder is kept open).
  if (folder_.StillAt(DataDir(), target, fd_, why) != 0) {
    // Beneath the data directory the removal goes through the folder kept
    // open, where the file is; outside it, the name now leads to another
    // file, which stays.
    std::string below;
    if (!DataDir().empty() && zynbPathInRoot(DataDir(), target, below)) folder_.RemoveFile(DataDir(), target);
    err = "merged file " + target + " - " + why;
    return false;
  }
  out = target;
  return true;
}

bool TempFile::Failed(std::string& err) {
  err = "cannot write " + path_ + " - " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

std::string ImagePlan::HeaderText() const {
  std::string text;
  for (const std::string& card : cards) text += card;
  std::string end = "END";
  end.resize(kCard, ' ');
  text += end;
  text.resize(static_cast<std::size_t>(Blocks(text.size())), ' ');
  return text;
}

bool PlanImage(const std::vector<std::string>& cards, const std::string& what, const std::vector<std::string>& frames,
               const FrameBand& band, bool cube, ImagePlan& plan, std::string& err) {
  plan = ImagePlan{};
  for (const std::string& card : cards) {
    const std::string key = CardKey(card);
    if (key == "BITPIX") CardInt(card, plan.bitpix);
    if (key == "NAXIS1") CardInt(card, plan.nx);
    if (key == "NAXIS2") CardInt(card, plan.ny);
  }
  if (plan.bitpix == 0 || plan.bitpix % 8 != 0 || plan.nx <= 0 || plan.ny <= 0) {
    err = "cannot read " + what + " - no BITPIX, NAXIS1 or NAXIS2";
    return false;
  }
  const auto pixel = static_cast<std::uint64_t>(std::labs(plan.bitpix) / 8);
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(plan.nx) * pixel;
  // Axes within an int can still make a plane whose size wraps around in
  // 64 bits: it would pass for a small frame file.
  if (pixel > 8 || plan.nx > INT_MAX || plan.ny > INT_MAX ||
      static_cast<std::uint64_t>(plan.ny) > kMaxDataBytes / rowBytes) {
    err = "cannot read " + what + " - BITPIX " + std::to_string(plan.bitpix) + ", NAXIS1 " + std::to_string(plan.nx) +
          " or NAXIS2 " + std::to_string(plan.ny) + " out of range";
    return false;
  }
  plan.frames = frames;
  plan.cube = cube || frames.size() > 1;
  if (!PlaceBand(plan, what, band, rowBytes, static_cast<std::uint64_t>(plan.ny), err)) return false;
  if (!frames.empty() && plan.planeBytes > kMaxDataBytes / frames.size()) {
    err = "cannot merge " + what + " - " + std::to_string(frames.size()) + " frames of " +
          std::to_string(plan.planeBytes) + " bytes are too many";
    return false;
  }
  for (const std::string& frame : frames) {
    std::uint64_t size = 0;
    if (!FrameSize(frame, size, err)) return false;
    if (size == plan.frameBytes) continue;
    err = "size of " + frame + " does not match " + what;
    return false;
  }
  plan.cards = MergedCards(cards, plan.bitpix, static_cast<long>(frames.size()), plan.cube);
  return true;
}

bool StepBuffer(const ImagePlan& plan, long chunkRows, const std::string& what, std::vector<char>& step,
                std::string& err) {
  const auto rows = static_cast<std::uint64_t>(plan.ny);
  const std::uint64_t stepRows = chunkRows > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(chunkRows), rows)
                                               : rows;
  const std::uint64_t bytes = stepRows * (plan.planeBytes / rows);
  try {
    step.resize(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    err = "cannot merge " + what + " - no memory for a step of " + std::to_string(bytes) + " bytes";
    return false;
  }
  return true;
}

bool WriteImage(const ImagePlan& plan, const std::string& what, std::vector<char>& step, TempFile& out,
                std::string& err) {
  const std::string text = plan.HeaderText();
  if (!out.Write(text.data(), text.size(), err)) return false;
  for (const std::string& frame : plan.frames)
    if (!CopyFrame(frame, what, plan, step, out, err)) return false;
  const std::uint64_t data = plan.DataBytes();
  const std::string padding(static_cast<std::size_t>(Blocks(data) - data), '\0');
  return out.Write(padding.data(), padding.size(), err);
}

}  // namespace zyndcsmerge

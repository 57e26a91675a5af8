// The FITS header dump: the primary header the server would give the next
// exposure's files, written as a text file (".hdr") of 80-character cards,
// one per line.
//
// The header holds the primary cards (SIMPLE, BITPIX, NAXIS, ORIGIN, DATE,
// EXPTIME, ORIGFILE, the exposure id), the chip keywords of every chip and
// the prepared exposure header, ended like a file header (blank cards and
// END filling the reserved blocks).
//
// The file is written beside its final name and renamed into place, so that
// a reader never sees half a header and a failed dump leaves an older file
// as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcsSRV.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kMaxFileName = 255;
constexpr size_t kMaxOrigFile = 79;  // ORIGFILE value

// Owns a descriptor and, until Keep, the file it was made for.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : name_(std::move(pattern)) {
    std::vector<char> buffer(name_.begin(), name_.end());
    buffer.push_back('\0');
    fd_ = ::mkstemp(buffer.data());
    made_ = fd_ >= 0;
    if (!made_) return;
    name_ = buffer.data();
    // mkstemp makes the file private; a header file is as readable as the
    // data files it describes.
    ::fchmod(fd_, 0644);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (made_ && !kept_) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Valid() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }

  // Writes all of `data`; false with errno set on failure.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t put = ::write(fd_, data.data(), data.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
  }
  // Closes the descriptor; false with errno set on failure.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Renames the file to `path`; it is no longer removed afterwards.
  bool MoveTo(const std::string& path) {
    if (::rename(name_.c_str(), path.c_str()) != 0) return false;
    kept_ = true;
    return true;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool made_ = false;
  bool kept_ = false;
};

}  // namespace

int zyndcsSRV::DumpFits(const char* file) {
  const std::string given = file != nullptr ? file : "";
  if (given.size() > kMaxFileName) return Err("filename is too long (%zu characters)", given.size());

  std::string path;
  if (given.empty()) {
    path = exp_->Path();
    if (path.empty()) return SetErr("no exposure file name to derive the header file name from");
    path += ".hdr";
  } else if (given.front() == '.' || given.front() == '/' || exp_->dataDir.empty()) {
    path = given;
  } else {
    path = exp_->dataDir + "/" + given;
  }

  // The configured block count (DET.FRAM.NUMBLOCK), as the files get it.
  zynbFITS header(FitsBlock());
  header.HeaderInit();
  if (PrepareFits(1) != 0) return -1;

  const size_t slash = path.rfind('/');
  const std::string origFile = zynbStrCut(slash == std::string::npos ? path : path.substr(slash + 1), kMaxOrigFile);
  bool failed = header.Add("SIMPLE", "T", "Standard FITS") != 0 ||
                header.Add("BITPIX", 8, "# of bits per pix value") != 0 ||
                header.Add("NAXIS", 0, "# of axes in data array") != 0 ||
                (!exp_->origin.empty() && header.Add("ORIGIN", exp_->origin, "Tarvessen") != 0) ||
                header.Add("DATE", zynbGetUTC(4), "Date the file was written") != 0 ||
                header.Add("EXPTIME%.7f", exp_->dit, "Integration time") != 0 ||
                header.Add("ORIGFILE", origFile, "Original File Name") != 0 ||
                header.Add("DET.EXP.ID", exp_->expId, "Unique exposure ID") != 0;
  if (failed) return SetErr(header.ErrText());
  for (int chip = 0; chip < detCfg_->numChip && chip < zyndcs_detcfg_t::kMaxChip; ++chip)
    if (Chip2Fits_(&header, chip) != 0) return -1;
  if (header.MergeNew(&exp_->header) != 0 || header.HeaderEnd() != 0) return SetErr(header.ErrText());

  // Every card on a line of its own.
  std::string text;
  text.reserve(header.Length() / zynbFITS::kCardSize * (zynbFITS::kCardSize + 1));
  const std::string_view cards(header.Header(), header.Length());
  for (size_t at = 0; at + zynbFITS::kCardSize <= cards.size(); at += zynbFITS::kCardSize) {
    text.append(cards.substr(at, zynbFITS::kCardSize));
    text += '\n';
  }

  Verbose("zyndcsSRV: writing FITS-header to file %s\n", path.c_str());
  // The rename below would replace whatever node has the name (a link, a
  // device): only a regular file is replaced.
  if (std::string refused; zynbReplaceTargetCheck(path, refused) != 0)
    return Err("failed to write header - %s", refused.c_str());
  TempFile out(path + ".XXXXXX");
  if (!out.Valid()) return Err("failed to open file - %s", std::strerror(errno));
  if (!out.Write(text) || !out.Close() || !out.MoveTo(path))
    return Err("failed to write header - %s", std::strerror(errno));
  return 0;
}

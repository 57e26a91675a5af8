// The FITS header dump: the header the server would give the next file,
// written to a header file (".hdr").
//
// The header holds the header keyword list (setup keywords that no device
// took but the dictionary marks as setup keywords) and every run-time
// parameter with a header attribute, each with its comment; parameters of
// a sequencer whose FITS flag is off are left out. Texts are quoted values,
// everything else is written as it stands when it reads as a FITS number or
// logical, and quoted otherwise.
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
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxFileName = 255;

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

// One card; a value that is no FITS number or logical is written as text.
int AddCard(zynbFITS& header, const zynbPARAM& entry) {
  const std::string_view value = entry.Get();
  if (entry.Type() != zynbPARAM::kString && header.AddFree(entry.Name(), value, entry.Comment()) == 0) return 0;
  return header.Add(entry.Name(), value, entry.Comment());
}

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

  zynbFITS header(numBlock_);
  auto refused = [&](const zynbPARAM& entry) {
    return Err("cannot write header keyword %s - %s", entry.Name().c_str(), header.ErrMsg());
  };
  for (const zynbPARAM& entry : *hdrList_)
    if (AddCard(header, entry) != 0) return refused(entry);
  for (const zynbPARAM& entry : *paramList_) {
    if (entry.HeaderAttr() == 0) continue;
    bool hidden = false;
    for (int i = 0; ctrl_ != nullptr && i < numSeq_ && !hidden; ++i) {
      const zyndcsSEQ0* seq = SeqFn(i);
      hidden = seq != nullptr && seq->Fits() == 0 && entry.Name().rfind(zynbFmt("DET.SEQ%d.", i + 1), 0) == 0;
    }
    if (hidden) continue;
    if (AddCard(header, entry) != 0) return refused(entry);
  }
  if (header.HeaderEnd() != 0) return Err("cannot end header - %s", header.ErrMsg());

  TempFile out(path + ".XXXXXX");
  if (!out.Valid()) return Err("cannot create header file %s - %s", path.c_str(), std::strerror(errno));
  if (!out.Write(std::string_view(header.Header(), header.Length())) || !out.Close())
    return Err("cannot write header file %s - %s", path.c_str(), std::strerror(errno));
  if (!out.MoveTo(path)) return Err("cannot write header file %s - %s", path.c_str(), std::strerror(errno));
  Verbose("zyndcsSRV: FITS header written to %s\n", path.c_str());
  return 0;
}

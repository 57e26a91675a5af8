// The merge list and its merge log. The log is the only thing that carries
// pending merges across a restart, so loading it never writes to a log that
// exists: an unreadable log is reported and left as it is; and writing it
// replaces it whole or not at all (zynbReplaceFile). Only a regular file
// (or nothing) is read, replaced or removed there: a symbolic link, a FIFO
// or a directory in its place is never followed, opened or waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <string_view>
#include <system_error>

#include "zyn/core/zyndcsMRGLIST.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFile.h"
#include "zynb/zynbStr.h"

namespace {

constexpr size_t kMaxLogLine = 255;

zyndcs_mfile_t* NewMarker(std::unique_ptr<zyndcs_mfile_t>& owner, zyndcs_mfile_t* prev) {
  owner = std::make_unique<zyndcs_mfile_t>();
  owner->prev = prev;
  return owner.get();
}

void SetErr(std::string* err, const std::string& text) {
  if (err != nullptr) *err = text;
}

// One line of the log: false at the end of the file. Lines are taken up to
// 255 characters; the rest of a longer line is dropped. A NUL byte is no
// text the server writes: it marks a damaged file (a block of zeros after a
// crash), which ends the reading like the end of the file, so that no entry
// is kept that would be written back differently.
bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (line.find('\0') != std::string::npos) return false;
  if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
  return true;
}

// The fourth line of a record: "<status> <merger>", two whole decimal
// integers that fit an int, after and between blanks (what follows a blank
// after them is not looked at). Export writes them so. A number too large,
// or glued to other digits, is a damaged record: a field width would cut it
// in two and read a merger that was never written.
bool ParseNumbers(std::string_view line, int& status, int& merger) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  int values[2] = {0, 0};
  for (int& value : values) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    const char* first = line.data();
    const auto [end, error] = std::from_chars(first, first + line.size(), value);
    if (error != std::errc() || end == first) return false;
    line.remove_prefix(static_cast<size_t>(end - first));
    if (!line.empty() && !blank(line.front())) return false;
  }
  status = values[0];
  merger = values[1];
  return true;
}

}  // namespace

zyndcs_mfile_t::~zyndcs_mfile_t() {
  // Unlink the rest of the chain one by one instead of recursing.
  std::unique_ptr<zyndcs_mfile_t> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

zyndcsMRGLIST::zyndcsMRGLIST() { tail_ = NewMarker(head_, nullptr); }

zyndcsMRGLIST::zyndcsMRGLIST(const zyndcsMRGLIST& other) : zyndcsMRGLIST() { CopyFrom_(other); }

zyndcsMRGLIST& zyndcsMRGLIST::operator=(const zyndcsMRGLIST& other) {
  if (this != &other) {
    Clear();
    CopyFrom_(other);
  }
  return *this;
}

zyndcsMRGLIST::~zyndcsMRGLIST() = default;

void zyndcsMRGLIST::CopyFrom_(const zyndcsMRGLIST& other) {
  backupFile_ = other.backupFile_;
  for (const zyndcs_mfile_t* e = other.First(); e != nullptr && e != other.tail_; e = e->next.get()) {
    zyndcs_mfile_t* copy = Add(e->name);
    copy->message = e->message;
    copy->status = e->status;
    copy->merger = e->merger;
    copy->expId = e->expId;
  }
}

zyndcs_mfile_t* zyndcsMRGLIST::Add(const std::string& name) {
  zyndcs_mfile_t* entry = tail_;
  entry->name = zynbStrCut(name, zyndcs_mfile_t::kMaxName);
  entry->status = 1;
  tail_ = NewMarker(entry->next, entry);
  ++count_;
  return entry;
}

void zyndcsMRGLIST::Delete(zyndcs_mfile_t* entry) {
  if (entry == nullptr || entry == tail_) return;
  zyndcs_mfile_t* prev = entry->prev;
  std::unique_ptr<zyndcs_mfile_t>& owner = prev == nullptr ? head_ : prev->next;
  std::unique_ptr<zyndcs_mfile_t> doomed = std::move(owner);
  owner = std::move(doomed->next);
  owner->prev = prev;
  --count_;
}

void zyndcsMRGLIST::Clear() {
  head_.reset();
  tail_ = NewMarker(head_, nullptr);
  count_ = 0;
}

zyndcs_mfile_t* zyndcsMRGLIST::GetNext() const {
  for (zyndcs_mfile_t* e = head_.get(); e != nullptr; e = e->next.get())
    if (!e->name.empty() && e->status == 1) return e;
  return nullptr;
}

zyndcs_mfile_t* zyndcsMRGLIST::Get(int merger) const {
  for (zyndcs_mfile_t* e = head_.get(); e != nullptr; e = e->next.get())
    if (!e->name.empty() && e->merger == merger) return e;
  return nullptr;
}

zyndcs_mfile_t* zyndcsMRGLIST::Get(const std::string& name) const {
  for (zyndcs_mfile_t* e = head_.get(); e != nullptr; e = e->next.get())
    if (e->name == name) return e;
  return nullptr;
}

int zyndcsMRGLIST::Backup(const char* file, std::string* err) {
  if (file == nullptr) {
    SetErr(err, "missing filename (NULL)");
    return -1;
  }
  if (*file == '\0') {
    SetErr(err, "missing filename");
    return -1;
  }
  // Read only as a regular file of one name, never through a link and
  // never waiting on a FIFO: anyone who can write in the data directory
  // can put anything at the log's name.
  std::string why;
  const int fd = zynbOpenReadFile(file, why);
  if (fd >= 0) {
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);  // closes the descriptor
    std::istream in(&buffer);
    std::string name;
    std::string message;
    std::string expId;
    std::string numbers;
    while (ReadLine(in, name) && ReadLine(in, message) && ReadLine(in, expId) && ReadLine(in, numbers)) {
      int status = 0;
      int merger = 0;
      if (!ParseNumbers(numbers, status, merger)) break;
      zyndcs_mfile_t* entry = Add(name);
      entry->message = zynbStrCut(message, zyndcs_mfile_t::kMaxMessage);
      entry->expId = zynbStrCut(expId, zyndcs_mfile_t::kMaxExpId);
      entry->status = status;
      entry->merger = merger;
    }
  } else if (errno != ENOENT) {
    // The log exists but cannot be read, or something else stands in its
    // place: it is left as it is (it may hold pending merges).
    SetErr(err, why);
    return -1;
  } else {
    // No log yet: prove that one can be written at shutdown.
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      SetErr(err, std::strerror(errno));
      return -1;
    }
    ::close(fd);
    ::unlink(file);
  }
  backupFile_ = file;
  return 0;
}

int zyndcsMRGLIST::Export(const char* file, std::string* err) {
  const std::string path = file != nullptr ? std::string(file) : backupFile_;
  if (path.empty()) {
    SetErr(err, "missing filename");
    return -1;
  }
  std::string text;
  for (const zyndcs_mfile_t* e = head_.get(); e != nullptr; e = e->next.get()) {
    if (e->name.empty()) continue;
    text += zynbFmt("%s\n%s\n%s\n%d %d\n", e->name.c_str(), e->message.c_str(), e->expId.c_str(), e->status,
                    e->merger);
  }
  std::string refusal;
  if (zynbReplaceTargetCheck(path, refusal) != 0) {
    SetErr(err, refusal);
    return -1;
  }
  if (!text.empty()) {
    // Written whole through a temporary file renamed over the log in its
    // own folder, keeping the old log's mode; the system's text on failure.
    std::string error;
    if (zynbReplaceFile(path, text, error) == 0) return 0;
    SetErr(err, error.rfind("cannot save to ", 0) == 0 ? error : std::string(std::strerror(errno)));
    return -1;
  }
  // No entry: no log.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    SetErr(err, std::strerror(errno));
    return -1;
  }
  return 0;
}

void zyndcsMRGLIST::Statistics(int* pending, int* active, int* aborted, int* failed, std::FILE* out) const {
  int counts[4] = {0, 0, 0, 0};
  for (const zyndcs_mfile_t* e = head_.get(); e != nullptr; e = e->next.get()) {
    if (e->name.empty()) continue;
    switch (e->status) {
      case 1:
        ++counts[0];
        break;
      case 2:
      case 4:
      case 8:
      case 16:
        ++counts[1];
        break;
      case 256:
        ++counts[3];
        if (out != nullptr) std::fprintf(out, "%s: FAILURE\n  %s\n", e->name.c_str(), e->message.c_str());
        break;
      case 512:
        ++counts[2];
        if (out != nullptr) std::fprintf(out, "%s: ABORTED\n", e->name.c_str());
        break;
      default:
        break;
    }
  }
  if (out != nullptr) {
    std::fprintf(out, "PENDING: %d\n", counts[0]);
    std::fprintf(out, "ACTIVE : %d\n", counts[1]);
    std::fprintf(out, "ABORTED: %d\n", counts[2]);
    std::fprintf(out, "FAILURE: %d\n", counts[3]);
    std::fflush(out);
  }
  if (pending != nullptr) *pending = counts[0];
  if (active != nullptr) *active = counts[1];
  if (aborted != nullptr) *aborted = counts[2];
  if (failed != nullptr) *failed = counts[3];
}

void zyndcsMRGLIST::Statistics(std::FILE* out) const {
  if (out != nullptr) Statistics(nullptr, nullptr, nullptr, nullptr, out);
}

// The TIMESTAMPS table of a cube file. Rows go out in blocks of 180 rows
// (one 2880-byte FITS block each), so a table of n rows costs n / 180
// writes. Each part of the extension is flushed before the next, so a short
// write is reported with the part it belongs to, and nothing of a failed
// extension stays in the stdio buffer once the file has been cut back.
#include "zyn/core/zyndcsTsTable.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataFolder.h"
#include "zynb/zynbFITS.h"

namespace zyn::core::zyndcs {

namespace {

constexpr size_t kRowsPerBlock = zynbFITS::kBlockSize / TsTable::kRowBytes;

std::string SysText(int err) { return err != 0 ? std::strerror(err) : std::string("short write"); }

// Writes and flushes `n` bytes; throws `what` + the system text when short.
void Put(FILE* fp, const void* p, size_t n, const char* what) {
  errno = 0;
  if (std::fwrite(p, 1, n, fp) != n || std::fflush(fp) != 0) {
    const int err = errno;
    throw std::runtime_error(std::string(what) + SysText(err));
  }
}

void PutBig32(char* out, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xffU);
}

void PutBig64(char* out, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xffU);
}

// Drops whatever a failed write left in the stdio buffer and cuts the file
// back to `length`, leaving the position there.
void CutBack(FILE* fp, off_t length) {
  std::fflush(fp);
  __fpurge(fp);
  if (::ftruncate(fileno(fp), length) == 0) ::fseeko(fp, length, SEEK_SET);
}

}  // namespace

TsTable::TsTable() = default;
TsTable::~TsTable() = default;

void TsTable::Add(int frameCounter, double timeStamp) {
  if (counters_.size() == counters_.capacity()) {
    counters_.reserve(counters_.capacity() + kReserveStep);
    stamps_.reserve(counters_.capacity());
  }
  counters_.push_back(frameCounter);
  stamps_.push_back(timeStamp);
}

void TsTable::Clear() {
  counters_.clear();
  stamps_.clear();
}

void TsTable::Keep(size_t rows) {
  if (rows >= counters_.size()) return;
  counters_.resize(rows);
  stamps_.resize(rows);
}

uint64_t TsTable::ExtensionBytes(uint64_t rows) {
  const uint64_t data = rows * kRowBytes;
  const uint64_t padded = (data + zynbFITS::kBlockSize - 1) / zynbFITS::kBlockSize * zynbFITS::kBlockSize;
  return static_cast<uint64_t>(kHeaderBlocks) * zynbFITS::kBlockSize + padded;
}

void TsTable::CreateHeader(const std::shared_ptr<zynbFITS>& hdr) const {
  if (counters_.size() > static_cast<size_t>(INT_MAX)) throw std::runtime_error("too many rows for a binary table");
  const int rows = static_cast<int>(counters_.size());
  hdr->HeaderInit();
  auto text = [&](const char* key, const char* value, const char* comment) {
    if (hdr->Add(key, value, comment) != 0) throw std::runtime_error(hdr->ErrText());
  };
  auto number = [&](const char* key, int value, const char* comment) {
    if (hdr->Add(key, value, comment) != 0) throw std::runtime_error(hdr->ErrText());
  };
  text("XTENSION", "BINTABLE", "Binary table extension");
  number("BITPIX", 8, "# of bits per pix value");
  number("NAXIS", 2, "# of axes in data array");
  number("NAXIS1", static_cast<int>(kRowBytes), "# of bytes per row");
  number("NAXIS2", rows, "# of rows in table");
  number("PCOUNT", 0, "# of parameters per group");
  number("GCOUNT", 1, "# of groups");
  number("TFIELDS", 3, "# of fields per row");
  text("TTYPE1", "SLICE", "Name of field 1");
  text("TTYPE2", "FRAMECNT", "Name of field 2");
  text("TTYPE3", "TIMESTAMP", "Name of field 3");
  text("TFORM1", "1J", "Format of field 1");
  text("TFORM2", "1J", "Format of field 2");
  text("TFORM3", "1D", "Format of field 3");
  text("TUNIT3", "s", "Physical unit of field 3");
  text("EXTNAME", "TIMESTAMPS", "FITS extension name");
  hdr->HeaderEnd();
}

void TsTable::WriteExtension(FILE* fp, const std::shared_ptr<zynbFITS>& hdr) const {
  Put(fp, hdr->Header(), hdr->Length(), "failed to write binary table header - ");
  std::array<char, zynbFITS::kBlockSize> block{};
  const size_t rows = counters_.size();
  for (size_t first = 0; first < rows; first += kRowsPerBlock) {
    const size_t n = rows - first < kRowsPerBlock ? rows - first : kRowsPerBlock;
    for (size_t k = 0; k < n; ++k) {
      char* row = block.data() + k * kRowBytes;
      const size_t i = first + k;
      uint64_t bits = 0;
      std::memcpy(&bits, &stamps_[i], sizeof bits);
      PutBig32(row, static_cast<uint32_t>(i));
      PutBig32(row + 4, static_cast<uint32_t>(counters_[i]));
      PutBig64(row + 8, bits);
    }
    Put(fp, block.data(), n * kRowBytes, "failed to write binary table data - ");
  }
  const size_t tail = (rows * kRowBytes) % zynbFITS::kBlockSize;
  if (tail != 0) Put(fp, zynbFITS::PadBlock(), zynbFITS::kBlockSize - tail, "failed to write padding data - ");
}

std::shared_ptr<zynbFITS> TsTable::NewHeader_() const {
  auto hdr = std::make_shared<zynbFITS>(kHeaderBlocks);
  try {
    CreateHeader(hdr);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot create binary table header - ") + e.what());
  }
  return hdr;
}

void TsTable::Write(FILE* fp) const {
  const auto hdr = NewHeader_();
  const off_t start = ::ftello(fp);
  try {
    WriteExtension(fp, hdr);
  } catch (const std::exception& e) {
    if (start >= 0) CutBack(fp, start);
    throw std::runtime_error(e.what());
  }
}

void TsTable::Append(const std::string& path) const { Append(std::string(), path); }

void TsTable::Append(const std::string& root, const std::string& path) const {
  // Only the cube's own file: never through a link, never a second name.
  std::string why;
  const int fd = zynbOpenOwnFileIn(root, path, zynbOwnFile::kAppend, why);
  AppendTo_(fd, why, path);
}

void TsTable::Append(zynbDataFolder& folder, const std::string& root, const std::string& path) const {
  std::string why;
  const int fd = folder.OpenOwnFile(root, path, zynbOwnFile::kAppend, why);
  AppendTo_(fd, why, path);
}

void TsTable::AppendTo_(int fd, std::string why, const std::string& path) const {
  const auto hdr = NewHeader_();
  FILE* fp = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (fp == nullptr) {
    if (fd >= 0) {
      why = std::strerror(errno);
      ::close(fd);
    }
    throw std::invalid_argument("failed to open file " + path + " - " + why);
  }
  // The length is where appending begins.
  const off_t start = ::fseeko(fp, 0, SEEK_END) == 0 ? ::ftello(fp) : -1;
  try {
    WriteExtension(fp, hdr);
  } catch (const std::exception& e) {
    if (start >= 0) CutBack(fp, start);
    std::fclose(fp);
    throw std::runtime_error(e.what());
  }
  // A failed flush or close may have left part of the table on disk: it is
  // cut off through the file's own descriptor, never by name (the name may
  // lead elsewhere by now). A copy of the descriptor outlives the close.
  const int keep = ::fcntl(fileno(fp), F_DUPFD_CLOEXEC, 0);
  int err = std::fflush(fp) == 0 ? 0 : errno;
  if (std::fclose(fp) != 0 && err == 0) err = errno;
  if (err != 0 && keep >= 0 && start >= 0 && ::ftruncate(keep, start) != 0) err = errno;
  if (keep >= 0) ::close(keep);
  if (err != 0) throw std::runtime_error("failed to close file " + path + " - " + std::strerror(err));
}

}  // namespace zyn::core::zyndcs

// The time stamps of the planes of one cube file, written as a FITS binary
// table extension "TIMESTAMPS" behind the cube's data.
//
// Each row pairs a frame counter with the frame's time stamp (seconds). The
// extension has 16 header cards (XTENSION .. EXTNAME, in a header object of
// 2 blocks) and 16-byte big-endian rows: SLICE (int32, the row index from
// 0), FRAMECNT (int32), TIMESTAMP (IEEE double); the data are padded with
// zero bytes to a multiple of 2880. A table without rows is its header
// alone (NAXIS2 0).
//
// Rows grow by reserved steps, and Clear keeps the storage, so adding a row
// per frame allocates only when the table outgrows its largest size so far.
//
// Failures throw (texts below); Write and Append never leave a partial
// extension behind: on a failed write the file is cut back to the length it
// had before the call.
//   "cannot create binary table header - <header text>"   std::runtime_error
//   "failed to open file <path> - <system text>"          std::invalid_argument (Append)
//   "failed to write binary table header - <system text>" std::runtime_error
//   "failed to write binary table data - <system text>"   std::runtime_error
//   "failed to write padding data - <system text>"        std::runtime_error
//
// A table is used by one thread at a time (the module's receiver thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class zynbDataFolder;
class zynbFITS;

namespace zyn::core::zyndcs {

class TsTable {
 public:
  // Rows reserved at a time; one step covers a few seconds of a fast camera.
  static constexpr size_t kReserveStep = 4096;
  static constexpr size_t kRowBytes = 16;
  static constexpr int kHeaderBlocks = 2;

  TsTable();
  virtual ~TsTable();
  TsTable(const TsTable&) = delete;
  TsTable& operator=(const TsTable&) = delete;

  // Appends one row.
  void Add(int frameCounter, double timeStamp);
  // Removes all rows; the storage stays.
  void Clear();
  // Keeps the first `rows` rows (all when there are fewer).
  void Keep(size_t rows);
  size_t Rows() const { return counters_.size(); }
  // The frame counter of row `row` (below Rows()).
  int32_t Counter(size_t row) const { return counters_[row]; }

  // Bytes of the extension with `rows` rows: its header, the rows and
  // their padding.
  static uint64_t ExtensionBytes(uint64_t rows);

  // Starts `hdr` anew with the 16 cards and ends it. Throws
  // std::runtime_error with the header object's text when a card is refused.
  void CreateHeader(const std::shared_ptr<zynbFITS>& hdr) const;

  // Writes the header of `hdr`, the rows and the padding at the current
  // position of `fp`. Throws std::runtime_error on a short write (nothing
  // is cut back here).
  void WriteExtension(FILE* fp, const std::shared_ptr<zynbFITS>& hdr) const;

  // The whole extension at the current position of an open file; on a
  // failure the file is cut back to that position.
  void Write(FILE* fp) const;

  // The whole extension at the end of the named file (created when it does
  // not exist; only a regular file of a single name, never through a link,
  // and a FIFO or a device in its place is refused without waiting on it);
  // on a failure the file is cut back to its length before the call
  // through its own descriptor.
  //
  // The plain form confines the path to no root: its folders are resolved
  // as the system resolves them (the caller's own), and only the file
  // itself is judged. The form with `root` (the data directory) reaches a
  // path that lies inside `root` from there in one step that no symbolic
  // link can redirect (zynbDataFile.h); the cube close uses it for the
  // files it writes on a client's word. An empty root is the plain form.
  void Append(const std::string& path) const;
  void Append(const std::string& root, const std::string& path) const;
  // The same for a file of a kept folder (zynbDataFolder.h), opened
  // relative to the folder reached before.
  void Append(zynbDataFolder& folder, const std::string& root, const std::string& path) const;

 private:
  std::shared_ptr<zynbFITS> NewHeader_() const;
  // Append's work on the descriptor `fd` (or -1 with `why`), owned from here.
  void AppendTo_(int fd, std::string why, const std::string& path) const;

  std::vector<int32_t> counters_;
  std::vector<double> stamps_;
};

}  // namespace zyn::core::zyndcs

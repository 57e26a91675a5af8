// Pieces of the single-frame FITS writer of the acquisition proxy that stand
// on their own: the file-name builder (a pure function) and the write plan
// that the writer decides once per file and its header and data steps share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a single-frame file name is made of.
struct zyndcs_fitsname_t {
  int naming = 1;          // naming scheme of the exposure: 2 sequence and 3 auto number the files
  int seqNo = 0;           // the module's exposure sequence number
  int nDet = 1;            // chips the module reads
  int multiAcq = 0;        // more than one acquisition module
  int chip = -1;           // chip of the frame part, -1 when it belongs to no chip
  int instance = 0;        // acquisition module, from 0
  int band = 0;            // chip band of the frame part within its frame, from 0
  std::string_view frame;  // frame type name
  bool bare = false;       // no frame-name part (type bit 4, queue dumps)
  int fileNo = 0;          // per-type sequence number in the exposure
  bool chipShared = false; // another module reads the same chip
};

enum class zyndcsFitsKind {
  kData,    // "<path><suffix>.fits"
  kHeader,  // "<path><suffix>.hdr": header of a frame the process keeps
  kTemp,    // "<dataDir>/_zyntmp<suffix>.fits" ("_zyntmp..." without a data directory)
};

// Longest suffix; longer ones are cut.
constexpr size_t kZyndcsFitsMaxSuffix = 127;
// Longest ORIGFILE value (the file name without directories); longer ones
// are cut.
constexpr size_t kZyndcsFitsMaxOrigFile = 79;

// The suffix, in this order: "%04d" of seqNo for naming 2 and 3; with
// several chips or modules "_DET%03d" of chip + 1 (preceded by "_ACQ%03d"
// of instance + 1 when another module reads the same chip), or for a part without a
// chip "_ACQ%03d" of instance + 1, followed by "_DET%03d" of band + 1 when
// the module reads several chips (so two bands of one frame never share a
// name); "_<frame>" unless bare; "_%d" of fileNo when it is above 0.
std::string zyndcsFitsSuffix(const zyndcs_fitsname_t& in);

// The full name of a file of `kind`: `path` is the exposure's Path(),
// `dataDir` the exposure's data directory (temporary files only).
std::string zyndcsFitsFileName(zyndcsFitsKind kind, std::string_view path, std::string_view dataDir,
                               std::string_view suffix);

// The chip band of a frame part that starts at row `starty` (from 1) and is
// `ny` rows high: the bands of one frame follow each other, so their
// numbers differ.
int zyndcsFitsBand(int starty, int ny);

// Decisions of one single-frame file, taken before anything is written.
struct zyndcs_fitsplan_t {
  bool split = false;      // one IMAGE extension per chip of the module's mosaic
  bool singleExt = false;  // format 4 unsplit: a bare IMAGE extension
  bool convert16 = false;  // unsigned 16-bit pixels written as BITPIX 16 with BZERO + 32768
  bool queueDump = false;  // the process's frame queue as one 3-D image
  bool headerOnly = false; // no pixels: a ".hdr" file
  int bitpix = 16;         // BITPIX written
  double bzero = 0.0;      // BZERO written
  std::string name;        // file name
  std::string origFile;    // its last component, at most 79 characters
  std::string date;        // creation time (DATE, DET.FRAM.UTC)
};

// A real value as FITS text with every digit needed to read the same
// double back (shortest form, decimal point always present, "E" exponent):
// 0.25 -> "0.25", 1.0 -> "1.0", 1/3 -> "0.3333333333333333". A value
// that is not finite has no FITS text: "" (the caller refuses it).
std::string zyndcsFitsExactReal(double value);

struct zyndcs_chip_t;
struct zyndcs_detcfg_t;
// Entry k of the chip table; null without a table or for k outside it.
const zyndcs_chip_t* zyndcsChipRecord(const zyndcs_detcfg_t* cfg, int k);

// Joining one list entry: a header-only FITS file and the raw frame files
// the acquisition process kept (host byte order, the header's BITPIX) into
// one FITS file named like the header with ".fits" in place of ".hdr".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MergeFrames.h"

namespace zyndcsmerge {

// Largest file a program without large-file support can write: 2^31 - 1 bytes.
inline constexpr std::uint64_t kClassicFileLimit = 2147483647;

// How an entry is joined (the merge options -cs, -lf and -sv).
struct JoinSettings {
  // Rows of a frame copied per step (-cs n); 0, or more rows than a frame
  // has: a whole frame per step. Only the memory used changes, never the file.
  long chunkRows = 0;
  // -lf: a merged file may be larger than kClassicFileLimit.
  bool largeFiles = false;
  // Read the merged file back and check it before it takes its name;
  // -sv turns this off.
  bool verify = true;
};

// Writes "<header without .hdr>.fits" from `header` and `frames` (one plane
// each; several frames become NAXIS3 planes; a header that gives NAXIS3 stays
// a cube and takes exactly that many). A frame file of several chip bands
// gives the plane of band `band` (MergeFrames.h): its rows, when the frame
// files hold exactly `band.bands` bands of NAXIS2 rows ("size of <frame> does
// not match <n> bands of <header>") and the band's rows lie within them
// ("rows <a> to <b> of <frame> for <header> lie beyond its <n> rows"). BITPIX
// -16 (unsigned 16-bit) is written as BITPIX 16 with BZERO 32768 and BSCALE
// 1; the other cards are copied as they are, so a header that is a bare
// IMAGE extension (XTENSION first: the single-ext format) gives a merged
// file that is one too. The file is written under a temporary name and
// renamed when complete and checked; it never replaces anything: when the
// merged name is taken, the file gets the next free version of it
// ("<name>.v2.fits"). A merged name (version and all) longer
// than an event line announces whole is never left on disk: "merged file name
// longer than 255 characters (<n>): <name>". A file larger than
// kClassicFileLimit without `largeFiles` is not begun: "merged file <name>
// would hold <n> bytes, more than 2147483647 without -lf". A file that fails
// its check is removed: "merged file <name> failed its check - <reason>"
// (MergeVerify.h). true with `out` the merged file's name, or false with
// `err` ("cannot read <file> - <reason>", "size of <frame> does not match
// <header>", ...).
bool JoinEntry(const std::string& header, const std::vector<std::string>& frames, const FrameBand& band,
               const JoinSettings& settings, std::string& out, std::string& err);

// The merged file's name of header-only file `header`.
std::string MergedName(const std::string& header);

}  // namespace zyndcsmerge

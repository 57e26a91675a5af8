// Joining one list entry: a header-only FITS file and the raw frame files
// the acquisition process kept (host byte order, the header's BITPIX) into
// one FITS file named like the header with ".fits" in place of ".hdr".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Writes "<header without .hdr>.fits" from `header` and `frames` (one
// plane each; several frames become NAXIS3 planes; a header that gives
// NAXIS3 stays a cube and takes exactly that many). BITPIX -16 (unsigned
// 16-bit) is written as BITPIX 16 with BZERO 32768 and BSCALE 1; the other
// cards are copied as they are. The file is written under a temporary name
// and renamed when complete and checked; it never replaces anything: when
// the merged name is taken, the file gets the next free version of it
// ("<name>.v2.fits"). A merged name (version and all) longer than an event
// line announces whole is never left on disk: "merged file name longer
// than 255 characters (<n>): <name>". A file larger than kClassicFileLimit
// without `largeFiles` is not begun: "merged file <name> would hold <n>
// bytes, more than 2147483647 without -lf". A file that fails its check
// is removed: "merged file <name> failed its check - <reason>"
// (MergeVerify.h). true with `out` the merged file's name, or false with
// `err` ("cannot read <file> - <reason>", "size of <frame> does not match
// <header>", ...).
bool JoinEntry(const std::string& header, const std::vector<std::string>& frames, const JoinSettings& settings,
               std::string& out, std::string& err);

// The merged file's name of header-only file `header`.
std::string MergedName(const std::string& header);

// The frame files a list entry names: each name as it is, except a name
// whose file part holds one "*" (the frames of a queue dump, kept under
// "<pid>_<setup>_<type>_<counter>_<n>.frm"): the regular files of that
// folder whose names match it with a whole number in place of the "*", in
// the order of that number (a link or a FIFO of such a name is passed by).
// false with `err` ("no frame file matches <name>", "cannot read <folder> -
// <reason>") when a pattern matches nothing.
bool FrameFiles(const std::vector<std::string>& named, std::vector<std::string>& files, std::string& err);

}  // namespace zyndcsmerge

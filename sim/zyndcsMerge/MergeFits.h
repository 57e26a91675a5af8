// Joining one list entry: a header-only FITS file and the raw frame files
// the acquisition process kept (host byte order, the header's BITPIX) into
// one FITS file named like the header with ".fits" in place of ".hdr".
#pragma once

#include <string>
#include <vector>

namespace zyndcsmerge {

// Writes "<header without .hdr>.fits" from `header` and `frames` (one
// plane each; several frames become NAXIS3 planes). BITPIX -16 (unsigned
// 16-bit) is written as BITPIX 16 with BZERO 32768 and BSCALE 1. The file
// is written under a temporary name and renamed when complete; it never
// replaces anything: when the merged name is taken, the file gets the next
// free version of it ("<name>.v2.fits"). A merged name (version and all)
// longer than an event line announces whole is never left on disk: "merged
// file name longer than 255 characters (<n>): <name>". true with `out` the
// merged file's name, or false with `err` ("cannot read <file> - <reason>",
// "size of <frame> does not match <header>", ...).
bool JoinEntry(const std::string& header, const std::vector<std::string>& frames, std::string& out,
               std::string& err);

// The merged file's name of header-only file `header`.
std::string MergedName(const std::string& header);

}  // namespace zyndcsmerge

// Finds the data behind the primary header of a FITS file held in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Locates the data of the primary HDU in `file` (the whole file's bytes):
// the header is read card by card up to its END card, the data start at
// the next 2880-byte boundary. `offset` and `length` give the data (the
// length is NAXIS1 x ... x NAXISn x |BITPIX|/8 as the header states, never
// more than the file holds; without axes, what follows the header), and
// `bitpix` the header's BITPIX. 0, or -1 with the reason in `error`
// ("not a FITS file", "FITS header without END card", "invalid BITPIX",
// "FITS data truncated").
int zynbFitsStrip(std::string_view file, size_t& offset, size_t& length, int& bitpix, std::string& error);

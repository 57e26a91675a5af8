// The read-back of a merged file: what the merge option -sv skips.
//
// The file is read from disk as a FITS reader would read it, independently
// of what the join meant to write: the header must be a sane primary
// header (printable cards; SIMPLE = T, BITPIX, NAXIS and NAXISn first and
// once each - an image extension's XTENSION = 'IMAGE   ' first and PCOUNT
// and GCOUNT after them; axes and pixel size those of the frames; for unsigned 16-bit
// data BZERO 32768 and BSCALE 1; blanks after END), the file must be as
// long as header and data padded to whole blocks, and the data must be the
// frames (or their bands), read again from their files, in FITS order,
// followed by zeros.
// So an input whose cards make the product unreadable, a frame that changed
// under the merge and a short or damaged write are all caught before the
// file is announced. It costs a second read of the file and of the frames,
// which -sv saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyndcsmerge {

// What the merged file was made of.
struct MergedLayout {
  long bitpix = 0;  // of the frame files (-16: unsigned 16-bit)
  long nx = 0;
  long ny = 0;
  std::vector<std::string> frames;  // one plane each, in order
  std::size_t stepBytes = 0;        // bytes compared per step: whole rows of a frame
  bool cube = false;                // NAXIS 3 even for one plane (a header that counts its planes)
  // Each frame file's size and where in it the plane lies (a chip band of
  // frames kept whole, MergeFrames.h); 0, 0: the file is the plane.
  std::uint64_t frameBytes = 0;
  std::uint64_t frameOffset = 0;
  // An IMAGE extension (XTENSION = 'IMAGE   ' first, PCOUNT 0 and GCOUNT 1
  // after the axes) rather than the primary header.
  bool extension = false;
};

// true when the file at `path` holds `layout`; false with `why`, e.g.
// "card 1 is BITPIX, not SIMPLE = T", "keyword NAXIS1 appears 2 times",
// "card 7 (COMMENT) holds the byte 0x09", "NAXIS1 is 8, the frames have 16",
// "data of <frame> differ from the file at byte <n>".
bool VerifyMerged(const std::string& path, const MergedLayout& layout, std::string& why);

// The same for the header and data unit at byte `at` of the file open as
// `fd` (`size` bytes, named `path` in texts): true with `end` the byte
// after its data's padding.
bool VerifyImageAt(int fd, const std::string& path, std::uint64_t at, std::uint64_t size, const MergedLayout& layout,
                   std::uint64_t& end, std::string& why);

}  // namespace zyndcsmerge

// Byte-level pieces that the join and its read-back share: FITS cards, the
// conversion of the frames' host-order pixels into FITS order, and the
// reading of an input file (opened as MergePlaces.h says: a regular file of
// one name, beneath the data directory without a link at any level).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyndcsmerge {

inline constexpr std::size_t kCard = 80;
inline constexpr std::size_t kBlock = 2880;

// `bytes` rounded up to whole FITS blocks.
inline std::uint64_t Blocks(std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

// The keyword of an 80-character card, trailing blanks cut.
std::string CardKey(const std::string& card);

// The integer at the start of a card's value ("KEY     = <value>"); false
// when the card has no value or the value does not start with a number.
bool CardInt(const std::string& card, long& value);

// The integer value of hierarchical card `key` ("DET FRAM STRY" for
// "HIERARCH DET FRAM STRY = 17 / ..."); false when the card is another or
// its value does not start with a number.
bool HierarchInt(const std::string& card, const std::string& key, long& value);

// The text value of hierarchical card `key` ("DET FRAM REF" for
// "HIERARCH DET FRAM REF = 'a_b' / ..."), quotes taken off, doubled quotes
// made single and trailing blanks cut; false when the card is another or
// its value is no quoted text.
bool HierarchText(const std::string& card, const std::string& key, std::string& value);

// The text of hierarchical card `key` among `cards`, a long text's
// CONTINUE cards joined to it ("...&" then "CONTINUE  '...'"); false when
// no such card is there.
bool HierarchLongText(const std::vector<std::string>& cards, const std::string& key, std::string& value);

// Host-order pixels of `bitpix` (-16: unsigned 16-bit) turned into FITS
// values in place: big-endian, unsigned 16-bit values shifted into the
// signed range. `size` is a whole number of pixels.
void ToFits(char* data, std::size_t size, long bitpix);

// The cards of FITS file `path` before the END card of its first header,
// read block by block up to that card; false with `err` "cannot read
// <path> - ..." ("no END card", a read failure).
bool ReadHeaderCards(const std::string& path, std::vector<std::string>& cards, std::string& err);

// Reads exactly `size` bytes; false with `err` "cannot read <path> - ..."
// when the file ends first or the read fails.
bool ReadExact(int fd, char* data, std::size_t size, const std::string& path, std::string& err);

}  // namespace zyndcsmerge

// Primary-header stripping for small FITS inputs (pixel masks): only the
// mandatory keywords are read, every other card is skipped.
#include "zynb/zynbFitsStrip.h"

#include <cstdlib>
#include <string>

#include "zynb/zynbFITS.h"

namespace {

constexpr int kMaxAxes = 999;

// Compares the whole eight-byte keyword field, so "NAXIS" does not match a NAXIS1 card. `card`
// must hold at least eight bytes; the caller passes full cards.
bool KeyIs(std::string_view card, std::string_view key) {
  if (card.substr(0, key.size()) != key) return false;
  for (size_t i = key.size(); i < 8; ++i)
    if (card[i] != ' ') return false;
  return true;
}

// The integer value of a "KEY     = value" card; false when it has none.
bool CardInt(std::string_view card, long long& value) {
  if (card.size() < 10 || card[8] != '=') return false;
  // strtoll needs a terminated string, which a view into the file is not.
  const std::string text(card.substr(10, zynbFITS::kCardSize - 10));
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  while (*end == ' ') ++end;
  // Only blanks or a comment may follow the number: "16 / bits" gives 16, while "16.5" is refused.
  return *end == '\0' || *end == '/';
}

}  // namespace

// Walks the cards up to END, then derives the data's place and size. The outputs mean something
// only when 0 is returned, since a failure can leave some already set.
int zynbFitsStrip(std::string_view file, size_t& offset, size_t& length, int& bitpix, std::string& error) {
  offset = 0;
  length = 0;
  bitpix = 0;
  if (file.size() < zynbFITS::kCardSize || !KeyIs(file.substr(0, zynbFITS::kCardSize), "SIMPLE")) {
    error = "not a FITS file";
    return -1;
  }
  bool haveBitpix = false;
  long long naxis = 0;
  unsigned long long elements = 1;
  bool end = false;
  size_t pos = 0;
  for (; pos + zynbFITS::kCardSize <= file.size(); pos += zynbFITS::kCardSize) {
    const std::string_view card = file.substr(pos, zynbFITS::kCardSize);
    long long value = 0;
    if (KeyIs(card, "END")) {
      end = true;
      // Step past END too, so that the rounding below counts its card.
      pos += zynbFITS::kCardSize;
      break;
    }
    if (KeyIs(card, "BITPIX") && CardInt(card, value)) {
      haveBitpix = true;
      bitpix = static_cast<int>(value);
    } else if (KeyIs(card, "NAXIS") && CardInt(card, value)) {
      naxis = value;
    } else if (card.substr(0, 5) == "NAXIS" && CardInt(card, value)) {
      // NAXISn: the axis lengths multiply into the data size.
      if (value < 0 || (value > 0 && elements > (1ULL << 40) / static_cast<unsigned long long>(value))) {
        error = "invalid FITS axis length";
        return -1;
      }
      // The check above keeps the product within 2^40, so multiplying by up to 8 bytes per pixel
      // cannot overflow.
      elements *= static_cast<unsigned long long>(value);
    }
  }
  if (!end) {
    error = "FITS header without END card";
    return -1;
  }
  if (!haveBitpix || (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 &&
                      bitpix != -64)) {
    error = "invalid BITPIX";
    return -1;
  }
  if (naxis < 0 || naxis > kMaxAxes) {
    error = "invalid NAXIS";
    return -1;
  }
  // Data starts at the next block boundary: with 2880-byte blocks, a header of 400 bytes gives
  // 2880.
  offset = (pos + zynbFITS::kBlockSize - 1) / zynbFITS::kBlockSize * zynbFITS::kBlockSize;
  // A file may end before its header padding does; without the clamp the subtraction below would
  // wrap around.
  if (offset > file.size()) offset = file.size();
  const size_t rest = file.size() - offset;
  // Without axes `elements` can still be 1, which would demand a pixel that does not exist.
  if (naxis == 0) {
    length = 0;
    return 0;
  }
  const unsigned long long bytes = elements * static_cast<unsigned long long>(std::abs(bitpix) / 8);
  if (bytes > rest) {
    error = "FITS data truncated";
    return -1;
  }
  length = static_cast<size_t>(bytes);
  return 0;
}

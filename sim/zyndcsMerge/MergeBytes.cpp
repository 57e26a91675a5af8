// Cards, pixel order and input reads of the merge stand-in.
#include "MergeBytes.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "MergePlaces.h"

namespace zyndcsmerge {

// Reads FITS header cards, extracts values from them and puts pixels into FITS byte order.
// ReadHeaderCards collects the cards through OpenInput and ReadExact; the integer and text
// functions then parse them, with HierarchValue locating a value and QuotedText undoing its
// quoting. A parser returns false both for a card that does not match and for a value it cannot
// read, while the reading functions also explain a failure in err. No state is kept between calls.
std::string CardKey(const std::string& card) {
  std::string key = card.substr(0, 8);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

bool CardInt(const std::string& card, long& value) {
  // The size test comes first because compare throws when its start lies past the end of the
  // string.
  if (card.size() < 10 || card.compare(8, 2, "= ") != 0) return false;
  char* end = nullptr;
  value = std::strtol(card.c_str() + 10, &end, 10);
  // No digits leaves end where it started, which is the failure case; value has then already been
  // set to 0. Text after the number, such as a comment, is ignored.
  return end != card.c_str() + 10;
}

namespace {

// Where the value of hierarchical card `key` begins (after its "="), or
// npos when the card is another.
std::size_t HierarchValue(const std::string& card, const std::string& key) {
  static const std::string kHierarch = "HIERARCH ";
  const std::size_t equals = card.find('=');
  // The prefix holds no "=", so once it matches, equals is at least 9 and the subtraction below
  // cannot wrap.
  if (card.compare(0, kHierarch.size(), kHierarch) != 0 || equals == std::string::npos) return std::string::npos;
  std::string name = card.substr(kHierarch.size(), equals - kHierarch.size());
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // The whole name must match, not just its start. For "HIERARCH A B = 5" and key "A B", the "="
  // is at 13 and the result is 14.
  return name == key ? equals + 1 : std::string::npos;
}

// The quoted text that begins at or after `at` (blanks before it):
// quotes taken off, doubled quotes made single, trailing blanks cut.
bool QuotedText(const std::string& card, std::size_t at, std::string& value) {
  at = card.find_first_not_of(' ', at);
  if (at == std::string::npos || card[at] != '\'') return false;
  value.clear();
  // A quote followed by another is text, a lone one ends the value: 'it''s  ' gives it's.
  for (std::size_t i = at + 1; i < card.size(); ++i) {
    if (card[i] != '\'') {
      value += card[i];
    } else if (i + 1 < card.size() && card[i + 1] == '\'') {
      value += '\'';
      ++i;
    } else {
      while (!value.empty() && value.back() == ' ') value.pop_back();
      return true;
    }
  }
  return false;  // no closing quote
}

}  // namespace

bool HierarchInt(const std::string& card, const std::string& key, long& value) {
  const std::size_t at = HierarchValue(card, key);
  if (at == std::string::npos) return false;
  char* end = nullptr;
  value = std::strtol(card.c_str() + at, &end, 10);
  return end != card.c_str() + at;
}

bool HierarchText(const std::string& card, const std::string& key, std::string& value) {
  const std::size_t at = HierarchValue(card, key);
  return at != std::string::npos && QuotedText(card, at, value);
}

bool HierarchLongText(const std::vector<std::string>& cards, const std::string& key, std::string& value) {
  // The first card that matches and reads wins; later duplicates are not looked at.
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (!HierarchText(cards[i], key, value)) continue;
    // The long-string convention: a text ending in "&" goes on in the
    // CONTINUE cards that follow.
    std::string more;
    // The joined value is tested again each round, so a chain lasts as long as each piece ends in
    // "&": 'abc&' followed by CONTINUE 'def' gives abcdef. If no readable CONTINUE card follows,
    // the "&" stays in the text.
    for (std::size_t k = i + 1; !value.empty() && value.back() == '&' && k < cards.size(); ++k) {
      if (CardKey(cards[k]) != "CONTINUE" || !QuotedText(cards[k], 8, more)) break;
      value.pop_back();
      value += more;
    }
    return true;
  }
  return false;
}

void ToFits(char* data, std::size_t size, long bitpix) {
  const auto pixel = static_cast<std::size_t>(std::labs(bitpix) / 8);
  // A bitpix below 8 in magnitude gives a pixel size of 0, and the loop below would never advance.
  if (pixel == 0) return;
  for (std::size_t i = 0; i + pixel <= size; i += pixel) {
    if (bitpix == -16) {
      std::uint16_t v = 0;
      std::memcpy(&v, data + i, 2);
      // Flipping the top bit subtracts 32768 from an unsigned pixel: 0 becomes -32768 and 65535
      // becomes 32767 as signed values. It must precede the byte swap, while v is still in native
      // order.
      v ^= 0x8000u;
      std::memcpy(data + i, &v, 2);
    }
    if constexpr (std::endian::native == std::endian::little) {
      for (std::size_t a = 0, b = pixel - 1; a < b; ++a, --b) std::swap(data[i + a], data[i + b]);
    }
  }
}

bool ReadExact(int fd, char* data, std::size_t size, const std::string& path, std::string& err) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = "cannot read " + path + " - " + std::strerror(errno);
      return false;
    }
    // An early end is an error, not a short result: if 2880 bytes are wanted and 2000 arrive, the
    // message says 880.
    if (n == 0) {
      err = "cannot read " + path + " - the file ended " + std::to_string(size - done) + " bytes early";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadHeaderCards(const std::string& path, std::vector<std::string>& cards, std::string& err) {
  std::uint64_t size = 0;
  const int fd = OpenInput(path, size, err);
  if (fd < 0) return false;
  std::string text;
  bool ended = false;
  bool ok = true;
  // Block by block up to the END card: a long file behind it is never read.
  for (std::uint64_t at = 0; !ended && ok && at < size; at += kBlock) {
    // The last block is cut to what the file still holds, so a size that is no multiple of kBlock
    // does not by itself fail in ReadExact.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
    const std::size_t before = text.size();
    text.resize(before + n);
    ok = ReadExact(fd, text.data() + before, n, path, err);
    // Starts at the new block, as earlier ones are already split; this relies on kBlock being a
    // multiple of kCard.
    for (std::size_t c = before; ok && !ended && c + kCard <= text.size(); c += kCard) {
      std::string card = text.substr(c, kCard);
      ended = CardKey(card) == "END";
      // Cards are appended without clearing the caller's list, END itself is left out, and cards
      // read before a failure remain there.
      if (!ended) cards.push_back(std::move(card));
    }
  }
  ::close(fd);
  if (!ok) return false;
  if (!ended) {
    err = "cannot read " + path + " - no END card";
    return false;
  }
  return true;
}

}  // namespace zyndcsmerge

// FITS side of the merge stand-in: header cards are copied as they are,
// except the cards that describe the data (BITPIX, NAXIS, NAXIS3, BZERO,
// BSCALE), which are written for the data that follows. Pixels go out
// big-endian, padded to a whole 2880-byte block.
#include "MergeFits.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <bit>

#include "zyn/core/zyndcsFileNameLimit.h"
#include "zynb/zynbDataFile.h"

namespace zyndcsmerge {
namespace {

constexpr size_t kCard = 80;
constexpr size_t kBlock = 2880;

std::string Key(const std::string& card) {
  std::string key = card.substr(0, 8);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

bool IntValue(const std::string& card, long& value) {
  if (card.size() < 10 || card.compare(8, 2, "= ") != 0) return false;
  char* end = nullptr;
  value = std::strtol(card.c_str() + 10, &end, 10);
  return end != card.c_str() + 10;
}

std::string IntCard(const std::string& key, long value, const std::string& comment) {
  char text[kCard + 1];
  std::snprintf(text, sizeof text, "%-8.8s= %20ld / %-.47s", key.c_str(), value, comment.c_str());
  std::string card(text);
  card.resize(kCard, ' ');
  return card;
}

bool ReadFile(const std::string& path, std::string& data, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = "cannot read " + path + " - " + std::strerror(errno);
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    err = "cannot read " + path + " - " + std::strerror(errno);
    return false;
  }
  return true;
}

// Host-order pixels of `bitpix` to big-endian FITS values in place;
// unsigned 16-bit values are shifted into the signed range.
void ToFits(std::string& data, long bitpix) {
  const size_t size = static_cast<size_t>(std::labs(bitpix) / 8);
  for (size_t i = 0; i + size <= data.size(); i += size) {
    if (bitpix == -16) {
      std::uint16_t v = 0;
      std::memcpy(&v, data.data() + i, 2);
      v ^= 0x8000u;
      std::memcpy(data.data() + i, &v, 2);
    }
    if constexpr (std::endian::native == std::endian::little) {
      for (size_t a = 0, b = size - 1; a < b; ++a, --b) std::swap(data[i + a], data[i + b]);
    }
  }
}

}  // namespace

std::string MergedName(const std::string& header) { return zyndcsMergedName(header); }

bool JoinEntry(const std::string& header, const std::vector<std::string>& frames, std::string& out,
               std::string& err) {
  // A file whose name cannot be announced whole is not made at all.
  if (const std::string refusal = zyndcsFileNameRefusal(MergedName(header)); !refusal.empty()) {
    err = "merged " + refusal;
    return false;
  }
  std::string text;
  if (!ReadFile(header, text, err)) return false;
  std::vector<std::string> cards;
  bool ended = false;
  for (size_t at = 0; at + kCard <= text.size() && !ended; at += kCard) {
    std::string card = text.substr(at, kCard);
    ended = Key(card) == "END";
    if (!ended) cards.push_back(card);
  }
  if (!ended) {
    err = "cannot read " + header + " - no END card";
    return false;
  }
  long bitpix = 0;
  long nx = 0;
  long ny = 0;
  for (const std::string& card : cards) {
    const std::string key = Key(card);
    if (key == "BITPIX") IntValue(card, bitpix);
    if (key == "NAXIS1") IntValue(card, nx);
    if (key == "NAXIS2") IntValue(card, ny);
  }
  if (bitpix == 0 || bitpix % 8 != 0 || nx <= 0 || ny <= 0) {
    err = "cannot read " + header + " - no BITPIX, NAXIS1 or NAXIS2";
    return false;
  }
  const size_t planeBytes = static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(std::labs(bitpix) / 8);
  std::string pixels;
  for (const std::string& frame : frames) {
    std::string plane;
    if (!ReadFile(frame, plane, err)) return false;
    if (plane.size() != planeBytes) {
      err = "size of " + frame + " does not match " + header;
      return false;
    }
    pixels += plane;
  }
  ToFits(pixels, bitpix);

  // The cards describing the data, then the others as they were.
  const bool unsigned16 = bitpix == -16;
  const long planes = static_cast<long>(frames.size());
  std::vector<std::string> result;
  bool haveScale = false;
  for (const std::string& card : cards) {
    const std::string key = Key(card);
    if (key == "BITPIX") {
      result.push_back(IntCard("BITPIX", unsigned16 ? 16 : bitpix, "# of bits per pix value"));
    } else if (key == "NAXIS") {
      result.push_back(IntCard("NAXIS", planes > 1 ? 3 : 2, "# of axes in data array"));
    } else if (key == "NAXIS3") {
      if (planes > 1) result.push_back(IntCard("NAXIS3", planes, "# of pixels in axis3"));
    } else if (unsigned16 && key == "BZERO") {
      result.push_back(IntCard("BZERO", 32768, "offset of the unsigned values"));
      haveScale = true;
    } else if (unsigned16 && key == "BSCALE") {
      result.push_back(IntCard("BSCALE", 1, "scale of the values"));
    } else {
      result.push_back(card);
    }
    if (key == "NAXIS2" && planes > 1 &&
        std::none_of(cards.begin(), cards.end(), [](const std::string& c) { return Key(c) == "NAXIS3"; }))
      result.push_back(IntCard("NAXIS3", planes, "# of pixels in axis3"));
  }
  if (unsigned16 && !haveScale) {
    // Right behind the axes, where readers expect the scaling.
    size_t at = 0;
    while (at < result.size() && Key(result[at]).rfind("NAXIS", 0) != 0) ++at;
    while (at < result.size() && Key(result[at]).rfind("NAXIS", 0) == 0) ++at;
    result.insert(result.begin() + static_cast<long>(at),
                  {IntCard("BZERO", 32768, "offset of the unsigned values"), IntCard("BSCALE", 1, "scale of the values")});
  }

  std::string file;
  for (const std::string& card : result) file += card;
  std::string end = "END";
  end.resize(kCard, ' ');
  file += end;
  file.resize((file.size() + kBlock - 1) / kBlock * kBlock, ' ');
  file += pixels;
  file.resize((file.size() + kBlock - 1) / kBlock * kBlock, '\0');

  // Written under a name of its own and moved to the merged name when
  // complete; neither step replaces anything: a taken name (an older merge,
  // a link) gives the next free version, which is the name reported.
  // The temporary name is short whatever the merged name's length, so a
  // merged name of the longest a folder allows can be written.
  const size_t slash = header.rfind('/');
  std::string temporary = (slash == std::string::npos ? std::string() : header.substr(0, slash + 1)) + "_zynmerge" +
                          std::to_string(::getpid()) + ".tmp";
  std::string why;
  const int fd = zynbCreateNewFile(temporary, why);
  if (fd < 0) {
    err = "cannot write " + temporary + " - " + why;
    return false;
  }
  bool written = true;
  for (size_t done = 0; written && done < file.size();) {
    const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  if (!written || ::fsync(fd) != 0) {
    const int e = errno;
    err = "cannot write " + temporary + " - " + std::strerror(e);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::close(fd) != 0) {
    err = "cannot write " + temporary + " - " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  std::string target = MergedName(header);
  if (zynbRenameToFree(temporary, target, why) != 0) {
    err = "cannot rename " + temporary + " - " + why;
    ::unlink(temporary.c_str());
    return false;
  }
  // A taken name gave a version, which may be too long to announce: the
  // file just made goes again.
  if (const std::string refusal = zyndcsFileNameRefusal(target); !refusal.empty()) {
    ::unlink(target.c_str());
    err = "merged " + refusal;
    return false;
  }
  out = target;
  return true;
}

}  // namespace zyndcsmerge

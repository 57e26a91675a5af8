// FITS side of the merge stand-in: header cards are copied as they are,
// except the cards that describe the data (BITPIX, NAXIS, NAXIS3, BZERO,
// BSCALE), which are written for the data that follows. Pixels go out
// big-endian, padded to a whole 2880-byte block.
#include "MergeFits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include <utility>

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

// The number `name` holds where `pattern` (one "*") has its "*": a whole
// number, maybe negative (counters wrap); false when the name does not match.
bool MatchNumber(const std::string& pattern, const std::string& name, long long& number) {
  const size_t star = pattern.find('*');
  const std::string head = pattern.substr(0, star);
  const std::string tail = pattern.substr(star + 1);
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  const size_t first = digits[0] == '-' ? 1 : 0;
  if (first == digits.size() || digits.size() - first > 18 ||
      !std::all_of(digits.begin() + static_cast<long>(first), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  number = std::stoll(digits);
  return true;
}

// The files of one pattern, in the order of their numbers.
bool Expand(const std::string& named, std::vector<std::string>& files, std::string& err) {
  const size_t slash = named.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : named.substr(0, slash + 1);
  const std::string folder = prefix.empty() ? "." : prefix.size() == 1 ? "/" : named.substr(0, slash);
  const std::string pattern = named.substr(prefix.size());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    err = "cannot read " + folder + " - " + std::strerror(errno);
    return false;
  }
  std::vector<std::pair<long long, std::string>> found;
  while (const dirent* e = ::readdir(dir)) {
    long long number = 0;
    // Only regular files: a link or a FIFO of a matching name is no frame
    // (and a FIFO would hold the merge).
    struct stat st {};
    if (MatchNumber(pattern, e->d_name, number) && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      found.emplace_back(number, e->d_name);
  }
  ::closedir(dir);
  if (found.empty()) {
    err = "no frame file matches " + named;
    return false;
  }
  std::sort(found.begin(), found.end());
  for (const auto& [number, name] : found) files.push_back(prefix + name);
  return true;
}

}  // namespace

std::string MergedName(const std::string& header) { return zyndcsMergedName(header); }

bool FrameFiles(const std::vector<std::string>& named, std::vector<std::string>& files, std::string& err) {
  files.clear();
  for (const std::string& name : named) {
    const size_t slash = name.rfind('/');
    const size_t star = name.find('*', slash == std::string::npos ? 0 : slash + 1);
    const bool pattern = star != std::string::npos && name.find('*', star + 1) == std::string::npos;
    if (!pattern) {
      files.push_back(name);
    } else if (!Expand(name, files, err)) {
      return false;
    }
  }
  return true;
}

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
  long naxis3 = -1;  // -1: the header gives no plane count
  for (const std::string& card : cards) {
    const std::string key = Key(card);
    if (key == "BITPIX") IntValue(card, bitpix);
    if (key == "NAXIS1") IntValue(card, nx);
    if (key == "NAXIS2") IntValue(card, ny);
    if (key == "NAXIS3" && !IntValue(card, naxis3)) naxis3 = 0;
  }
  if (bitpix == 0 || bitpix % 8 != 0 || nx <= 0 || ny <= 0) {
    err = "cannot read " + header + " - no BITPIX, NAXIS1 or NAXIS2";
    return false;
  }
  // A header that counts its planes (a cube, a queue dump) gets them all:
  // a frame missing would otherwise leave a smaller file that looks whole.
  if (naxis3 >= 0 && static_cast<size_t>(naxis3) != frames.size()) {
    err = "planes of " + header + " - NAXIS3 is " + std::to_string(naxis3) + ", " + std::to_string(frames.size()) +
          " frame files found";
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
  // A header that counts its planes stays a cube, of one plane too.
  const bool cube = planes > 1 || naxis3 >= 0;
  std::vector<std::string> result;
  bool haveScale = false;
  for (const std::string& card : cards) {
    const std::string key = Key(card);
    if (key == "BITPIX") {
      result.push_back(IntCard("BITPIX", unsigned16 ? 16 : bitpix, "# of bits per pix value"));
    } else if (key == "NAXIS") {
      result.push_back(IntCard("NAXIS", cube ? 3 : 2, "# of axes in data array"));
    } else if (key == "NAXIS3") {
      result.push_back(IntCard("NAXIS3", planes, "# of pixels in axis3"));
    } else if (unsigned16 && key == "BZERO") {
      result.push_back(IntCard("BZERO", 32768, "offset of the unsigned values"));
      haveScale = true;
    } else if (unsigned16 && key == "BSCALE") {
      result.push_back(IntCard("BSCALE", 1, "scale of the values"));
    } else {
      result.push_back(card);
    }
    if (key == "NAXIS2" && cube &&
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

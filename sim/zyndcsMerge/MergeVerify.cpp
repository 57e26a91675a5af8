// Read-back of a merged file. The header is judged by the rules of a FITS
// primary header, not by the join's own card list, so cards the join copied
// from a damaged input are judged too. The data are compared a step at a
// time, the frame files read again from disk.
#include "MergeVerify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "MergeBytes.h"
#include "MergePlaces.h"

namespace zyndcsmerge {
namespace {

// The parameter is unsigned so that a byte such as 0xe9 prints as two digits; a negative char
// widened to int would print as 0xffffffe9.
std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// The value of "KEY     = <value> / comment", blanks cut.
std::string ValueText(const std::string& card) {
  // A card without the value indicator in columns 9 and 10 yields an empty text, which WholeValue
  // refuses and which matches no wanted value.
  if (card.size() < 10 || card.compare(8, 2, "= ") != 0) return std::string();
  std::string text = card.substr(10, card.find('/', 10) == std::string::npos ? std::string::npos
                                                                             : card.find('/', 10) - 10);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  // Only the outer blanks go. A quoted string keeps its quotes and inner blanks, so 'IMAGE   '
  // compares equal only with its three trailing blanks.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A card's value when it is a whole number and nothing else.
bool WholeValue(const std::string& card, long& value) {
  const std::string text = ValueText(card);
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports a number out of range through errno alone and never clears it, so an older
  // error would otherwise refuse a good card.
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  // Anything left behind the digits refuses the card: "16" passes, "16.0" and "T" do not. The
  // caller's value is overwritten even then, so it counts only on true.
  return errno == 0 && *end == '\0';
}

// The cards up to END and the header's length in whole blocks, the file
// read from its current position; after END its block must hold blanks
// only.
bool ReadCards(int fd, std::uint64_t size, const std::string& path, std::vector<std::string>& cards,
               std::uint64_t& headerBytes, std::string& why) {
  // Reads whole blocks and stops with the one that holds END, which leaves the descriptor at the
  // first data byte, where CheckData goes on. The result is taken from why, so it must come in
  // empty.
  std::string block(kBlock, ' ');
  // A trailing piece shorter than a block is not read; a file smaller than one block goes straight
  // to the missing END.
  for (std::uint64_t at = 0; at + kBlock <= size; at += kBlock) {
    if (!ReadExact(fd, block.data(), kBlock, path, why)) return false;
    for (std::size_t c = 0; c < kBlock; c += kCard) {
      cards.push_back(block.substr(c, kCard));
      if (CardKey(cards.back()) != "END") continue;
      headerBytes = at + kBlock;
      // The search begins right behind the three letters and runs to the block's end. With END as
      // the tenth 80-byte card, c is 720 and the search starts at 723.
      if (block.find_first_not_of(' ', c + 3) != std::string::npos)
        why = "the END card and its block hold more than blanks";
      return why.empty();
    }
  }
  why = "no END card";
  return false;
}

// Judges the bytes first, then repeats, then order, then values. The later steps rely on the
// earlier ones: values are read by position, and BZERO and BSCALE by their first match. dataBytes
// is complete only when this returns true.
bool CheckHeader(const std::vector<std::string>& cards, const MergedLayout& layout, std::uint64_t& dataBytes,
                 std::string& why) {
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::string key = CardKey(cards[i]);
    // The cast matters where plain char is signed: bytes from 128 up would be negative there and
    // be reported for the wrong bound.
    for (const char c : cards[i]) {
      if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126) continue;
      why = "card " + std::to_string(i + 1) + " (" + key + ") holds the byte " + Hex(static_cast<unsigned char>(c));
      return false;
    }
    // Only keywords that decide how the data are read are counted, each NAXISn under its own name.
    // Others, such as COMMENT and HISTORY, may repeat. A keyword that is absent is not noticed
    // here but by the order check below.
    if (key == "SIMPLE" || key == "XTENSION" || key == "BITPIX" || key.rfind("NAXIS", 0) == 0 || key == "PCOUNT" ||
        key == "GCOUNT" || key == "BZERO" || key == "BSCALE")
      ++seen[key];
  }
  for (const auto& [key, count] : seen) {
    if (count == 1) continue;
    why = "keyword " + key + " appears " + std::to_string(count) + " times";
    return false;
  }
  // The mandatory cards, in their order: SIMPLE (an extension's XTENSION),
  // BITPIX, NAXIS, NAXISn (an extension's PCOUNT and GCOUNT).
  const long planes = static_cast<long>(layout.frames.size());
  // One frame without the cube flag makes two axes, and NAXIS3 is then neither wanted nor read;
  // three frames make NAXIS 3 with NAXIS3 = 3.
  const long axes = planes > 1 || layout.cube ? 3 : 2;
  const std::vector<std::pair<std::string, long>> axisValues = {
      {"NAXIS1", layout.nx}, {"NAXIS2", layout.ny}, {"NAXIS3", planes}};
  const std::string first = layout.extension ? "XTENSION" : "SIMPLE";
  const std::string firstValue = layout.extension ? "'IMAGE   '" : "T";
  // An empty value asks for the keyword alone at this place; its number is judged further down,
  // where the refusal can name what the frames have.
  std::vector<std::pair<std::string, std::string>> order = {{first, firstValue}, {"BITPIX", ""}, {"NAXIS", ""}};
  for (long a = 0; a < axes; ++a) order.emplace_back(axisValues[static_cast<std::size_t>(a)].first, "");
  if (layout.extension) order.insert(order.end(), {{"PCOUNT", "0"}, {"GCOUNT", "1"}});
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& [wanted, value] = order[i];
    // Running out of cards is worded as meeting END, so a short header is refused without reading
    // past the list.
    const std::string key = i < cards.size() ? CardKey(cards[i]) : std::string("END");
    if (key == wanted && (value.empty() || ValueText(cards[i]) == value)) continue;
    why = "card " + std::to_string(i + 1) + " is " + (key.empty() ? std::string("blank") : key) + ", not " + wanted +
          (value.empty() ? std::string() : " = " + value);
    return false;
  }
  long bitpix = 0;
  long value = 0;
  // The order check has passed, so the cards at index 1, 2 and 3 onwards exist and are BITPIX,
  // NAXIS and the axes.
  if (!WholeValue(cards[1], bitpix) || (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 &&
                                        bitpix != -32 && bitpix != -64)) {
    why = "BITPIX " + ValueText(cards[1]) + " is not a FITS pixel type";
    return false;
  }
  // FITS has no unsigned 16-bit type: such frames are stored as 16 with an offset, which the BZERO
  // and BSCALE check below demands.
  const long wanted = layout.bitpix == -16 ? 16 : layout.bitpix;
  if (bitpix != wanted) {
    why = "BITPIX is " + std::to_string(bitpix) + ", the frames have " + std::to_string(wanted);
    return false;
  }
  if (!WholeValue(cards[2], value) || value != axes) {
    why = "NAXIS is " + ValueText(cards[2]) + ", the frames make " + std::to_string(axes) + " axes";
    return false;
  }
  // Starts with the bytes of one pixel, the sign of a floating-point type dropped, and is
  // multiplied by each axis once that equals the layout's. For 16-bit frames of 1024 by 512 in
  // three planes: 2 * 1024 * 512 * 3 = 3145728.
  dataBytes = static_cast<std::uint64_t>(std::labs(bitpix) / 8);
  for (long a = 0; a < axes; ++a) {
    const auto& [key, expected] = axisValues[static_cast<std::size_t>(a)];
    if (!WholeValue(cards[static_cast<std::size_t>(3 + a)], value) || value != expected) {
      why = key + " is " + ValueText(cards[static_cast<std::size_t>(3 + a)]) + ", the frames have " +
            std::to_string(expected);
      return false;
    }
    dataBytes *= static_cast<std::uint64_t>(value);
  }
  if (layout.bitpix == -16) {
    for (const std::pair<std::string, long>& scale : {std::pair<std::string, long>{"BZERO", 32768}, {"BSCALE", 1}}) {
      const auto card =
          std::find_if(cards.begin(), cards.end(), [&scale](const std::string& c) { return CardKey(c) == scale.first; });
      // The value must be written as a whole number; "32768.0" is refused like a wrong one.
      if (card != cards.end() && WholeValue(*card, value) && value == scale.second) continue;
      why = scale.first + " of unsigned 16-bit data is " +
            (card == cards.end() ? std::string("missing") : ValueText(*card)) + ", not " + std::to_string(scale.second);
      return false;
    }
  }
  return true;
}

// The data part against the frame files, then the zeros after it.
bool CheckData(int fd, std::uint64_t dataBytes, const MergedLayout& layout, std::string& why, const std::string& path) {
  // At least one byte, so that a step size of 0 still moves the loop forward.
  std::vector<char> fromFile(std::max<std::size_t>(layout.stepBytes, 1));
  std::vector<char> fromFrame(fromFile.size());
  // The planes are equally large, so each frame answers for the same share of the data. The merged
  // file is read straight on through all of them, without a seek between frames.
  const std::uint64_t planeBytes = layout.frames.empty() ? 0 : dataBytes / layout.frames.size();
  for (const std::string& frame : layout.frames) {
    std::uint64_t size = 0;
    const int in = OpenInput(frame, size, why);
    if (in < 0) return false;
    const std::uint64_t frameBytes = layout.frameBytes > 0 ? layout.frameBytes : planeBytes;
    // The size of the whole frame file is compared, even if only a band of it was merged, so a
    // frame that grew or shrank is refused before its data are read.
    bool ok = size == frameBytes;
    if (!ok) why = "size of " + frame + " changed to " + std::to_string(size) + " bytes";
    if (ok && ::lseek(in, static_cast<off_t>(layout.frameOffset), SEEK_SET) < 0) {
      why = "cannot read " + frame + " - " + std::strerror(errno);
      ok = false;
    }
    for (std::uint64_t done = 0; ok && done < planeBytes;) {
      // The last step of a plane is shorter: 10000 bytes in steps of 4096 are read as 4096, 4096
      // and 1808.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(fromFile.size(), planeBytes - done));
      ok = ReadExact(in, fromFrame.data(), n, frame, why) && ReadExact(fd, fromFile.data(), n, path, why);
      if (!ok) break;
      // Only the frame's bytes are converted; the merged file's are compared as they stand on
      // disk. A step must hold whole pixels, which whole rows ensure.
      ToFits(fromFrame.data(), n, layout.bitpix);
      const auto end = fromFrame.begin() + static_cast<long>(n);
      const auto differ = std::mismatch(fromFrame.begin(), end, fromFile.begin()).first;
      if (differ != end) {
        // The offset counts from 0 at the start of this frame's plane, not of either file: the
        // sixth byte of the third 4096-byte step is 8192 + 5 = 8197.
        why = "data of " + frame + " differ from the file at byte " +
              std::to_string(done + static_cast<std::uint64_t>(differ - fromFrame.begin()));
        ok = false;
      }
      done += n;
    }
    ::close(in);
    if (!ok) return false;
  }
  // With FITS blocks of 2880 bytes, 3145728 data bytes fill 1093 blocks, 3147840 bytes, and leave
  // 2112 to be zero.
  std::string padding(static_cast<std::size_t>(Blocks(dataBytes) - dataBytes), '\0');
  if (!ReadExact(fd, padding.data(), padding.size(), path, why)) return false;
  if (padding.find_first_not_of('\0') != std::string::npos) {
    why = "the padding after the data is not zeros";
    return false;
  }
  return true;
}

}  // namespace

bool VerifyImageAt(int fd, const std::string& path, std::uint64_t at, std::uint64_t size, const MergedLayout& layout,
                   std::uint64_t& end, std::string& why) {
  // The comparison comes first because size - at below is unsigned and would wrap for a start
  // behind the file's end.
  if (at > size || ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
    why = "no header at byte " + std::to_string(at);
    return false;
  }
  std::vector<std::string> cards;
  std::uint64_t headerBytes = 0;
  std::uint64_t dataBytes = 0;
  if (!ReadCards(fd, size - at, path, cards, headerBytes, why) || !CheckHeader(cards, layout, dataBytes, why))
    return false;
  end = at + headerBytes + Blocks(dataBytes);
  // Settled before the data are read, so a short file is refused by its length. Bytes beyond end
  // are allowed here, since another unit may follow.
  if (end > size) {
    why = "the file holds " + std::to_string(size) + " bytes, header and data make " + std::to_string(end);
    return false;
  }
  return CheckData(fd, dataBytes, layout, why, path);
}

bool VerifyMerged(const std::string& path, const MergedLayout& layout, std::string& why) {
  std::uint64_t size = 0;
  const int fd = OpenInput(path, size, why);
  if (fd < 0) return false;
  std::uint64_t end = 0;
  bool ok = VerifyImageAt(fd, path, 0, size, layout, end, why);
  // A merged file is one unit from byte 0, so nothing may follow its padding. The test waits for
  // ok because end is not set after an early refusal, and the first reason must stay.
  if (ok && end != size) {
    why = "the file holds " + std::to_string(size) + " bytes, header and data make " + std::to_string(end);
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace zyndcsmerge

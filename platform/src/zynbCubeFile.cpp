// Reading a cube's first header and writing headers and data of the
// extension layouts (zynbCube2Ext, zynbSplitCube). Files are reached with
// pread/pwrite at computed offsets: the writers place each unit where it
// belongs without tracking a stream position.
#include "zynbCubeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zynb/zynbDataFile.h"
#include "zynb/zynbDataRead.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbStr.h"
#include "zynbDataAt.h"
#include "zynbFitsCard.h"

namespace {

// An integer card value; false when the card has none.
bool IntValue(std::string_view card, long long& out) {
  // The whole value must be a number: "16" is taken, "16x" is refused because `end` stops at the
  // x. An overflow shows only in errno, which strtoll never resets, so it is cleared first.
  const std::string v = zynbCubeValue(card);
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(v.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

// Repeats `io(done, left, offset)` (a pread or pwrite) until `n` bytes are
// through. Null when done, else the reason: the system's text, or `none`
// when the call moved no byte.
template <class Io>
const char* WholeIo(size_t n, uint64_t offset, Io io, const char* none) {
  // One call may move fewer bytes than asked for, so `done` advances both the buffer position and
  // the file offset until all `n` are through. With n = 0 nothing is called and the result is
  // success.
  size_t done = 0;
  while (done < n) {
    const ssize_t moved = io(done, n - done, static_cast<off_t>(offset + done));
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return std::strerror(errno);
    // For pread this is the end of the file. Trying again would loop forever, so it ends with the
    // caller's own reason; errno says nothing here.
    if (moved == 0) return none;
    done += static_cast<size_t>(moved);
  }
  return nullptr;
}

// The first header of the cube open in `fd`, named `path` in texts.
int ReadCubeHeader(int fd, const std::string& path, zynbCubeFile& cube, std::string& error);

}  // namespace

// ReadCubeHeader requires the data to be complete but not the padding behind them. For a file that
// stops short of the block end the result is clipped to the file size, so a caller may subtract it
// from fileBytes without wrapping below zero.
uint64_t zynbCubeFile::PaddedEnd() const {
  const uint64_t end = headerBytes + dataBytes + zynbCubePadding(dataBytes);
  return std::min(end, fileBytes);
}

// With the FITS block of 2880 bytes, 5000 data bytes fill one block and 2120 bytes of the next,
// which gives 760. An exact multiple gives 0, not a whole block.
uint64_t zynbCubePadding(uint64_t bytes) {
  const uint64_t rest = bytes % zynbFITS::kBlockSize;
  return rest == 0 ? 0 : zynbFITS::kBlockSize - rest;
}

// An ordinary key is the first 8 columns, so "NAXIS1  =" gives "NAXIS1". A HIERARCH key runs up to
// the '=' and keeps the word HIERARCH; without any '=' the whole card is the key.
std::string zynbCubeKey(std::string_view card) {
  card = card.substr(0, std::min(card.size(), zynbFITS::kCardSize));
  if (card.substr(0, 9) == "HIERARCH ") {
    const size_t eq = card.find('=');
    return std::string(zynbFitsTrim(card.substr(0, eq)));
  }
  return std::string(zynbFitsTrim(card.substr(0, std::min<size_t>(8, card.size()))));
}

// Gives the value without its comment, or an empty string when the card has none. A quoted text
// loses its quotes, so the result doesn't tell 'T' from a bare T.
std::string zynbCubeValue(std::string_view card) {
  card = card.substr(0, std::min(card.size(), zynbFITS::kCardSize));
  size_t at = 0;
  if (card.substr(0, 9) == "HIERARCH ") {
    at = card.find('=');
    if (at == std::string_view::npos) return {};
    ++at;
  } else {
    // Only "= " in columns 9 and 10 marks a value; COMMENT and HISTORY cards normally lack it and
    // so yield nothing.
    if (card.size() < 10 || card.substr(8, 2) != "= ") return {};
    at = 10;
  }
  while (at < card.size() && card[at] == ' ') ++at;
  if (at < card.size() && card[at] == '\'') {
    std::string text;
    for (size_t i = at + 1; i < card.size(); ++i) {
      if (card[i] == '\'') {
        // A quote inside a FITS text is written twice: 'it''s' gives it's. The second one is
        // skipped here, or it would be taken for the closing quote.
        if (i + 1 < card.size() && card[i + 1] == '\'') {
          text += '\'';
          ++i;
          continue;
        }
        break;
      }
      text += card[i];
    }
    // Trailing blanks of a FITS text are not significant.
    const size_t last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
  }
  const size_t slash = card.find('/', at);
  // substr wants a length, not a position, hence the subtraction of `at`. Without a slash npos
  // takes the rest of the card.
  const size_t end = slash == std::string_view::npos ? std::string_view::npos : slash - at;
  return std::string(zynbFitsTrim(card.substr(at, end)));
}

// These cards describe the layout of one header and are written afresh by zynbCubePrimaryCards and
// zynbCubeImageCards; copying the cube's own as well would give duplicates or contradict the new
// layout. The NAXIS test is a prefix test, so NAXIS1 to NAXIS3 are covered too.
bool zynbCubeIsStructural(const std::string& key) {
  return key == "SIMPLE" || key == "BITPIX" || key.rfind("NAXIS", 0) == 0 || key == "EXTEND" || key == "PCOUNT" ||
         key == "GCOUNT" || key == "XTENSION" || key == "END";
}

// Cards that describe the pixel values and axes, which the conversion puts in the extension beside
// the data. One character must follow an axis prefix: CRVAL1 matches, CRVAL and CRVAL12 do not.
bool zynbCubeIsPixelCard(const std::string& key) {
  if (key == "BSCALE" || key == "BZERO" || key == "BUNIT") return true;
  for (const char* prefix : {"CRVAL", "CRPIX", "CTYPE", "CDELT", "CUNIT"})
    if (key.rfind(prefix, 0) == 0 && key.size() == std::strlen(prefix) + 1) return true;
  // Matrix cards such as CD1_1: five characters with the underscore at index 3.
  return key.size() == 5 && key.rfind("CD", 0) == 0 && key[3] == '_';
}

// Reads exactly `n` bytes or fails; a file that ends early is an error, never a short result.
int zynbCubeGet(int fd, const std::string& path, uint64_t offset, void* p, size_t n, std::string& error) {
  char* to = static_cast<char*>(p);
  const char* failed = WholeIo(n, offset, [&](size_t done, size_t left, off_t at) {
    return ::pread(fd, to + done, left, at);
  }, "file too short");
  if (failed == nullptr) return 0;
  error = zynbFmt("cannot read cube %s - %s", path.c_str(), failed);
  return -1;
}

zynbCubeFd::~zynbCubeFd() {
  if (fd >= 0) ::close(fd);
}

// Pass a `file` that holds no descriptor yet, since the assignment does not close an earlier one.
// When the header turns out invalid the descriptor stays in `file`, and its destructor closes it.
int zynbCubeRead(const std::string& path, zynbCubeFd& file, zynbCubeFile& cube, std::string& error) {
  // The cube lies in the data directory, where the name may have been
  // swapped since it was written: only a regular file of one name is read,
  // never through a link and never waiting on a FIFO.
  std::string why;
  file.fd = zynbOpenReadFile(path, why);
  const int fd = file.fd;
  if (fd < 0) {
    error = zynbFmt("cannot open cube %s - %s", path.c_str(), why.c_str());
    return -1;
  }
  return ReadCubeHeader(fd, path, cube, error);
}

// `leaf` is opened relative to `dir`, while `shown` serves the messages. The two are joined as
// they stand, so `shown` must bring its own trailing separator.
int zynbCubeReadAt(int dir, const std::string& shown, const std::string& leaf, zynbCubeFd& file, zynbCubeFile& cube,
                   std::string& error) {
  const std::string path = shown + leaf;
  std::string why;
  file.fd = zynbOpenReadFileAt(zynbDataAt{dir, shown}, leaf, why);
  if (file.fd < 0) {
    error = zynbFmt("cannot open cube %s - %s", path.c_str(), why.c_str());
    return -1;
  }
  return ReadCubeHeader(file.fd, path, cube, error);
}

namespace {

// Works in two passes: first all cards up to END are collected, then the layout is taken from them
// and checked against the file size. `cube` is reset at the start, and after a failure it may be
// only partly filled.
int ReadCubeHeader(int fd, const std::string& path, zynbCubeFile& cube, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = zynbFmt("cannot open cube %s - %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  cube = zynbCubeFile{};
  cube.fileBytes = static_cast<uint64_t>(st.st_size);
  // Permission bits without the file type; they are handed to zynbCubeTemp so that the replacement
  // gets the cube's mode.
  cube.mode = st.st_mode & 07777;
  // Device and inode together identify this very file. zynbCubeTemp::Commit compares them before
  // it replaces the name.
  cube.device = st.st_dev;
  cube.inode = st.st_ino;
  char block[zynbFITS::kBlockSize];
  bool ended = false;
  for (uint64_t at = 0; !ended; at += zynbFITS::kBlockSize) {
    // Also ends the search in a file without END: the loop stops at the first block that the file
    // does not hold completely.
    if (at + zynbFITS::kBlockSize > cube.fileBytes) {
      error = zynbFmt("invalid cube %s - no END card in its header", path.c_str());
      return -1;
    }
    if (zynbCubeGet(fd, path, at, block, zynbFITS::kBlockSize, error) != 0) return -1;
    for (size_t c = 0; c < zynbFITS::kBlockSize && !ended; c += zynbFITS::kCardSize) {
      std::string card(block + c, zynbFITS::kCardSize);
      // All 8 columns are compared, so a key that merely begins with END, such as ENDTIME, is not
      // taken for the end.
      if (card.compare(0, 8, "END     ") == 0) {
        ended = true;
        // The header ends with the block that holds END, not with the card: END anywhere in the
        // third block gives 3 * 2880 = 8640 bytes, where the data start.
        cube.headerBytes = at + zynbFITS::kBlockSize;
      } else if (zynbFitsTrim(card).empty()) {
        continue;  // blank cards of the reserved room
      } else {
        cube.cards.push_back(std::move(card));
      }
    }
  }
  // Starting values that fail the checks below, so a missing or unreadable NAXIS or BITPIX card is
  // refused like a wrong one; a missing NAXIS shows as -1 in the message.
  long long naxis = -1, bitpix = 0;
  bool simple = false;
  for (const std::string& card : cube.cards) {
    const std::string key = zynbCubeKey(card);
    long long v = 0;
    if (key == "SIMPLE") simple = zynbCubeValue(card) == "T";
    else if (key == "BITPIX" && IntValue(card, v)) bitpix = v;
    else if (key == "NAXIS" && IntValue(card, v)) naxis = v;
    else if (key.size() == 6 && key.rfind("NAXIS", 0) == 0 && key[5] >= '1' && key[5] <= '3' && IntValue(card, v))
      cube.naxis[key[5] - '1'] = v;
  }
  if (!simple || naxis != 3) {
    error = zynbFmt("invalid cube %s - not a primary image of 3 axes (NAXIS %lld)", path.c_str(), naxis);
    return -1;
  }
  if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64) {
    error = zynbFmt("invalid cube %s - BITPIX %lld", path.c_str(), bitpix);
    return -1;
  }
  cube.bitpix = static_cast<int>(bitpix);
  // A negative BITPIX stands for floating point, and its absolute value is the width in bits. For
  // BITPIX -32 and axes of 100, 200 and 10 this starts at 4 and ends at 800000 bytes.
  uint64_t bytes = static_cast<uint64_t>(std::abs(cube.bitpix) / 8);
  for (long long n : cube.naxis) {
    if (n < 0 || n > (1LL << 40)) {
      error = zynbFmt("invalid cube %s - axis length %lld", path.c_str(), n);
      return -1;
    }
    bytes *= static_cast<uint64_t>(n);
  }
  cube.dataBytes = bytes;
  if (cube.headerBytes + cube.dataBytes > cube.fileBytes) {
    error = zynbFmt("invalid cube %s - %llu data bytes expected, file holds %llu", path.c_str(),
                    static_cast<unsigned long long>(cube.dataBytes),
                    static_cast<unsigned long long>(cube.fileBytes - cube.headerBytes));
    return -1;
  }
  return 0;
}

}  // namespace

// The data-less primary header. FITS prescribes that SIMPLE, BITPIX and NAXIS come first in this
// order; the first Add that fails skips the rest, and its code is returned.
int zynbCubePrimaryCards(zynbFITS& hdr) {
  int rc = hdr.Add("SIMPLE", "T", "Standard FITS");
  if (rc == 0) rc = hdr.Add("BITPIX", 8, "# of bits per pix value");
  if (rc == 0) rc = hdr.Add("NAXIS", 0, "# of axes in data array");
  if (rc == 0) rc = hdr.Add("EXTEND", "T", "Extension");
  return rc;
}

// FITS fixes the order here as well: XTENSION, BITPIX, NAXIS, the axis lengths, PCOUNT, GCOUNT.
// EXTNAME is free and therefore follows them.
int zynbCubeImageCards(zynbFITS& hdr, int bitpix, const long long (&naxis)[3], const std::string& extName) {
  int rc = hdr.Add("XTENSION", "IMAGE", "Image extension");
  if (rc == 0) rc = hdr.Add("BITPIX", bitpix, "# of bits per pix value");
  if (rc == 0) rc = hdr.Add("NAXIS", 3, "# of axes in data array");
  for (int i = 0; i < 3 && rc == 0; ++i)
    rc = hdr.AddFree(zynbFmt("NAXIS%d", i + 1), std::to_string(naxis[i]), zynbFmt("# of pixels in axis%d", i + 1));
  if (rc == 0) rc = hdr.Add("PCOUNT", 0, "# of parameters per group");
  if (rc == 0) rc = hdr.Add("GCOUNT", 1, "# of groups");
  if (rc == 0) rc = hdr.Add("EXTNAME", extName, "FITS extension name");
  return rc;
}

// Builds the header bytes in `out`: the cards already in `hdr` first, then the `given` ones copied
// verbatim. On failure `out` is untouched, and `error` holds the bare reason, to which the caller
// adds the file name.
int zynbCubeHeader(zynbFITS& hdr, const std::vector<const std::string*>& given, int blocks, std::string& out,
                   std::string& error) {
  // Texts continued in CONTINUE cards come with the card that announces
  // the convention in this header too (a chip's extension, say).
  std::vector<const std::string*> cards;
  const auto holds = [&](bool (*is)(std::string_view)) {
    return std::any_of(given.begin(), given.end(), [is](const std::string* card) { return is(*card); });
  };
  // The announcing card goes in front of all given cards, and only if a CONTINUE card is among
  // them and none of them announces the convention already.
  if (holds(zynbFitsIsContinuation) && !holds(zynbFitsIsLongStrn)) cards.push_back(&zynbFitsLongStrnCard());
  cards.insert(cards.end(), given.begin(), given.end());
  // Taken before HeaderEnd completes the header: this is the offset at which the given cards start
  // further down.
  const size_t own = hdr.CardsLength();
  const size_t bytes = own + cards.size() * zynbFITS::kCardSize + zynbFITS::kCardSize;  // cards and END
  // Rounded up to whole blocks: 4 own cards, 40 given ones and END are 45 * 80 = 3600 bytes and
  // need 2 blocks. `blocks` is only a lower limit, so a larger request reserves room and a smaller
  // one never cuts cards off.
  const int needed = static_cast<int>((bytes + zynbFITS::kBlockSize - 1) / zynbFITS::kBlockSize);
  if (hdr.NumBlock(std::max(needed, std::max(blocks, 1))) != 0 || hdr.HeaderEnd() != 0) {
    error = hdr.ErrText();
    return -1;
  }
  out.assign(hdr.Header(), hdr.Length());
  size_t at = own;
  for (const std::string* card : cards) {
    // Each card must be a full 80 characters, as ReadCubeHeader stores them. A shorter one would
    // shrink `out` and shift everything behind it off the card grid.
    out.replace(at, zynbFITS::kCardSize, *card, 0, zynbFITS::kCardSize);
    at += zynbFITS::kCardSize;
  }
  return 0;
}

// With an empty name the file gets a unique name beside the target, on the same file system, which
// the rename in Commit depends on. A failure is not thrown: it leaves Fd() negative and the reason
// in Error(), so callers test that before the first Put.
zynbCubeTemp::zynbCubeTemp(const std::string& target, const std::string& name, mode_t mode) : target_(target) {
  if (name.empty()) {
    std::string pattern = target + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      // mkostemp has replaced the X characters in `pattern` itself, so the real name is known only
      // now.
      name_ = pattern;
      ::fchmod(fd_, mode);
    }
  } else {
    // A named scratch file: rewritten when a regular file of one name is
    // there, never through a link or a second name of another file.
    std::string why;
    fd_ = zynbOpenOwnFile(name, zynbOwnFile::kReplace, why);
    if (fd_ >= 0) {
      name_ = name;
      ::fchmod(fd_, mode);
    } else {
      error_ = zynbFmt("cannot create temporary file %s - %s", name.c_str(), why.c_str());
      // Leaves at once, since the general message below would overwrite this more exact one.
      return;
    }
  }
  if (fd_ < 0)
    error_ = zynbFmt("cannot create temporary file %s - %s", (target + ".XXXXXX").c_str(), std::strerror(errno));
}

// Here the file is created, checked, renamed and removed relative to `dir`, which must stay open
// for the life of this object and is not closed by it. The device and inode are those of the cube
// that was read, for the check in Commit.
zynbCubeTemp::zynbCubeTemp(int dir, const std::string& shown, const std::string& target, const std::string& name,
                           mode_t mode, dev_t device, ino_t inode)
    : dir_(dir), shown_(shown), target_(target), checkTarget_(true), device_(device), inode_(inode) {
  // O_EXCL makes the open fail when the name is taken, even by a link, so a file that is already
  // there is never overwritten.
  constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  std::string tried = name;
  if (name.empty()) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Only a name already in use is worth another try; any other error, such as a full disk, would
    // come back each time and ends the loop.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      tried = target + ".";
      // sizeof counts the terminating NUL of the 62 letters and digits, hence the - 1: the index
      // runs from 0 to 61.
      for (int i = 0; i < 6; ++i) tried += kLetters[zynbTempRandom() % (sizeof kLetters - 1)];
      fd_ = ::openat(dir_, tried.c_str(), kFlags, 0600);
      if (fd_ < 0 && errno != EEXIST) break;
    }
  } else {
    // A given name gets a single attempt; if it exists already, that is an error.
    fd_ = ::openat(dir_, tried.c_str(), kFlags, 0600);
  }
  if (fd_ < 0) {
    error_ = zynbFmt("cannot create temporary file %s - %s", (shown_ + tried).c_str(), std::strerror(errno));
    return;
  }
  name_ = tried;
  ::fchmod(fd_, mode);
}

zynbCubeTemp::~zynbCubeTemp() {
  // After Commit or Keep, even a failed one, Close_ has set fd_ to -1, so nothing is closed twice
  // here.
  if (fd_ >= 0) ::close(fd_);
  // Only a file this object made is removed (name_ is set once it exists).
  if (!done_ && !name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
}

// Writes at an absolute offset without moving a file position, so the parts may be put in any
// order.
int zynbCubeTemp::Put(uint64_t offset, const void* p, size_t n, std::string& error) {
  const char* from = static_cast<const char*>(p);
  const char* failed = WholeIo(n, offset, [&](size_t done, size_t left, off_t at) {
    return ::pwrite(fd_, from + done, left, at);
  }, "nothing written");
  if (failed == nullptr) return 0;
  error = zynbFmt("cannot write %s - %s", (shown_ + name_).c_str(), failed);
  return -1;
}

// The descriptor is taken out of fd_ first, so that whichever way this returns the destructor does
// not close it again. Nothing can be Put after this.
int zynbCubeTemp::Close_(std::string& error) {
  const int fd = fd_;
  fd_ = -1;
  // The new file replaces the cube: it must be on disk before the rename.
  if (::fsync(fd) != 0) {
    error = zynbFmt("cannot write %s - %s", (shown_ + name_).c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  if (::close(fd) != 0) {
    error = zynbFmt("cannot write %s - %s", (shown_ + name_).c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

// Can be called once only. After a failure done_ stays false, so the destructor removes the
// temporary file and the cube keeps its old content.
int zynbCubeTemp::Commit(std::string& error) {
  if (Close_(error) != 0) return -1;
  if (checkTarget_) {
    // Whatever took the cube's name since it was read stays as it is.
    struct stat st {};
    // The link itself is examined, not its target: a link put in the cube's place fails the test
    // even if it leads to the original file.
    if (::fstatat(dir_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device_ ||
        st.st_ino != inode_) {
      error = zynbFmt("cannot replace cube %s - it is no longer the file converted", (shown_ + target_).c_str());
      return -1;
    }
  }
  // rename swaps the name in one step, so whoever opens the cube gets either the old file or the
  // complete new one.
  if (::renameat(dir_, name_.c_str(), dir_, target_.c_str()) != 0) {
    error = zynbFmt("cannot replace cube %s - %s", (shown_ + target_).c_str(), std::strerror(errno));
    return -1;
  }
  done_ = true;
  return 0;
}

// The other way to finish: the file stays under its own name and the target is not touched.
// Without done_ the destructor would remove it.
int zynbCubeTemp::Keep(std::string& error) {
  if (Close_(error) != 0) return -1;
  done_ = true;
  return 0;
}

// Copies in pieces of at most the buffer's size: 10 MiB through a buffer of 4 MiB go as 4, 4 and
// 2. The buffer must not be empty, or the piece would be 0 bytes and the loop would never end.
int zynbCubeCopy(int fd, const std::string& path, uint64_t offset, uint64_t n, zynbCubeTemp& to, uint64_t toOffset,
                 std::vector<char>& buffer, std::string& error) {
  while (n > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, buffer.size()));
    if (zynbCubeGet(fd, path, offset, buffer.data(), chunk, error) != 0) return -1;
    if (to.Put(toOffset, buffer.data(), chunk, error) != 0) return -1;
    offset += chunk;
    toOffset += chunk;
    n -= chunk;
  }
  return 0;
}

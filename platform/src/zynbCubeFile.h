// Reading a FITS data cube and writing the extension layouts built from it:
// the pieces zynbCube2Ext and zynbSplitCube share. Internal to the base
// library.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class zynbFITS;

// The first header of a cube file and where its data lie.
struct zynbCubeFile {
  std::vector<std::string> cards;  // the 80-byte cards before END
  int bitpix = 0;
  long long naxis[3] = {0, 0, 0};
  uint64_t headerBytes = 0;  // header blocks, where the data begin
  uint64_t dataBytes = 0;    // the planes without padding
  uint64_t fileBytes = 0;
  mode_t mode = 0644;  // permission bits of the file
  dev_t device = 0;    // identity of the file
  ino_t inode = 0;
  uint64_t PaddedEnd() const;  // end of the padded data unit (at most the file's end)
};

// A descriptor closed with its owner.
struct zynbCubeFd {
  int fd = -1;
  zynbCubeFd() = default;
  ~zynbCubeFd();
  zynbCubeFd(const zynbCubeFd&) = delete;
  zynbCubeFd& operator=(const zynbCubeFd&) = delete;
};

// Opens `path` for reading and reads its first header. The descriptor is
// kept in `fd`. 0, or -1 with `error`.
int zynbCubeRead(const std::string& path, zynbCubeFd& fd, zynbCubeFile& cube, std::string& error);
// The same for the file `leaf` in the folder `dir` (AT_FDCWD: `leaf` is a
// path), opened relative to `dir`, never through a link and without
// waiting on a FIFO; texts name it `shown` + `leaf`.
int zynbCubeReadAt(int dir, const std::string& shown, const std::string& leaf, zynbCubeFd& fd, zynbCubeFile& cube,
                   std::string& error);

// The keyword of a card ("NAXIS1", "HIERARCH DET CHIP1 NAME"), blanks at
// its end dropped.
std::string zynbCubeKey(std::string_view card);
// The value of a card: a text without its quotes (inner '' undone), or a
// number/logical as written; empty when the card has none.
std::string zynbCubeValue(std::string_view card);

// Structural cards are rebuilt by the writers; pixel cards (BSCALE, BZERO,
// BUNIT and the coordinate cards) describe the image and go with it.
bool zynbCubeIsStructural(const std::string& key);
bool zynbCubeIsPixelCard(const std::string& key);

// Structural cards: of the data-less primary header (SIMPLE, BITPIX 8,
// NAXIS 0, EXTEND T), and of an IMAGE extension of three axes with its
// EXTNAME. 0, or -1 with the header object's text.
int zynbCubePrimaryCards(zynbFITS& hdr);
int zynbCubeImageCards(zynbFITS& hdr, int bitpix, const long long (&naxis)[3], const std::string& extName);

// The header of `hdr` (cards added, not ended) followed by the raw `cards`
// (the LONGSTRN card first when they continue a text in CONTINUE cards and
// do not hold it), blank cards and END, at least `blocks` blocks. 0, or -1
// with `error`.
int zynbCubeHeader(zynbFITS& hdr, const std::vector<const std::string*>& cards, int blocks, std::string& out,
                   std::string& error);

// A new file next to `target`, removed again unless Commit renames it over
// `target` (or Keep leaves it under its own name).
class zynbCubeTemp {
 public:
  // `name` empty: a unique name "<target>.XXXXXX"; otherwise that name,
  // created or truncated. The mode of the new file is `mode`.
  zynbCubeTemp(const std::string& target, const std::string& name, mode_t mode);
  // A new file in the folder `dir` beside `target`, a name in that folder
  // (texts put `shown` before names): `name` empty gives a unique name
  // "<target>.XXXXXX", otherwise that name. Either is made with O_CREAT |
  // O_EXCL | O_NOFOLLOW, so a taken name (a link, a left-over file) is
  // refused and never written; rename and removal are relative to `dir`.
  // Commit replaces `target` only while it is the file `device`/`inode`
  // (the cube that was read), never whatever took its name since.
  zynbCubeTemp(int dir, const std::string& shown, const std::string& target, const std::string& name, mode_t mode,
               dev_t device, ino_t inode);
  ~zynbCubeTemp();
  zynbCubeTemp(const zynbCubeTemp&) = delete;
  zynbCubeTemp& operator=(const zynbCubeTemp&) = delete;

  int Fd() const { return fd_; }
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }  // set when Fd() < 0

  // Writes `n` bytes at `offset`; 0, or -1 with `error`.
  int Put(uint64_t offset, const void* p, size_t n, std::string& error);
  // Forces the file to disk and closes it; then renames it over the target
  // (Commit) or leaves it (Keep). 0, or -1 with `error`.
  int Commit(std::string& error);
  int Keep(std::string& error);

 private:
  int Close_(std::string& error);
  int dir_ = AT_FDCWD;  // the folder of both names (not owned)
  std::string shown_;   // the folder as texts name it
  std::string target_;
  std::string name_;
  std::string error_;
  int fd_ = -1;
  bool done_ = false;
  bool checkTarget_ = false;  // Commit only over the file device_/inode_
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Reads `n` bytes at `offset`; 0, or -1 with `error` naming `path`.
int zynbCubeGet(int fd, const std::string& path, uint64_t offset, void* p, size_t n, std::string& error);

// Copies `n` bytes from `offset` of `fd` to `to` at `toOffset`, through
// `buffer`. 0, or -1 with `error`.
int zynbCubeCopy(int fd, const std::string& path, uint64_t offset, uint64_t n, zynbCubeTemp& to, uint64_t toOffset,
                 std::vector<char>& buffer, std::string& error);

// Zero bytes from the end of a data unit of `bytes` to the next block.
uint64_t zynbCubePadding(uint64_t bytes);

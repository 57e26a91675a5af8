// The pieces every merged file is made of: the temporary file it is
// written to and then given its name, and the images made of kept frames -
// a header's cards with the data cards rewritten for the planes, followed
// by the planes (each frame's, or its chip band's rows) in FITS order.
//
// A merge plans each image before it writes a byte (sizes, frame files,
// the band's place in them), so a file that would be too large or whose
// frames do not fit its header is never begun. The frames are copied a
// step of rows at a time (JoinSettings), so the memory a merge takes is one
// step, not the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MergeFrames.h"
#include "zynb/zynbDataFolder.h"

namespace zyndcsmerge {

// Largest data part this stand-in takes on: far beyond any disk, and small
// enough that no size computed from it overflows.
inline constexpr std::uint64_t kMaxDataBytes = std::uint64_t{1} << 62;

// A file written under a temporary name; removed at the end unless kept,
// so that no failure path can leave a half-written file behind. Its folder
// is reached once, as MergePlaces.h says, and kept open: the file is made,
// named and removed in the folder reached, whatever is put at the folder's
// name meanwhile.
class TempFile {
 public:
  // A new file beside `near` (in its folder) with a short name of this
  // process's own, whatever the length of the name it will get; null with
  // `err` "cannot write <temporary> - <reason>" (a link on the way named:
  // "<link> is a symbolic link").
  static std::unique_ptr<TempFile> Beside(const std::string& near, std::string& err);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  bool Write(const char* data, std::size_t size, std::string& err);
  // On disk.
  bool Finish(std::string& err);
  // Gives the finished file the name `merged`, or the next free version of
  // it ("<name>.v2.fits"), never replacing anything; `out` the name given.
  // A name too long to announce whole is not left on disk: "merged file
  // name longer than 255 characters (<n>): <name>"; nor is one whose folder
  // was moved away or swapped for a link since the file was made ("merged
  // file <name> - removed or moved away while it was written").
  bool Publish(const std::string& merged, std::string& out, std::string& err);

 private:
  TempFile() = default;
  bool Failed(std::string& err);

  zynbDataFolder folder_;
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// One image made of kept frames.
struct ImagePlan {
  std::vector<std::string> cards;   // as written: the data cards those of the planes
  long bitpix = 0;                  // of the frame files (-16: unsigned 16-bit)
  long nx = 0;
  long ny = 0;
  std::vector<std::string> frames;  // one plane each, in order
  bool cube = false;                // NAXIS 3 (also for one plane)
  std::uint64_t frameBytes = 0;     // size of each frame file
  std::uint64_t offset = 0;         // where the plane lies in it
  std::uint64_t planeBytes = 0;

  std::uint64_t DataBytes() const { return planeBytes * frames.size(); }
  // The header as written: the cards, END, blanks up to a whole block.
  std::string HeaderText() const;
};

// The image of header cards `cards` (of `what`, in texts) and `frames`,
// the plane of each being band `band` of it (MergeFrames.h). false with
// `err`: "cannot read <what> - no BITPIX, NAXIS1 or NAXIS2", "... out of
// range", "size of <frame> does not match <what>", "size of <frame> does
// not match <n> bands of <what>", "rows <a> to <b> of <frame> for <what>
// lie beyond its <n> rows", "cannot merge <what> - <n> frames of <m> bytes
// are too many", or a frame file that cannot be read.
bool PlanImage(const std::vector<std::string>& cards, const std::string& what, const std::vector<std::string>& frames,
               const FrameBand& band, bool cube, ImagePlan& plan, std::string& err);

// The step buffer for copying `plan`'s frames `chunkRows` rows at a time
// (0, or more than a plane has: a whole plane); false with `err` when the
// memory is not there.
bool StepBuffer(const ImagePlan& plan, long chunkRows, const std::string& what, std::vector<char>& step,
                std::string& err);

// Writes the image: its header text, the planes in FITS order, zeros up to
// a whole block. A frame that changed size since the plan fails it.
bool WriteImage(const ImagePlan& plan, const std::string& what, std::vector<char>& step, TempFile& out,
                std::string& err);

}  // namespace zyndcsmerge

// Joining a multi-extension entry: a FITS file of one exposure (the
// "extension" format) whose IMAGE extensions describe frames that the
// acquisition process kept - NAXIS 3 with NAXIS3 0 and no data, the frames
// named by DET.FRAM.REF in the folder DET.FRAM.PATH on the host
// DET.FRAM.HOST. A queue dump's DET.FRAM.REF is its key, one "*" for the
// counter: its frames are the DET.FRAM.NO counters from DET.FRAM.REFFIRST
// on, each by its own name, and no other file that fits the key
// (MergeFrames.h: DumpFiles); a file written without DET.FRAM.REFFIRST
// has the key taken as a pattern of its folder. The list names such a file
// alone, and the merged file is the same file with each
// of those extensions filled: NAXIS3 planes of its frames (their chip
// band's rows where several extensions name the same frames, MergeFrames.h),
// every other header and data unit copied as it is. So a module whose
// frame the split cards of the primary header cut into chips gets one cube
// of the whole frame, and a module of several chip bands one cube per band.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MergeFits.h"

namespace zyndcsmerge {

// One header and data unit of a FITS file.
struct Hdu {
  std::uint64_t at = 0;            // where its header begins
  std::uint64_t headerBytes = 0;   // whole blocks
  std::uint64_t dataBytes = 0;     // without the padding
  std::vector<std::string> cards;  // before END
  std::uint64_t End() const;       // where the next one begins
};

// The header and data units of FITS file `path`, which must end with the
// last one's padding; false with `err` "cannot read <path> - <reason>"
// ("no END card in header <n>", "header <n> gives no data size", "header
// <n> ends beyond the file").
bool ReadHdus(const std::string& path, std::vector<Hdu>& hdus, std::string& err);

// Writes the merged file of multi-extension file `file` under the next free
// version of its name ("<name>.v2.fits"; the file itself is never
// replaced), checked before it is given its name as the join of a header
// is (MergeFits.h). true with `out` its name and `frames` the frame files
// it took; false with `err`: a header of a kept extension without its
// frames ("no frame file matches <name>"; "cannot read <frame> - <reason>"
// for a queue dump's frame), a queue dump's DET.FRAM.NO that counts no
// frames ("frames of <file> extension <n> - DET.FRAM.NO <n> is no count of
// dumped frames"), its DET.FRAM.REFFIRST beyond a counter ("frames of
// <file> extension <n> - DET.FRAM.REFFIRST <n> is no frame counter"), a
// dump taken as a pattern whose frames are fewer or more than its
// DET.FRAM.NO counts ("planes of <file> extension <n> - DET.FRAM.NO is <n>,
// <m> frame files found"), frames kept on another host
// ("frames of <file> extension <n> are kept on <host>"), a file without a
// kept extension ("<file> has no extension of kept frames"), and the
// refusals of JoinEntry.
bool JoinExtensions(const std::string& file, const JoinSettings& settings, std::string& out,
                    std::vector<std::string>& frames, std::string& err);

}  // namespace zyndcsmerge

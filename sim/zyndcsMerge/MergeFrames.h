// The frames of a list entry: the frame files it names (the frames of a
// queue dump named by a pattern), and where its plane lies in them.
//
// Chip bands of frames kept whole. A module that reads several chips
// stacked in one frame (chip bands) hands its frames over band by band, and
// the server writes one header-only file per band, each naming the same
// frame files: the process keeps every frame whole, all bands in one file.
// So the entries of one list that name the same frame files are the bands
// of those frames, and each entry's plane is its band's rows of each frame.
//
// Which rows: a header's DET.FRAM.STRY is the detector row of its band's
// first row, and the band whose DET.FRAM.STRY is the lowest begins each
// frame; the others lie that many rows further. Every band of a frame file
// must have its entry: the frames hold as many bands as entries name them,
// else the rows could not be told apart (the join checks the frames'
// sizes, MergeFits.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zyndcsmerge {

// The frame files a list entry names: each name as it is, except a name
// whose file part holds one "*" (the frames of a queue dump, kept under
// "<pid>_<setup>_<type>_<counter>_<n>.frm"): the regular files of that
// folder whose names match it with a whole number in place of the "*", in
// the order of that number (a link or a FIFO of such a name is passed by;
// the folder reached as MergePlaces.h says). false with `err` ("no frame
// file matches <name>", "cannot read <folder> - <reason>") when a pattern
// matches nothing or its folder cannot be read.
bool FrameFiles(const std::vector<std::string>& named, std::vector<std::string>& files, std::string& err);

// The most frames a queue dump holds: one per value of the process's 32-bit
// counter.
inline constexpr long kMaxDumpFrames = 4294967296L;

// The frame files of a queue dump whose header gives its key `named` (the
// path of its frames with the "*" of their counters), the counter of its
// first frame `first` and its frames `count` (1 .. kMaxDumpFrames): the
// key with each counter from `first` on in the place of its "*", wrapping
// as the process's counter does (zyndcs_kept_t.h) - those and no other
// file, whatever else fits the key. Each is looked at as it is named, so
// that a count no folder holds is never spelled out: false with `err`
// "cannot read <frame> - <reason>" at the first that cannot be opened as
// an input (MergePlaces.h).
bool DumpFiles(const std::string& named, std::int32_t first, std::uint64_t count, std::vector<std::string>& files,
               std::string& err);

// Where one entry's plane lies in each of its frame files.
struct FrameBand {
  std::uint64_t firstRow = 0;  // rows of each frame before the band's own
  std::uint64_t bands = 1;     // bands the frames hold (1: a frame file is one plane)
};

// The band of each entry i, given its header `headers[i]` and the frame
// files its list entry names, `named[i]` (as written in the list, patterns
// and all: the same names are the same frames). An entry whose frames no
// other entry names is one band of its own. false with `err` when a header
// that shares its frames gives no DET.FRAM.STRY ("cannot place <header>
// among the bands of its frames - no DET.FRAM.STRY row number") or the
// same one as another ("cannot place <header> among the bands of its
// frames - DET.FRAM.STRY <n> is also that of <other>"), or cannot be read.
bool PlaceBands(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& named,
                std::vector<FrameBand>& bands, std::string& err);

// The same for headers that are not files of their own (the extensions of
// one file): `what[i]` names header i in texts, `cardsOf(i, cards, err)`
// gives its cards.
using CardsOf = std::function<bool(std::size_t, std::vector<std::string>&, std::string&)>;
bool PlaceBands(const std::vector<std::string>& what, const std::vector<std::vector<std::string>>& named,
                const CardsOf& cardsOf, std::vector<FrameBand>& bands, std::string& err);

// Whether `host` names this host (its name, its short name, "localhost" or
// 127.0.0.1): only frames kept here are merged.
bool LocalHost(const std::string& host);

// The DET.FRAM.STRY of a list of header cards; false when none is there
// or its value is no row number (beyond an int).
bool StartRow(const std::vector<std::string>& cards, long& row);

}  // namespace zyndcsmerge

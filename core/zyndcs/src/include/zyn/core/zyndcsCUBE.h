// One data cube of an acquisition module: all frames of one frame type of
// an exposure as the planes of one FITS file (NAXIS3 = planes), optionally
// followed by a TIMESTAMPS table of the planes' counters and time stamps.
//
// A cube lives inside its frame definition (zyndcs_framedef_t) and is driven
// by the proxy's cube operations (zyndcsACQ::CubeOpen_, StoreFitsCube_,
// CubeNext_, CubeClose_): exposure start opens it, the receiver thread adds
// planes and closes it. It is used by one thread at a time and has no lock.
//
// Ownership: the cube owns its file (`fp`), its parallel writer (`stream`),
// the list of frames kept by the acquisition process (`frames`) and its
// time-stamp table; it shares the writers' buffers (`streamBuffers`). A copy of a frame definition carries a closed default
// cube; assigning a definition keeps the target's own cube, so the file of
// a definition slot never moves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "zyn/core/zyndcsTsTable.h"
#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbDataFolder.h"

class zynbSTREAM;
class zynbStreamBuffers;

// One frame file kept by the acquisition process: the numbers of its name
// "<first>_<second>_<type>_<fourth>_<fifth>.frm"; -1 stands for a "*". A
// queue dump's key has its "*" in the fourth place: its frames are the
// `files` consecutive counters from `dumpFirst` there (zyndcs_kept_t.h).
struct zyndcs_cfile_t {
  int32_t first = -1;
  int32_t second = -1;
  int32_t fourth = -1;
  int32_t fifth = -1;
  int32_t dumpFirst = 0;
  uint32_t files = 1;
  std::unique_ptr<zyndcs_cfile_t> next;

  zyndcs_cfile_t() = default;
  // Destroys the chain behind the node without recursion (long exposures
  // give long chains).
  ~zyndcs_cfile_t();
  zyndcs_cfile_t(const zyndcs_cfile_t&) = delete;
  zyndcs_cfile_t& operator=(const zyndcs_cfile_t&) = delete;

  // The frame file's name with the type bit `type` (a dump's key).
  std::string FileName(int type) const;
  // The frame's files in the process's folder `folder`, kept for the
  // exposure that began at `since`: the file, or each frame of a dump -
  // what the list names and what goes with the cube.
  zyndcs_kept_t Kept(const std::string& folder, int type, int64_t since) const;
};

// The frame list of a cube whose frames stay with the acquisition process:
// filled nodes followed by one empty node that the next frame fills.
struct zyndcs_cfilelist_t {
  int32_t count = 0;   // filled nodes
  int32_t type = 0;    // frame type bit of the list's frames
  zyndcs_cfile_t* last = nullptr;        // the empty tail node
  std::unique_ptr<zyndcs_cfile_t> first;  // the chain (ends in the tail)

  explicit zyndcs_cfilelist_t(int32_t typeBit);
  // Records a frame from its local name ("%d_%d_%d_%d_%d" or "%d_%d_%d_*_%d");
  // false (nothing recorded) when the name reads neither way. A dump's key
  // takes the counter of its first frame and its frames along.
  bool Record(const std::string& localName, int32_t dumpFirst = 0, uint32_t files = 1);
};

class zyndcsCUBE {
 public:
  static constexpr size_t kMaxFileName = 511;  // `filename` is refused beyond this
  static constexpr size_t kMaxName = 63;
  static constexpr size_t kMaxRef = 63;

  zyndcsCUBE();
  // Close(0).
  ~zyndcsCUBE();
  zyndcsCUBE(const zyndcsCUBE&) : zyndcsCUBE() {}
  zyndcsCUBE& operator=(const zyndcsCUBE&) { return *this; }

  // Ends the stream (its error, if any, is lost here: callers that care
  // end it first), cuts the file to `validlen` when that is not negative,
  // with `sync` forces it to disk, closes it and removes it when it holds no
  // plane (or was cut to nothing). 0, or the system error number of the
  // first step that failed (the file is closed and kept in any case).
  int Close(int sync);
  bool IsOpen() const { return fp != nullptr; }

  // ---- the file's data
  std::FILE* fp = nullptr;
  int32_t nx = 0;
  int32_t ny = 0;
  int32_t nframes = 0;
  int32_t bitpix = 16;
  int32_t divisor = 1;
  double bscale = 1.0;
  double bzero = 0.0;
  int32_t ndit = 1;
  int32_t startx = 1;
  int32_t starty = 1;
  double expfactor = 1.0;
  double tstart = 0.0;           // time stamp of this file's first plane
  std::string filename;          // kMaxFileName
  std::string root;              // the data directory the file is reached beneath (zynbDataFile.h)
  // The folder of the cube's files (the first, its continuations, the frame
  // list), resolved when the exposure opens the cube and kept while it
  // lasts (zynbDataFolder.h); it goes with the cube from thread to thread.
  zynbDataFolder folder;
  std::string name;              // frame-type name, kMaxName
  uint32_t part = 0;             // continuation files started so far
  int32_t framecnt = 0;          // counter of the last frame (receiver)
  int32_t initcnt = 0;           // initial frame counter (receiver)
  int64_t validlen = -1;         // length the close cuts the file to; -1 none
  std::string reffile;           // reference name of frames kept by the process
  std::unique_ptr<zyndcs_cfilelist_t> frames;
  std::unique_ptr<zynbSTREAM> stream;
  // The parallel writers' buffers, kept from one file of this frame type to
  // the next (they are not given back between exposures).
  std::shared_ptr<zynbStreamBuffers> streamBuffers;
  // A row per plane of this file, kept with or without the time-stamp
  // option (which decides only whether it is written).
  zyn::core::zyndcs::TsTable table;

  // ---- kept for the life of one file
  // Bytes of the file as handed to it: header + planes (a chunk still with
  // the stream included). The size limit and the cut-back position come
  // from here, never from the file position the writer thread moves.
  int64_t length = 0;
  int64_t headerBytes = 0;       // the prototype header's bytes
  // With a parallel writer the frames handed over are not yet known to be
  // in the file: each becomes a plane (and gets its time-stamp row) once
  // the writer's count of bytes in the file covers it, or the end of the
  // stream confirms it. `streamed` counts the planes confirmed so.
  struct QueuedPlane {
    int32_t counter;
    double stamp;
  };
  std::deque<QueuedPlane> queued;
  int64_t streamed = 0;
  // Planes in the file or on their way there.
  int32_t Planes() const { return nframes + static_cast<int32_t>(queued.size()); }
  // Frames with pixels handed to this file: its planes and the frames
  // whose write failed or was lost with the writer's failure.
  int32_t handed = 0;
  // The failure of a write of the file's data ("failed to write to <type>
  // cube - <reason>"), empty while every write went in. A cube with one is
  // cut to whole planes when it is closed (zyndcsAcqCubeCut.cpp), and its
  // close fails with this text and what became of the file.
  std::string writeFailure;
  // The settings that decide which cards head the file, taken when the
  // file is opened: the close rewrites exactly the cards written then.
  std::string origin;
  bool qor = false;
  bool timestamps = false;       // TIMESTAMPS table and EXTEND card
  int format = 2;                // 2 cube, 5 cube-ext
};

// The parts of a new cube file's name.
struct zyndcs_cubename_t {
  std::string path;       // the exposure's path (directory and base name)
  int naming = 1;         // 2 (sequence) and 3 (auto) put "%04d" of seqNo first
  int seqNo = 0;
  int multiAcq = 0;       // several modules: "_DET%03d" of firstChip + 1, or
  int firstChip = 0;      //   "_ACQ%03d" of instance + 1 without a chip
  bool chipShared = false;  // another module reads firstChip: "_ACQ%03d" before "_DET%03d"
  int instance = 0;
  uint32_t type = 0;      // type bit 4, or a single stored type: no "_<name>"
  int storedTypes = 0;
  std::string name;       // frame-type name
  bool headerOnly = false;  // frames kept by the process: ".hdr"
};

// "<path><stem><extension>" of a new cube file (the caller refuses a name
// longer than an event line announces whole, zyndcsFileNameLimit.h).
std::string zyndcsCubeFileName(const zyndcs_cubename_t& n);
// EXPTIME of a cube: the exposure time times the frames' factor, unless the
// factor is 0 or 1.
double zyndcsCubeExpTime(double expValue, double factor);
// Bytes of a cube file of `planes` planes of `planeBytes` bytes behind a
// header of `header` bytes: the planes padded to whole FITS blocks and,
// with `table`, the TIMESTAMPS extension of as many rows.
int64_t zyndcsCubeFileBytes(int64_t header, int64_t planeBytes, int64_t planes, bool table);
// The most of `planes` planes that such a file keeps within `reach` bytes;
// 0 when not one plane fits.
int32_t zyndcsCubeKeepable(int64_t header, int64_t planeBytes, int32_t planes, bool table, int64_t reach);
// The card of a cube cut after a failed write, among its completion cards:
// "HIERARCH DET FRAM CUT = T / <kept> of <handed> frames kept - <reason>",
// the reason being the system's text of the failure (the comment is cut
// to its card).
inline constexpr const char* kZyndcsCubeCutKey = "DET.FRAM.CUT";
std::string zyndcsCubeCutComment(const zyndcsCUBE& cube);
// The failure of a cube whose data could not all be written:
// "<write failure>; cube <file><what><then>", `what` the message's own
// words (" cut to 90 of 112 frames", " removed - "), `then` another layer's
// text behind them. It fits the room the exposure's alarm leaves behind the
// server's "acq.-module <n> error - ": a long file name gives way in front
// of its end, and the other texts behind their start, before the counts
// would.
std::string zyndcsCubeFailureText(const zyndcsCUBE& cube, const std::string& file, std::string_view what,
                                  std::string_view then = {});
// How many leading cards the close rewrites: SIMPLE to DET.FRAM.MTS with the
// optional EXTEND, ORIGIN (one card, or more for a long origin) and UTC
// cards the file was opened with.
int zyndcsCubeRewriteCards(const zyndcsCUBE& cube);

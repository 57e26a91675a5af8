// The exposure record: the description of the current exposure (file names
// and data directory, file format and naming scheme, counters, the FITS
// headers that go into every file) and the event channel through which the
// acquisition threads report to the main loop.
//
// The server owns one record and attaches it to every acquisition proxy;
// each proxy also has one of its own. Fields are public: the server, the
// proxies and their receiver threads read and write them as the comments
// say. Texts keep the bounds of the fields they travel in (kMax*).
//
// Event channel: a connected pair of local stream sockets. Any thread sends
// with IssueEvt; the main loop watches readFd and reads one event with
// RecvEvt. On the wire an event is a 52-byte head in host byte order
// followed by its text:
//   0 type, 4 instance, 8 merge, 12 status, 16 error, 20 ioError,
//   24 text length n (at most 1023), 28/32/36 the three guiding offsets
//   (32-bit floats), 40 reserved (zero), 44 the frame time stamp (64-bit
//   float, unaligned), 52 the n text bytes without a terminating zero.
//
// Locks:
// - `lock` guards the shared multi-extension file (extFile, extFileName),
//   its counters (extUsers, extClosed, extFrames) and the kept frames it
//   describes (extKept), the exposure list (listFile, listClosed), `ended`,
//   `lockCancel` and the store turn order (storeMask, storeModules); the
//   main loop takes it too. The receiver threads test such a value and use
//   it in one hold of the lock: a list or file seen open before the lock
//   was taken may have been closed by the time it is used (the main loop
//   takes the list out and closes it when the exposure ends, and marks it
//   closed, so that a frame stored later is refused instead of listed). The main loop alone
//   opens, replaces and closes the list, so it may test listFile without the
//   lock; it takes the lock to change it. Event writes do not take it: a
//   write that blocks on a full channel while holding it would deadlock
//   with a main loop waiting for it. Callers must not hold `lock` while
//   calling IssueEvt for the same reason.
// - The other fields are the main loop's. A receiver never reads the
//   settings its files are made by here: a setup may change them as soon as
//   the exposure's status is final, while a receiver still stores its last
//   frames (the exposure failed on a report of the process, say). Each
//   module copies them once when its exposure starts (Settings,
//   zyndcsExpSettings) and its receiver reads that copy. The start time that
//   a proxy's own record holds for its headers is under the proxy's start
//   lock (zyndcsACQ::ExpStartStamp).
// - Event writes are serialised by a lock of the channel alone, so head and
//   text of one event are never interleaved with another event. No writer
//   waits for room while it holds that lock, so the main loop takes it only
//   for a moment (to take a kept event, below) and a full channel always
//   drains.
//
// A writer that its owner stops while the channel is full (a receiver the
// main loop waits for, reading nothing meanwhile) gives IssueEvt its stop
// descriptor: once that turns readable the event is kept in memory behind
// the channel instead of waiting for room. Later events of every writer are
// kept behind it until the main loop has read the kept ones, so RecvEvt
// still delivers all events in the order they were issued; while Kept() is
// above 0 the reader has an event to take even when readFd shows none.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zyn/core/zyndcs_kept_t.h"
#include "zynb/zynbFITS.h"
#include "zynb/zynbSEM.h"

// Exposure status codes (the record's `status` and a module's status in an
// event). An exposure is active while its status lies in 2..127.
enum : unsigned {
  ZYNDCS_EXP_NONE = 0,
  ZYNDCS_EXP_INACTIVE = 1,
  ZYNDCS_EXP_PENDING = 2,
  ZYNDCS_EXP_INTEGRATING = 4,
  ZYNDCS_EXP_STARTING = 5,
  ZYNDCS_EXP_PAUSED = 8,
  ZYNDCS_EXP_READING = 16,
  ZYNDCS_EXP_WIPING = 17,
  ZYNDCS_EXP_PROCESSING = 32,
  ZYNDCS_EXP_TRANSFERRING = 64,
  ZYNDCS_EXP_COMPLETED = 128,
  ZYNDCS_EXP_FAILED = 256,
  ZYNDCS_EXP_ABORTED = 512,
  ZYNDCS_EXP_STOPPED = 1024,
};

inline bool zyndcsExpActive(unsigned status) { return status >= 2 && status <= 127; }

// Event types.
enum : uint32_t {
  ZYNDCS_EVT_STATUS = 1,
  ZYNDCS_EVT_GUIDING = 2,
  ZYNDCS_EVT_ERRLOG = 4,
  ZYNDCS_EVT_LOCK = 8,
  ZYNDCS_EVT_UNLOCK = 16,
};

// Autoguider data of a type-2 event.
struct zyndcs_2ag_t {
  std::array<float, 3> offset{};  // guiding offsets
  double timeStamp = 0.0;         // the frame's time stamp, seconds
};

// One exposure event.
struct zyndcs_expevt_t {
  static constexpr size_t kMaxText = 1023;

  uint32_t type = ZYNDCS_EVT_STATUS;
  uint32_t instance = 0;  // reporting acquisition module, from 0
  uint32_t merge = 0;     // non-zero: the file named in `text` is to be merged
  uint32_t status = 0;    // the module's exposure status; 0 = no change
  int32_t error = 0;      // error code
  uint32_t ioError = 0;   // non-zero: the module's link to its process failed
  std::string text;       // file name, error text or log text; sent cut to kMaxText
  zyndcs_2ag_t ag;
};

// Closes a C stream when its owner goes.
struct zyndcsFileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using zyndcsFilePtr = std::unique_ptr<std::FILE, zyndcsFileCloser>;

// Seconds and microseconds.
struct zyndcs_time_t {
  int64_t sec = 0;
  int64_t usec = 0;
};

// Bit n of an exposure's module mask; modules beyond the mask's width have
// no bit.
inline uint32_t zyndcsModuleBit(int n) { return n >= 0 && n < 32 ? (uint32_t{1} << n) : 0; }

// The settings an exposure's files are made by, as the record held them
// when the exposure started (zyndcsEXP::Settings). The record's own fields
// say what each one is.
struct zyndcsExpSettings {
  std::string fileName = "zyn";
  std::string expId;
  std::string origin = "OXU-MORVEDA";
  std::string dataDir;
  int format = 1;
  int naming = 1;
  int split = 0;
  int singleFile = 1;
  int tmpFile = 0;

  // The path of the exposure's files and lists (zyndcsEXP::Path).
  std::string Path() const;
};

class zyndcsEXP {
 public:
  static constexpr size_t kEvtHeadSize = 52;
  static constexpr size_t kMaxFileName = 255;
  static constexpr size_t kMaxExpName = 271;
  static constexpr size_t kMaxExpId = 63;
  static constexpr size_t kMaxPath = 511;
  static constexpr size_t kMaxDataDir = 255;
  // File formats (`format`) the writers tell apart.
  static constexpr int kFormatCube = 2;       // one cube per stored frame type, open over an exposure
  static constexpr int kFormatExtension = 3;  // the multi-extension file, open over an exposure
  static constexpr int kFormatCubeExt = 5;    // cubes as extensions of one file
  // One file per frame ("single", "single-ext", "generic-1", "generic-2"):
  // a frame the process keeps gets a header file of its own.
  static bool SingleFrameFormat(int format) { return format == 1 || format == 4 || format == 6 || format == 7; }
  static constexpr size_t kMaxDrvStatusText = 31;
  static constexpr size_t kMaxDrvMessage = 255;
  static constexpr size_t kMaxOrigin = 79;
  static constexpr size_t kMaxErrText = 255;
  static constexpr size_t kMaxTimeText = 63;
  static constexpr int kChannelBuffer = 16384;  // socket buffer sizes of the pair

  // Every field at its initial value; the data directory from the
  // environment ("$INS_ROOT/$INS_USER/DETDATA" with INS_USER defaulting to
  // "SYSTEM", else "$DATAROOT/data", else empty; whole, even beyond its
  // field: the server refuses to start on such a one); the event channel open and
  // the semaphores made. A channel that cannot be made stays closed (events
  // are dropped, nothing is read).
  zyndcsEXP();
  // Closes the channel (blocked writers get an error), then the files.
  virtual ~zyndcsEXP();
  zyndcsEXP(const zyndcsEXP&) = delete;
  zyndcsEXP& operator=(const zyndcsEXP&) = delete;

  // The path of the exposure's files and lists: naming 4 (recording id)
  // with an id: "<dataDir>/<expId>", or expId alone without a data
  // directory; otherwise (also a recording without an id) empty without a
  // base name, the base name alone when it begins with "." or "/" or there
  // is no data directory, else "<dataDir>/<fileName>". Never cut: with the
  // fields within their bounds (the server refuses a data directory, base
  // name or id beyond them) it has at most kMaxPath characters.
  std::string Path() const;
  // A copy of the settings the files of an exposure are made by.
  zyndcsExpSettings Settings() const;
  // "" when `dir` fits the data directory's field (kMaxDataDir); else
  // "data directory is too long (<n> characters, at most 255): <dir>". A
  // data directory is used whole or not at all: cut, it would be another.
  static std::string DataDirRefusal(std::string_view dir);

  // The store turns of the shared multi-extension file (DET.FRAM.INSTLOCK):
  // the modules that store into it take turns frame by frame, in module
  // order, from the last one back to the first. The order holds the
  // modules whose part of the exposure is still running: a module leaves
  // it when its part ends (it completed, failed, was aborted), so the turn
  // never goes to a module that will not store again. The order and the
  // token change in one hold of `lock`, so a module that leaves while
  // another passes the turn on is either passed over or passes it on.
  //
  // The token after module `instance` (from 0) in `modules` (bit n: module
  // n): 1 + the next module above it, or past the last one 1 + the first;
  // 0 when `modules` is empty. An instance of -1 gives the first.
  static int NextStoreTurn(uint32_t modules, int instance);
  // At an exposure's start (main loop): the order becomes `modules`, the
  // modules that take part, and the turn goes to the first of them - or to
  // no one (0) without DET.FRAM.INSTLOCK. A start that `joins` a running
  // exposure adds its modules to the order, and the turn stays where it is
  // when a module of the order holds it.
  void ArmStoreTurns(uint32_t modules, bool joins);
  // After each store of module `instance` (its receiver): the turn goes to
  // the next module of the order, if it still is this module's.
  void PassStoreTurn(int instance);
  // When the part of module `instance` in the exposure ends (its receiver):
  // it leaves the order, and a turn it holds goes to the next module.
  void LeaveStoreTurns(int instance);

  // Sends one event (any thread), waiting while the channel is full. 0
  // when it was written (or kept, below) or the channel is closed (the
  // event is dropped); -1 on a write error, with "internal pipe error -
  // <reason>" in ErrText(): the write end is then closed for good and later
  // events are dropped.
  int IssueEvt(const zyndcs_expevt_t& evt);
  // The same from a thread whose owner may stop it while the channel is
  // full: once `stopFd` is readable (zynbTHREAD::StopFd()) an event that
  // finds no room is kept behind the channel instead of waiting. -1 waits
  // as IssueEvt(evt).
  int IssueEvt(const zyndcs_expevt_t& evt, int stopFd);
  // Events kept behind the channel that the main loop has not read yet.
  size_t Kept() const;
  // Lock requests (type 8) issued and not read yet, on the socket or kept:
  // none is left that a stopped transfer could have sent when this is 0
  // after the stop (counted before the request can be read).
  int LockRequests() const;

  // Reads one event (main loop only; blocks until it is whole): the next
  // one of the socket, or, once the socket holds none, the first kept one.
  // 0 when one was read, or nothing happened because the channel is
  // closed; -1 on a read error ("internal pipe error - <reason>" in
  // ErrText() and in the event's text). Keeps the module masks of status
  // events.
  int RecvEvt(zyndcs_expevt_t* evt);

  // The error text of the record's own operations.
  std::string ErrText() const;

  // What became of an entry for the exposure's list (AppendList).
  enum class ListAppend {
    kWritten,  // the entry is in the list
    kNoList,   // the exposure has no list (none could be made at its start)
    kClosed,   // the list was closed at the exposure's end: a file stored later is refused
    kFailed,   // the write failed; `why` says why, the list is as before
  };
  // Appends `entry` (whole lines) to the exposure's list, looked at and
  // written in one hold of `lock`, whole or not at all: a write that fails
  // (a full disk, a file size limit) is cut off again, so that the list
  // only ever holds whole entries. kFailed with "failed to write exposure
  // file list - <reason>" in `why`. Receiver threads; not with `lock` held.
  ListAppend AppendList(const std::string& entry, std::string& why);

  // The KWO wording of an exposure status code.
  static std::string Stat2Str(unsigned code);
  // The name of `format`, KWO and QOR wording.
  std::string FormatName() const;
  std::string FormatNameQOR() const;

  int extHeader = 0;       // DET.FRAM.EXTHDR
  int extBlocks = 2;       // DET.FRAM.EXTBLOCK: reserved blocks of extension headers
  int seqNo = 0;           // DET.FRAM.SEQNO
  int singleFile = 1;      // 0 while DET.FRAM.MULTFILE is T
  int instLock = 0;        // DET.FRAM.INSTLOCK
  int split = 0;           // DET.FRAM.SPLIT
  zyndcsFilePtr extFile;   // multi-extension file shared by the modules (under `lock`)
  std::string extFileName; // its name, at most kMaxPath characters
  zyndcsFilePtr listFile;  // exposure file list (under `lock`)
  int listClosed = 0;      // the exposure's list was closed at its end: kept frames are refused (under `lock`)
  int extUsers = 0;        // modules sharing extFile (under `lock`)
  int extClosed = 0;       // (under `lock`)
  // The frames kept by the processes that the modules described in extFile
  // this exposure, each in its module's folder: the module that closes the
  // file takes them out with it, and removes them when no list takes the
  // file (under `lock`).
  std::vector<zyndcs_kept_t> extKept;
  zynbFITS header;         // the exposure header every file merges
  zynbFITS appHeader;      // the application's header, merged into `header`
  unsigned status = ZYNDCS_EXP_INACTIVE;
  unsigned resumeStatus = 0;
  int format = 1;          // DET.FRAM.FORMAT (FormatName)
  int naming = 1;          // DET.FRAM.NAMING: 1 request, 2 sequence, 3 auto, 4 recording id, 5 automatic
  int expTime = 0;         // DET.EXP.TIME, whole seconds
  std::string fileName = "zyn";  // DET.FRAM.FILENAME
  std::string expName;     // name of the running exposure
  std::string expId;       // DET.EXP.ID
  int revision = 1;        // DET.EXP.REV
  double dit = 0.0;        // integration time of the exposure, seconds
  int checkDir = 1;        // DET.FRAM.FCHECK
  int mode = 1;            // 1 normal, 2 stepped test mode
  int secure = 1;          // DET.EXP.SECURE
  int tmpFile = 0;         // DET.EXP.TMPFILE
  int checkFrames = 1;     // DET.EXP.CKFRAM
  int extFrames = 0;       // (under `lock`)
  int fileCount = 0;       // DET.EXP.NFILE
  zyndcs_time_t startTime;
  unsigned drvStatus = 0;
  std::string drvStatusText;  // DET.EXP.DRVSTAT
  std::string drvMessage;     // DET.EXP.DRVMSG
  std::string origin = "OXU-MORVEDA";  // DET.FRAM.ORIGIN
  std::string dataDir;     // from the environment (Init_), whole; see DataDirRefusal
  std::array<int, 2> evtFd{-1, -1};  // the pair as created: read end, write end
  int storeModules = 1;        // modules in the store turn order (under `lock`)
  uint32_t storeMask = 0;      // those modules, bit n for module n (under `lock`)
  std::unique_ptr<zynbSEM> storeTurn;  // turn token: 1 + instance whose turn it is; 0 = no order
  std::unique_ptr<zynbSEM> lock;       // the record's lock (see above)
  std::unique_ptr<zynbSEM> lockAck;    // posted by the main loop in the lock hand-shake
  std::string startTimeText;  // exposure start, UTC text
  double startTimeMJD = 0.0;
  double startTimeUTC = 0.0;  // seconds of the UTC day
  int ended = 0;              // ended early by the end command (under `lock`)
  uint32_t runMask = 0;       // main loop only
  uint32_t abortMask = 0;     // main loop only
  uint32_t activeMask = 0;    // main loop only
  int readFd = -1;            // the main loop watches it; -1 when closed
  int writeFd = -1;           // IssueEvt writes to it; -1 when closed (under the channel lock)
  // Set by a transfer stopped while modules store in turn: the lock
  // requests it may have left in the channel are not honoured. Cleared by
  // the main loop once none can be left (zyndcsSRV::ExpLockCancelEnd_).
  int lockCancel = 0;         // (under `lock`)

 private:
  void Init_();
  void OpenChannel_();
  void SetErr_(const std::string& text);
  void CloseChannel_();
  int ReadAll_(void* buffer, size_t size, std::string& reason);
  // Under the channel lock: one event onto the socket, or behind it.
  int Send_(const zyndcs_expevt_t& evt, size_t textLength);
  int Keep_(const zyndcs_expevt_t& evt, size_t textLength);
  void KeepMasks_(const zyndcs_expevt_t& evt);

  mutable std::mutex errMutex_;
  std::string errText_;
  std::mutex channelMutex_;  // serialises event writes and guards kept_
  std::deque<zyndcs_expevt_t> kept_;  // events behind the socket, oldest first
  std::atomic<size_t> keptCount_{0};  // kept_.size(), for the reader's look without the lock
  std::atomic<int> lockRequests_{0};  // LockRequests()
};

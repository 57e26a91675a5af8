// One merger slot: the System V shared-memory segment and semaphore set
// where the server and an outside merge process meet. Four slots, index
// 0..3 (mergers 1..4). The merger-event relay creates them; a merge process
// writes its process id, status, status text and message; the server only
// attaches, reads those fields, writes the stop request, and removes the
// slots on reset.
//
// Segment layout (664 bytes, native byte order):
//   0    int       id of the slot's semaphore set (written by the creator)
//   4    64 bytes  not used by the server (the stand-in merger's run
//                  number, see kRunAt, the exposure id of an announced
//                  file, see kFileExpIdAt, and who removes the slot, see
//                  kKeeperAt)
//   68   int       process id of the merge process; 0 or less = free
//   72   int       merge status code
//   76   char[32]  status text, zero-terminated
//   108  4 bytes   not used by the server (the run whose end the relay
//                  has told, see kEndToldAt)
//   112  int       stop request (1 = stop)
//   116  276 bytes not used by the server (the stand-in merger announces
//                  merged files here for the relay, see kFileSeqAt, and
//                  the relay notes the run whose start it has told and
//                  the time of its last look, see kStartSeenAt)
//   392  char[256] message of the merge process, zero-terminated
//   648  int[4]    listener ports; not used by the server
//
// Semaphore 0 of the set is the slot lock (0 = free). Lock: wait for zero,
// then +1, both with SEM_UNDO, so a process that dies holding the lock
// releases it. Every field access happens under the lock:
//
//   zyndcsMRGSHM slot(index);
//   if (!slot.Valid()) -> slot.ErrText()
//   if (slot.Lock_() == 0) { ... slot.Pid() ...; slot.Unlock(); }
//
// The key of slot i is ftok(dir, (i + 110) & 255) of $HOME, else $INS_ROOT,
// else $INTROOT. The server never creates a slot; Create() is for the
// relay, and for a merge process that finds none at its key. What stands
// at a key and is not a slot of this user (a segment of another size or
// owner, a set of another owner or not of one semaphore, a segment or a
// set alone: another program's, met by chance, or a half that somebody
// left) is never used, written, made a partner for or removed; the refusal
// names the key and what was found there (zyndcsMrgSlotCheck.h), and
// Unusable() tells it from a slot that is merely not made yet.
//
// Who removes a slot: nothing of a server may stay in the system's tables
// once it and its merges have ended. The relay keeps the slots attached
// for its life and lets them go at its end (LetGo): a slot nobody else is
// attached to goes with it, one that a merge process still works on is
// left to that process, which removes it at its end (LetGoAfterMerge) once
// nobody else is attached - as does a merge process that made its slot
// itself. A relay that dies without letting go (killed) leaves its slots
// to the relay the server starts in its place, which takes them over, or,
// when the server dies too, to the watchdog's clean-up (the relay program
// with -remove). A slot whose merge the server's saved merge log names as
// running stays for the next start (zyndcsMrgSlotEnds.h). Both objects go
// together under the slot lock, the segment first. A half slot that one of
// the server's own relays or merge processes left (its set removed under
// it) goes on the same roads, given their makers (Remove, LetGo), so that
// the slot can be made whole again; anybody else's half stays.
#pragma once

#include <sys/sem.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class zyndcsMRGSHM {
 public:
  static constexpr int kSlots = 4;
  static constexpr size_t kSize = 664;
  static constexpr size_t kSemIdAt = 0;
  static constexpr size_t kPidAt = 68;
  static constexpr size_t kStatusAt = 72;
  static constexpr size_t kStatusTextAt = 76;
  static constexpr size_t kStatusTextSize = 32;
  static constexpr size_t kStopAt = 112;
  // Fields of the outside processes, in areas the server does not use: the
  // run number a merge process counts up when it takes the slot, and its
  // file announcements for the relay (a sequence number, the relay's
  // acknowledged number, the exposure id and the file name).
  static constexpr size_t kRunAt = 4;
  // The run number whose end the relay has told the server: a relay that
  // starts again (after its predecessor died) tells an end nobody told.
  static constexpr size_t kEndToldAt = 108;
  // The file name takes the whole area up to the message, so that a name
  // of the event port's length limit (255 characters) passes whole; the
  // exposure id lies behind the run number.
  static constexpr size_t kFileSeqAt = 116;
  static constexpr size_t kFileAckAt = 120;
  static constexpr size_t kFileExpIdAt = 8;
  static constexpr size_t kFileExpIdSize = 56;
  // Who removes the slot (Keeper).
  static constexpr size_t kKeeperAt = 64;
  // kRelay: a relay keeps the slot (also one killed a moment ago, whose
  // successor takes it over); kMerge: no relay keeps it any more (the one
  // that made it ended while a merge process worked on it, or the merge
  // process made it itself), the merge process removes it at its end;
  // kMergeLog: the server's saved merge log names its merge as running,
  // nobody removes it before a relay takes it over.
  enum class Keeper : int { kRelay = 0, kMerge = 1, kMergeLog = 2 };
  static constexpr size_t kFileNameAt = 124;
  static constexpr size_t kFileNameSize = 260;
  // The run whose start (a running status) the relay has told and had
  // answered, and the time of the relay's last look: while a relay looks,
  // a merge process writes its final status only once its start was told,
  // so that no merge is so short that its start goes untold.
  static constexpr size_t kStartSeenAt = 384;
  static constexpr size_t kLookedAt = 388;
  // A relay looks every 100 ms: one whose last look is older than this
  // does not look now (stopped, held, or never standing).
  static constexpr int kLookingMs = 1000;
  static constexpr size_t kMessageAt = 392;
  static constexpr size_t kMessageSize = 256;
  static constexpr size_t kPortsAt = 648;

  // Attaches to slot `index` (0..3); check Valid() afterwards, the reason
  // of a failure is in ErrText(). Semaphore-set look-ups that fail are
  // tried three times, one second apart.
  explicit zyndcsMRGSHM(int index);
  virtual ~zyndcsMRGSHM();
  zyndcsMRGSHM(const zyndcsMRGSHM&) = delete;
  zyndcsMRGSHM& operator=(const zyndcsMRGSHM&) = delete;

  // The IPC key of slot `index`, or -1 ("unable to retrieve IPC-key").
  static int Key(int index);
  // Creates the segment and set of slot `index` when they do not exist
  // (mode 0600, set id at offset 0). Two processes may make the same slot
  // at once: it is emptied once, under its lock, before any of them uses
  // it. 0, or -1 with `err`: "unable to retrieve IPC-key", or "merger <n>
  // slot (key <key>) not usable - <what was found there>". `made`, when
  // given, tells whether this call made the slot (or took one that stood).
  static int Create(int index, std::string& err, bool* made = nullptr);
  // Test seam of Create: called when it found a slot without its set's id
  // (a fresh one) and is about to empty it, before it takes the slot lock,
  // so that a test can make and use the slot there as a second process
  // would. Empty outside tests.
  static std::function<void()> beforeFreshSlot;

  bool Valid() const { return valid_ != 0; }
  const std::string& ErrText() const { return errText_; }
  int Index() const { return index_; }
  int ShmId() const { return shmId_; }
  int SemId() const { return semId_; }
  bool Attached() const { return segment_ != nullptr; }
  // The slot cannot be reached for good: no key, or a segment or set at its
  // key that is not a slot's of this user. (A slot not made yet - nothing
  // at its key - is not unusable: "resources not available".)
  bool Unusable() const { return unusable_ != 0; }
  // Nothing stands at the slot's key yet ("resources not available"): the
  // relay makes the slot.
  bool Missing() const { return missing_ != 0; }

  // Takes the slot lock (0 at once when this handle holds it). 0, or -1
  // with "invalid semaphore" or "cannot lock semaphore - %s"; a removed set
  // makes the handle invalid.
  int Lock_();
  // Releases the lock; a removed set makes the handle invalid.
  void Unlock();
  bool Locked() const { return locked_ != 0; }

  // Field access; only while Locked() (0 or empty texts otherwise).
  int Pid() const;
  int Status() const;
  std::string StatusText() const;
  std::string Message() const;
  void SetStop(int value);
  int Stop() const;
  // Writers for the merge process.
  void SetPid(int pid);
  void SetStatus(int status, const std::string& text);
  void SetMessage(const std::string& text);
  int Run() const;
  void NextRun();
  int EndTold() const;
  void SetEndTold(int run);
  int StartSeen() const;
  void SetStartSeen(int run);
  // The relay notes each look; Looking() tells whether its last look lies
  // within kLookingMs (the system's monotonic clock, shared by processes).
  void NoteLook();
  bool Looking() const;
  // File announcements: Announce (merge process) bumps the sequence
  // number; the relay sends the file and acknowledges the number, and the
  // merge process waits for that before it announces the next file.
  void Announce(const std::string& expId, const std::string& file);
  int FileSeq() const;
  int FileAck() const;
  void SetFileAck(int seq);
  std::string FileExpId() const;
  std::string FileName() const;

  // Who removes the slot (kKeeperAt); only while Locked().
  void SetKeeper(Keeper keeper);
  Keeper KeptBy() const;

  // Removes the segment (when attached) and the semaphore set (when found),
  // under the slot lock when it can be had, or the half slot at the key
  // that one of `makers` left (zyndcsMrgSlotCheck.h: zyndcsMrgHalfIsOurs);
  // another program's objects at the key stay.
  void Remove(const std::vector<int>& makers = {});
  // The end of a relay (and the watchdog's clean-up): detaches, and removes
  // the slot unless a merge process still works on it (its process id is
  // set and it runs), another process is still attached, or it is kept for
  // the merge log; a slot that stays is left to the merge process (Keeper
  // kMerge; kMergeLog stays). A half slot at the key that one of `makers`
  // left is removed. True when the slot was removed.
  bool LetGo(const std::vector<int>& makers = {});
  // The end of a merge process: detaches, and removes the slot when it was
  // left to the merge (Keeper kMerge), no other merge works on it and
  // nobody else is attached, or the half of it this process made. True
  // when the slot was removed.
  bool LetGoAfterMerge();

 private:
  int Attach_();
  // One look and attach: 0, -1 with errText_, 1 when the slot was removed
  // under the attach (what stands at the key then is looked at again).
  int AttachOnce_();
  // The attached segment is marked destroyed or gone: the slot was removed.
  bool Removed_() const;
  // Under the slot lock: a merge process other than this one runs in it.
  bool MergeWorks_() const;
  // Under the slot lock: detaches and removes both objects when nobody else
  // is attached; otherwise unlocks. True when removed.
  bool RemoveIfLast_();
  void RemoveObjects_();
  void Detach_();
  char* Field(size_t at) const;
  int IntAt(size_t at) const;
  void SetIntAt(size_t at, int value);
  std::string TextAt(size_t at, size_t size) const;
  void SetTextAt(size_t at, size_t size, const std::string& text);

  // The listener ports and sockets of the layout belong to the outside
  // processes; the server's handle neither owns a slot nor listens.
  int valid_ = 0;
  int key_ = -1;
  std::string errText_;
  int shmId_ = -1;
  void* segment_ = nullptr;
  int semId_ = -1;
  int straySemId_ = -1;  // the set beside a segment that names another one
  std::array<sembuf, 2> lockOps_{};
  std::array<sembuf, 1> unlockOps_{};
  int index_ = 0;
  int locked_ = 0;
  int unusable_ = 0;
  int missing_ = 0;
};

// The shared-memory registry: where a frame exporter and the display
// programs that read its buffers meet.
//
// Per registry name there is one 16-byte System V segment (the id of the
// buffer segment published last and a publication counter) and one set of
// ten semaphores: 0 the registry lock, 1 the number of attached objects
// (each adds 1 with SEM_UNDO, so a process that dies is taken off), 2..9
// eight subscriber slots (2 free, 0 a subscriber waits, 1 a notification is
// pending). Both are found through the key file "/tmp/zynshmio_<uid>_<name>"
// (ftok, project id 31). The first object of a name creates them; the last
// one destroyed removes them and the key file. The key keeps 16 bits of the
// key file's inode, so something else may stand at it: a registry segment
// of this user is joined; anything else is removed only when this user's
// dead process left it there (zynbShmAtKey.h), and otherwise fails the join
// ("error creating shared memory - key <key> of <file> holds <what>").
//
// Names: at most 62 characters in all: an optional leading "." or ":", then
// at least one of letters, digits, "_" and "-". A leading "." selects dispatcher mode (the
// subscriber's work is done by the program zynbShmEvt, see below); a leading
// ":" is dropped. Anything else is refused with "invalid id name".
// Registries and buffers are private to the user (mode 0600) unless the name
// begins with "pub_" (mode 0666).
//
// Exporter side (one exporter per name): Announce() after each published
// buffer; the buffer lock operations below guard the buffer segments (see
// zynbShmHeader.h for their header).
//
// Reader side: a subscriber holds one of the eight slots. Subscribe() takes
// a free slot (2 -> 0 in one operation, with SEM_UNDO: a reader that dies
// gives it back) and runs the reader loop Thread() on a thread of its own;
// Take() then hands over each new frame while the loop holds the buffer's
// read lock, and Release() lets it go:
//
//   zynbSHM reg("ZYN1");                     // joins (or creates) the registry
//   if (!reg.Ok() || reg.Subscribe() != 0) fail(reg.ErrText());
//   while (running) {
//     if (reg.Take(100) == 1) {              // or poll(reg.ReportFd()) first
//       use(reg.Frame(), reg.FrameData(), reg.FrameBytes());
//       reg.Release();
//     }
//   }
//
// A reader that does not release delays only the exporter's reuse of that
// one buffer, and the exporter waits for it a bounded time only. A buffer
// that the exporter takes back before the reader's read lock is skipped
// (a missed frame) and the loop waits for the next publication.
//
// The lower-level pieces are public as well: TakeSlot(), ConsumerFd() and
// Thread() on a thread of the caller's, FreeSlot(). The loop's protocol on
// the consumer descriptor: it writes the 4-byte segment id of each buffer
// (kNoBuffer when the announced buffer was withdrawn) and reads a 4-byte
// answer before it releases the buffer's read lock. A consumer must answer
// or close its end: Stop() cannot end a loop that waits for an answer.
//
// Dispatcher mode (names beginning with "."): the constructor starts
// "zynbShmEvt <name> <fd>" (next to the running program when it is there,
// else from PATH) over a socket pair; the program answers a 4-byte status
// (non-zero: ready; 0: a 4-byte length n and n + 1 bytes of error text),
// then takes a slot itself and sends 4-byte segment ids, expecting a 4-byte
// acknowledgement for each. Thread() then reads the ids from that socket.
// Dispatcher objects do not attach to the registry and cannot announce.
//
// Thread safety: an object is used by one thread, except that Subscribe()'s
// reader thread runs Thread() beside the owner, and ErrText() may be read
// from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zynb/zynbShmHeader.h"

// The base of objects that run a reader loop.
class zynbSHMTHR {
 public:
  virtual ~zynbSHMTHR() = default;
  virtual void Thread() = 0;
};

class zynbSHM : public zynbSHMTHR {
 public:
  static constexpr int kSlots = 8;
  static constexpr size_t kMaxName = 62;
  static constexpr int kNoBuffer = -3;    // reported when the announced buffer was withdrawn
  static constexpr int kRegistrySize = 16;

  // Validates the name, then joins or creates the registry, or starts the
  // dispatcher. Ok() tells the result, ErrText() the reason.
  explicit zynbSHM(const char* name);
  // Stops the reader loop, frees the slot and leaves the registry; the last
  // object attached removes segment, semaphore set and key file.
  ~zynbSHM() override;
  zynbSHM(const zynbSHM&) = delete;
  zynbSHM& operator=(const zynbSHM&) = delete;

  bool Ok() const { return ok_; }
  std::string ErrText() const;
  // The registry name without a leading "." or ":".
  const std::string& Name() const { return name_; }
  bool Dispatcher() const { return dispatcher_; }
  int SemId() const { return semId_; }
  int RegShmId() const { return regShmId_; }
  key_t Key() const { return key_; }
  // The key file of this name ("/tmp/zynshmio_<uid>_<name>").
  const std::string& KeyFile() const { return keyFile_; }
  // Last publication counter announced or seen.
  uint32_t Counter() const { return counter_.load(std::memory_order_relaxed); }
  // The subscriber slot (0..7), -1 without one.
  int Slot() const { return slot_; }
  pid_t DispatcherPid() const { return dispatcherPid_; }
  // Clean-up after a dead exporter (the watchdog's "zynbShmEvt <name>
  // -update"): removes the registry's segment, semaphore set and key file
  // when no live process is attached, and leaves a registry in use, and
  // another user's object or one of another shape at the key, alone.
  // 1 removed, 0 nothing to remove or in use, -1 with `error` for an invalid
  // name or a key file that is not ours.
  static int RemoveUnused(const char* name, std::string& error);
  // IPC permission bits used for a name ("pub_" names 0666, others 0600).
  static int IpcMode(const std::string& name);

  // ---- exporter side
  // Publishes buffer segment `segId`: counter + 1 (1 after a wrap to 0),
  // segment id and counter written under the registry lock, then every
  // waiting subscriber (slot 0) made pending (1); free and pending slots are
  // left alone. 0, or -1 with ErrText (also for a failure of the background
  // raiser since the last call).
  int Announce(int segId);
  // Lets a thread of the object's own make the waiting subscribers pending,
  // so that Announce costs its caller the registry update and one look at
  // the slots, plus one wake-up of that thread (a futex) only when a
  // subscriber waits and the thread sleeps. After each raise the thread
  // watches for the next request for about 2 ms, looking every 0.25 ms,
  // before it sleeps: a subscriber may learn of a frame up to 0.25 ms
  // later, and frames that follow each other that closely cost the caller
  // no wake-up. Publications that come while the thread is busy are raised
  // together: a subscriber reads the registry, which names the latest
  // buffer, once it runs. 0, or -1 with ErrText when the thread cannot
  // start (Announce then raises on the caller's thread). Exporter objects
  // only; the thread ends with the object.
  int RaiseInBackground();
  // Writes -1 as the last buffer under the registry lock (readers woken now
  // find no buffer). 0 or -1.
  int Invalidate();

  // Write lock of a buffer's two-semaphore set (0 write lock, 1 readers):
  // waits until no reader holds the buffer and nobody writes, then takes
  // semaphore 0 with SEM_UNDO. `waitMs` bounds the wait (0: do not wait,
  // -1: no bound). kLocked, kBusy when readers still hold it after that
  // time, kLockFailed with ErrText "cannot lock semaphore - %s".
  enum : int { kLocked = 0, kBusy = 1, kLockFailed = -1 };
  int BufferLock(int bufSemId, int waitMs);
  // 0, or -1 with ErrText "semaphore error - %s".
  int BufferUnlock(int bufSemId);
  // Readers that hold the buffer (semaphore 1), -1 on error.
  static int BufferReaders(int bufSemId);

  // ---- reader side
  // Takes a free slot and runs Thread() on a new thread, reporting to a
  // socket pair whose other end is ReportFd(). In dispatcher mode only the
  // thread is started (the dispatcher holds the slot). 0, or -1 with
  // ErrText ("no free subscriber slot", ...).
  int Subscribe();
  // Ends the reader thread and gives the slot back (also done by the
  // destructor). In dispatcher mode the dispatcher's connection ends too.
  void Unsubscribe();
  // Readable when a report waits for Take().
  int ReportFd() const { return reportFd_; }
  // Waits at most `waitMs` milliseconds (-1: no limit) for the next frame.
  // 1: Frame(), FrameData() and FrameBytes() describe it until Release()
  // (a frame still held is released first); 0: none in that time; -1: the
  // reader loop has ended (ErrText tells why).
  int Take(int waitMs);
  // The frame taken: its header, its pixels (read-only mapping) and the
  // pixel bytes that both the header and the segment cover.
  const zynb_shmhdr_t& Frame() const { return frame_; }
  const uint8_t* FrameData() const { return frameData_; }
  uint64_t FrameBytes() const { return frameBytes_; }
  int FrameSegment() const { return frameSeg_; }
  // Lets the reader loop release the buffer of the frame taken.
  void Release();

  // ---- lower-level reader pieces
  // Takes a free slot (2 -> 0 with SEM_UNDO). 0, or -1 with ErrText.
  int TakeSlot();
  // Gives the slot back (value 2).
  void FreeSlot();
  // The descriptor Thread() reports to; the object closes it.
  void ConsumerFd(int fd);
  // The reader loop: runs until stopped or an error (ErrText).
  void Thread() override;
  // Asks a running reader loop to end (it ends at its next wake-up; a loop
  // waiting for its consumer's answer ends when the consumer answers or
  // closes its end).
  void Stop();
  // The header of the buffer the loop read last (for the loop's thread,
  // e.g. a consumer run inside Thread()'s reports).
  const zynb_shmhdr_t& Header() const { return header_; }

 private:
  void Fail_(const std::string& text);
  int ParseName_(const char* name);
  // Registration (zynbSHM.cpp).
  void Register_();
  int TryRegister_(bool& creator);
  bool JoinableAt_(int shmId) const;
  int ClearKey_();
  int CreateRegistry_();
  int AttachCount_(bool creator);
  void DetachRegistry_();
  void Leave_();
  int RegistryLock_(int waitMs);
  void RegistryUnlock_();
  void NoteRemovedSet_(int err);
  // Announcing (zynbShmAnnounce.cpp).
  // Makes the waiting slots of set `semId` pending; 0, or -1 with ErrText
  // and `err` the system error number.
  int RaiseWaiting_(int semId, int& err);
  int RaiseSlot_(int semId, int slot, int& err);
  // The raiser thread; `seen` is the request count when it was started.
  void RaiserLoop_(uint32_t seen);
  void StopRaiser_();
  // The reader loop and the consumer end (zynbShmReader.cpp).
  int WaitSlot_(int semId, int& segId);
  int ReadBuffer_(int segId, int& bufSem);
  int Report_(int segId);
  void StopThread_();
  int AttachFrame_(int segId);
  void DropAttachments_(bool all);
  // Dispatcher mode (zynbShmDispatch.cpp).
  void StartDispatcher_();
  void StopDispatcher_();
  void DispatcherLoop_();

  std::string name_;
  zynb_shmhdr_t header_{};
  mutable std::mutex errMutex_;
  std::string errText_;
  bool ok_ = false;
  std::string keyFile_;
  key_t key_ = -1;
  int regShmId_ = -1;
  int32_t* regSeg_ = nullptr;
  int semId_ = -1;
  int ipcMode_ = 0600;
  std::atomic<uint32_t> counter_{0};  // the reader thread updates it
  int slot_ = -1;
  int eventFd_ = -1;
  int consumerFd_ = -1;
  bool dispatcher_ = false;
  bool eventBroken_ = false;
  pid_t dispatcherPid_ = 0;
  std::thread reader_;
  int retries_ = 10;
  std::atomic<bool> stop_{false};

  // The background raiser: `raiseRequests_` counts the announcements that
  // found a waiting subscriber (the thread waits on it as a futex, through
  // std::atomic_ref); `raiserAsleep_` tells that it waits without a time
  // limit, and must be woken; `raiseErr_` is the system error number of its
  // last failure (0: none), taken by Announce.
  std::thread raiser_;
  alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t raiseRequests_ = 0;
  std::atomic<bool> raiserAsleep_{false};
  std::atomic<bool> raiserStop_{false};
  std::atomic<int> raiseErr_{0};
  int raiserSemId_ = -1;

  // Reader API state.
  int reportFd_ = -1;
  bool holding_ = false;
  zynb_shmhdr_t frame_{};
  const uint8_t* frameData_ = nullptr;
  uint64_t frameBytes_ = 0;
  int frameSeg_ = -1;
  struct Attachment {
    int segId;
    const uint8_t* base;
    uint64_t size;
  };
  std::vector<Attachment> attachments_;
};

// One 4-byte word of the report and dispatcher protocols (host byte order;
// EINTR retried, no SIGPIPE on a socket). 0, or -1 (errno 0 at end of file).
int zynbShmWordWrite(int fd, int32_t value);
int zynbShmWordRead(int fd, int32_t& value);

// The dispatcher's start answer on its socket: a 4-byte status (non-zero:
// ready), or 0, a 4-byte length n (1..255) and n + 1 bytes of text ending
// in a NUL. Write: `error` empty answers ready. 0, or -1 when the socket
// fails.
int zynbShmEvtAnswerWrite(int fd, const std::string& error);
// Read: 0 ready; -1 with `error`: the dispatcher's text, "unable to launch
// event dispatcher" (no answer, or length 0) or "event dispatcher
// connection broken" (a short answer, or a length below 0 or above 255).
int zynbShmEvtAnswerRead(int fd, std::string& error);

// The zynbShmEvt program to start: the one next to the running program when
// it is there, else the bare name (found through PATH).
std::string zynbShmEvtProgram();

// The key file of a registry name: "/tmp/zynshmio_<uid>_<name>".
std::string zynbShmKeyFile(const std::string& name);

// Checks a registry name (without its leading "." or ":"): 1 to 62
// characters of letters, digits, "_" and "-".
bool zynbShmNameValid(const std::string& name);

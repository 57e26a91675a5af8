// A stand-in for the link device of the first-generation interface board.
//
// While at least one zynbFakeLinkDevice exists, the driver access library's
// device table (zyn/drv/zynbDevIo.h) points at the fakes: opening the path of
// a fake opens it, every other path fails with ENOENT. Calls on descriptors
// that belong to no fake go to the C library. The previous table comes back
// when the last fake is destroyed.
//
// The device answers the link requests (status, up-links, link and device
// reset, time-out, revision) and the register requests of the interface
// board with their exact numbers, holds 64 local and 64 configuration
// register words, records every request it receives, every packet written and
// every read, and can be told to fail. Link packets go to a handler that a
// test plugs in (a front-end simulator); without one, writes are accepted and
// reads are served from a queue of reply words, and a read with an empty
// queue times out like the driver: EIO with the status word 0x1500 (link up,
// FIFOs empty, no acknowledge).
//
// Each open descriptor is a real descriptor (an eventfd that never becomes
// readable), so it can be handed to poll and fcntl like a device's.
// At most one open at a time: a second open fails with EBUSY.
//
// All members are safe to call from several threads; handlers run without
// the device's lock, so they may call back into the device.
//
// A fake may also stand in for the DMA device of the board (give it the path
// "/dev/zyn0_dma" or any other): it answers the DMA requests with their exact
// numbers, allocates frame memory in a memfd on the buffer-allocation request
// (optionally lowering the frame count like a driver short of memory), lets
// mmap map that memory, and produces frames after DMA-START: frame n is
// written into slot n mod frames with the pattern of PatternWord, DONECOUNT
// rises and a pending DMA-WAIT returns. Frames come from ProduceFrames (at
// once, from the test's thread) or from a producer thread at a set period.
// DMA-WAIT blocks until a frame is done that no earlier wait took, or fails
// with EAGAIN in the polling wait modes; while the transfer is not started
// (before DMA-START, after DMA-ABORT or DMA-RESET) a blocking wait without a
// done frame fails with EINTR. Register requests on a DMA fake reach the local register file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

class zynbFakeLinkDevice {
 public:
  static constexpr const char* kDefaultPath = "/dev/zyn0_com";
  // Status word of a healthy idle link: acknowledge, data valid, link up,
  // both FIFOs empty.
  static constexpr uint32_t kIdleStatus = 0x1503;
  // Status word after a read that nothing answered.
  static constexpr uint32_t kTimeoutStatus = 0x1500;
  static constexpr int kRegisterWords = 64;  // 256 bytes of registers

  // One request as the device received it: the number and the argument
  // words as they were passed in (empty for requests without data).
  struct Request {
    unsigned long number;
    std::vector<uint32_t> argument;
  };

  // Link packets: `write` gets the words of each write(2) and returns the
  // number of words it takes, or a negative errno to fail the write;
  // `read` fills up to words.size() words and returns how many, or a
  // negative errno. An empty function keeps the default of its direction.
  struct PacketHandler {
    std::function<long(std::span<const uint32_t> words)> write;
    std::function<long(std::span<uint32_t> words)> read;
  };

  explicit zynbFakeLinkDevice(std::string path = kDefaultPath);
  ~zynbFakeLinkDevice();
  zynbFakeLinkDevice(const zynbFakeLinkDevice&) = delete;
  zynbFakeLinkDevice& operator=(const zynbFakeLinkDevice&) = delete;

  const std::string& Path() const { return path_; }

  // --- What the library did ---
  int Fd() const;           // the open descriptor, -1 when closed
  int OpenCount() const;    // successful opens
  int CloseCount() const;   // closes of an open descriptor
  int OpenFlags() const;    // flags of the last open
  std::vector<Request> Requests() const;          // every request, in order
  std::vector<unsigned long> RequestNumbers() const;
  int RequestCount(unsigned long number) const;
  std::vector<int> FcntlCommands() const;         // every fcntl command
  int Timeout() const;      // last time-out value set, -1 when none
  int UpLink() const;       // last up-link value set, -1 when none
  int LinkResets() const;
  int DeviceResets() const;
  std::vector<std::vector<uint32_t>> Packets() const;  // words of every accepted write
  std::vector<size_t> ReadSizes() const;               // bytes asked by every read
  void ClearRecords();      // forgets requests, packets, reads and fcntl commands

  // --- What the device holds ---
  uint32_t Status() const;
  void SetStatus(uint32_t word);  // returned whole by the status request
  void SetRevision(int revision);
  uint32_t Local(int reg) const;  // register byte offset 0..255, multiple of 4
  void SetLocal(int reg, uint32_t value);
  uint32_t Cfg(int reg) const;
  void SetCfg(int reg, uint32_t value);
  void QueueReply(const std::vector<uint32_t>& words);  // served by later reads
  void SetPacketHandler(PacketHandler handler);

  // --- Faults (an errno of 0 takes the fault back) ---
  void FailOpen(int err);
  void FailFcntl(int err);
  void FailClose(int err);
  // Refuses one request number with `err` until told otherwise.
  void RefuseRequest(unsigned long number, int err);
  // The next read/write fails with `err`; with a status word the device
  // first takes that status (what the status request then returns).
  void FailNextRead(int err, std::optional<uint32_t> status = std::nullopt);
  void FailNextWrite(int err, std::optional<uint32_t> status = std::nullopt);
  // The next read/write moves at most `bytes` and reports no error.
  void ShortNextRead(size_t bytes);
  void ShortNextWrite(size_t bytes);

  // --- DMA device ---
  // Word `index` of frame `frame` written into `slot`: the frame number, the
  // slot, then a mix of both with the index.
  static uint32_t PatternWord(uint32_t frame, uint32_t slot, size_t index);
  // Completes `frames` frames now when started (DMA-START and no ABORT or
  // RESET since); returns how many were produced.
  int ProduceFrames(int frames);
  // A producer thread completes a frame every `microseconds` (real time)
  // while started; 0 stops it.
  void SetFramePeriod(long long microseconds);
  void SetOverflow(uint32_t flags);       // returned by the overflow request
  void SetAllocLimit(int frames);         // allocation grants at most this (0: all)
  uint32_t DoneCount() const;
  bool Started() const;
  int WaitMode() const;                   // last wait mode sent, 0 when none
  int AllocFrames() const;                // frames granted by the last allocation
  int MapProtection() const;              // protection of the last mmap, -1 when none

  // Entry points of the device table (used by the table itself).
  int Open(int flags);
  int Close(int fd);
  long Read(void* buffer, size_t bytes);
  long Write(const void* buffer, size_t bytes);
  int Ioctl(unsigned long number, void* argument);
  int Fcntl(int fd, int command, long argument);
  void* Mmap(size_t length, int protection, int flags, off_t offset);

 private:
  struct Fault {
    int err = 0;
    std::optional<uint32_t> status;
    std::optional<size_t> shortBytes;
  };

  int RegisterRequest(unsigned long number, void* argument);
  int DmaRequest(unsigned long number, void* argument, std::unique_lock<std::mutex>& lock);
  int AllocFrameMemory(int32_t* record);
  void ProduceLocked(int frames);
  void ProducerLoop();
  void StopProducer();
  static bool RegisterIndex(uint32_t reg, size_t& index);

  const std::string path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  int openCount_ = 0;
  int closeCount_ = 0;
  int openFlags_ = 0;
  std::vector<Request> requests_;
  std::vector<int> fcntlCommands_;
  int timeout_ = -1;
  int upLink_ = -1;
  int linkResets_ = 0;
  int deviceResets_ = 0;
  std::vector<std::vector<uint32_t>> packets_;
  std::vector<size_t> readSizes_;

  uint32_t status_ = kIdleStatus;
  int revision_ = 0x0100;
  std::vector<uint32_t> local_ = std::vector<uint32_t>(kRegisterWords, 0);
  std::vector<uint32_t> cfg_ = std::vector<uint32_t>(kRegisterWords, 0);
  std::deque<uint32_t> replies_;
  PacketHandler handler_;

  int openErr_ = 0;
  int fcntlErr_ = 0;
  int closeErr_ = 0;
  std::map<unsigned long, int> refused_;
  std::optional<Fault> nextRead_;
  std::optional<Fault> nextWrite_;

  // DMA device state (guarded by mutex_; frames are written under it too).
  std::condition_variable frameDone_;
  int memFd_ = -1;
  char* memory_ = nullptr;  // writable mapping of the frame memory
  size_t memoryBytes_ = 0;
  int frames_ = 0;
  size_t frameBytes_ = 0;
  int allocLimit_ = 0;
  bool started_ = false;
  uint32_t done_ = 0;     // DONECOUNT
  uint32_t waited_ = 0;   // frames handed out by DMA-WAIT
  uint32_t produced_ = 0; // frames written since the allocation (slot index)
  uint32_t overflow_ = 0;
  int waitMode_ = 0;
  int mapProtection_ = -1;
  long long periodUs_ = 0;
  bool producerStop_ = false;
  std::thread producer_;
};

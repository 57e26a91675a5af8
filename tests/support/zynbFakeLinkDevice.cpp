/*
 * Emulates a link device and its DMA device inside the test process. While at least one fake is
 * registered, a replacement table of device calls is installed: an open finds its fake by path,
 * and later calls find it by descriptor or go on to the previous table. Each fake records what it
 * was asked, applies any planned fault and then answers from its own state, which mutex_ guards.
 * Frames come from direct calls or a producer thread, and frameDone_ wakes blocked waits. The
 * registry lock is taken before a fake's own lock, so code holding mutex_ must not enter the
 * registry.
 */
#include "zynbFakeLinkDevice.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "zyn/drv/zynbDevIo.h"

namespace {

// The driver's request numbers, written out here rather than taken from the
// library so that a wrong number in the library goes unanswered (ENOTTY).
constexpr unsigned long kStatus = 0x80044900;
constexpr unsigned long kUpLink = 0x40044901;
constexpr unsigned long kLinkReset = 0x4902;
constexpr unsigned long kTimeout = 0x40044903;
constexpr unsigned long kRevision = 0x80044915;
constexpr unsigned long kDeviceReset = 0x4916;
constexpr unsigned long kReadLocal = 0x80104911;
constexpr unsigned long kWriteLocal = 0x40104912;
// Reading and writing a configuration register share the low half 0x4914 and differ in the
// direction bits alone, so requests have to be compared by the full number.
constexpr unsigned long kReadCfg = 0x80104914;
constexpr unsigned long kWriteCfg = 0x40104914;
// DMA device requests.
constexpr unsigned long kDmaReset = 0x4906;
constexpr unsigned long kDmaStart = 0x4907;
constexpr unsigned long kDmaWait = 0x4908;
constexpr unsigned long kDmaAbort = 0x4909;
constexpr unsigned long kDmaDoneCount = 0x8004490a;
constexpr unsigned long kDmaOverflow = 0x8004490c;
constexpr unsigned long kDmaAlloc = 0x8008490d;
constexpr unsigned long kDmaPpMode = 0x4004490e;
// The size field here is 0x84, so 132 bytes of argument are recorded as 33 words.
constexpr unsigned long kDmaIppCfg = 0x4084490f;
constexpr unsigned long kDmaChanSelect = 0x40044910;
constexpr unsigned long kDmaWaitMode = 0x40044917;

// Payload size of a request in the Linux ioctl encoding.
size_t PayloadBytes(unsigned long number) { return (number >> 16) & 0x3fff; }

// --- Registry of the fakes and the device table that dispatches to them ---

std::mutex registryMutex;
// Holds plain pointers without owning them: a fake enters in its constructor and leaves in its
// destructor, both under registryMutex.
std::vector<zynbFakeLinkDevice*> devices;
const zynb_devio_t* previousTable = nullptr;

// When two fakes have the same path, the one registered first gets the open.
zynbFakeLinkDevice* ByPath(const char* path) {
  std::lock_guard lock(registryMutex);
  for (zynbFakeLinkDevice* device : devices) {
    if (path != nullptr && device->Path() == path) return device;
  }
  return nullptr;
}

zynbFakeLinkDevice* ByFd(int fd) {
  // A closed fake has -1 as its descriptor, so without this test a call on -1 would be routed to
  // it instead of failing in the underlying table.
  if (fd < 0) return nullptr;
  std::lock_guard lock(registryMutex);
  for (zynbFakeLinkDevice* device : devices) {
    if (device->Fd() == fd) return device;
  }
  return nullptr;
}

// The C library of the table that was installed before the fakes.
const zynb_devio_t& Underlying() { return previousTable != nullptr ? *previousTable : *zynbDevIoDefault(); }

int FakeOpen(const char* path, int flags) {
  if (zynbFakeLinkDevice* device = ByPath(path)) return device->Open(flags);
  // An unknown path is refused rather than passed on, so no real device node is opened through the
  // table while a fake is installed.
  errno = ENOENT;
  return -1;
}

int FakeClose(int fd) {
  if (zynbFakeLinkDevice* device = ByFd(fd)) return device->Close(fd);
  return Underlying().close(fd);
}

ssize_t FakeRead(int fd, void* buffer, size_t bytes) {
  if (zynbFakeLinkDevice* device = ByFd(fd)) return device->Read(buffer, bytes);
  return Underlying().read(fd, buffer, bytes);
}

ssize_t FakeWrite(int fd, const void* buffer, size_t bytes) {
  if (zynbFakeLinkDevice* device = ByFd(fd)) return device->Write(buffer, bytes);
  return Underlying().write(fd, buffer, bytes);
}

int FakeIoctl(int fd, unsigned long request, void* argument) {
  if (zynbFakeLinkDevice* device = ByFd(fd)) return device->Ioctl(request, argument);
  return Underlying().ioctl(fd, request, argument);
}

int FakeFcntl(int fd, int command, long argument) {
  if (zynbFakeLinkDevice* device = ByFd(fd)) return device->Fcntl(fd, command, argument);
  return Underlying().fcntl(fd, command, argument);
}

void* FakeMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  // The address hint is dropped; the fake lets the kernel choose where its frame memory appears.
  if (zynbFakeLinkDevice* device = ByFd(fd)) return device->Mmap(length, protection, flags, offset);
  return Underlying().mmap(address, length, protection, flags, fd, offset);
}

// A fake hands out real mappings of a memory file, so the ordinary munmap releases them and no
// lookup is needed.
int FakeMunmap(void* address, size_t length) { return Underlying().munmap(address, length); }

// A fake's descriptor is a real eventfd, which the underlying poll can handle along with other
// descriptors.
int FakePoll(pollfd* fds, nfds_t count, int timeout_ms) { return Underlying().poll(fds, count, timeout_ms); }

// The entries are matched by position, so their order must follow the members of zynb_devio_t.
constexpr zynb_devio_t kFakeTable = {FakeOpen, FakeClose, FakeRead, FakeWrite, FakeIoctl,
                                     FakeFcntl, FakeMmap, FakeMunmap, FakePoll};

}  // namespace

zynbFakeLinkDevice::zynbFakeLinkDevice(std::string path) : path_(std::move(path)) {
  std::lock_guard lock(registryMutex);
  // The first fake alone swaps the table. Doing it again for a second one would store the fake
  // table as the previous one, and Underlying() would then call back into these functions without
  // end.
  if (devices.empty()) previousTable = zynbDevIoSet(&kFakeTable);
  devices.push_back(this);
}

zynbFakeLinkDevice::~zynbFakeLinkDevice() {
  {
    std::lock_guard lock(registryMutex);
    // Leaving the registry comes first, so that no new call is routed here while the members are
    // being taken down.
    devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
    if (devices.empty()) {
      zynbDevIoSet(previousTable);
      previousTable = nullptr;
    }
  }
  // The producer writes into memory_, so its thread must have ended before the memory is unmapped.
  StopProducer();
  if (fd_ >= 0) ::close(fd_);
  if (memory_ != nullptr) ::munmap(memory_, memoryBytes_);
  if (memFd_ >= 0) ::close(memFd_);
}

// --- Records ---

int zynbFakeLinkDevice::Fd() const {
  // ByFd calls this with registryMutex held, which fixes the order of the two locks.
  std::lock_guard lock(mutex_);
  return fd_;
}

int zynbFakeLinkDevice::OpenCount() const {
  std::lock_guard lock(mutex_);
  return openCount_;
}

int zynbFakeLinkDevice::CloseCount() const {
  std::lock_guard lock(mutex_);
  return closeCount_;
}

int zynbFakeLinkDevice::OpenFlags() const {
  std::lock_guard lock(mutex_);
  return openFlags_;
}

std::vector<zynbFakeLinkDevice::Request> zynbFakeLinkDevice::Requests() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, so the caller can look through it while other threads go on making
  // requests. Refused and unknown requests are in it too.
  return requests_;
}

std::vector<unsigned long> zynbFakeLinkDevice::RequestNumbers() const {
  std::lock_guard lock(mutex_);
  std::vector<unsigned long> numbers;
  for (const Request& request : requests_) numbers.push_back(request.number);
  return numbers;
}

int zynbFakeLinkDevice::RequestCount(unsigned long number) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [number](const Request& r) { return r.number == number; }));
}

std::vector<int> zynbFakeLinkDevice::FcntlCommands() const {
  std::lock_guard lock(mutex_);
  return fcntlCommands_;
}

int zynbFakeLinkDevice::Timeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

int zynbFakeLinkDevice::UpLink() const {
  std::lock_guard lock(mutex_);
  return upLink_;
}

int zynbFakeLinkDevice::LinkResets() const {
  std::lock_guard lock(mutex_);
  return linkResets_;
}

int zynbFakeLinkDevice::DeviceResets() const {
  std::lock_guard lock(mutex_);
  return deviceResets_;
}

std::vector<std::vector<uint32_t>> zynbFakeLinkDevice::Packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::vector<size_t> zynbFakeLinkDevice::ReadSizes() const {
  std::lock_guard lock(mutex_);
  return readSizes_;
}

void zynbFakeLinkDevice::ClearRecords() {
  // Clears the lists only: the open, close and reset counters go on, so a test that needs them
  // from here on has to compare with an earlier value.
  std::lock_guard lock(mutex_);
  requests_.clear();
  fcntlCommands_.clear();
  packets_.clear();
  readSizes_.clear();
}

// --- State ---

uint32_t zynbFakeLinkDevice::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void zynbFakeLinkDevice::SetStatus(uint32_t word) {
  std::lock_guard lock(mutex_);
  status_ = word;
}

void zynbFakeLinkDevice::SetRevision(int revision) {
  std::lock_guard lock(mutex_);
  revision_ = revision;
}

// Turns a byte offset into a word index: 8 gives 2, while 6 is refused because it is not the start
// of a word. On refusal index keeps its value. Callers cast a negative register to unsigned, which
// makes it very large, so the upper limit covers that side as well.
bool zynbFakeLinkDevice::RegisterIndex(uint32_t reg, size_t& index) {
  if (reg % 4 != 0 || reg / 4 >= static_cast<uint32_t>(kRegisterWords)) return false;
  index = reg / 4;
  return true;
}

uint32_t zynbFakeLinkDevice::Local(int reg) const {
  size_t index = 0;
  std::lock_guard lock(mutex_);
  // An invalid register reads as 0, which looks the same as a stored 0.
  return RegisterIndex(static_cast<uint32_t>(reg), index) ? local_[index] : 0;
}

void zynbFakeLinkDevice::SetLocal(int reg, uint32_t value) {
  size_t index = 0;
  std::lock_guard lock(mutex_);
  if (RegisterIndex(static_cast<uint32_t>(reg), index)) local_[index] = value;
}

uint32_t zynbFakeLinkDevice::Cfg(int reg) const {
  size_t index = 0;
  std::lock_guard lock(mutex_);
  return RegisterIndex(static_cast<uint32_t>(reg), index) ? cfg_[index] : 0;
}

void zynbFakeLinkDevice::SetCfg(int reg, uint32_t value) {
  size_t index = 0;
  std::lock_guard lock(mutex_);
  if (RegisterIndex(static_cast<uint32_t>(reg), index)) cfg_[index] = value;
}

void zynbFakeLinkDevice::QueueReply(const std::vector<uint32_t>& words) {
  std::lock_guard lock(mutex_);
  // Appends to what is still waiting. Read takes from this queue only while no read handler is
  // set.
  replies_.insert(replies_.end(), words.begin(), words.end());
}

void zynbFakeLinkDevice::SetPacketHandler(PacketHandler handler) {
  std::lock_guard lock(mutex_);
  // Replaces the read and the write side together. A transfer already under way finishes with the
  // handler it copied before.
  handler_ = std::move(handler);
}

// --- Faults ---

void zynbFakeLinkDevice::FailOpen(int err) {
  std::lock_guard lock(mutex_);
  // Stays in force for every later open until it is set to 0, unlike the read and write faults,
  // which a single call uses up.
  openErr_ = err;
}

void zynbFakeLinkDevice::FailFcntl(int err) {
  std::lock_guard lock(mutex_);
  fcntlErr_ = err;
}

void zynbFakeLinkDevice::FailClose(int err) {
  std::lock_guard lock(mutex_);
  closeErr_ = err;
}

void zynbFakeLinkDevice::RefuseRequest(unsigned long number, int err) {
  std::lock_guard lock(mutex_);
  // An error of 0 lifts the refusal; any other value replaces an earlier one for the same request.
  if (err == 0) {
    refused_.erase(number);
  } else {
    refused_[number] = err;
  }
}

void zynbFakeLinkDevice::FailNextRead(int err, std::optional<uint32_t> status) {
  std::lock_guard lock(mutex_);
  // One slot holds the fault of the next read, so a later call replaces an unused one. With err 0
  // the slot is emptied and the given status is ignored.
  nextRead_ = err == 0 ? std::nullopt : std::optional<Fault>(Fault{err, status, std::nullopt});
}

void zynbFakeLinkDevice::FailNextWrite(int err, std::optional<uint32_t> status) {
  std::lock_guard lock(mutex_);
  nextWrite_ = err == 0 ? std::nullopt : std::optional<Fault>(Fault{err, status, std::nullopt});
}

void zynbFakeLinkDevice::ShortNextRead(size_t bytes) {
  std::lock_guard lock(mutex_);
  // Error 0 marks a transfer that succeeds but is cut to this many bytes. A limit above the size
  // asked for changes nothing.
  nextRead_ = Fault{0, std::nullopt, bytes};
}

void zynbFakeLinkDevice::ShortNextWrite(size_t bytes) {
  std::lock_guard lock(mutex_);
  nextWrite_ = Fault{0, std::nullopt, bytes};
}

// --- Device entry points ---

int zynbFakeLinkDevice::Open(int flags) {
  std::lock_guard lock(mutex_);
  // A planned failure comes before the busy test and leaves openCount_ and openFlags_ as they
  // were.
  if (openErr_ != 0) {
    errno = openErr_;
    return -1;
  }
  // The device allows one open at a time; a second gets EBUSY until the first is closed.
  if (fd_ >= 0) {
    errno = EBUSY;
    return -1;
  }
  // Without EFD_CLOEXEC: setting close-on-exec is the library's job.
  const int fd = ::eventfd(0, 0);
  if (fd < 0) return -1;
  fd_ = fd;
  openFlags_ = flags;
  ++openCount_;
  return fd;
}

int zynbFakeLinkDevice::Close(int fd) {
  std::lock_guard lock(mutex_);
  // Checked again under the lock, because another thread may have closed the descriptor after ByFd
  // found it.
  if (fd != fd_) {
    errno = EBADF;
    return -1;
  }
  // Like close(2), the descriptor is gone even when the close reports an error.
  ::close(fd_);
  fd_ = -1;
  ++closeCount_;
  frameDone_.notify_all();  // a blocking DMA-WAIT ends with the descriptor
  if (closeErr_ != 0) {
    errno = closeErr_;
    return -1;
  }
  return 0;
}

long zynbFakeLinkDevice::Read(void* buffer, size_t bytes) {
  std::function<long(std::span<uint32_t>)> handler;
  size_t limit = bytes;
  {
    std::lock_guard lock(mutex_);
    readSizes_.push_back(bytes);
    if (nextRead_) {
      const Fault fault = *nextRead_;
      // Used up before it is applied, so the following read runs normally even if this one fails.
      nextRead_.reset();
      if (fault.status) status_ = *fault.status;
      if (fault.err != 0) {
        errno = fault.err;
        return -1;
      }
      if (fault.shortBytes) limit = std::min(limit, *fault.shortBytes);
    }
    // Copied here and called after the lock is released, so that the handler can use this object's
    // methods, which lock mutex_ themselves.
    handler = handler_.read;
    if (!handler) {
      // Whole words only: with a limit of 10 bytes and three words queued, two words are moved, 8
      // is returned and the third stays for the next read.
      const size_t words = std::min(limit / 4, replies_.size());
      // An empty queue acts like a link timeout, in the status word and as EIO. If the limit is
      // below one word, the read returns 0 instead and the status stays.
      if (words == 0 && limit >= 4) {
        status_ = kTimeoutStatus;
        errno = EIO;
        return -1;
      }
      for (size_t i = 0; i < words; ++i) {
        const uint32_t word = replies_.front();
        replies_.pop_front();
        std::memcpy(static_cast<char*>(buffer) + 4 * i, &word, 4);
      }
      return static_cast<long>(4 * words);
    }
  }
  std::vector<uint32_t> words(limit / 4);
  const long produced = handler(words);
  // A handler reports failure as a negated errno value, so -EIO arrives at the caller as -1 with
  // errno EIO.
  if (produced < 0) {
    errno = static_cast<int>(-produced);
    return -1;
  }
  // A handler that claims more words than it was given room for is cut to the buffer, so the copy
  // stays within both.
  const size_t count = std::min(static_cast<size_t>(produced), words.size());
  if (count > 0) std::memcpy(buffer, words.data(), 4 * count);
  return static_cast<long>(4 * count);
}

long zynbFakeLinkDevice::Write(const void* buffer, size_t bytes) {
  std::function<long(std::span<const uint32_t>)> handler;
  size_t limit = bytes;
  {
    std::lock_guard lock(mutex_);
    if (nextWrite_) {
      const Fault fault = *nextWrite_;
      nextWrite_.reset();
      if (fault.status) status_ = *fault.status;
      if (fault.err != 0) {
        errno = fault.err;
        return -1;
      }
      if (fault.shortBytes) limit = std::min(limit, *fault.shortBytes);
    }
    handler = handler_.write;
  }
  // Bytes after the last whole word are not shown to the handler or recorded in the packet.
  std::vector<uint32_t> words(limit / 4);
  if (!words.empty()) std::memcpy(words.data(), buffer, 4 * words.size());
  size_t accepted = words.size();
  if (handler) {
    const long taken = handler(words);
    if (taken < 0) {
      errno = static_cast<int>(-taken);
      return -1;
    }
    // For a write of 10 bytes the handler sees two words. If it takes one, the caller gets 4; if
    // it takes both, the caller gets 10.
    accepted = std::min(static_cast<size_t>(taken), words.size());
  }
  words.resize(accepted);
  {
    std::lock_guard lock(mutex_);
    // Stored after the handler has run, so a handler that asks for Packets() does not find the
    // current one yet. A write that failed leaves no packet.
    packets_.push_back(words);
  }
  // Trailing bytes of an incomplete word count as moved when every word was.
  return static_cast<long>(accepted == limit / 4 ? limit : 4 * accepted);
}

int zynbFakeLinkDevice::Ioctl(unsigned long number, void* argument) {
  // A unique_lock rather than a lock_guard, because a blocking DMA wait has to release it while it
  // sleeps.
  std::unique_lock lock(mutex_);
  Request request{number, {}};
  const size_t payload = PayloadBytes(number);
  if (argument != nullptr && payload > 0) {
    // Rounded up to whole words; the words start as zero, so unused bytes of the last one are
    // zero.
    request.argument.resize((payload + 3) / 4);
    std::memcpy(request.argument.data(), argument, payload);
  }
  // Recorded before any check, with the argument as the caller passed it and not the result
  // written later.
  requests_.push_back(request);

  if (const auto refused = refused_.find(number); refused != refused_.end()) {
    errno = refused->second;
    return -1;
  }
  // From here on a request that carries a payload has an argument, so the cases below may use it.
  // Requests without payload may pass null.
  if (payload > 0 && argument == nullptr) {
    errno = EFAULT;
    return -1;
  }
  int* value = static_cast<int*>(argument);
  switch (number) {
    case kStatus:
      *value = static_cast<int>(status_);
      return 0;
    case kUpLink:
      upLink_ = *value;
      return 0;
    case kLinkReset:
      ++linkResets_;
      return 0;
    case kTimeout:
      timeout_ = *value;
      return 0;
    case kRevision:
      *value = revision_;
      return 0;
    case kDeviceReset:
      ++deviceResets_;
      return 0;
    case kReadLocal:
    case kWriteLocal:
    case kReadCfg:
    case kWriteCfg:
      return RegisterRequest(number, argument);
    default:
      return DmaRequest(number, argument, lock);
  }
}

// Record {0, value, register, 0}; the register is a byte offset of a word.
int zynbFakeLinkDevice::RegisterRequest(unsigned long number, void* argument) {
  uint32_t record[4];
  std::memcpy(record, argument, sizeof(record));
  size_t index = 0;
  if (!RegisterIndex(record[2], index)) {
    errno = EINVAL;
    return -1;
  }
  // Both banks share the index rule and the record layout; the request number alone picks the bank
  // and the direction.
  std::vector<uint32_t>& bank = (number == kReadLocal || number == kWriteLocal) ? local_ : cfg_;
  if (number == kReadLocal || number == kReadCfg) {
    record[1] = bank[index];
    std::memcpy(argument, record, sizeof(record));
  } else {
    bank[index] = record[1];
  }
  return 0;
}

int zynbFakeLinkDevice::Fcntl(int fd, int command, long argument) {
  std::lock_guard lock(mutex_);
  fcntlCommands_.push_back(command);
  if (fcntlErr_ != 0) {
    errno = fcntlErr_;
    return -1;
  }
  // Runs on the real eventfd, so a flag the library sets, such as close-on-exec, takes effect and
  // can be read back.
  return ::fcntl(fd, command, argument);
}

// --- DMA device ---

uint32_t zynbFakeLinkDevice::PatternWord(uint32_t frame, uint32_t slot, size_t index) {
  // The first two words name the frame and its slot in plain form, so a reader can tell which
  // frame it holds. The others mix all three values modulo 2^32: frame 1, slot 2, index 3 gives
  // 0x9c3779b2.
  if (index == 0) return frame;
  if (index == 1) return slot;
  return (frame * 0x9e3779b1U) ^ (slot << 24) ^ static_cast<uint32_t>(index);
}

int zynbFakeLinkDevice::DmaRequest(unsigned long number, void* argument, std::unique_lock<std::mutex>& lock) {
  int* value = static_cast<int*>(argument);
  switch (number) {
    case kDmaReset:
      // With both counts at zero no finished frame is left, so a wait blocked at this moment wakes
      // and ends with EINTR.
      started_ = false;
      done_ = 0;
      waited_ = 0;
      frameDone_.notify_all();
      return 0;
    case kDmaStart:
      started_ = true;
      frameDone_.notify_all();
      return 0;
    case kDmaAbort:
      // Finished frames stay available after an abort: with done_ at 3 and waited_ at 2, the next
      // wait succeeds and the one after it fails.
      started_ = false;
      frameDone_.notify_all();
      return 0;
    case kDmaWait: {
      // Any mode other than 0 means polling: each call takes one finished frame or returns EAGAIN
      // at once.
      if (waitMode_ != 0) {
        if (waited_ == done_) {
          errno = EAGAIN;
          return -1;
        }
        ++waited_;
        return 0;
      }
      // Like the driver, a wait on a stopped transfer fails at once: an abort
      // that comes just before the wait must not leave it blocked.
      frameDone_.wait(lock, [&] { return waited_ != done_ || !started_ || fd_ < 0; });
      // Woken without a frame to take, so the transfer was stopped or the descriptor closed. If a
      // frame had finished as well, it would be delivered first.
      if (waited_ == done_) {
        errno = EINTR;
        return -1;
      }
      ++waited_;
      return 0;
    }
    case kDmaDoneCount:
      std::memcpy(argument, &done_, 4);
      return 0;
    case kDmaOverflow:
      std::memcpy(argument, &overflow_, 4);
      return 0;
    case kDmaAlloc:
      return AllocFrameMemory(static_cast<int32_t*>(argument));
    case kDmaPpMode:
    case kDmaIppCfg:
    case kDmaChanSelect:
      return 0;  // recorded with their arguments
    case kDmaWaitMode:
      waitMode_ = *value;
      return 0;
    default:
      // Also reached by link requests whose number matches none of the constants above.
      errno = ENOTTY;
      return -1;
  }
}

int zynbFakeLinkDevice::AllocFrameMemory(int32_t* record) {
  // Tested before anything is released, so a bad request leaves the earlier frame memory in place.
  if (record[0] < 0 || record[1] < 0) {
    errno = EINVAL;
    return -1;
  }
  // The reduced count is written into the caller's record: with a limit of 4, a request for 16
  // frames comes back as 4. The caller must go on with that number.
  if (allocLimit_ > 0 && record[0] > allocLimit_) record[0] = allocLimit_;
  // Drops this object's own mapping and file. A mapping the caller still has keeps its pages, but
  // later frames no longer appear in it.
  if (memory_ != nullptr) ::munmap(memory_, memoryBytes_);
  if (memFd_ >= 0) ::close(memFd_);
  memory_ = nullptr;
  memFd_ = -1;
  frames_ = record[0];
  frameBytes_ = static_cast<size_t>(record[1]);
  memoryBytes_ = static_cast<size_t>(frames_) * frameBytes_;
  // Frame numbers and slots start at 0 again with each allocation.
  produced_ = 0;
  // Zero frames or zero bytes is a plain release: the call succeeds, and a later Mmap fails with
  // ENODEV.
  if (memoryBytes_ == 0) return 0;
  memFd_ = ::memfd_create("zynbFakeDma", MFD_CLOEXEC);
  if (memFd_ < 0) return -1;
  if (::ftruncate(memFd_, static_cast<off_t>(memoryBytes_)) < 0) return -1;
  // A separate writable view of the shared file, so frames can be filled in even when the library
  // maps its side read-only.
  void* writable = ::mmap(nullptr, memoryBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, memFd_, 0);
  if (writable == MAP_FAILED) return -1;
  memory_ = static_cast<char*>(writable);
  return 0;
}

void* zynbFakeLinkDevice::Mmap(size_t length, int protection, int flags, off_t offset) {
  std::lock_guard lock(mutex_);
  // Noted before the checks, so a refused mapping is recorded too.
  mapProtection_ = protection;
  if (memFd_ < 0 || offset != 0 || length > memoryBytes_) {
    errno = memFd_ < 0 ? ENODEV : EINVAL;
    return MAP_FAILED;
  }
  return ::mmap(nullptr, length, protection, flags, memFd_, offset);
}

// The caller must hold mutex_. Slots are used as a ring: with four of them, frame 5 goes into slot
// 1 and overwrites frame 1, whether or not that one was waited for.
void zynbFakeLinkDevice::ProduceLocked(int frames) {
  for (int i = 0; i < frames; ++i) {
    // Without frame memory the frames are still counted and waits still complete; there is just
    // nothing to fill.
    if (frames_ > 0 && memory_ != nullptr) {
      const uint32_t slot = produced_ % static_cast<uint32_t>(frames_);
      uint32_t* words = reinterpret_cast<uint32_t*>(memory_ + slot * frameBytes_);
      for (size_t w = 0; w < frameBytes_ / 4; ++w) words[w] = PatternWord(produced_, slot, w);
    }
    ++produced_;
    ++done_;
  }
  frameDone_.notify_all();
}

int zynbFakeLinkDevice::ProduceFrames(int frames) {
  std::lock_guard lock(mutex_);
  // Returns how many frames were made, which is 0 while the transfer is stopped, so a caller can
  // tell that nothing happened.
  if (!started_ || frames <= 0) return 0;
  ProduceLocked(frames);
  return frames;
}

void zynbFakeLinkDevice::ProducerLoop() {
  std::unique_lock lock(mutex_);
  while (!producerStop_) {
    const auto period = std::chrono::microseconds(periodUs_);
    // The predicate looks at the stop flag alone, so notifications meant for DMA waits do not
    // shorten the period. The lock is free while it sleeps.
    frameDone_.wait_for(lock, period, [&] { return producerStop_; });
    if (producerStop_) break;
    // Periods that pass while the transfer is stopped yield no frame and are not made up for
    // later.
    if (started_) ProduceLocked(1);
  }
}

void zynbFakeLinkDevice::StopProducer() {
  {
    std::lock_guard lock(mutex_);
    producerStop_ = true;
    frameDone_.notify_all();
  }
  // Joined without the lock, because the thread needs mutex_ to come out of its wait and see the
  // flag.
  if (producer_.joinable()) producer_.join();
  std::lock_guard lock(mutex_);
  // Cleared again so that a thread started later does not end at once.
  producerStop_ = false;
}

void zynbFakeLinkDevice::SetFramePeriod(long long microseconds) {
  // The old thread has to be joined first: assigning to a std::thread that is still joinable ends
  // the program. A period of 0 or less therefore just stops production.
  StopProducer();
  if (microseconds <= 0) return;
  {
    std::lock_guard lock(mutex_);
    periodUs_ = microseconds;
  }
  producer_ = std::thread([this] { ProducerLoop(); });
}

void zynbFakeLinkDevice::SetOverflow(uint32_t flags) {
  std::lock_guard lock(mutex_);
  // Reading the overflow word does not clear it; these flags are reported until they are set anew.
  overflow_ = flags;
}

void zynbFakeLinkDevice::SetAllocLimit(int frames) {
  std::lock_guard lock(mutex_);
  // Applies from the next allocation on; 0 or less means no limit.
  allocLimit_ = frames;
}

uint32_t zynbFakeLinkDevice::DoneCount() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool zynbFakeLinkDevice::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int zynbFakeLinkDevice::WaitMode() const {
  std::lock_guard lock(mutex_);
  return waitMode_;
}

int zynbFakeLinkDevice::AllocFrames() const {
  std::lock_guard lock(mutex_);
  // The count granted after the limit was applied, which can be lower than the count asked for.
  return frames_;
}

int zynbFakeLinkDevice::MapProtection() const {
  std::lock_guard lock(mutex_);
  return mapProtection_;
}

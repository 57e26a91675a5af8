// The stream writer: a ring of chunk buffers between the producer and a
// writer thread (see the header for the protocol).
//
// The writer takes every chunk that is queued when it looks and writes them
// with one writev, so a writer that fell behind catches up with few system
// calls. It writes to the descriptor directly: a chunk is already one large
// buffer, and stdio would copy it once more. A failure such as a full disk
// therefore belongs to the batch that caused it.
//
// Waiting uses C++20 atomic wait/notify on the ring's indexes (a futex on
// Linux): a notify that finds no sleeper costs no system call, so a frame
// handed to a writer that keeps up costs the copy and two index updates.
#include "zynb/zynbSTREAM.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr const char* kInvalidStream = "invalid stream";
constexpr const char* kNullSource = "invalid buffer source (NULL)";
constexpr int kMaxBatch = IOV_MAX;
constexpr size_t kPixelAlign = 8;  // the largest pixel
constexpr size_t kHugePage = size_t{2} << 20;

size_t MappedBytes(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

// A large buffer is a mapping of its own with huge pages asked for (a hint:
// without them it is ordinary memory); a small one comes from the heap.
char* NewBuffer(size_t size) {
  if (size < kHugePage) return new (std::nothrow) char[size];
  void* at = ::mmap(nullptr, MappedBytes(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  (void)::madvise(at, MappedBytes(size), MADV_HUGEPAGE);
  return static_cast<char*>(at);
}

void DeleteBuffer(char* buffer, size_t size) {
  if (size < kHugePage) {
    delete[] buffer;
  } else {
    ::munmap(buffer, MappedBytes(size));
  }
}

// Writes the `count` pieces of `iov` whole, going on after partial writes.
// 0, or the system error number; `done` receives the bytes written.
int WriteGathered(int fd, iovec* iov, int count, uint64_t& done) {
  done = 0;
  while (count > 0) {
    const ssize_t w = ::writev(fd, iov, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    done += static_cast<uint64_t>(w);
    size_t left = static_cast<size_t>(w);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

zynbStreamBuffers::~zynbStreamBuffers() {
  for (char* buffer : all_) DeleteBuffer(buffer, size_);
}

char* zynbStreamBuffers::Take() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!free_.empty()) {
    char* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  char* buffer = NewBuffer(size_);
  if (buffer == nullptr) return nullptr;
  try {
    all_.push_back(buffer);
    free_.reserve(all_.size());  // Give never allocates
  } catch (const std::bad_alloc&) {
    if (!all_.empty() && all_.back() == buffer) all_.pop_back();
    DeleteBuffer(buffer, size_);
    return nullptr;
  }
  return buffer;
}

void zynbStreamBuffers::Give(char* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  free_.push_back(buffer);
}

size_t zynbStreamBuffers::Held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return all_.size();
}

zynbSTREAM::zynbSTREAM(FILE* fp, long size, int depth, std::shared_ptr<zynbStreamBuffers> buffers)
    : fp_(fp), fd_(fp != nullptr ? ::fileno(fp) : -1) {
  if (size > 0) {
    size_ = static_cast<size_t>(size);
    depth_ = static_cast<size_t>(depth > 0 ? depth : 1);
    try {
      pool_ = buffers && buffers->Size() == size_ ? std::move(buffers) : std::make_shared<zynbStreamBuffers>(size_);
      slots_.resize(depth_ + 1);
      returned_.resize(depth_);
      taken_.reserve(depth_);
      free_.reserve(depth_);
      if (char* first = pool_->Take(); first != nullptr) {
        taken_.push_back(first);
        free_.push_back(first);
      } else {
        errText = kNoBufferText;
      }
    } catch (const std::bad_alloc&) {
      errText = kNoBufferText;
    } catch (const std::length_error&) {
      errText = kNoBufferText;
    }
    if (errText.empty()) {
      thread_ = NewThread(this, &zynbSTREAM::Process_, nullptr, 0);
      if (!thread_ || thread_->Initialized() == 0) errText = thread_ ? kThreadInitText : kNoThreadText;
    }
    if (!errText.empty()) {
      thread_.reset();
      for (char* buffer : taken_) pool_->Give(buffer);
      taken_.clear();
      free_.clear();
      slots_.clear();
      returned_.clear();
      size_ = 0;
      depth_ = 0;
      return;
    }
  } else if (size == 0 && fp_ != nullptr) {
    std::setbuf(fp_, nullptr);
  }
  ready = 1;
}

zynbSTREAM::~zynbSTREAM() {
  if (thread_) {
    // The end mark goes behind the last chunk (the chunk ring always has a
    // slot for it): the writer writes what is queued, then leaves; deleting
    // the handle joins the thread.
    if (!ended_) Push_(nullptr, 0);
    ended_ = true;
    thread_.reset();
    SyncPosition_();
  }
  for (char* buffer : taken_) pool_->Give(buffer);
}

void zynbSTREAM::Process_(zynbTHREAD* /*self*/, void* /*arg*/) {
  std::vector<iovec> iov(static_cast<size_t>(kMaxBatch));
  size_t slot = 0;          // slot of the chunk at the tail
  size_t returnedSlot = 0;  // next slot of the returned ring
  uint32_t tail = 0;
  uint32_t returnedHead = 0;
  for (;;) {
    const uint32_t head = head_.load(std::memory_order_acquire);
    if (head == tail) {
      head_.wait(tail, std::memory_order_acquire);
      continue;
    }
    int count = 0;
    bool end = false;
    size_t at = slot;
    for (uint32_t k = tail; k != head && count < kMaxBatch; ++k) {
      const Slot& s = slots_[at];
      if (s.used == 0) {
        end = true;
        break;
      }
      iov[static_cast<size_t>(count++)] = {s.data, s.used};
      at = at + 1 == slots_.size() ? 0 : at + 1;
    }
    uint64_t done = 0;
    int err = 0;
    if (count > 0) err = fd_ < 0 ? EBADF : WriteGathered(fd_, iov.data(), count, done);
    writerBytes_.fetch_add(done, std::memory_order_release);
    if (err != 0) writerText_ = std::strerror(err);
    // The buffers go back in the order they were written, the last on top.
    for (int k = 0; k < count; ++k) {
      returned_[returnedSlot] = slots_[slot].data;
      returnedSlot = returnedSlot + 1 == returned_.size() ? 0 : returnedSlot + 1;
      slot = slot + 1 == slots_.size() ? 0 : slot + 1;
    }
    returnedHead += static_cast<uint32_t>(count);
    tail += static_cast<uint32_t>(count);
    returnedHead_.store(returnedHead, std::memory_order_release);
    tail_.store(tail, std::memory_order_release);
    if (err != 0) writerFailed_.store(true, std::memory_order_release);
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_one();
    if (err != 0 || end) return;
  }
}

void zynbSTREAM::TakeReturned_() {
  const uint32_t head = returnedHead_.load(std::memory_order_acquire);
  for (; returnedTail_ != head; ++returnedTail_) {
    free_.push_back(returned_[returnedSlot_]);
    returnedSlot_ = returnedSlot_ + 1 == returned_.size() ? 0 : returnedSlot_ + 1;
  }
}

char* zynbSTREAM::TakeBuffer_() {
  for (;;) {
    // The progress count is read before the returned ring, so a batch that
    // ends after this look changes it and the wait below returns.
    const uint32_t seen = progress_.load(std::memory_order_acquire);
    if (writerFailed_.load(std::memory_order_acquire)) {
      WriterFailed_();
      return nullptr;
    }
    if (free_.empty()) TakeReturned_();
    if (!free_.empty()) {
      char* buffer = free_.back();
      free_.pop_back();
      return buffer;
    }
    if (taken_.size() < depth_) {
      // The queue grows: the writer has fallen behind.
      char* buffer = pool_->Take();
      if (buffer != nullptr) {
        taken_.push_back(buffer);  // reserved: no allocation here
        return buffer;
      }
      // Growing only helps the writer catch up: without memory for more,
      // the queue stays at the buffers it has and waits for one of them.
      if (taken_.empty()) {
        errText = kNoBufferText;
        return nullptr;
      }
      depth_ = taken_.size();
    }
    progress_.wait(seen, std::memory_order_acquire);
  }
}

void zynbSTREAM::Push_(char* buffer, size_t used) {
  Slot& s = slots_[headSlot_];
  s.data = buffer;
  s.used = used;
  headSlot_ = headSlot_ + 1 == slots_.size() ? 0 : headSlot_ + 1;
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  head_.notify_one();
}

int zynbSTREAM::WriterFailed_() {
  written_ = writerBytes_.load(std::memory_order_acquire);
  errText = writerText_;
  if (thread_) {
    ended_ = true;
    thread_.reset();  // the writer has left its loop
  }
  return -1;
}

void zynbSTREAM::SyncPosition_() {
  if (fp_ == nullptr || fd_ < 0) return;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end >= 0) ::fseeko(fp_, end, SEEK_SET);
}

int zynbSTREAM::Write(const void* p, size_t n) {
  if (depth_ == 0) {
    if (n == 0) return 0;
    if (p == nullptr) {
      errText = kNullSource;
      return -1;
    }
    errno = 0;
    const size_t put = fp_ != nullptr ? std::fwrite(p, 1, n, fp_) : 0;
    written_ += put;
    if (put != n) {
      const int err = errno;
      errText = err != 0 ? std::strerror(err) : kInvalidStream;
      return -1;
    }
    return 0;
  }
  return Queue_(static_cast<const char*>(p), n, nullptr);
}

int zynbSTREAM::Write(const void* p, size_t n, Copy copy) {
  if (depth_ == 0) {
    errText = kInvalidStream;
    return -1;
  }
  return Queue_(static_cast<const char*>(p), n, copy);
}

int zynbSTREAM::Queue_(const char* src, size_t n, Copy copy) {
  // The writer's failure is reported once, with the system's text; a Write
  // after that finds no writer.
  if (thread_ && writerFailed_.load(std::memory_order_acquire)) return WriterFailed_();
  if (!thread_) {
    if (n == 0) return 0;
    errText = kInvalidStream;
    return -1;
  }
  // Refused before any chunk is queued: the stream stays usable.
  if (src == nullptr && n > 0) {
    errText = kNullSource;
    return -1;
  }
  // A converted chunk ends on a whole pixel of any size.
  const size_t most = copy != nullptr && size_ >= kPixelAlign ? size_ - size_ % kPixelAlign : size_;
  size_t left = n;
  while (left > 0) {
    const size_t chunk = left < most ? left : most;
    char* buffer = TakeBuffer_();
    if (buffer == nullptr) return -1;
    if (copy != nullptr) {
      copy(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(src), chunk);
    } else {
      std::memcpy(buffer, src, chunk);
    }
    Push_(buffer, chunk);
    src += chunk;
    left -= chunk;
  }
  written_ = writerBytes_.load(std::memory_order_acquire);
  return 0;
}

bool zynbSTREAM::Drained_() {
  const uint32_t head = head_.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t seen = progress_.load(std::memory_order_acquire);
    if (writerFailed_.load(std::memory_order_acquire)) return false;
    if (tail_.load(std::memory_order_acquire) == head) return true;
    progress_.wait(seen, std::memory_order_acquire);
  }
}

int zynbSTREAM::Flush() {
  if (thread_) {
    if (!Drained_()) return WriterFailed_();
    written_ = writerBytes_.load(std::memory_order_acquire);
    SyncPosition_();
    return 0;
  }
  if (writerFailed_.load(std::memory_order_acquire)) return WriterFailed_();
  if (depth_ == 0 && fp_ != nullptr && std::fflush(fp_) != 0) {
    errText = std::strerror(errno);
    return -1;
  }
  return 0;
}

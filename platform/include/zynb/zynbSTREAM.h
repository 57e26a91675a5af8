// A writer thread that takes frame data off the producer's thread: the
// producer copies a frame into a queue of chunk buffers and goes back to
// receiving while the writer puts the bytes into the file.
//
// The queue holds up to `depth` chunk buffers of `size` bytes each, shared
// by one producer and the writer without a lock: the producer fills a free
// buffer and puts it at the head of a ring of queued chunks; the writer
// takes every chunk between the tail and the head, writes them with one
// gathered write (writev), moves the tail on and hands the buffers back
// through a second ring. Each side sleeps only when it must (the writer on
// an empty queue, the producer when all `depth` buffers are queued) and is
// woken by the other through the moved index (a futex wait on it), so a
// frame costs no system call for the hand-over unless a side sleeps. A
// buffer is allocated only when none is free: the queue grows to its depth
// only while the writer falls behind, and only then does Write wait. The
// buffer written last is filled next, so a writer that keeps up leaves the
// producer one or two buffers that stay in the cache. Buffers come from a
// zynbStreamBuffers pool, which may outlive the stream.
//
// Calling protocol (one producer thread):
//
//   zynbSTREAM stream(fp, size, depth);
//   if (!stream.ready) report(stream.ErrText());   // only destruction allowed
//   header written to fp directly (and flushed), before the first Write
//   stream.Write(frame, bytes) ...                  // 0 queued, -1 failed
//   stream.Flush()                                  // 0: every byte is in the file
//   ~zynbSTREAM                                     // then fp may be touched
//
// Buffer size above 0: a frame larger than a buffer goes over chunk by
// chunk. A depth of 1 (the two-argument form) is the single buffer handed
// back and forth: each Write waits until the previous chunk is in the file.
// Size 0: the file is made unbuffered and Write writes on the producer's
// thread. Size below 0: the file's buffering is left alone and Write writes
// on the producer's thread.
//
// The writer writes to the file's descriptor at its current offset; Flush
// and destruction set the FILE's position to where the writer ended, so the
// caller may go on with stdio calls afterwards.
//
// Failures: a failed write ends the writer; what it had not written is
// dropped. The producer learns it at its next Write or Flush, which fail
// with the system's text; every Write after that fails with "invalid
// stream", every Flush with the system's text again. Written() then
// tells how many bytes did reach the file, so the caller can tell which
// frame was cut short. Flush and destruction wait for the queued chunks.
// While chunks are queued the producer must neither write to nor reposition
// `fp`. The stream does not own `fp`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zynb/zynbTHREAD.h"

// Chunk buffers of one size, kept from one stream to the next (a module
// writes one cube file after another with the same buffer size): a stream
// takes its buffers here as its queue grows and gives them all back when it
// ends, so fresh memory is paid for once, not per file. Buffers of 2 MiB or
// more ask for huge pages: filling a fresh 32 MiB buffer then costs 16 page
// faults instead of 8192. Safe to share between threads (a mutex guards the
// free list; streams come here only to grow and at their end).
class zynbStreamBuffers {
 public:
  explicit zynbStreamBuffers(size_t size) : size_(size) {}
  ~zynbStreamBuffers();
  zynbStreamBuffers(const zynbStreamBuffers&) = delete;
  zynbStreamBuffers& operator=(const zynbStreamBuffers&) = delete;

  size_t Size() const { return size_; }
  // A free buffer, or a new one; null when none can be allocated.
  char* Take();
  // Gives a buffer taken here back.
  void Give(char* buffer);
  // Buffers allocated so far (free or in use).
  size_t Held() const;

 private:
  const size_t size_;
  mutable std::mutex mutex_;
  std::vector<char*> all_;
  std::vector<char*> free_;
};

class zynbSTREAM : public zynbTHREAD {
 public:
  // Construction texts (ready stays 0).
  static constexpr const char* kNoBufferText = "unable to allocate streaming buffer";
  static constexpr const char* kNoThreadText = "unable to start streaming thread";
  static constexpr const char* kThreadInitText = "unable to initialize streaming thread";

  // A queue of one buffer.
  zynbSTREAM(FILE* fp, long size) : zynbSTREAM(fp, size, 1) {}
  // A queue of at most `depth` buffers of `size` bytes (a depth below 1
  // counts as 1), taken from `buffers` when it has that size (else from a
  // pool of the stream's own). The first buffer is taken here, the others
  // when the queue first needs them.
  zynbSTREAM(FILE* fp, long size, int depth, std::shared_ptr<zynbStreamBuffers> buffers = nullptr);
  ~zynbSTREAM() override;
  zynbSTREAM(const zynbSTREAM&) = delete;
  zynbSTREAM& operator=(const zynbSTREAM&) = delete;

  // Queues `n` bytes; returns once the last chunk is queued (writer) or
  // written (no buffer). Waits only while the queue is full. 0, or -1 with
  // ErrText(): the writer failed on an earlier chunk (system error text, the
  // first time it is reported), a buffer could not be allocated, the stream
  // has no writer, or no longer one after its failure ("invalid stream"),
  // or the direct write failed (system error text). A null `p` with `n`
  // above 0 is refused ("invalid buffer source (NULL)") and nothing is
  // queued or written; the stream stays usable.
  int Write(const void* p, size_t n);
  // A copy that may change the bytes on their way into the queue (FITS byte
  // order, say): `out` and `in` hold `n` bytes, never overlapping. Chunks
  // are cut at multiples of 8 bytes, so no pixel is split.
  using Copy = void (*)(uint8_t* out, const uint8_t* in, size_t n);
  // As Write, with `copy` filling the buffers; only for a stream with a
  // writer (Size() above 0), else -1 with "invalid stream".
  int Write(const void* p, size_t n, Copy copy);

  // Waits until every queued chunk is in the file. 0, or -1 with ErrText()
  // when the writer failed.
  int Flush();

  // Bytes that reached the file through this stream (all writes, direct or
  // by the writer), as known when the last Write or Flush returned; Flush
  // makes it exact.
  uint64_t Written() const { return written_; }

  // Buffer size; 0 when the stream writes on the producer's thread.
  long Size() const { return static_cast<long>(size_); }
  // Buffers the queue may hold, and how many it has allocated so far.
  int Depth() const { return static_cast<int>(depth_); }
  int Allocated() const { return static_cast<int>(taken_.size()); }

  const std::string& ErrText() const { return errText; }
  const char* ErrMsg() const { return errText.c_str(); }

  // 1 when construction succeeded and the object may be used.
  int ready = 0;
  // Text of the last failure.
  std::string errText;

 private:
  // A queued chunk: its buffer and byte count (0: the end mark).
  struct Slot {
    char* data = nullptr;
    size_t used = 0;
  };

  void Process_(zynbTHREAD* self, void* arg);
  // Producer side: a free buffer, waiting while all `depth` are queued;
  // null when the writer has failed or none can be allocated (errText set).
  char* TakeBuffer_();
  // Producer side: the buffers the writer has handed back, onto `free_`.
  void TakeReturned_();
  // Producer side: queues one chunk in `buffer` (used 0: the end mark).
  void Push_(char* buffer, size_t used);
  // Producer side: Write's queueing part (a writer exists).
  int Queue_(const char* src, size_t n, Copy copy);
  // Producer side: waits until the writer has taken every queued chunk;
  // false when it has failed.
  bool Drained_();
  // Producer side: takes the writer's failure (errText, Written()) and
  // lets its thread go; always -1.
  int WriterFailed_();
  // Producer side: the FILE's position set to where the writer ended.
  void SyncPosition_();

  FILE* fp_;
  int fd_;
  size_t size_ = 0;
  size_t depth_ = 0;  // buffers at most; 0 without a writer
  std::unique_ptr<zynbTHREAD> thread_;

  // The rings: the chunk ring (depth + 1 slots, room for the end mark) from
  // producer to writer, the returned ring (depth slots) from writer to
  // producer. Consecutive entries go into consecutive slots, round the
  // ring; each side keeps its own slot index, so the counters may wrap.
  // `head_` and `returnedTail_` are written by the producer only, `tail_`
  // and `returnedHead_` by the writer only; each is read by the other side
  // with acquire order, so an entry is visible before its index moves past it.
  std::vector<Slot> slots_;
  std::vector<char*> returned_;
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
  std::atomic<uint32_t> returnedHead_{0};
  // Counts the writer's batches (and its failure): what the producer waits
  // on when no buffer is free or when it flushes.
  std::atomic<uint32_t> progress_{0};
  std::atomic<bool> writerFailed_{false};
  std::string writerText_;  // written before writerFailed_ is set
  std::atomic<uint64_t> writerBytes_{0};

  // Producer side only.
  std::shared_ptr<zynbStreamBuffers> pool_;
  std::vector<char*> taken_;  // every buffer taken from the pool
  std::vector<char*> free_;   // free buffers, the last returned on top
  size_t headSlot_ = 0;
  size_t returnedSlot_ = 0;
  uint32_t returnedTail_ = 0;
  uint64_t written_ = 0;
  bool ended_ = false;  // the end mark was queued, or the writer has failed
};

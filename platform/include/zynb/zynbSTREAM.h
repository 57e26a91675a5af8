// A writer thread that takes frame data off the producer's thread: the
// producer copies a frame into one buffer and goes back to receiving while
// the writer puts the bytes into the file.
//
// Producer and writer hand the single buffer back and forth with two
// counting semaphores: `start` (posted by the producer for every chunk, and
// once with a zero count to end the writer) and `done` (posted by the writer
// when it starts and after every chunk). The buffer, its byte count and the
// writer's error belong to the producer between its wait for `done` and its
// post of `start`, and to the writer in between, so no lock is needed.
//
// Calling protocol (one producer thread):
//
//   zynbSTREAM stream(fp, size);
//   if (!stream.ready) report(stream.ErrText());   // only destruction allowed
//   header written to fp directly, before the first Write
//   stream.Write(frame, bytes) ...                  // 0 handed over, -1 failed
//   stream.Flush()                                  // 0: every byte is in fp
//   ~zynbSTREAM                                     // then fp may be touched
//
// Buffer size above 0: one buffer of that size, allocated and touched once
// here (never per frame); a frame larger than it goes over chunk by chunk,
// each copy waiting for the previous chunk's write. Size 0: the file is made
// unbuffered and Write writes on the producer's thread. Size below 0: the
// file's buffering is left alone and Write writes on the producer's thread.
//
// Failures: a failed write on the writer thread is known once the producer
// takes the buffer back, so the next Write or Flush fails with it. Written()
// then tells how many bytes did reach the file, so the caller can tell which
// frame was cut short. Flush and destruction wait for the pending chunk;
// Flush returns the writer's error, for the last chunk too, and keeps
// returning it. While chunks are pending the producer must neither write to
// nor reposition `fp`. The stream does not own `fp`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zynb/zynbSEM.h"
#include "zynb/zynbTHREAD.h"

class zynbSTREAM : public zynbTHREAD {
 public:
  // Construction texts (ready stays 0).
  static constexpr const char* kNoBufferText = "unable to allocate streaming buffer";
  static constexpr const char* kNoThreadText = "unable to start streaming thread";
  static constexpr const char* kThreadInitText = "unable to initialize streaming thread";

  zynbSTREAM(FILE* fp, long size);
  ~zynbSTREAM() override;
  zynbSTREAM(const zynbSTREAM&) = delete;
  zynbSTREAM& operator=(const zynbSTREAM&) = delete;

  // Hands `n` bytes over; returns once the last chunk is queued (buffered
  // stream) or written (no buffer). 0, or -1 with ErrText(): the writer
  // failed on an earlier chunk, the stream has no writer any more
  // ("invalid stream"), or the direct write failed (system error text).
  int Write(const void* p, size_t n);

  // Waits until the pending chunk is in the file. 0, or -1 with ErrText()
  // when the writer failed for this frame or an earlier one.
  int Flush();

  // Bytes that reached the file through this stream (all writes, direct or
  // by the writer), as known after the last Write or Flush returned.
  uint64_t Written() const { return written_; }

  // Buffer size; 0 when the stream writes on the producer's thread.
  long Size() const { return static_cast<long>(buffer_.size()); }

  const std::string& ErrText() const { return errText; }
  const char* ErrMsg() const { return errText.c_str(); }

  // 1 when construction succeeded and the object may be used.
  int ready = 0;
  // Text of the last failure.
  std::string errText;

 private:
  void Process_(zynbTHREAD* self, void* arg);
  // Producer side: takes the buffer back from the writer (waits for `done`
  // unless already held) and reports the writer's error.
  int TakeBuffer_();

  FILE* fp_;
  std::vector<char> buffer_;
  std::unique_ptr<zynbSEM> start_;
  std::unique_ptr<zynbSEM> done_;
  std::unique_ptr<zynbTHREAD> thread_;

  // Shared with the writer under the hand-over protocol above.
  size_t count_ = 0;          // bytes in the current chunk; 0 ends the writer
  int writerError_ = 0;       // set by the writer, never reset
  std::string writerText_;    // the writer's failure text
  uint64_t writerBytes_ = 0;  // bytes the writer put into the file

  // Producer side only.
  bool holding_ = false;      // the producer holds the buffer (took `done`)
  uint64_t written_ = 0;
};

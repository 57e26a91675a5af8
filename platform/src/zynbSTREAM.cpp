// The stream writer: one buffer handed between the producer and a writer
// thread with two counting semaphores (see the header for the protocol).
//
// The writer flushes the file after every chunk, so that a failure such as
// a full disk belongs to the chunk that caused it instead of surfacing on a
// later chunk or at fclose. Chunks are whole frames as a rule, so the flush
// costs one system call per frame.
#include "zynb/zynbSTREAM.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {
constexpr const char* kInvalidStream = "invalid stream";
}

zynbSTREAM::zynbSTREAM(FILE* fp, long size)
    : fp_(fp),
      start_(std::make_unique<zynbSEM>(zynbSEM::kCounting, 0)),
      done_(std::make_unique<zynbSEM>(zynbSEM::kCounting, 0)) {
  if (size > 0) {
    try {
      // resize() zero-fills, which touches every page now and never per frame.
      buffer_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      errText = kNoBufferText;
      return;
    } catch (const std::length_error&) {
      errText = kNoBufferText;
      return;
    }
    thread_ = NewThread(this, &zynbSTREAM::Process_, nullptr, 0);
    if (!thread_) {
      std::vector<char>().swap(buffer_);
      errText = kNoThreadText;
      return;
    }
    if (thread_->Initialized() == 0) {
      thread_.reset();
      std::vector<char>().swap(buffer_);
      errText = kThreadInitText;
      return;
    }
  } else if (size == 0 && fp_ != nullptr) {
    std::setbuf(fp_, nullptr);
  }
  ready = 1;
}

zynbSTREAM::~zynbSTREAM() {
  if (thread_) {
    // Take the buffer back (the last chunk is written), then a zero count
    // ends the writer's loop; deleting the handle joins the thread.
    if (!holding_) done_->Wait();
    holding_ = true;
    count_ = 0;
    start_->Post();
    thread_.reset();
  }
}

void zynbSTREAM::Process_(zynbTHREAD* /*self*/, void* /*arg*/) {
  done_->Post();  // the buffer is free
  while (writerError_ == 0) {
    start_->Wait();
    if (count_ == 0) {
      done_->Post();
      break;
    }
    errno = 0;
    const size_t put = std::fwrite(buffer_.data(), 1, count_, fp_);
    const bool flushed = put == count_ && std::fflush(fp_) == 0;
    writerBytes_ += put;
    if (!flushed) {
      const int err = errno;
      writerText_ = err != 0 ? std::strerror(err) : "short write";
      writerError_ = 1;
    }
    done_->Post();
  }
}

int zynbSTREAM::TakeBuffer_() {
  if (!holding_) {
    done_->Wait();
    holding_ = true;
  }
  written_ = writerBytes_;
  if (writerError_ != 0) {
    errText = writerText_;
    return -1;
  }
  return 0;
}

int zynbSTREAM::Write(const void* p, size_t n) {
  if (buffer_.empty()) {
    if (n == 0) return 0;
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
  if (!thread_) {
    if (n == 0) return 0;
    errText = kInvalidStream;
    return -1;
  }
  const char* src = static_cast<const char*>(p);
  size_t left = n;
  while (left > 0) {
    const size_t chunk = left < buffer_.size() ? left : buffer_.size();
    if (TakeBuffer_() != 0) {
      thread_.reset();  // the writer has left its loop
      return -1;
    }
    std::memcpy(buffer_.data(), src, chunk);
    count_ = chunk;
    holding_ = false;
    start_->Post();
    src += chunk;
    left -= chunk;
  }
  return 0;
}

int zynbSTREAM::Flush() {
  if (thread_) {
    if (TakeBuffer_() != 0) {
      thread_.reset();
      return -1;
    }
    return 0;
  }
  if (writerError_ != 0) {
    errText = writerText_;
    return -1;
  }
  if (buffer_.empty() && fp_ != nullptr && std::fflush(fp_) != 0) {
    errText = std::strerror(errno);
    return -1;
  }
  return 0;
}

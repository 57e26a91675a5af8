// The reply buffer of a command: a text with a fixed capacity.
//
// Command handlers write their result or error text into a zynbReply. The
// capacity is the size of the reply buffer the command layer hands out; a
// write never makes the text longer than the capacity. A text that does not
// fit is cut after its last complete line and ends with kTruncatedMark, so a
// client always sees that the report is incomplete; later writes are ignored
// until the reply is cleared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zynb/zynbErrText.h"

class zynbReply {
 public:
  static constexpr size_t kDefaultCapacity = 262144;  // 256 KB
  // The most bytes of a refusal: the text of a failed command when it is
  // one line, as every error text is; as much as an error buffer holds.
  static constexpr size_t kMaxRefusal = kZynbErrBuffer;
  static constexpr std::string_view kTruncatedMark = "*** reply truncated ***\n";

  // `capacity` must be larger than the truncation mark.
  explicit zynbReply(size_t capacity = kDefaultCapacity);

  size_t Capacity() const noexcept { return capacity_; }
  size_t Size() const noexcept { return text_.size(); }
  bool Empty() const noexcept { return text_.empty(); }
  bool Truncated() const noexcept { return truncated_; }
  const std::string& Text() const noexcept { return text_; }
  const char* c_str() const noexcept { return text_.c_str(); }

  // Empties the text and clears the truncation mark.
  void Clear();
  // Takes the memory for the whole capacity now, so that later writes do
  // not allocate; std::bad_alloc when it is not there.
  void Reserve() { text_.reserve(capacity_); }

  // Replaces the text.
  zynbReply& Set(std::string_view text);
  zynbReply& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Adds to the end of the text.
  zynbReply& Append(std::string_view text);
  zynbReply& AppendPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool operator==(std::string_view text) const noexcept { return text_ == text; }

 private:
  size_t capacity_;
  std::string text_;
  bool truncated_ = false;
};

// What a client receives of a reply `text` (`ok`: the command succeeded),
// whatever the text holds: strict UTF-8, each byte that opens no character
// written as \xNN (zynbUtf8Shown), within kDefaultCapacity (cut as a reply
// is cut); and a refusal - a failed command's text of one line - with its
// control characters written out as well (zynbLineShown), within
// kMaxRefusal bytes, cut between two characters. A success and a failure
// report of several lines (a register test's) keep their length. The last
// step on the way out of every reply (zynbSIO::TcpWriteReply, the server's
// standard output): the texts themselves quote a client's word fit
// (zynbWordShown); this makes it hold for a text that did not. Returns
// `text` itself when it is fit already, else the fitted text, kept in
// `room`.
std::string_view zynbReplyShown(std::string_view text, bool ok, std::string& room);

// A refusal to `request` (the line a client sent) made to fit what the
// client receives: a refusal of one line that, with its bytes and controls
// written out (zynbLineShown), holds more than `most` bytes comes back
// within `most`, the client's words in it shortened and its own words -
// the reason above all - kept whole. A client's word is a piece of the refusal that the
// request holds as well, as the client wrote it or written out
// (zynbWordShown): so a word is found however a handler quoted it, whole,
// in part or read with a byte bound. Such a piece keeps its start, in
// whole characters and escapes, and "..." marks the cut; the longest give
// way first, as zynbErrFit cuts quoted words. A refusal that fits, and a
// failure report of several lines, come back as they are; a refusal whose
// own words alone do not fit is cut at its end. Strict UTF-8 whenever it
// was cut. The server's command loop passes every failed command's text
// through it; zynbReplyShown stays the last bound.
std::string zynbRefusalFit(std::string_view refusal, std::string_view request,
                           size_t most = zynbReply::kMaxRefusal);

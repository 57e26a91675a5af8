// The bounded reply text of a command.
#include "zynb/zynbReply.h"

#include <cstdarg>

#include "zynb/zynbStr.h"

zynbReply::zynbReply(size_t capacity) : capacity_(capacity) {
  // A capacity that cannot hold the mark would make every cut impossible.
  if (capacity_ <= kTruncatedMark.size()) capacity_ = kTruncatedMark.size() + 64;
}

void zynbReply::Clear() {
  text_.clear();
  truncated_ = false;
}

zynbReply& zynbReply::Set(std::string_view text) {
  Clear();
  return Append(text);
}

zynbReply& zynbReply::Append(std::string_view text) {
  if (truncated_) return *this;
  if (text.size() <= capacity_ - text_.size()) {
    text_.append(text);
    return *this;
  }
  // It does not fit: keep what fits in front of the mark, then go back to the
  // end of the last complete line so the client never sees half a line.
  const size_t limit = capacity_ - kTruncatedMark.size();
  if (text_.size() < limit) text_.append(text.substr(0, limit - text_.size()));
  if (text_.size() > limit) text_.resize(limit);
  const size_t lastNewline = text_.rfind('\n');
  if (lastNewline == std::string::npos) {
    // One endless line: cut it at the byte limit, between two characters,
    // and end it ourselves.
    text_.resize(zynbUtf8Before(text_, limit - 1));
    text_ += '\n';
  } else {
    text_.resize(lastNewline + 1);
  }
  text_.append(kTruncatedMark);
  truncated_ = true;
  return *this;
}

zynbReply& zynbReply::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = zynbVFmt(format, args);
  va_end(args);
  return Set(text);
}

zynbReply& zynbReply::AppendPrintf(const char* format, ...) {
  if (truncated_) return *this;
  va_list args;
  va_start(args, format);
  std::string text = zynbVFmt(format, args);
  va_end(args);
  return Append(text);
}

std::string_view zynbReplyShown(std::string_view text, bool ok, std::string& room) {
  const bool refusal = !ok && text.find('\n') == std::string_view::npos;
  const bool utf8 = zynbIsUtf8(text);
  if (refusal) {
    // Its controls written out (a process's reason may quote a client's
    // escape sequence as it came), then cut between two characters, never
    // inside a \xNN, whether written out here or by the text's maker.
    const bool plain = utf8 && zynbFirstControl(text).empty();
    if (plain && text.size() <= zynbReply::kMaxRefusal) return text;
    room = zynbStrCutShown(plain ? std::string(text) : zynbLineShown(text), zynbReply::kMaxRefusal);
    return room;
  }
  if (utf8) return text;
  room = utf8 ? std::string(text) : zynbUtf8Shown(text);
  if (room.size() > zynbReply::kDefaultCapacity) {
    // Written out, the bytes took more room than a reply has.
    zynbReply cut;
    cut.Set(room);
    room = cut.Text();
  }
  return room;
}

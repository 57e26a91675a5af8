// Standard input as a source of command lines: lines are collected as they
// arrive and handed one per round of the main loop to ProtocolAscii(StdIn()),
// also behind a parked line; the replies are printed on standard output in
// the order of the lines (StdInReply_), those behind a parked line once its
// answer came.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "zynb/zynbOutput.h"
#include "zynb/zynbReply.h"
#include "zynb/zynbSIO.h"
#include "zynb/zynbTime.h"

namespace {

constexpr size_t kStdInChunk = 4096;

}  // namespace

void zynbSIO::EnableStdIn() {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  stdinEnabled_ = true;
  Wake_();
}

size_t zynbSIO::CleanupCmd(std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t\r\n");
  if (first == std::string::npos || last == std::string::npos || last < first) {
    line.clear();
  } else {
    line = line.substr(first, last - first + 1);
  }
  return line.size();
}

void zynbSIO::TakeStdInBytes_(const char* data, size_t n) {
  auto pushLine = [this]() {
    if (!stdinPartial_.empty() && stdinPartial_.back() == '\r') stdinPartial_.pop_back();
    stdinLines_.push_back(std::move(stdinPartial_));
    stdinPartial_.clear();
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!stdinDiscarding_) pushLine();
      stdinDiscarding_ = false;
      continue;
    }
    if (stdinDiscarding_) continue;
    stdinPartial_.push_back(c);
    // A line longer than a request is cut; its rest is dropped up to the
    // line end.
    if (stdinPartial_.size() == kMaxRequest - 1) {
      pushLine();
      stdinDiscarding_ = true;
    }
  }
}

bool zynbSIO::ReadStdIn_() {
  std::vector<char> chunk(kStdInChunk);
  for (;;) {
    const ssize_t got = read(StdIn(), chunk.data(), chunk.size());
    if (got > 0) {
      TakeStdInBytes_(chunk.data(), static_cast<size_t>(got));
      stdinStalled_ = false;
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // The end, or an error, of standard input: a last line without line end
    // still counts.
    stdinEof_ = true;
    if (!stdinPartial_.empty() && !stdinDiscarding_) stdinLines_.push_back(std::move(stdinPartial_));
    stdinPartial_.clear();
    return true;
  }
}

void zynbSIO::ServeStdIn_() {
  // Its lines run in the loop's next round.
  ReadStdIn_();
}

bool zynbSIO::StdInRunnable_() const {
  // Replies held behind a parked line are bounded as a client's are.
  return stdinEnabled_ && !stdinLines_.empty() && !stdinStalled_ && stdinOrder_.Held() < kCommandBacklog;
}

bool zynbSIO::StdInEndDue_() const {
  return stdinEnabled_ && stdinEof_ && stdinLines_.empty() && stdinOrder_.Parked() == 0;
}

void zynbSIO::ServeStdInLine_() {
  if (StdInRunnable_()) {
    const size_t before = stdinTaken_;
    stdinOrder_.Take(nextRequest_++);
    const int result = ProtocolAscii(StdIn());
    stdinOrder_.Served();
    if (result == -1) {
      stdinEnabled_ = false;
      stdinOrder_.Forget();
      return;
    }
    if (stdinTaken_ == before) stdinStalled_ = true;  // the server left the line for later
    return;
  }
  if (StdInEndDue_()) {
    // One more call, whose read fails, tells the server that its input ended.
    ProtocolAscii(StdIn());
    stdinEnabled_ = false;
    stdinOrder_.Forget();
  }
}

int zynbSIO::StdInReply_(uint64_t request, std::string_view text, int ok) {
  // As the server prints its replies to standard input: each a line, and
  // what is ready in one write that never waits, so that a reader that
  // stops reading costs it these replies and never stalls the loop.
  std::string fitted;
  std::string line(zynbReplyShown(text, ok != 0, fitted));
  line += '\n';
  std::string ready;
  if (!stdinOrder_.Reply(request, line, ready)) {
    return SioError("cannot answer request %llu of standard input - it awaits no reply",
                    static_cast<unsigned long long>(request));
  }
  // An answer from another thread may let lines run again, or the end of
  // standard input be told: the loop looks again.
  Wake_();
  if (ready.empty()) return 0;
  if (zynbWriteNoWait(STDOUT_FILENO, ready) < 0) {
    const int error = errno;
    stdinEnabled_ = false;  // nobody reads the replies: the dialogue ends
    stdinOrder_.Forget();
    return SioError("cannot print the reply to standard input - %s", ErrnoText_(error).c_str());
  }
  return 0;
}

int zynbSIO::StdInReadLine(std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  while (stdinLines_.empty() && !stdinEof_) {
    if (ReadStdIn_()) continue;
    // Standard input is non-blocking: wait until it has more.
    pollfd entry{};
    entry.fd = StdIn();
    entry.events = POLLIN;
    if (zynbClock().Poll(&entry, 1, -1) < 0 && errno != EINTR) {
      stdinEof_ = true;
    }
  }
  if (stdinLines_.empty()) return SioError("cannot read from standard input - end of input");
  line = std::move(stdinLines_.front());
  stdinLines_.pop_front();
  ++stdinTaken_;
  return 0;
}

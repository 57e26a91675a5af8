// The account of output lines lost to a reader that is behind (private to
// zynbOutput.cpp): per output, how many lines could not be written whole, so
// that the next text that gets through is preceded by one line saying so.
//
// An output is what a descriptor writes to, named by its device and inode:
// a pipe, a FIFO, a socket, a terminal or a file. Standard output, standard
// error and the debug stream are separate outputs, each with its own count,
// unless they write to the same one (a "2>&1" pipe, one terminal, the debug
// stream on a duplicate of standard error): then one reader misses the
// lines of all of them and one count tells it. A descriptor number reused
// for another output (a debug stream closed by "DET.CON.XTERM 0" and opened
// again, a feedback socket) never inherits a count; a stream opened again
// on the same output (the same FIFO) still owes that output's reader its
// notice.
//
// Calling protocol, one write to one output:
//
//   zynb_output::LossAccount account(id);        // holds the account's lock
//   write account.Head() and the text, Head() first, without waiting
//   account.Settle(text, bytesWritten, counts);  // what went out
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace zynb_output {

struct OutputId {
  dev_t device;
  ino_t inode;
};

// Holds the lock of all accounts from construction to destruction: lines of
// several threads to one output take their notice in turn, and a notice is
// written once. One lock serves every output; it is held for one write,
// which never waits for a reader (a regular file on slow storage holds the
// other outputs for as long as its write takes).
class LossAccount {
 public:
  explicit LossAccount(OutputId id);
  LossAccount(const LossAccount&) = delete;
  LossAccount& operator=(const LossAccount&) = delete;

  // What must go out before the next text, in the same write where both fit
  // in one atomic pipe write: the rest of a notice a write cut short, then
  // "<program>: <n> output lines lost" and a line end, on a line of its own
  // (a line end first when the output was left in the middle of a line).
  // Empty when nothing is owed.
  const std::string& Head() const { return head_; }

  // Records a write of Head() followed by `text` of which the first
  // `written` bytes went out. A notice of which any byte went out is settled:
  // its rest goes first next time, so it is never cut or mixed into another
  // line. The lines of `text` not written whole are counted lost when
  // `counts` is true (false: nobody reads, there is nobody to tell). A line
  // is what ends with a line end; a text's last piece without one (a
  // prompt, a progress mark) counts as a line too.
  void Settle(std::string_view text, size_t written, bool counts);

 private:
  std::unique_lock<std::mutex> lock_;
  OutputId id_;
  std::string head_;
};

}  // namespace zynb_output

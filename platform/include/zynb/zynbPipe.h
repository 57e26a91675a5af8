// A child program on a two-way pipe: the caller writes the child's
// standard input and reads its standard output, line by line; what the
// child writes to its standard error is kept and can be read afterwards
// (the "pipe's error text").
//
// The child is started with zynbSpawn (the program is looked up in PATH;
// an empty signal mask, default signal actions) and gets one end of a Unix stream socket pair as standard input and
// output. Writes never raise SIGPIPE: a child that ended turns a write into
// an error. Reads block until the child writes a line or ends.
//
// Close (also the destructor) closes the pipe, gives the child a moment to
// end by itself, then kills it, and always reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

class zynbPIPE {
 public:
  zynbPIPE() = default;
  ~zynbPIPE();
  zynbPIPE(const zynbPIPE&) = delete;
  zynbPIPE& operator=(const zynbPIPE&) = delete;

  // Starts argv[0] with the arguments. 0, or -1 with the reason in `error`
  // ("cannot start <prog> - No such file or directory").
  int Open(const std::vector<std::string>& argv, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }

  // Writes the whole text. 0, or -1 with the system's text in `error`.
  int Write(std::string_view text, std::string& error);

  // The next line without its newline (a last line without one counts).
  // 1 with `line` filled, 0 at the end of the stream, -1 with the system's
  // text in `error`.
  int ReadLine(std::string& line, std::string& error);

  // What the child has written to its standard error so far, at most `max`
  // characters.
  std::string ErrorText(size_t max) const;

  // Closes the pipe and reaps the child; its exit status (as waitpid gives
  // it), or -1 when nothing was open.
  int Close();

 private:
  int fd_ = -1;
  int errFd_ = -1;  // unlinked temporary file behind the child's stderr
  pid_t pid_ = -1;
  std::string buffer_;  // read but not yet returned
  bool eof_ = false;
};

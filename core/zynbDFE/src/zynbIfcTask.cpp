// The script task of an interface: a Python script run for the front end
// behind the interface, its output going to the log and its error stream
// becoming the error text.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbErrText.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbStr.h"

namespace {

// The interpreter is named by its full path and started without a shell, so
// that blanks and shell characters in the script path or the interface name
// stay part of the argument they belong to.
constexpr const char* kPython = "/usr/bin/python3";
constexpr size_t kMaxCommand = 511;
// Lines longer than these are delivered in pieces of this size.
constexpr size_t kMaxOutLine = 511;
constexpr size_t kMaxErrLine = 255;
// How much of the error stream becomes the error text.
constexpr size_t kMaxErrText = 255;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int* Put() { return &fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A descriptor number above the standard streams: a server that runs with
// one of them closed would otherwise get a pipe end there, and the child's
// redirections would overwrite one pipe end with another.
int AboveStdStreams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// A pipe whose ends are not inherited by anything but the file actions that
// put them in place.
struct Pipe {
  Fd read;
  Fd write;
  int Open() {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return -1;
    *read.Put() = AboveStdStreams(ends[0]);
    *write.Put() = AboveStdStreams(ends[1]);
    return read.Get() >= 0 && write.Get() >= 0 ? 0 : -1;
  }
};

// Cuts one stream into lines (each with its newline, the last one maybe
// without) of at most `max` characters.
class LineSplitter {
 public:
  explicit LineSplitter(size_t max) : max_(max) {}

  template <class Sink>
  void Feed(const char* data, size_t size, Sink&& sink) {
    for (size_t i = 0; i < size; ++i) {
      pending_ += data[i];
      if (data[i] == '\n' || pending_.size() >= max_) {
        sink(pending_);
        pending_.clear();
      }
    }
  }
  template <class Sink>
  void Finish(Sink&& sink) {
    if (!pending_.empty()) sink(pending_);
    pending_.clear();
  }

 private:
  size_t max_;
  std::string pending_;
};

std::string WithoutNewline(const std::string& line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

// The error stream as the error text keeps it: its start and its end (a
// message names what failed first and why last; a traceback ends in its
// error), "..." where its middle was (zynbErrKept). Only as much of either
// end is held as the text can show.
class ErrorStream {
 public:
  void Add(const std::string& line) {
    total_ += line.size();
    if (head_.size() < kMaxErrText) head_ += line.substr(0, kMaxErrText - head_.size());
    tail_ += line;
    if (tail_.size() > kMaxErrText) tail_.erase(0, tail_.size() - kMaxErrText);
  }
  // The text, without the line ends it closes with.
  std::string Text() const {
    std::string text = head_;
    if (total_ > head_.size()) {
      // The tail's bytes that the head does not hold already.
      const size_t fresh = std::min(tail_.size(), total_ - head_.size());
      if (total_ > head_.size() + tail_.size()) text += "...";
      text += tail_.substr(tail_.size() - fresh);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return zynbErrKept(text, kMaxErrText);
  }
  bool Empty() const { return total_ == 0; }

 private:
  std::string head_;
  std::string tail_;
  size_t total_ = 0;
};

// The exit status of a finished child; a child ended by a signal counts as
// the shells count it.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int zynbIFC::PythonTask(const char* script) {
  if (script == nullptr || *script == '\0') return SetErr("no script specified");
  const std::string command = zynbFmt("python3 %s --uri %s", script, Name().c_str());
  if (command.size() > kMaxCommand) {
    return ErrFmt("script command line too long (%zu characters, at most %zu)", command.size(), kMaxCommand);
  }
  Log("zynbIFC: calling %s\n", command.c_str());

  Pipe out;
  Pipe err;
  if (out.Open() != 0 || err.Open() != 0) return ErrFmt("cannot create pipe - %s", std::strerror(errno));

  // The script gets none of the server's sockets and files, and a clean
  // signal state (zynbSpawn).
  zynbSpawnSetup setup;
  setup.in = zynbSpawnSetup::kNull;
  setup.out = out.write.Get();
  setup.err = err.write.Get();
  setup.closeOthers = true;
  int pid = -1;
  const int spawned = zynbSpawn({kPython, script, "--uri", Name()}, setup, pid);
  if (spawned != 0) return ErrFmt("cannot run %s - %s", kPython, std::strerror(spawned));
  // Only the child writes now: the streams end when it does.
  out.write.Close();
  err.write.Close();

  LineSplitter outLines(kMaxOutLine);
  LineSplitter errLines(kMaxErrLine);
  ErrorStream errors;
  auto logOut = [this](const std::string& line) { Log("zynbIFC: %s\n", WithoutNewline(line).c_str()); };
  auto logErr = [this, &errors](const std::string& line) {
    Log("zynbIFC: %s\n", WithoutNewline(line).c_str());
    errors.Add(line);
  };

  // Both streams are read as they come: a script that writes much to one
  // of them while the other is still open must not stall on a full pipe.
  std::array<pollfd, 2> fds{pollfd{out.read.Get(), POLLIN, 0}, pollfd{err.read.Get(), POLLIN, 0}};
  std::vector<char> buffer(65536);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // ended (the descriptor is closed with its pipe)
        continue;
      }
      if (i == 0) {
        outLines.Feed(buffer.data(), static_cast<size_t>(n), logOut);
      } else {
        errLines.Feed(buffer.data(), static_cast<size_t>(n), logErr);
      }
    }
  }
  outLines.Finish(logOut);
  errLines.Finish(logErr);
  out.read.Close();
  err.read.Close();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrFmt("script task lost - %s", std::strerror(errno));
  }

  if (!errors.Empty()) {
    const std::string text = errors.Text();
    return SetErr(text.empty() ? "script error" : text);
  }
  const int code = ExitStatus(status);
  if (code != 0) return ErrFmt("script error: exit status = %d", code);
  return 0;
}

// A child program on a two-way pipe (see zynbPipe.h).
#include "zynb/zynbPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbTime.h"

namespace {

// How long Close lets a child end by itself before it is killed.
constexpr int kGraceMs = 100;
// Bytes read from the child at a time.
constexpr size_t kChunk = 4096;

std::string SysText(int err) { return std::strerror(err); }

}  // namespace

zynbPIPE::~zynbPIPE() { Close(); }

int zynbPIPE::Open(const std::vector<std::string>& argv, std::string& error) {
  // A child from an earlier Open is ended first, so one object holds at most one child. The
  // members are set at the very end, and a failed Open leaves the pipe closed.
  Close();
  if (argv.empty() || argv[0].empty()) {
    error = "no program given";
    return -1;
  }
  int sv[2] = {-1, -1};
  // One socket pair carries both directions. Close-on-exec keeps our end out of the child, which
  // otherwise would not see end of input when we close it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    error = "cannot create pipe - " + SysText(errno);
    return -1;
  }
  char tmpl[] = "/tmp/zynbPipeXXXXXX";
  // Error output goes to a file, so a child that writes much of it cannot block on a full pipe
  // nobody reads. The name is unlinked at once; the data lives as long as a descriptor is open.
  const int errFd = ::mkostemp(tmpl, O_CLOEXEC);
  if (errFd < 0) {
    error = "cannot create error file - " + SysText(errno);
    ::close(sv[0]);
    ::close(sv[1]);
    return -1;
  }
  ::unlink(tmpl);

  // Socket end as input and output, the error file as error output; the
  // spawn helper gives the child a clean signal state.
  zynbSpawnSetup setup;
  setup.in = sv[1];
  setup.out = sv[1];
  setup.err = errFd;
  setup.searchPath = true;
  int pid = -1;
  const int rc = zynbSpawn(argv, setup, pid);
  ::close(sv[1]);
  // Our copy of the child's end is closed by now, otherwise ReadLine would not see end of file. rc
  // is itself an error number, so errno is not used.
  if (rc != 0) {
    error = "cannot start " + argv[0] + " - " + SysText(rc);
    ::close(sv[0]);
    ::close(errFd);
    return -1;
  }
  fd_ = sv[0];
  errFd_ = errFd;
  pid_ = pid;
  buffer_.clear();
  eof_ = false;
  return 0;
}

int zynbPIPE::Write(std::string_view text, std::string& error) {
  if (fd_ < 0) {
    error = "pipe is not open";
    return -1;
  }
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a write to a child that has gone into an error return instead of a
    // SIGPIPE. send may take part of the text, so the loop goes on with the rest.
    const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SysText(errno);
      return -1;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Gives 1 with a line, 0 at the end and -1 on an error, and blocks until one of them is known.
// Bytes behind the newline wait in buffer_: "ab\ncd" returns "ab" and keeps "cd".
int zynbPIPE::ReadLine(std::string& line, std::string& error) {
  if (fd_ < 0) {
    error = "pipe is not open";
    return -1;
  }
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return 1;
    }
    // Text left without a final newline still counts as a line; the next call then gives 0.
    if (eof_) {
      if (buffer_.empty()) return 0;
      line = std::move(buffer_);
      buffer_.clear();
      return 1;
    }
    std::vector<char> chunk(kChunk);
    const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SysText(errno);
      return -1;
    }
    if (n == 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk.data(), static_cast<size_t>(n));
    }
  }
}

std::string zynbPIPE::ErrorText(size_t max) const {
  std::string text;
  if (errFd_ < 0) return text;
  std::vector<char> chunk(kChunk);
  off_t offset = 0;
  while (text.size() < max) {
    // pread leaves the file offset alone. The child shares that offset, so a plain read would move
    // the place where its next message goes.
    const ssize_t n = ::pread(errFd_, chunk.data(), chunk.size(), offset);
    if (n <= 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
    offset += n;
  }
  if (text.size() > max) text.resize(max);
  return text;
}

int zynbPIPE::Close() {
  // Closing our end comes first, as it is the end of input that lets a child finish by itself.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  int status = -1;
  if (pid_ > 0) {
    pid_t done = 0;
    for (int ms = 0; ms < kGraceMs; ++ms) {
      // 0 means still running. On a waitpid error the loop ends too, and status stays -1.
      done = ::waitpid(pid_, &status, WNOHANG);
      if (done != 0) break;
      zynbMicroSleep(-1, 1000);
    }
    // The kill is limited to a child not yet collected, because a collected pid may already belong
    // to another process.
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      if (!zynbChildCollectKilled(pid_, kZynbKilledWaitMs, &status)) status = -1;
    }
    pid_ = -1;
  }
  if (errFd_ >= 0) {
    ::close(errFd_);
    errFd_ = -1;
  }
  buffer_.clear();
  eof_ = false;
  return status;
}

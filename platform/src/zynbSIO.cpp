// The socket server's object: construction, destruction, the default
// callbacks and output operations, levels and the error text.
//
// The other parts live beside it: zynbSioPorts.cpp (listening sockets and
// accepting), zynbSioClient.cpp (client buffers and i/o), zynbSioRequests.cpp
// (framing and dispatch of requests), zynbSioLoop.cpp (the main loop, timer
// and attached descriptors), zynbSioStdIn.cpp (standard input) and
// zynbSioExec.cpp (processes and the answer to the starting process).
#include "zynb/zynbSIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zynb/zynbChildren.h"
#include "zynb/zynbOutput.h"
#include "zynb/zynbStr.h"
#include "zynb/zynbTime.h"

namespace {

// The default output: one formatted message on standard output, written
// at once so that it interleaves properly with the output of started
// processes, and lost rather than waited for when the reader is behind.
void PrintMessage(const char* format, va_list args) { zynbWriteNoWait(STDOUT_FILENO, zynbVFmt(format, args)); }

}  // namespace

zynbSIO::zynbSIO() {
  // The standard descriptors must exist before any descriptor of ours is
  // created, else a socket could become descriptor 0 and pass for StdIn().
  EnsureStdFds_();
  if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    // MainLoop tries again and reports the failure.
    wakePipe_[0] = wakePipe_[1] = -1;
  }
}

zynbSIO::~zynbSIO() {
  // Children it started and still watches are no longer reported to it.
  zynbChildrenForgetOwner(this);
  try {
    CloseServer();
  } catch (...) {
    // A destructor never throws; the descriptors are closed below anyway.
  }
  for (int& fd : wakePipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (clientSet_ >= 0) close(clientSet_);
  clientSet_ = -1;
}

void zynbSIO::EnsureStdFds_() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

long long zynbSIO::NowNs_() {
  const timespec now = zynbClock().Monotonic();
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string zynbSIO::ErrnoText_(int error) {
  std::string buffer(256, '\0');
  // The GNU strerror_r returns the text, which need not be in the buffer.
  return strerror_r(error, buffer.data(), buffer.size());
}

// ---- default callbacks ----

void zynbSIO::SetSrvAborted(int flag) { aborted_ = flag; }
int zynbSIO::SrvAborted() const { return aborted_; }

void zynbSIO::Verbose(const char* format, ...) {
  if (sioVerbose_ < 1) return;
  va_list args;
  va_start(args, format);
  PrintMessage(format, args);
  va_end(args);
}

void zynbSIO::Verbose(int level, const char* format, ...) {
  if (level >= sioVerbose_) return;
  va_list args;
  va_start(args, format);
  PrintMessage(format, args);
  va_end(args);
}

void zynbSIO::Log(const char* format, ...) {
  if (sioLog_ < 1) return;
  va_list args;
  va_start(args, format);
  PrintMessage(format, args);
  va_end(args);
}

void zynbSIO::Log(int level, const char* format, ...) {
  if (level >= sioLog_) return;
  va_list args;
  va_start(args, format);
  PrintMessage(format, args);
  va_end(args);
}

void zynbSIO::LogMsg(const char* text) { zynbWriteNoWait(STDOUT_FILENO, std::string(text) + "\n"); }
int zynbSIO::ProtocolBin(int) { return 0; }
int zynbSIO::ProtocolAscii(int) { return 0; }
int zynbSIO::Service(int, int) { return 0; }
int zynbSIO::ServiceConnect(int, int) { return 0; }
void zynbSIO::ProtocolErr(const char*) {}
int zynbSIO::RegisterService(int) { return 0; }
int zynbSIO::UnregisterService(int) { return 0; }
int zynbSIO::NewEventConnection(int) { return 0; }
int zynbSIO::FdCB(int) { return 0; }
int zynbSIO::TimerCB() { return 0; }
int zynbSIO::MainLoopInit() { return 0; }

bool zynbSIO::AcceptBeyondBound(int) { return false; }

int zynbSIO::SioError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = zynbVFmt(format, args);
  va_end(args);
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  errText_ = std::move(text);
  return -1;
}

// The dispatcher role: a subscriber of the registry that hands every
// published buffer to its parent and keeps the buffer's read lock until the
// parent acknowledges it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "ShmEvt.h"
#include "zynb/zynbSHM.h"

namespace {

// Waits until `fd` is readable; false when a termination signal came first
// or `fd` failed.
bool WaitReadable(int fd, int signalFd) {
  for (;;) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {signalFd, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Forwards one frame and waits for the parent's acknowledgement.
bool Forward(int fd, int signalFd, int segId) {
  int32_t ack = 0;
  return zynbShmWordWrite(fd, segId) == 0 && WaitReadable(fd, signalFd) && zynbShmWordRead(fd, ack) == 0;
}

}  // namespace

int ShmEvtDispatch(const std::string& name, int fd) {
  // Termination arrives through a descriptor, so that the registry is left
  // in order (slot freed, attach count taken back) on the way out.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &stops, SFD_CLOEXEC);

  // This program is the subscriber: it never hands the work on again.
  const std::string direct = ":" + (name.empty() || name[0] != '.' ? name : name.substr(1));
  zynbSHM registry(direct.c_str());
  if (signalFd < 0 || !registry.Ok() || registry.Subscribe() != 0) {
    std::string error = signalFd < 0 ? std::string("cannot create signal descriptor - ") + strerror(errno)
                                     : registry.ErrText();
    zynbShmEvtAnswerWrite(fd, error.empty() ? "event interface not initialized" : error);
    return 1;
  }
  if (zynbShmEvtAnswerWrite(fd, "") != 0) return 1;

  for (;;) {
    std::array<pollfd, 3> fds{{{registry.ReportFd(), POLLIN, 0}, {fd, POLLIN, 0}, {signalFd, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A signal, or the parent gone (it sends nothing unasked).
    if (fds[2].revents != 0 || fds[1].revents != 0) break;
    const int taken = registry.Take(0);
    if (taken < 0) break;
    if (taken == 0) continue;
    const bool forwarded = Forward(fd, signalFd, registry.FrameSegment());
    registry.Release();
    if (!forwarded) break;
  }
  close(signalFd);
  return 0;
}

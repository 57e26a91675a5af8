// Dispatcher mode of the registry: the subscriber's work done by the program
// zynbShmEvt, reached over a socket pair.
#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zynb/zynbChildren.h"
#include "zynb/zynbExec.h"
#include "zynb/zynbSHM.h"
#include "zynb/zynbTime.h"
#include "zynbShmOps.h"

namespace {

constexpr const char* kDispatcherProgram = "zynbShmEvt";
// How long the dispatcher may take to answer its start.
constexpr int kStartAnswerSeconds = 10;
// The longest failure text a dispatcher may send (it comes with its NUL).
constexpr int32_t kMaxDispatcherText = 255;
constexpr long long kReapStepUs = 10000;
constexpr int kReapSteps = 200;  // SIGTERM, then 2 s until SIGKILL
constexpr int32_t kAcknowledge = 1;
constexpr int32_t kReady = 1;

void ReceiveTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string zynbShmEvtProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = self.parent_path() / kDispatcherProgram;
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return kDispatcherProgram;
}

void zynbSHM::StartDispatcher_() {
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
    return Fail_(zynb_shm::ErrnoText("error opening event pipe"));
  // The program finds its end as descriptor 3 and starts, as every program
  // of ours, with the default signal actions (a server ignores SIGPIPE).
  zynbSpawnSetup setup;
  setup.fd3 = ends[1];
  setup.searchPath = true;
  int pid = 0;
  const int spawnError = zynbSpawn({zynbShmEvtProgram(), name_, "3"}, setup, pid);
  close(ends[1]);
  if (spawnError != 0) {
    close(ends[0]);
    Fail_("unable to launch event dispatcher");
    return;
  }
  eventFd_ = ends[0];
  dispatcherPid_ = pid;
  // A dispatcher that never answers must not hang the start.
  ReceiveTimeout(eventFd_, kStartAnswerSeconds);
  std::string error;
  if (zynbShmEvtAnswerRead(eventFd_, error) == 0) {
    ReceiveTimeout(eventFd_, 0);
    ok_ = true;
    return;
  }
  Fail_(error);
  eventBroken_ = true;
  StopDispatcher_();
}

int zynbShmEvtAnswerWrite(int fd, const std::string& error) {
  if (error.empty()) return zynbShmWordWrite(fd, kReady);
  const std::string text = error.substr(0, kMaxDispatcherText);
  if (zynbShmWordWrite(fd, 0) != 0 || zynbShmWordWrite(fd, static_cast<int32_t>(text.size())) != 0) return -1;
  return zynb_shm::WriteFull(fd, text.c_str(), text.size() + 1);
}

int zynbShmEvtAnswerRead(int fd, std::string& error) {
  int32_t status = 0;
  const long got = zynb_shm::ReadFull(fd, &status, sizeof status);
  if (got <= 0) {
    error = "unable to launch event dispatcher";
    return -1;
  }
  if (got != static_cast<long>(sizeof status)) {
    error = "event dispatcher connection broken";
    return -1;
  }
  if (status != 0) return 0;
  int32_t length = 0;
  if (zynbShmWordRead(fd, length) != 0 || length < 0 || length > kMaxDispatcherText) {
    error = "event dispatcher connection broken";
    return -1;
  }
  if (length == 0) {
    error = "unable to launch event dispatcher";
    return -1;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  if (zynb_shm::ReadFull(fd, text.data(), text.size()) != static_cast<long>(text.size())) {
    error = "event dispatcher connection broken";
    return -1;
  }
  error.assign(text.data(), strnlen(text.data(), text.size()));
  return -1;
}

void zynbSHM::StopDispatcher_() {
  if (eventFd_ >= 0) {
    shutdown(eventFd_, SHUT_RDWR);
    close(eventFd_);
    eventFd_ = -1;
  }
  if (dispatcherPid_ <= 0) return;
  kill(dispatcherPid_, SIGTERM);
  int status = 0;
  pid_t reaped = 0;
  for (int step = 0; step < kReapSteps && (reaped = waitpid(dispatcherPid_, &status, WNOHANG)) == 0; ++step)
    zynbMicroSleep(-1, kReapStepUs);
  if (reaped == 0) {
    kill(dispatcherPid_, SIGKILL);
    zynbChildCollectKilled(dispatcherPid_);
  }
  dispatcherPid_ = 0;
}

// The reader loop in dispatcher mode: segment ids from the dispatcher, each
// reported to the consumer and then acknowledged (the dispatcher holds the
// buffer's read lock until then).
void zynbSHM::DispatcherLoop_() {
  for (;;) {
    int32_t segId = 0;
    const long got = zynb_shm::ReadFull(eventFd_, &segId, sizeof segId);
    if (got != static_cast<long>(sizeof segId)) {
      eventBroken_ = true;
      if (!stop_.load()) Fail_(got <= 0 ? "event dispatcher is not running" : "error reading event header");
      return;
    }
    if (segId >= 0) {
      void* at = shmat(segId, nullptr, SHM_RDONLY);
      if (at != reinterpret_cast<void*>(-1)) {
        std::memcpy(&header_, at, sizeof header_);
        counter_.store(static_cast<uint32_t>(header_.publication), std::memory_order_relaxed);
        shmdt(at);
      } else if (!zynb_shm::Removed(errno)) {
        Fail_(zynb_shm::ErrnoText("cannot attach to shared memory"));
        return;
      }
    }
    if (Report_(segId) != 0) return;
    if (zynbShmWordWrite(eventFd_, kAcknowledge) != 0) {
      eventBroken_ = true;
      if (!stop_.load()) Fail_("error sending event acknowledge");
      return;
    }
  }
}

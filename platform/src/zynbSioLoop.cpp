// The socket server's main loop: one poll over the wake-up pipe, the epoll
// set of the clients, the listening sockets, attached descriptors and
// standard input, with the timer as the poll's time-out.
//
// Why the clients sit in an epoll set of their own and the rest in a poll:
// the clients are the many (up to the descriptor limit less the reserve),
// and a poll over them all, rebuilt and walked on every pass, made each
// event cost a walk over every connection held - a burst of closes cost
// the square of its size. Their epoll entries stay registered and change
// only when a client's state does (Settle_), and a pass serves only the
// clients reported ready and those whose state changed. The rest of what
// the loop waits for is small, and keeps poll's behaviour (a descriptor
// attached though not open is told by POLLNVAL and detached; a resting
// port is left out). The wait itself goes through zynbClock().Poll over
// that small set with the epoll descriptor in it (readable while a client
// is ready), so that tests with a virtual clock drive the loop as before.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "zynb/zynbChildren.h"
#include "zynb/zynbSIO.h"
#include "zynb/zynbTime.h"

namespace {

// While started processes exist the loop wakes at least this often, so that
// finished ones are reaped (and their ends reported) even when nothing else
// happens.
constexpr int kReapIntervalMs = 1000;

// Every client the epoll set reports ready is read in one pass: a read
// costs little, and a request that came behind a burst of closes runs in
// the next round rather than after passes of them. The buffer of reports
// grows with the clients held, from this size.
constexpr size_t kReadyLeast = 1024;

long long PeriodNs(int milliseconds) { return static_cast<long long>(milliseconds > 0 ? milliseconds : 1) * 1000000LL; }

}  // namespace

bool zynbSIO::WakePipe_() {
  if (wakePipe_[0] >= 0) return true;
  if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) == 0) return true;
  wakePipe_[0] = wakePipe_[1] = -1;
  SioError("cannot create the wake-up pipe of the main loop - %s", ErrnoText_(errno).c_str());
  return false;
}

int zynbSIO::MainLoop() {
  std::unique_lock<std::recursive_mutex> lock(loopLock_);
  if (!WakePipe_() || !ClientSet_()) return -1;
  // Another thread that changes what the loop waits for wakes it up; the
  // loop's own thread needs no wake-up, it builds the poll set anew anyway.
  struct LoopThread {
    std::thread::id& id;
    explicit LoopThread(std::thread::id& slot) : id(slot) { id = std::this_thread::get_id(); }
    ~LoopThread() { id = std::thread::id(); }
  } loopThread(loopThread_);

  MainLoopInit();
  std::vector<pollfd> fds;
  std::vector<PollSource> sources;
  while (stop_ == 0) {
    ReapChildren_();
    ServeRound_();
    FinishEndedClients_();
    if (stop_ != 0) break;
    // What this pass queued for event clients goes out before the wait.
    FlushEventClients_();
    // The epoll entries of the clients touched in this pass wait for what
    // their state now needs.
    Settle_();
    BuildPollSet_(fds, sources);
    // Requests left for the next round are served without a wait; the poll
    // between the rounds lets in what the other clients, the timer and the
    // attached descriptors have.
    const int timeout = RoundPending_() ? 0 : TimerTimeout_();

    lock.unlock();
    const int ready = zynbClock().Poll(fds.data(), fds.size(), timeout);
    const int error = errno;
    lock.lock();

    if (ready < 0) {
      if (error == EINTR) continue;
      return SioError("main loop cannot poll %zu descriptors - %s", fds.size(), ErrnoText_(error).c_str());
    }
    if (ready > 0) Dispatch_(fds, sources);
    RunTimer_();
  }
  FlushEventClients_();  // the lines of the last pass
  return 0;
}

void zynbSIO::StopServer() {
  // Only async-signal-safe operations: this runs inside signal handlers.
  const int savedErrno = errno;
  stop_ = 1;
  if (wakePipe_[1] >= 0) {
    const char byte = 0;
    const ssize_t written = write(wakePipe_[1], &byte, 1);
    (void)written;  // a full pipe wakes the loop as well
  }
  errno = savedErrno;
}

void zynbSIO::Wake_() {
  if (wakePipe_[1] < 0 || std::this_thread::get_id() == loopThread_) return;
  const char byte = 1;
  const ssize_t written = write(wakePipe_[1], &byte, 1);
  (void)written;  // a full pipe wakes the loop as well
}

void zynbSIO::BuildPollSet_(std::vector<pollfd>& fds, std::vector<PollSource>& sources) {
  fds.clear();
  sources.clear();
  auto add = [&](int fd, short events, PollSource::Kind kind) {
    pollfd entry{};
    entry.fd = fd;
    entry.events = events;
    fds.push_back(entry);
    PollSource source;
    source.kind = kind;
    source.fd = fd;
    sources.push_back(source);
  };
  if (wakePipe_[0] >= 0) add(wakePipe_[0], POLLIN, PollSource::Kind::kWake);
  if (clientSet_ >= 0) add(clientSet_, POLLIN, PollSource::Kind::kClients);
  const long long now = NowNs_();
  for (Listener& listener : listeners_) {
    // A port whose accept found no descriptor rests until then (Accept_).
    if (listener.restUntilNs != 0 && listener.restUntilNs <= now) listener.restUntilNs = 0;
    add(listener.fd, listener.restUntilNs != 0 ? 0 : POLLIN, PollSource::Kind::kListener);
  }
  for (const int fd : attached_) add(fd, POLLIN, PollSource::Kind::kAttached);
  // Lines not yet run wait in memory: more are read once they ran.
  if (stdinEnabled_ && !stdinEof_ && (stdinLines_.empty() || stdinStalled_))
    add(StdIn(), POLLIN, PollSource::Kind::kStdIn);
}

void zynbSIO::Dispatch_(const std::vector<pollfd>& fds, const std::vector<PollSource>& sources) {
  for (size_t i = 0; i < fds.size() && stop_ == 0; ++i) {
    const short revents = fds[i].revents;
    if (revents == 0) continue;
    const PollSource& source = sources[i];
    switch (source.kind) {
      case PollSource::Kind::kWake: {
        std::vector<char> drain(64);
        while (read(source.fd, drain.data(), drain.size()) > 0) {
        }
        break;
      }
      case PollSource::Kind::kClients:
        ServeReadyClients_();
        break;
      case PollSource::Kind::kListener:
        Accept_(source.fd);
        break;
      case PollSource::Kind::kAttached:
        ServeAttached_(source.fd, revents);
        break;
      case PollSource::Kind::kStdIn:
        if (stdinEnabled_ && !stdinEof_) ServeStdIn_();
        break;
    }
  }
}

// ---- the epoll set of the clients ----

namespace {

// An epoll entry names its client by descriptor and the low half of its
// serial: an event still reported for a client closed meanwhile finds no
// client, not the next one on the same descriptor.
uint64_t ClientKey(int fd, uint64_t serial) {
  return serial << 32 | static_cast<uint32_t>(fd);
}

}  // namespace

bool zynbSIO::ClientSet_() {
  if (clientSet_ >= 0) return true;
  clientSet_ = epoll_create1(EPOLL_CLOEXEC);
  if (clientSet_ >= 0) return true;
  SioError("cannot create the client set of the main loop - %s", ErrnoText_(errno).c_str());
  return false;
}

zynbSIO::Client* zynbSIO::AddClient_(int fd, int protocol, bool event) {
  if (!ClientSet_()) return nullptr;
  auto client = std::make_unique<Client>();
  client->fd = fd;
  client->serial = nextSerial_++;
  client->event = event;
  client->protocol = event ? 0 : protocol;
  epoll_event entry{};
  entry.events = WantedEvents_(*client);
  entry.data.u64 = ClientKey(fd, client->serial);
  if (epoll_ctl(clientSet_, EPOLL_CTL_ADD, fd, &entry) != 0) {
    SioError("cannot serve descriptor %d - %s", fd, ErrnoText_(errno).c_str());
    return nullptr;
  }
  client->armed = entry.events;
  Client* added = client.get();
  clients_[fd] = std::move(client);
  if (event) eventClients_.insert(fd);
  return added;
}

uint32_t zynbSIO::WantedEvents_(const Client& client) {
  uint32_t events = 0;
  if (client.event) {
    events = EPOLLIN;  // only to notice the end of the connection
  } else if (!client.eof && client.out.Size() < kCommandBacklog && client.in.Size() < kCommandBacklog) {
    events = EPOLLIN;
  }
  if (!client.out.Empty()) events |= EPOLLOUT;
  // A hang-up or an error is reported even without events.
  return events;
}

void zynbSIO::Touch_(Client& client) {
  if (client.touched) return;
  client.touched = true;
  touched_.emplace_back(client.fd, client.serial);
}

void zynbSIO::Settle_() {
  for (const auto& [fd, serial] : touched_) {
    Client* client = FindClient_(fd, serial);
    if (client == nullptr) continue;
    client->touched = false;
    if (const uint32_t wanted = WantedEvents_(*client); wanted != client->armed) {
      epoll_event entry{};
      entry.events = wanted;
      entry.data.u64 = ClientKey(fd, serial);
      if (epoll_ctl(clientSet_, EPOLL_CTL_MOD, fd, &entry) == 0) client->armed = wanted;
    }
    if (!client->inRound && Runnable_(*client)) {
      client->inRound = true;
      runnable_.emplace_back(fd, serial);
    }
    if (!client->endListed && (client->eof || client->broken)) {
      client->endListed = true;
      ended_.emplace_back(fd, serial);
    }
  }
  touched_.clear();
}

void zynbSIO::ServeReadyClients_() {
  const size_t room = std::min(std::max(kReadyLeast, clients_.size() + 1), static_cast<size_t>(INT_MAX));
  if (ready_.size() < room) ready_.resize(room);
  const int count = epoll_wait(clientSet_, ready_.data(), static_cast<int>(room), 0);
  for (int i = 0; i < count && stop_ == 0; ++i) {
    const uint64_t key = ready_[static_cast<size_t>(i)].data.u64;
    const int fd = static_cast<int>(static_cast<uint32_t>(key));
    const Client* client = FindClient_(fd);
    if (client == nullptr || (client->serial & 0xFFFFFFFFu) != key >> 32) continue;
    ServeClient_(fd, client->serial, ready_[static_cast<size_t>(i)].events);
  }
}

void zynbSIO::ServeAttached_(int fd, short revents) {
  // A callback may have detached it meanwhile.
  if (attached_.count(fd) == 0) return;
  if (revents & POLLNVAL) {
    attached_.erase(fd);
    Verbose(1, "zynbSIO: attached descriptor %d is not open - detached\n", fd);
  } else {
    FdCB(fd);
  }
}

int zynbSIO::AwaitInput(int input, int milliseconds) {
  // Wake-ups from other threads (a timer armed, a descriptor attached, a
  // stop) reach this wait as they reach MainLoop's; without the pipe the
  // wait is only bounded by `milliseconds`.
  WakePipe_();
  loopThread_ = std::this_thread::get_id();
  const long long endNs = NowNs_() + static_cast<long long>(milliseconds) * 1000000LL;
  std::vector<pollfd> fds;
  std::vector<int> attached;
  for (;;) {
    ReapChildren_();
    if (stop_ != 0) return 0;
    fds.clear();
    attached.assign(attached_.begin(), attached_.end());
    fds.push_back(pollfd{input, POLLIN, 0});
    fds.push_back(pollfd{wakePipe_[0], POLLIN, 0});  // a negative descriptor is left out by poll
    for (const int fd : attached) fds.push_back(pollfd{fd, POLLIN, 0});
    const long long leftNs = endNs - NowNs_();
    int timeout = leftNs <= 0 ? 0 : static_cast<int>((leftNs + 999999) / 1000000);
    const int timer = TimerTimeout_();
    if (timer >= 0 && timer < timeout) timeout = timer;

    loopLock_.unlock();
    const int ready = zynbClock().Poll(fds.data(), fds.size(), timeout);
    const int error = errno;
    loopLock_.lock();

    if (ready < 0) {
      if (error == EINTR) continue;
      return SioError("cannot poll %zu descriptors - %s", fds.size(), ErrnoText_(error).c_str());
    }
    if (ready > 0) {
      if (fds[1].revents != 0) {
        std::vector<char> drain(64);
        while (read(wakePipe_[0], drain.data(), drain.size()) > 0) {
        }
      }
      for (size_t i = 0; i < attached.size() && stop_ == 0; ++i)
        if (fds[i + 2].revents != 0) ServeAttached_(attached[i], fds[i + 2].revents);
    }
    RunTimer_();
    if (fds[0].revents != 0) return 1;
    if (NowNs_() >= endNs) return 0;
  }
}

// ---- timer ----

void zynbSIO::TimerSet(int milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  timerMs_ = milliseconds;
}

void zynbSIO::TimerOn() {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  timerOn_ = true;
  ++timerArmings_;
  timerDueNs_ = NowNs_() + PeriodNs(timerMs_);
  Wake_();
}

void zynbSIO::TimerOff() {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  timerOn_ = false;
}

int zynbSIO::TimerTimeout_() {
  int timeout = -1;
  if (timerOn_) {
    const long long left = timerDueNs_ - NowNs_();
    // Rounded up: a loop that woke a fraction of a millisecond early would
    // otherwise poll with time-out 0 until the tick is due.
    timeout = left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999999) / 1000000, INT_MAX));
  }
  if (zynbChildrenCount() > 0 && (timeout < 0 || timeout > kReapIntervalMs)) timeout = kReapIntervalMs;
  if (const int rest = AcceptRestMs_(); rest >= 0 && (timeout < 0 || rest < timeout)) timeout = rest;
  return timeout;
}

void zynbSIO::RunTimer_() {
  if (!timerOn_ || stop_ != 0) return;
  const long long due = timerDueNs_;
  if (NowNs_() < due) return;
  const uint64_t armings = timerArmings_;
  if (TimerCB() == -1) {
    TimerOff();
    return;
  }
  // The callback may have switched the timer off or armed it anew.
  if (!timerOn_ || timerArmings_ != armings) return;
  const long long period = PeriodNs(timerMs_);
  const long long now = NowNs_();
  // Ticks keep their rhythm; after a stall of more than a period the missed
  // ticks are dropped instead of being fired in a burst.
  timerDueNs_ = now - due > period ? now + period : due + period;
}

// ---- attached descriptors ----

int zynbSIO::FdAttach(int fd) {
  if (fd < 0) return SioError("cannot attach descriptor %d", fd);
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  attached_.insert(fd);
  Wake_();
  return 0;
}

int zynbSIO::FdDetach(int fd) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  if (attached_.erase(fd) == 0) return SioError("cannot detach descriptor %d - not attached", fd);
  Wake_();
  return 0;
}

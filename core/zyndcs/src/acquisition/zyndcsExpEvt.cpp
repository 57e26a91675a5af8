// The exposure record's event channel: a local stream socket pair, written
// by any thread (IssueEvt), read by the main loop (RecvEvt).
//
// A writer never waits for room while it holds the channel lock: the main
// loop may be waiting for another writer to end (it reads nothing then),
// and that writer must still get at the channel to keep its events. Events
// kept that way wait in memory behind the socket; every event after them is
// kept too until the main loop has read them, so the reader takes the
// socket's bytes first, then the kept events, and the order stays that of
// the writes. Keeping starts only when the socket is full, so the socket is
// readable then and the main loop comes back for them.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "zyn/core/zyndcsEXP.h"
#include "zynb/zynbStr.h"

namespace {

// Offsets of the 52-byte head.
constexpr size_t kType = 0;
constexpr size_t kInstance = 4;
constexpr size_t kMerge = 8;
constexpr size_t kStatus = 12;
constexpr size_t kError = 16;
constexpr size_t kIoError = 20;
constexpr size_t kTextLength = 24;
constexpr size_t kOffsets = 28;  // three floats
constexpr size_t kTimeStamp = 44;

// One event on the wire: head and text, built on the stack (receiver
// threads send one or two events per frame).
using EvtWire = std::array<unsigned char, zyndcsEXP::kEvtHeadSize + zyndcs_expevt_t::kMaxText>;

template <typename T>
void PutWire(EvtWire& wire, size_t offset, T value) {
  std::memcpy(wire.data() + offset, &value, sizeof value);
}

template <typename T>
T Get(const std::array<unsigned char, zyndcsEXP::kEvtHeadSize>& head, size_t offset) {
  T value{};
  std::memcpy(&value, head.data() + offset, sizeof value);
  return value;
}

std::string SystemText(int error) { return std::system_category().message(error); }

// The text of an event as it travels: up to its first zero byte, at most
// kMaxText bytes.
size_t TextLength(const zyndcs_expevt_t& evt) {
  return std::min({evt.text.find('\0'), zyndcs_expevt_t::kMaxText, evt.text.size()});
}

// Whether `fd` is ready for `events` now, without waiting. A descriptor in
// error counts as ready: the operation then reports the error.
bool ReadyNow(int fd, short events) {
  pollfd p{fd, events, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

// Waits until the socket `watch` takes a write, or `stopFd` (when not
// negative) turns readable: true for the stop.
bool RoomOrStop(int watch, int stopFd) {
  std::array<pollfd, 2> fds{{{watch, POLLOUT, 0}, {stopFd, POLLIN, 0}}};
  const nfds_t count = stopFd >= 0 ? 2 : 1;
  for (;;) {
    const int n = ::poll(fds.data(), count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // the write that follows reports what is wrong
    if (count == 2 && fds[1].revents != 0) return true;
    if (fds[0].revents != 0) return false;
  }
}

}  // namespace

void zyndcsEXP::OpenChannel_() {
  std::array<int, 2> fds{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    evtFd = {-1, -1};
  } else {
    for (int fd : fds) {
      // Small buffers: a stalled main loop shows as a blocked writer soon.
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kChannelBuffer, sizeof kChannelBuffer);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kChannelBuffer, sizeof kChannelBuffer);
    }
    evtFd = fds;
  }
  readFd = evtFd[0];
  writeFd = evtFd[1];
}

void zyndcsEXP::CloseChannel_() {
  // The read end first: a writer blocked on a full channel then fails with
  // EPIPE and lets go of the channel lock.
  if (evtFd[0] >= 0) {
    ::close(evtFd[0]);
    if (readFd == evtFd[0]) readFd = -1;
    evtFd[0] = -1;
  }
  std::lock_guard<std::mutex> guard(channelMutex_);
  if (evtFd[1] >= 0) {
    ::shutdown(evtFd[1], SHUT_WR);
    ::close(evtFd[1]);
    if (writeFd == evtFd[1]) writeFd = -1;
    evtFd[1] = -1;
  }
}

int zyndcsEXP::IssueEvt(const zyndcs_expevt_t& evt) { return IssueEvt(evt, -1); }

int zyndcsEXP::IssueEvt(const zyndcs_expevt_t& evt, int stopFd) {
  const size_t textLength = TextLength(evt);
  std::unique_lock<std::mutex> guard(channelMutex_);
  bool stopping = false;
  for (;;) {
    if (writeFd < 0) return 0;
    if (!kept_.empty()) return Keep_(evt, textLength);
    if (ReadyNow(writeFd, POLLOUT)) return Send_(evt, textLength);
    if (stopping) return Keep_(evt, textLength);
    // The wait watches a descriptor of its own: the channel may be closed
    // while the lock is let go, and its number given to another file.
    const int watch = ::fcntl(writeFd, F_DUPFD_CLOEXEC, 0);
    if (watch < 0) return Send_(evt, textLength);  // no descriptor left: a plain blocking write
    guard.unlock();
    stopping = RoomOrStop(watch, stopFd);
    ::close(watch);
    guard.lock();
  }
}

int zyndcsEXP::Keep_(const zyndcs_expevt_t& evt, size_t textLength) {
  if (evt.type == ZYNDCS_EVT_LOCK) ++lockRequests_;
  zyndcs_expevt_t& kept = kept_.emplace_back(evt);
  kept.text.resize(textLength);
  keptCount_.store(kept_.size(), std::memory_order_release);
  return 0;
}

int zyndcsEXP::Send_(const zyndcs_expevt_t& evt, size_t textLength) {
  EvtWire wire{};
  const size_t wireLength = kEvtHeadSize + textLength;
  PutWire(wire, kType, evt.type);
  PutWire(wire, kInstance, evt.instance);
  PutWire(wire, kMerge, evt.merge);
  PutWire(wire, kStatus, evt.status);
  PutWire(wire, kError, evt.error);
  PutWire(wire, kIoError, evt.ioError);
  PutWire(wire, kTextLength, static_cast<int32_t>(textLength));
  for (size_t i = 0; i < evt.ag.offset.size(); ++i) PutWire(wire, kOffsets + 4 * i, evt.ag.offset[i]);
  PutWire(wire, kTimeStamp, evt.ag.timeStamp);
  std::memcpy(wire.data() + kEvtHeadSize, evt.text.data(), textLength);

  // Counted before the reader can see it, taken back when it is not sent.
  const bool request = evt.type == ZYNDCS_EVT_LOCK;
  if (request) ++lockRequests_;
  size_t sent = 0;
  while (sent < wireLength) {
    const ssize_t n = ::send(writeFd, wire.data() + sent, wireLength - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EPIPE;
    if (request) --lockRequests_;
    SetErr_("internal pipe error - " + SystemText(error));
    if (writeFd == evtFd[1]) {
      // Closed for good: a half-written event must not be followed by others.
      ::close(evtFd[1]);
      evtFd[1] = -1;
      writeFd = -1;
    }
    return -1;
  }
  return 0;
}

size_t zyndcsEXP::Kept() const { return keptCount_.load(std::memory_order_acquire); }

int zyndcsEXP::LockRequests() const { return lockRequests_.load(); }

int zyndcsEXP::ReadAll_(void* buffer, size_t size, std::string& reason) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(readFd, bytes + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      reason = "channel closed";
      return -1;
    } else if (errno != EINTR) {
      reason = SystemText(errno);
      return -1;
    }
  }
  return 0;
}

int zyndcsEXP::RecvEvt(zyndcs_expevt_t* evt) {
  if (readFd < 0) return 0;
  // Kept events follow what the socket holds.
  if (Kept() > 0 && !ReadyNow(readFd, POLLIN)) {
    {
      std::lock_guard<std::mutex> guard(channelMutex_);
      *evt = std::move(kept_.front());
      kept_.pop_front();
      keptCount_.store(kept_.size(), std::memory_order_release);
    }
    if (evt->type == ZYNDCS_EVT_LOCK) --lockRequests_;
    KeepMasks_(*evt);
    return 0;
  }
  auto fail = [&](const std::string& reason) {
    SetErr_("internal pipe error - " + reason);
    evt->text = ErrText();
    evt->ioError = 0;
    evt->status = 0;
    return -1;
  };
  std::array<unsigned char, kEvtHeadSize> head{};
  std::string reason;
  if (ReadAll_(head.data(), head.size(), reason) != 0) return fail(reason);

  evt->type = Get<uint32_t>(head, kType);
  evt->instance = Get<uint32_t>(head, kInstance);
  evt->merge = Get<uint32_t>(head, kMerge);
  evt->status = Get<uint32_t>(head, kStatus);
  evt->error = Get<int32_t>(head, kError);
  evt->ioError = Get<uint32_t>(head, kIoError);
  for (size_t i = 0; i < evt->ag.offset.size(); ++i) evt->ag.offset[i] = Get<float>(head, kOffsets + 4 * i);
  evt->ag.timeStamp = Get<double>(head, kTimeStamp);
  if (evt->type == ZYNDCS_EVT_LOCK) --lockRequests_;

  KeepMasks_(*evt);

  const int32_t length = Get<int32_t>(head, kTextLength);
  evt->text.clear();
  if (length < 1) return 0;
  // The writer never sends more; a longer text means the stream is corrupt
  // and reading on could block the main loop for good.
  if (static_cast<size_t>(length) > zyndcs_expevt_t::kMaxText) {
    return fail(zynbFmt("event text of %d bytes exceeds %zu", length, zyndcs_expevt_t::kMaxText));
  }
  std::string text(static_cast<size_t>(length), '\0');
  if (ReadAll_(text.data(), text.size(), reason) != 0) return fail(reason);
  evt->text = std::move(text);
  return 0;
}

void zyndcsEXP::KeepMasks_(const zyndcs_expevt_t& evt) {
  if (evt.type != ZYNDCS_EVT_STATUS || evt.status == 0) return;
  const uint32_t bit = 1u << (evt.instance % 32);
  if (!zyndcsExpActive(evt.status)) {
    runMask &= ~bit;
    activeMask &= ~bit;
    if (evt.status == ZYNDCS_EXP_ABORTED) abortMask |= bit;
  } else if (evt.status == ZYNDCS_EXP_TRANSFERRING) {
    activeMask |= bit;
  }
}

// The exposure record's event channel: a local stream socket pair, written
// by any thread (IssueEvt), read by the main loop (RecvEvt).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <array>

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

int zyndcsEXP::IssueEvt(const zyndcs_expevt_t& evt) {
  // The text up to its first zero byte, at most kMaxText bytes.
  const size_t length = std::min(evt.text.find('\0'), zyndcs_expevt_t::kMaxText);
  const size_t textLength = std::min(length, evt.text.size());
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

  // Not the record's `lock`: the main loop takes that one, and it must be
  // able to drain the channel while this write waits for room.
  std::lock_guard<std::mutex> guard(channelMutex_);
  if (writeFd < 0) return 0;
  size_t sent = 0;
  while (sent < wireLength) {
    const ssize_t n = ::send(writeFd, wire.data() + sent, wireLength - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EPIPE;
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

  if (evt->type == ZYNDCS_EVT_STATUS && evt->status != 0) {
    const uint32_t bit = 1u << (evt->instance % 32);
    if (!zyndcsExpActive(evt->status)) {
      runMask &= ~bit;
      activeMask &= ~bit;
      if (evt->status == ZYNDCS_EXP_ABORTED) abortMask |= bit;
    } else if (evt->status == ZYNDCS_EXP_TRANSFERRING) {
      activeMask |= bit;
    }
  }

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

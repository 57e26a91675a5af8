// One relayed data connection: bytes up as they come, messages down one by
// one, frames only while transferring, a stopped exposure's held frames
// dropped.
#include "DttRelay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "zynpp/zynppNet.h"
#include "zynpp/zynppWire.h"

namespace zyndtt {

namespace {

constexpr std::size_t kReadChunk = 256u << 10;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void ByteQueue::Append(const std::uint8_t* data, std::size_t n) {
  // The consumed front is dropped before the queue grows, so it never holds
  // more than what waits.
  if (begin_ > 0 && begin_ == bytes_.size()) {
    bytes_.clear();
    begin_ = 0;
  } else if (begin_ > (1u << 20) && begin_ * 2 > bytes_.size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
  bytes_.insert(bytes_.end(), data, data + n);
}

void ByteQueue::Consume(std::size_t n) {
  begin_ += std::min(n, Size());
  if (begin_ == bytes_.size()) {
    bytes_.clear();
    begin_ = 0;
  }
}

void ByteQueue::MoveTo(ByteQueue& to, std::size_t n) {
  n = std::min(n, Size());
  to.Append(Data(), n);
  Consume(n);
}

Relay::Relay(int down, int up, Log log) : down_(down), up_(up), log_(std::move(log)) {}

Relay::~Relay() {
  ::close(down_);
  ::close(up_);
}

void Relay::Arm(pollfd& down, pollfd& up) const {
  down = {down_, 0, 0};
  up = {up_, 0, 0};
  if (upQ_.Size() < kMaxQueued) down.events |= POLLIN;
  if (!downQ_.Empty()) down.events |= POLLOUT;
  if (!upEnded_ && in_.Size() < kMaxQueued) up.events |= POLLIN;
  if (!upQ_.Empty()) up.events |= POLLOUT;
}

bool Relay::ReadInto(int fd, ByteQueue& q, bool& ended, std::string& why) {
  std::array<std::uint8_t, 65536> chunk{};
  std::size_t total = 0;
  while (total < kReadChunk) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      q.Append(chunk.data(), static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      continue;
    }
    // A peer that closes with bytes unread resets the connection: an end
    // like any other.
    if (n == 0 || errno == ECONNRESET) {
      ended = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    why = zynpp::net::ErrnoText(errno);
    return false;
  }
  return true;
}

bool Relay::WriteFrom(int fd, ByteQueue& q, std::string& why) {
  while (!q.Empty()) {
    const ssize_t n = ::send(fd, q.Data(), q.Size(), MSG_NOSIGNAL);
    if (n > 0) {
      q.Consume(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    why = zynpp::net::ErrnoText(errno);
    return false;
  }
  return true;
}

void Relay::StopExposure() {
  if (holding_) stopMark_ = in_.Size();
}

void Relay::Take(std::size_t n, ByteQueue* to) {
  if (to != nullptr)
    in_.MoveTo(*to, n);
  else
    in_.Consume(n);
  stopMark_ -= std::min(stopMark_, n);
}

void Relay::Drop(const std::uint8_t* head) {
  zynpp::wire::DataHeadBytes bytes{};
  std::memcpy(bytes.data(), head, bytes.size());
  zynpp::wire::DataHead frame;
  zynpp::wire::DecodeDataHead(bytes, frame);
  zynpp::wire::DataHead reply = frame;
  reply.op = zynpp::wire::Op::kDataHeader;
  reply.header.frameType = 0;
  reply.header.error = 0;
  reply.error = 0;
  reply.bytes = 0;
  const zynpp::wire::DataHeadBytes out = zynpp::wire::EncodeDataHead(reply);
  downQ_.Append(out.data(), out.size());
  log_(1, "frame " + std::to_string(frame.header.counter) + " of the stopped exposure dropped");
}

bool Relay::Release(bool transferring, std::string& why) {
  holding_ = false;
  // What the server has not taken yet bounds what comes down next.
  while (!in_.Empty() && downQ_.Size() < kMaxQueued) {
    if (raw_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(raw_, in_.Size()));
      Take(n, dropping_ ? nullptr : &downQ_);
      raw_ -= n;
      dropping_ = dropping_ && raw_ > 0;
      continue;
    }
    if (in_.Size() < 8) return true;  // not even its length and operation yet
    const std::uint32_t length = Le32(in_.Data());
    const std::uint32_t op = Le32(in_.Data() + 4);
    if (length < 4 || length > zynpp::wire::kMaxPayload) {
      why = "the process sent a message of " + std::to_string(length) + " bytes";
      return false;
    }
    const bool frame = op == static_cast<std::uint32_t>(zynpp::wire::Op::kDataFrame);
    // A frame begun before the stop is dropped, whatever the transfer does now.
    const bool stopped = frame && stopMark_ > 0;
    if (frame && !transferring && !stopped) {
      if (!heldTold_) log_(2, "frame held back until the transfer is on");
      heldTold_ = true;
      holding_ = true;
      return true;
    }
    if (in_.Size() < 4 + static_cast<std::size_t>(length)) return true;
    if (frame) {
      zynpp::wire::DataHeadBytes head{};
      zynpp::wire::DataHead decoded;
      if (length + 4 != head.size()) {
        why = "the process sent a frame head of " + std::to_string(length) + " bytes";
        return false;
      }
      std::memcpy(head.data(), in_.Data(), head.size());
      if (!zynpp::wire::DecodeDataHead(head, decoded)) {
        why = "the process sent a frame head that does not read";
        return false;
      }
      raw_ = decoded.bytes;
      heldTold_ = false;
    }
    if (stopped) {
      Drop(in_.Data());
      dropping_ = raw_ > 0;
      Take(4 + static_cast<std::size_t>(length), nullptr);
      continue;
    }
    Take(4 + static_cast<std::size_t>(length), &downQ_);
  }
  return true;
}

bool Relay::Serve(short downEvents, short upEvents, bool transferring, std::string& why) {
  bool ended = false;
  if ((downEvents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadInto(down_, upQ_, ended, why)) return false;
  if ((upEvents & (POLLIN | POLLHUP | POLLERR)) != 0 && !upEnded_ && !ReadInto(up_, in_, upEnded_, why) &&
      !upEnded_)
    return false;
  if (!upQ_.Empty() && !WriteFrom(up_, upQ_, why)) return false;
  for (;;) {
    if (!Release(transferring, why)) return false;
    const bool had = !downQ_.Empty();
    if (had && !WriteFrom(down_, downQ_, why)) return false;
    // The server took it all: what the full queue kept back may follow now
    // (nothing else would wake the relay for it).
    if (!(had && downQ_.Empty() && !in_.Empty() && !holding_)) break;
  }
  // The process ended the link: what it sent before still goes down (a
  // frame held back then is no use to anyone).
  if (upEnded_ && downQ_.Empty()) return false;
  return true;
}

}  // namespace zyndtt

// Serving the error-stack port.
#include "SimErrStack.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "zynpp/zynppNet.h"

namespace zynppsim {

namespace {

constexpr std::size_t kSourceSize = 128;
constexpr std::size_t kMessageSize = 256;
constexpr std::size_t kRecordSize = 4 + kSourceSize + kMessageSize;

void PutText(std::vector<std::uint8_t>& record, std::size_t offset, std::size_t room, const std::string& text) {
  const std::size_t n = std::min(text.size(), room - 1);
  std::memcpy(record.data() + offset, text.data(), n);
}

}  // namespace

ErrStack::ErrStack(bool serve, std::string source)
    : serve_(serve), source_(std::move(source)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ErrStack::~ErrStack() {
  if (clientFd_ >= 0) ::close(clientFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ErrStack::Listen(int port, std::string& err) {
  listenFd_ = zynpp::net::ListenLocal(port, &port_, err);
  return listenFd_ >= 0;
}

void ErrStack::Accept() {
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const std::int32_t greeting = serve_ ? 1 : 0;
  std::string err;
  if (!serve_) {
    zynpp::net::SendAll(fd, &greeting, sizeof greeting, err);
    ::close(fd);
    return;
  }
  DropClient();
  // Connected before the greeting goes out: a client that has read it may
  // count on the reports that follow.
  clientFd_ = fd;
  connected_ = true;
  if (!zynpp::net::SendAll(fd, &greeting, sizeof greeting, err)) {
    DropClient();
    return;
  }
  Flush();
}

void ErrStack::DropClient() {
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  connected_ = false;
  // A record that was sent and not acknowledged is not sent again.
  if (awaitingAck_) Settle(inFlight_);
  awaitingAck_ = false;
  // Records other threads posted for this client are lost with it, not
  // kept for a later one: their posters learn so from Settled.
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(queue_, [this](const Record& record) {
    if (record.posted) settled_ = std::max(settled_, record.seq);
    return record.posted;
  });
}

void ErrStack::Readable() {
  std::int32_t ack = 0;
  std::string err;
  if (zynpp::net::RecvAll(clientFd_, &ack, sizeof ack, zynpp::net::ReplyTimeoutMs(), err) != zynpp::net::Rx::kOk) {
    DropClient();
    return;
  }
  awaitingAck_ = false;
  Settle(inFlight_);
  Flush();
}

void ErrStack::Woken() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
  Flush();
}

std::uint64_t ErrStack::Queue(std::int32_t code, const std::string& message, bool posted) {
  Record record;
  record.posted = posted;
  record.bytes.assign(kRecordSize, 0);
  std::memcpy(record.bytes.data(), &code, sizeof code);
  PutText(record.bytes, 4, kSourceSize, source_);
  PutText(record.bytes, 4 + kSourceSize, kMessageSize, message);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the lock DropClient takes after clearing the flag: a
  // posted record either finds no client or is dropped with it.
  if (posted && !connected_) return 0;
  record.seq = ++queued_;
  queue_.push_back(std::move(record));
  return queued_;
}

void ErrStack::Emit(std::int32_t code, const std::string& message) {
  Queue(code, message, false);
  Flush();
}

std::uint64_t ErrStack::Post(std::int32_t code, const std::string& message) {
  const std::uint64_t seq = Queue(code, message, true);
  if (seq == 0) return 0;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  return seq;
}

bool ErrStack::Settled(std::uint64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  return settled_ >= seq;
}

void ErrStack::Settle(std::uint64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  settled_ = std::max(settled_, seq);
}

void ErrStack::Flush() {
  if (clientFd_ < 0 || awaitingAck_) return;
  Record record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return;
    record = std::move(queue_.front());
    queue_.pop_front();
  }
  std::string err;
  inFlight_ = record.seq;
  awaitingAck_ = true;
  if (!zynpp::net::SendAll(clientFd_, record.bytes.data(), record.bytes.size(), err)) DropClient();
}

}  // namespace zynppsim

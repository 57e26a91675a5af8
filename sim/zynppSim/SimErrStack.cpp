// Serving the error-stack port.
#include "SimErrStack.h"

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

ErrStack::ErrStack(bool serve, std::string source) : serve_(serve), source_(std::move(source)) {}

ErrStack::~ErrStack() {
  if (clientFd_ >= 0) ::close(clientFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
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
  const bool greeted = zynpp::net::SendAll(fd, &greeting, sizeof greeting, err);
  if (!serve_ || !greeted) {
    ::close(fd);
    return;
  }
  DropClient();
  clientFd_ = fd;
  Flush();
}

void ErrStack::DropClient() {
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = -1;
  // A record that was sent and not acknowledged is not sent again.
  awaitingAck_ = false;
}

void ErrStack::Readable() {
  std::int32_t ack = 0;
  std::string err;
  if (zynpp::net::RecvAll(clientFd_, &ack, sizeof ack, zynpp::net::ReplyTimeoutMs(), err) != zynpp::net::Rx::kOk) {
    DropClient();
    return;
  }
  awaitingAck_ = false;
  Flush();
}

void ErrStack::Emit(std::int32_t code, const std::string& message) {
  std::vector<std::uint8_t> record(kRecordSize, 0);
  std::memcpy(record.data(), &code, sizeof code);
  PutText(record, 4, kSourceSize, source_);
  PutText(record, 4 + kSourceSize, kMessageSize, message);
  queue_.push_back(std::move(record));
  Flush();
}

void ErrStack::Flush() {
  if (clientFd_ < 0 || awaitingAck_ || queue_.empty()) return;
  std::string err;
  if (!zynpp::net::SendAll(clientFd_, queue_.front().data(), queue_.front().size(), err)) {
    DropClient();
    return;
  }
  queue_.pop_front();
  awaitingAck_ = true;
}

}  // namespace zynppsim

// The command link: big-endian words in, a status (and a text) out.
#include "DttCommand.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace zyndtt {

namespace {

// Turns the byte stream of one command socket into answered commands. Serve makes one successful
// read, appends it to pending_ and passes complete 4-byte words to Answer, which records a known
// command in a flag and sends the status through Reply. The program's main loop then reads those
// flags through the accessors; end_ or broken_ makes Serve return false, which ends that loop.
std::uint32_t FromBig(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

void ToBig(std::uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

bool SendAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
    // program. A partial send goes round again for the rest.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CommandLink::CommandLink(int fd, Log log) : fd_(fd), log_(std::move(log)) {}

CommandLink::~CommandLink() { ::close(fd_); }

bool CommandLink::Serve() {
  std::array<char, 256> chunk{};
  ssize_t n = 0;
  // One successful read per call, since the socket may block: a second recv with nothing waiting
  // would stall the relays served by the same loop.
  do {
    n = ::recv(fd_, chunk.data(), chunk.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    log_(1, n == 0 ? "the server closed the command link" : std::string("command link - ") + std::strerror(errno));
    return false;
  }
  pending_.append(chunk.data(), static_cast<std::size_t>(n));
  std::size_t used = 0;
  // With 6 bytes pending, one command is answered and 2 bytes wait for the next call. Words behind
  // a command 8 or a failed reply stay unanswered.
  while (pending_.size() - used >= 4 && !end_ && !broken_) {
    Answer(static_cast<std::int32_t>(FromBig(pending_.data() + used)));
    used += 4;
  }
  pending_.erase(0, used);
  return !end_ && !broken_;
}

void CommandLink::Answer(std::int32_t command) {
  switch (command) {
    case 4:
      transferring_ = true;
      log_(1, "command 4 - transfer on");
      Reply(0, "");
      return;
    case 7:
      transferring_ = false;
      log_(1, "command 7 - transfer off");
      Reply(0, "");
      return;
    case 6:
      stop_ = true;
      log_(1, "command 6 - stop the exposure");
      Reply(0, "");
      return;
    case 8:
      log_(1, "command 8 - end");
      Reply(0, "");
      end_ = true;
      return;
    default:
      log_(0, "unknown command " + std::to_string(command));
      Reply(1, "unknown command " + std::to_string(command));
      return;
  }
}

bool CommandLink::Reply(std::int32_t status, const std::string& text) {
  std::array<unsigned char, 4 + kTextSize> reply{};
  ToBig(static_cast<std::uint32_t>(status), reply.data());
  std::size_t size = 4;
  if (status != 0) {
    // At most 255 bytes are copied, so the zeroed array keeps its final NUL. The text field goes
    // out whole, making an error reply 4 + 256 = 260 bytes.
    std::memcpy(reply.data() + 4, text.data(), std::min(text.size(), kTextSize - 1));
    size += kTextSize;
  }
  if (!SendAll(fd_, reply.data(), size)) {
    log_(0, std::string("cannot answer the server - ") + std::strerror(errno));
    broken_ = true;
    return false;
  }
  return true;
}

}  // namespace zyndtt

// Requests of command clients: framing of the ascii and binary protocols,
// handing complete requests to the protocol callbacks one after the other -
// the next only once the one before has its reply queued (a parked request
// holds the rest, ReplyLater) - over-long ascii requests, and the end of a
// client's stream.
#include <poll.h>

#include <algorithm>
#include <cstdint>

#include "zynb/zynbSIO.h"
#include "zynb/zynbStr.h"

namespace {

// The first LF or NUL among the first n bytes, or nullptr.
const char* FindTerminator(const char* data, size_t n) {
  const char* end = data + n;
  const char* found = std::find_if(data, end, [](char c) { return c == '\n' || c == '\0'; });
  return found != end ? found : nullptr;
}

uint32_t LittleEndianWord(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

bool zynbSIO::RequestComplete_(const Client& client) const {
  const char* data = client.in.Data();
  const size_t size = client.in.Size();
  if (client.protocol != ZYNB_PROTO_BIN) return FindTerminator(data, std::min(size, kMaxRequest)) != nullptr;

  if (size < kBinRequestSize) return false;
  // A write carries its data words behind the request; a count out of range
  // is left to the server to refuse, from the 80 bytes alone.
  const uint32_t token = LittleEndianWord(data + 4) & 0xFFFF;
  const uint32_t count = LittleEndianWord(data + 8);
  if (token == 0 && count >= 1 && count <= kMaxBinWords) return size >= kBinRequestSize + size_t{count} * 4;
  return true;
}

void zynbSIO::SkipOverlong_(Client& client) {
  if (client.protocol == ZYNB_PROTO_BIN) return;
  for (;;) {
    if (client.discarding) {
      const char* end = FindTerminator(client.in.Data(), client.in.Size());
      const size_t skip = end != nullptr ? static_cast<size_t>(end - client.in.Data()) + 1 : client.in.Size();
      client.in.Consume(skip);
      client.consumed += skip;
      if (end == nullptr) return;  // the rest of the line comes with later reads
      client.discarding = false;
    }
    if (client.in.Size() < kMaxRequest || FindTerminator(client.in.Data(), kMaxRequest) != nullptr) return;
    const std::string text = zynbFmt("request too long - at most %zu bytes", kMaxRequest - 1);
    TcpWriteReply(client.fd, text, 0);
    client.discarding = true;
  }
}

int zynbSIO::TcpReadRequest(int fd, std::string& request) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  Client* client = FindClient_(fd);
  if (client == nullptr || client->event) {
    return SioError("cannot read a request from descriptor %d - not a command client", fd);
  }
  SkipOverlong_(*client);
  const char* data = client->in.Data();
  const char* end = FindTerminator(data, std::min(client->in.Size(), kMaxRequest));
  if (end == nullptr) {
    if (client->eof || client->broken) return SioError("cannot read a request from client %d - connection closed", fd);
    return SioError("cannot read a request from client %d - no complete request", fd);
  }
  const size_t length = static_cast<size_t>(end - data);
  request.assign(data, length);
  if (*end == '\n' && !request.empty() && request.back() == '\r') request.pop_back();
  client->in.Consume(length + 1);
  client->consumed += length + 1;
  return 0;
}

int zynbSIO::ReplyLater(int fd) {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  // A request answered already (its awaited event came while it was being
  // parked) owes nothing: waiting for another reply would hold the client
  // for good.
  if (Client* client = FindClient_(fd); client != nullptr && !client->event) {
    client->owing = client->replies == client->repliesAtTake;
    return 0;
  }
  if (fd == StdIn() && stdinEnabled_) {
    stdinOwing_ = !(stdinInCall_ && stdinRepliedInCall_);
    return 0;
  }
  return SioError("cannot answer descriptor %d later - not a command client", fd);
}

void zynbSIO::ResumeAnswered_() {
  // A client served here may answer another parked one: that one waits for
  // the next pass, which then polls without waiting.
  std::vector<std::pair<int, uint64_t>> answered;
  answered.swap(answered_);
  for (const auto& [fd, serial] : answered) {
    if (stop_ != 0) return;
    DispatchRequests_(fd, serial);
  }
  if (stdinAnswered_) {
    stdinAnswered_ = false;
    if (stdinEnabled_) DispatchStdIn_();
  }
}

void zynbSIO::DispatchRequests_(int fd, uint64_t serial) {
  for (;;) {
    Client* client = FindClient_(fd, serial);
    if (client == nullptr) return;
    if (client->finished) break;  // only its replies are left to send
    // A parked request is answered before the client's next one is read.
    if (client->owing) break;
    const bool ended = client->eof || client->broken;
    // A client that does not read its replies is not served further until
    // its backlog drains; the rest of its requests wait in its buffer.
    if (!ended && client->out.Size() >= kCommandBacklog) return;
    SkipOverlong_(*client);
    if (!RequestComplete_(*client)) break;
    const uint64_t before = client->consumed;
    client->repliesAtTake = client->replies;
    const int result = client->protocol == ZYNB_PROTO_BIN ? ProtocolBin(fd) : ProtocolAscii(fd);
    // The callback may have closed the client (or the whole server).
    client = FindClient_(fd, serial);
    if (client == nullptr) return;
    if (result == -6) {
      CloseClient_(fd);
      return;
    }
    if (client->consumed == before) break;  // the server left the request for later
  }
  Client* client = FindClient_(fd, serial);
  if (client == nullptr || !(client->eof || client->broken)) return;
  if (!client->finished) {
    // The stream ended: one more call, whose reads fail, lets the server
    // forget the client before its descriptor can be reused. A request
    // still parked goes unanswered, and those behind it are not run: their
    // turn would come after a reply that will not be sent.
    if (client->owing) {
      client->in.Clear();
      client->discarding = false;
    }
    client->finished = true;
    if (client->protocol == ZYNB_PROTO_BIN) {
      ProtocolBin(fd);
    } else {
      ProtocolAscii(fd);
    }
    client = FindClient_(fd, serial);
    if (client == nullptr) return;
  }
  // A client that sent its last requests and closed its sending side still
  // reads their replies: what its socket did not take yet goes out before
  // the close (the loop polls it for writing), unless the peer is gone.
  if (!client->broken && !client->out.Empty()) return;
  CloseClient_(fd);
}

void zynbSIO::ServeClient_(int fd, uint64_t serial, short revents) {
  Client* client = FindClient_(fd, serial);
  if (client == nullptr) return;
  if (revents & POLLNVAL) {
    CloseClient_(fd);
    return;
  }
  if (revents & POLLOUT) Flush_(*client);
  if (revents & (POLLIN | POLLHUP | POLLERR)) ReadInput_(*client);
  if (client->event) {
    if (client->eof || client->broken) CloseClient_(fd);
    return;
  }
  DispatchRequests_(fd, serial);
}

void zynbSIO::FinishEndedClients_() {
  std::vector<std::pair<int, uint64_t>> ended;
  for (const auto& [fd, client] : clients_) {
    if (client->eof || client->broken) ended.emplace_back(fd, client->serial);
  }
  for (const auto& [fd, serial] : ended) {
    const Client* client = FindClient_(fd, serial);
    if (client == nullptr) continue;
    if (client->event) {
      CloseClient_(fd);
    } else {
      DispatchRequests_(fd, serial);
    }
  }
}

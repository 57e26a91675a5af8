// Requests of command clients: framing of the ascii and binary protocols,
// handing complete requests to the protocol callbacks in rounds - one
// request of each client per round, each with an id, also behind a parked
// one (its reply is held behind the parked one's, zynbReplyOrder) - over-long
// ascii requests, and the end of a client's stream.
#include <sys/epoll.h>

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

bool zynbSIO::HasRequest_(const Client& client) const {
  if (client.protocol != ZYNB_PROTO_BIN) {
    // The rest of a line being dropped, or a line too long for a request.
    if (client.discarding && !client.in.Empty()) return true;
    if (client.in.Size() >= kMaxRequest) return true;
  }
  return RequestComplete_(client);
}

bool zynbSIO::Runnable_(const Client& client) const {
  if (client.event || client.finished || client.stalled) return false;
  // A client that does not read its replies is not served further until
  // its backlog drains (replies held behind a parked request count); the
  // rest of its requests wait in its buffer. Nothing reaches a broken one:
  // it holds nothing.
  if (!client.broken && client.out.Size() + client.order.Held() >= kCommandBacklog) return false;
  return HasRequest_(client);
}

bool zynbSIO::SkipOverlong_(Client& client) {
  if (client.protocol == ZYNB_PROTO_BIN) return false;
  bool refused = false;
  for (;;) {
    if (client.discarding) {
      const char* end = FindTerminator(client.in.Data(), client.in.Size());
      const size_t skip = end != nullptr ? static_cast<size_t>(end - client.in.Data()) + 1 : client.in.Size();
      client.in.Consume(skip);
      client.consumed += skip;
      if (end == nullptr) return refused;  // the rest of the line comes with later reads
      client.discarding = false;
    }
    if (refused || client.in.Size() < kMaxRequest || FindTerminator(client.in.Data(), kMaxRequest) != nullptr)
      return refused;
    // The socket server's own reply is a request's reply like the others:
    // it takes its place in the client's order.
    const std::string text = zynbFmt("request too long - at most %zu bytes", kMaxRequest - 1);
    const bool own = client.order.Serving() == 0;
    if (own) client.order.Take(nextRequest_++);
    TcpWriteReply(client.fd, text, 0);
    if (own) client.order.Served();
    client.discarding = true;
    refused = true;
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
  // parked) owes nothing: the order does not wait for it.
  zynbReplyOrder* order = nullptr;
  if (Client* client = FindClient_(fd); client != nullptr && !client->event) {
    order = &client->order;
  } else if (fd == StdIn() && stdinEnabled_) {
    order = &stdinOrder_;
  } else {
    return SioError("cannot answer descriptor %d later - not a command client", fd);
  }
  if (!order->Park()) return SioError("cannot answer descriptor %d later - no request of it is being served", fd);
  return 0;
}

uint64_t zynbSIO::CurrentRequest(int fd) const {
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  if (const Client* client = FindClient_(fd); client != nullptr && !client->event) return client->order.Serving();
  if (fd == StdIn() && stdinEnabled_) return stdinOrder_.Serving();
  return 0;
}

void zynbSIO::ServeOne_(int fd, uint64_t serial) {
  Client* client = FindClient_(fd, serial);
  if (client == nullptr || !Runnable_(*client)) return;
  // Whatever its turn does, whether it may run another is looked at again.
  Touch_(*client);
  // An over-long request refused takes the client's turn.
  if (SkipOverlong_(*client) || !RequestComplete_(*client)) return;
  const uint64_t before = client->consumed;
  client->order.Take(nextRequest_++);
  const int result = client->protocol == ZYNB_PROTO_BIN ? ProtocolBin(fd) : ProtocolAscii(fd);
  // The callback may have closed the client (or the whole server).
  client = FindClient_(fd, serial);
  if (client == nullptr) return;
  client->order.Served();
  if (result == -6) {
    CloseClient_(fd);
    return;
  }
  // The server left the request for later: it waits for more input.
  if (client->consumed == before) client->stalled = true;
}

void zynbSIO::ServeRound_() {
  // The clients listed as the round starts, each once: a callback may close
  // some, and one that gets a request meanwhile waits for the next round.
  // Only the clients whose state changed are listed (Settle_), so a round
  // costs the requests it runs, not a walk over every client held.
  Settle_();
  std::vector<ClientRef> round;
  round.swap(runnable_);
  for (const auto& [fd, serial] : round) {
    if (Client* client = FindClient_(fd, serial)) client->inRound = false;
  }
  for (size_t i = 0; i < round.size(); ++i) {
    if (stop_ != 0) {
      // The rest keep their turn for a loop that runs again.
      for (; i < round.size(); ++i) {
        if (Client* client = FindClient_(round[i].first, round[i].second)) Touch_(*client);
      }
      return;
    }
    ServeOne_(round[i].first, round[i].second);
  }
  if (stop_ == 0) ServeStdInLine_();
}

bool zynbSIO::RoundPending_() {
  Settle_();
  for (const auto& [fd, serial] : runnable_) {
    if (const Client* client = FindClient_(fd, serial); client != nullptr && Runnable_(*client)) return true;
  }
  return !ended_.empty() || StdInRunnable_() || StdInEndDue_();
}

void zynbSIO::ServeClient_(int fd, uint64_t serial, uint32_t events) {
  Client* client = FindClient_(fd, serial);
  if (client == nullptr) return;
  // One that ended and waits for its release has nothing more to read; a
  // reset connection is reported on every pass until then.
  if (client->eof && client->endListed && (events & EPOLLOUT) == 0) return;
  if (events & EPOLLOUT) Flush_(*client);
  // Its requests run in the loop's next round.
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadInput_(*client);
  if (client->event && (client->eof || client->broken)) CloseClient_(fd);
}

void zynbSIO::FinishEndedClients_() {
  // Only the clients that ended and changed since they were last looked
  // at: one that must wait (requests to run, replies to send) is listed
  // again by the change that ends its wait.
  Settle_();
  std::vector<ClientRef> ended;
  ended.swap(ended_);
  // A burst of closes is released a batch per pass, the oldest first: the
  // close of a socket is the costly part of a connection's end, and the
  // other clients' requests run between the batches.
  if (ended.size() > kEndedPerPass) {
    ended_.assign(ended.begin() + static_cast<std::ptrdiff_t>(kEndedPerPass), ended.end());
    ended.resize(kEndedPerPass);
  }
  for (const auto& [fd, serial] : ended) {
    Client* client = FindClient_(fd, serial);
    if (client == nullptr) continue;
    client->endListed = false;
    if (client->event) {
      CloseClient_(fd);
      continue;
    }
    if (!client->finished) {
      // Its requests run in turn first (one whose replies are over the
      // backlog waits for a peer that still reads).
      if (!client->stalled && HasRequest_(*client)) continue;
      // One more call, whose reads fail, lets the server forget the client
      // before its descriptor can be reused. A request still parked goes
      // unanswered, and the replies held behind it with it: their turn
      // would come after a reply that will not be sent.
      client->order.Forget();
      client->in.Clear();
      client->discarding = false;
      client->finished = true;
      Touch_(*client);
      if (client->protocol == ZYNB_PROTO_BIN) {
        ProtocolBin(fd);
      } else {
        ProtocolAscii(fd);
      }
      client = FindClient_(fd, serial);
      if (client == nullptr) continue;
    }
    // A client that sent its last requests and closed its sending side
    // still reads their replies: what its socket did not take yet goes out
    // before the close (the loop polls it for writing), unless the peer is
    // gone.
    if (client->broken || client->out.Empty()) CloseClient_(fd);
  }
}

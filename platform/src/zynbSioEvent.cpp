// Output to event clients: broadcasts are gathered in each client's queue
// and handed to the kernel together, one send per client per pass of the
// main loop, so that a burst of lines costs the loop one system call per
// client instead of one per line and client. A client that falls too far
// behind is dropped when a broadcast would take its queue over the limit.
#include "zynb/zynbSIO.h"

#include "zynb/zynbStr.h"

namespace {

// How long gathered lines may wait for the end of the pass. A line after a
// quiet spell of this length goes out at once, and so does everything
// gathered once it has waited this long: a command that runs long still
// shows its first lines (its busy state, say) while it runs, and lines that
// come one by one from a long-running action reach the clients as they come.
constexpr long long kEventGatherNs = zynbSIO::kEventGatherMs * 1000000LL;

}  // namespace

void zynbSIO::Broadcast(std::string_view text) {
  // A line may carry a value a client set or a name it gave: a line that is
  // no UTF-8 is written out, so that every client may decode strictly. The
  // check costs one pass over the line; a copy only for a line that needs it.
  std::string shown;
  if (!zynbIsUtf8(text)) {
    shown = zynbUtf8Shown(text);
    text = shown;
  }
  std::lock_guard<std::recursive_mutex> lock(loopLock_);
  std::vector<int> lost;
  std::vector<int> behind;
  bool queued = false;
  for (const int fd : eventClients_) {
    Client* client = FindClient_(fd);
    if (!client->broken && client->out.Size() + text.size() > kMaxEventBacklog) {
      // Whatever the socket takes now does not count against the client.
      Flush_(*client);
      if (!client->broken && client->out.Size() + text.size() > kMaxEventBacklog) {
        behind.push_back(fd);
        continue;
      }
    }
    if (client->broken) {
      lost.push_back(fd);
      continue;
    }
    client->out.Append(text.data(), text.size());
    EventQueued_(*client);
    queued = true;
  }
  for (const int fd : lost) CloseClient_(fd);
  // Closed before the message, so that an output operation that broadcasts
  // itself does not meet the client again.
  for (const int fd : behind) {
    CloseClient_(fd);
    Verbose(1, "zynbSIO: event client (fd = %d) disconnected - too far behind\n", fd);
  }
  if (queued) EventsGathered_();
}

void zynbSIO::EventQueued_(Client& client) {
  if (client.eventQueued) return;
  client.eventQueued = true;
  eventOut_.emplace_back(client.fd, client.serial);
}

void zynbSIO::EventsGathered_() {
  const long long now = NowNs_();
  const bool quiet = now - lastBroadcastNs_ > kEventGatherNs;
  lastBroadcastNs_ = now;
  if (gatheredSinceNs_ < 0) gatheredSinceNs_ = now;
  if (quiet || now - gatheredSinceNs_ >= kEventGatherNs) {
    FlushEventClients_();
  } else {
    Wake_();  // another thread broadcast: the loop sends before it waits again
  }
}

void zynbSIO::FlushEventClients_() {
  gatheredSinceNs_ = -1;
  // Only the clients that were queued to since the last send: the rest of
  // an output the socket did not take goes out when it is writable again.
  std::vector<ClientRef> queued;
  queued.swap(eventOut_);
  std::vector<int> lost;
  bool pending = false;
  for (const auto& [fd, serial] : queued) {
    Client* client = FindClient_(fd, serial);
    if (client == nullptr) continue;
    client->eventQueued = false;
    if (client->out.Empty()) continue;
    if (!Flush_(*client)) {
      lost.push_back(fd);
    } else if (!client->out.Empty()) {
      pending = true;
    }
  }
  for (const int fd : lost) CloseClient_(fd);
  if (pending) Wake_();  // the rest goes out when the socket takes it
}

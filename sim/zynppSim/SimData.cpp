// Serving data clients: requests answered by frames pushed with the
// request's window of their pixels (straight from the pattern table),
// cancels; and the queries that arrive on short connections.
#include "SimData.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "SimFrameTypes.h"
#include "SimPixels.h"
#include "zynpp/zynppNet.h"
#include "zynpp/zynppWindow.h"

namespace zynppsim {

using zynpp::net::Rx;
using zynpp::wire::Op;
using zynpp::wire::Reader;
using zynpp::wire::Writer;

namespace {

void Wake(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

void Drain(int eventFd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
}

// Shortens the vectors to their first `limit` bytes.
void Truncate(std::vector<iovec>& iov, std::size_t limit) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < iov.size(); ++i) {
    if (kept + iov[i].iov_len >= limit) {
      iov[i].iov_len = limit - kept;
      iov.resize(i + 1);
      return;
    }
    kept += iov[i].iov_len;
  }
}

// What has been offered to a data client: where the next frame is looked
// for and the per-type counts behind `lost`.
struct Offered {
  std::uint64_t cursor = 0;                  // last frame offered (production order)
  // Per type: ordinal of the last frame offered, or of the last one made
  // before the client connected.
  std::array<std::uint64_t, 32> ordinals{};
  bool any = false;
  Frame last;                                // the frame offered last (retransmits)
};

// How often a client whose dump waits for the server to acknowledge a
// report looks whether it may go out (SimKeeper.h).
constexpr int kDumpWaitSliceMs = 10;

// Pushes kept for taking back: a client keeps at most 1 + kMaxFramesAhead
// requests outstanding, so no more frames than that are ever untaken.
constexpr std::size_t kPushHistory = zynpp::wire::kMaxFramesAhead + 2;

// Where a data client stands in its conversation.
struct Conversation {
  std::uint32_t outstanding = 0;  // requests not yet answered
  zynpp_request_t request;        // what they ask for: its window is pushed with each frame
  Offered offered;
  std::uint64_t pushes = 0;       // frames pushed since the link opened
  // offered as it stood before push p + 1, at p % kPushHistory.
  std::array<Offered, kPushHistory> before{};
  bool dumpHeld = false;          // the next frame is a dump not yet to go out
  std::uint64_t lateDump = 0;     // the dump that waits for the client's cancel ("dump late"; 0: none)
};
}  // namespace

DataServer::DataServer(const Options& options, FrameSource& source, Faults& faults, Logger& log, KeptFrames& kept,
                       ErrStack& errStack)
    : options_(options),
      source_(source),
      faults_(faults),
      log_(log),
      slots_(static_cast<std::size_t>(options.nClient)),
      keeper_(kept, errStack, faults, log) {}

DataServer::~DataServer() {
  Shutdown();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool DataServer::Listen(int port, std::string& err) {
  listenFd_ = zynpp::net::ListenLocal(port, &port_, err);
  return listenFd_ >= 0;
}

int DataServer::Connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Session* s : slots_) n += s != nullptr ? 1 : 0;
  return n;
}

std::vector<std::string> DataServer::Descriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const Session* s : slots_) {
    if (s != nullptr) texts.push_back((s->name + " (pid=" + std::to_string(s->pid) + ")").substr(0, kZynppMaxText));
  }
  return texts;
}

void DataServer::Accept() {
  Reap();
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto session = std::make_unique<Session>();
  session->fd = fd;
  session->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->eventFd < 0) {
    ::close(fd);
    return;
  }
  Session& s = *session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.push_back(std::move(session));
  }
  s.thread = std::thread([this, &s] { Serve(s); });
}

void DataServer::Reap() {
  std::list<std::unique_ptr<Session>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : finished) s->thread.join();
}

void DataServer::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : sessions_) {
      if (s->done) continue;
      s->kill = true;
      ::shutdown(s->fd, SHUT_RDWR);
      Wake(s->eventFd);
    }
  }
  for (;;) {
    std::unique_ptr<Session> s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sessions_.empty()) break;
      s = std::move(sessions_.front());
      sessions_.pop_front();
    }
    s->thread.join();
  }
}

void DataServer::BeginExposure(std::uint64_t seq) { keeper_.BeginExposure(seq); }

void DataServer::Leave(Session& s) {
  source_.Unsubscribe(s.eventFd);
  std::lock_guard<std::mutex> lock(mutex_);
  if (s.slot >= 0) {
    // A dropped client's slot may already serve a newer client.
    if (slots_[static_cast<std::size_t>(s.slot)] == &s) slots_[static_cast<std::size_t>(s.slot)] = nullptr;
    log_.Line("data client " + std::to_string(s.slot) + " (pid " + std::to_string(s.pid) + ") left");
  }
  ::close(s.fd);
  ::close(s.eventFd);
  s.done = true;
}

void DataServer::Serve(Session& s) {
  std::vector<std::uint8_t> payload;
  std::string err;
  const int timeout = zynpp::net::ReplyTimeoutMs();
  if (zynpp::net::RecvMessage(s.fd, payload, timeout, timeout, err) == Rx::kOk) {
    const std::uint32_t op = Reader(payload).U32();
    if (op == static_cast<std::uint32_t>(Op::kDataHello)) {
      if (Hello(s, payload)) Converse(s);
    } else {
      Query(op, payload, s.fd);
    }
  }
  Leave(s);
}

bool DataServer::Hello(Session& s, const std::vector<std::uint8_t>& payload) {
  Reader r(payload);
  r.U32();
  const int mode = r.I32();
  const int pid = r.I32();
  // A client that gives no program name is listed as "unknown".
  std::string name = r.AtEnd() ? std::string() : r.Text(kZynppMaxName);
  std::string err;
  if (!r.Ok()) {
    // Refused before a slot is taken: no other client's link is touched.
    Writer refusal = zynpp::wire::Refusal(Op::kDataHello, 1, "malformed data-client hello");
    zynpp::net::SendMessage(s.fd, refusal, err);
    return false;
  }
  if (name.empty()) name = "unknown";
  if (const auto code = faults_.TakeAnswer("DataConnect")) {
    Writer refusal = zynpp::wire::Refusal(Op::kDataHello, *code, "injected answer to DataConnect");
    zynpp::net::SendMessage(s.fd, refusal, err);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < slots_.size() && s.slot < 0; ++i) {
      if (slots_[i] == nullptr) {
        slots_[i] = &s;
        s.slot = static_cast<int>(i);
      }
    }
  }
  if (s.slot < 0) {
    Writer refusal = zynpp::wire::Refusal(
        Op::kDataHello, 1, "all " + std::to_string(slots_.size()) + " data-client slots are taken");
    zynpp::net::SendMessage(s.fd, refusal, err);
    return false;
  }
  s.pid = pid;
  s.name = std::move(name);
  s.mode = mode;
  log_.Line("data client " + std::to_string(s.slot) + " (pid " + std::to_string(pid) + ") connected");
  // Frames sent ahead are frames kept for the client: no more than the ring
  // holds beyond the latest cycle.
  Writer ok = zynpp::wire::Reply(Op::kDataHello, 0);
  ok.I32(std::min(options_.RingCycles() - 1, zynpp::wire::kMaxFramesAhead));
  return zynpp::net::SendMessage(s.fd, ok, err);
}

bool DataServer::Query(std::uint32_t op, const std::vector<std::uint8_t>& payload, int fd) {
  const Op code = static_cast<Op>(op);
  std::string err;
  if (CallName(op).empty() || op < static_cast<std::uint32_t>(Op::kQueryProtocol)) {
    // Not a query: refused on its own connection, which then closes.
    Writer refusal = zynpp::wire::Refusal(code, 1, "unknown query " + std::to_string(op));
    return zynpp::net::SendMessage(fd, refusal, err);
  }
  if (const auto answer = faults_.TakeAnswer(CallName(op))) {
    Writer refusal = zynpp::wire::Refusal(code, *answer, "injected answer to " + CallName(op));
    return zynpp::net::SendMessage(fd, refusal, err);
  }
  // Every field is read before anything is done: a query that ends before
  // its fields do is refused and touches no data client's link.
  Reader r(payload);
  r.U32();
  const std::int32_t arg = code == Op::kQueryAbortReq || code == Op::kQueryKillClient ? r.I32() : 0;
  if (code == Op::kQueryKeep) {
    Writer answer = KeepQuery(r);
    return zynpp::net::SendMessage(fd, answer, err);
  }
  if (!r.Ok()) {
    Writer refusal = zynpp::wire::Refusal(code, 1, "malformed query " + CallName(op));
    return zynpp::net::SendMessage(fd, refusal, err);
  }
  Writer reply = zynpp::wire::Reply(code, 0);
  switch (code) {
    case Op::kQueryProtocol:
      reply.I32(zynpp::wire::kDataProtocolVersion);
      break;
    case Op::kQueryTypeDef: {
      const std::vector<zynpp_typedef_t> types = TypeDefs(options_.dump);
      reply.U32(static_cast<std::uint32_t>(types.size()));
      for (const auto& t : types) reply.U32(t.type).Text(t.name).Text(t.param);
      break;
    }
    case Op::kQueryFrameTypes:
      reply.U32(source_.AvailableTypes());
      break;
    case Op::kQueryAbortReq: {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Session* s : slots_) {
        if (s != nullptr && s->pid == arg) {
          s->abortRequest = true;
          Wake(s->eventFd);
        }
      }
      break;
    }
    case Op::kQueryKillClient: {
      const int slot = arg;
      std::lock_guard<std::mutex> lock(mutex_);
      if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size() || slots_[static_cast<std::size_t>(slot)] == nullptr) {
        reply = zynpp::wire::Refusal(code, 1, "data client " + std::to_string(slot) + " is not connected");
      } else {
        Session* s = slots_[static_cast<std::size_t>(slot)];
        s->kill = true;
        ::shutdown(s->fd, SHUT_RDWR);
        Wake(s->eventFd);
        slots_[static_cast<std::size_t>(slot)] = nullptr;  // free for a new client at once
        log_.Line("data client " + std::to_string(slot) + " dropped on request");
      }
      break;
    }
    default:
      break;
  }
  return zynpp::net::SendMessage(fd, reply, err);
}

Writer DataServer::KeepQuery(Reader& r) {
  const int pid = r.I32();
  const std::uint32_t type = r.U32();
  const std::int32_t counter = r.I32();
  const std::int32_t setupId = r.I32();
  const int x = r.I32();
  const int y = r.I32();
  const int nx = r.I32();
  const int ny = r.I32();
  const int band = r.I32();
  const int bands = r.I32();
  if (!r.Ok()) return zynpp::wire::Refusal(Op::kQueryKeep, 1, "malformed query KeepFrame");
  Frame f;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& session : sessions_) {
      if (found || session->done || session->pid != pid) continue;
      std::lock_guard<std::mutex> pushedLock(session->pushedMutex);
      for (auto it = session->pushed.rbegin(); it != session->pushed.rend() && !found; ++it) {
        const zynpp_header_t& h = it->header;
        if (h.frameType != type || h.counter != counter || h.setupId != setupId || it->dump) continue;
        f = *it;
        found = true;
      }
    }
  }
  if (!found)
    return zynpp::wire::Refusal(Op::kQueryKeep, 1,
                                "frame " + std::to_string(counter) + " of type " + std::to_string(type) +
                                    " and setup " + std::to_string(setupId) + " was not sent to data client pid " +
                                    std::to_string(pid));
  const zynpp::Window w = zynpp::FrameWindow(f.header, x, y, nx, ny, band, bands);
  if (!w.ok)
    return zynpp::wire::Refusal(Op::kQueryKeep, 1,
                                "window of frame " + std::to_string(counter) + " holds no pixel of it");
  keeper_.KeepAcknowledged(f, w);
  return zynpp::wire::Reply(Op::kQueryKeep, 0);
}

void DataServer::Converse(Session& s) {
  source_.Subscribe(s.eventFd);
  Conversation c;
  c.offered.ordinals = source_.Ordinals();
  c.offered.cursor = source_.LastSeq();
  zynpp::net::MessageReader reader(s.fd);
  std::vector<std::uint8_t> payload;
  std::vector<iovec> iov;
  std::string err;

  // A reply without a frame answers every request outstanding.
  auto sendHead = [&](Op op, std::int32_t error) -> bool {
    zynpp::wire::DataHead head;
    head.op = op;
    head.header.error = error;
    head.header.availTypes = source_.AvailableTypes();
    head.answered = c.outstanding;
    c.outstanding = 0;
    const auto bytes = zynpp::wire::EncodeDataHead(head);
    return zynpp::net::SendAll(s.fd, bytes.data(), bytes.size(), err);
  };

  // Answers the next outstanding request with a frame, when one is there.
  enum class Offer { kPushed, kNone, kClose };
  auto offer = [&](bool withdrawn = false) -> Offer {
    Offered& o = c.offered;
    Frame f;
    if (s.mode == 2 && c.request.retransmit == 1) {
      if (!o.any) return sendHead(Op::kDataHeader, ZYNPP_ERR_GONE) ? Offer::kPushed : Offer::kClose;
      f = o.last;
    } else if (!source_.Next(o.cursor, c.request.types, f) &&
               (!source_.Demand(c.request.types, s.eventFd) || !source_.Next(o.cursor, c.request.types, f))) {
      return Offer::kNone;  // woken when a frame comes
    }
    if (f.dump && f.seq == c.lateDump) return Offer::kNone;
    if (f.dump && c.lateDump == 0 && faults_.TakeDumpLate()) {
      log_.Line("queue dump of " + std::to_string(f.dump->counters.size()) + " frames waits for the cancel of client " +
                std::to_string(s.slot) + " (injected)");
      c.lateDump = f.seq;
      return Offer::kNone;
    }
    c.dumpHeld = f.dump && !keeper_.DumpReady(f);
    if (c.dumpHeld) return Offer::kNone;
    if (const int stall = faults_.TakeDataStall(); stall > 0) {
      // Ended early when the client is dropped or the process ends.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall);
      for (auto now = std::chrono::steady_clock::now(); !s.kill && now < until; now = std::chrono::steady_clock::now()) {
        pollfd wake{s.eventFd, POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
        Drain(s.eventFd);
      }
    }
    if (faults_.TakeDataClose(DataClose::kAtHeader)) {
      log_.Line("closing data link of client " + std::to_string(s.slot) + " (injected)");
      return Offer::kClose;
    }
    c.before[c.pushes % kPushHistory] = o;
    ++c.pushes;
    zynpp_header_t h = f.header;
    const auto k = static_cast<std::size_t>(std::countr_zero(h.frameType));
    if (f.seq != o.last.seq || !o.any) {
      // Missed: the frames of the type made after the one offered before and
      // within this frame's acquisition.
      const std::uint64_t since = std::max(o.ordinals[k], f.acqStart);
      const std::uint64_t missed = f.ordinal > since + 1 ? f.ordinal - since - 1 : 0;
      h.lost = static_cast<std::int32_t>(std::min<std::uint64_t>(missed, INT32_MAX));
      o.ordinals[k] = f.ordinal;
    } else {
      h.lost = 0;
    }
    o.cursor = std::max(o.cursor, f.seq);
    o.last = f;
    o.any = true;
    --c.outstanding;
    {
      // Recorded before it goes out: the client may acknowledge it at once.
      std::lock_guard<std::mutex> lock(s.pushedMutex);
      s.pushed.push_back(f);
      if (s.pushed.size() > kPushHistory) s.pushed.pop_front();
    }
    return Push(s, f, h, c.request, iov, withdrawn) ? Offer::kPushed : Offer::kClose;
  };

  for (;;) {
    if (s.kill) break;
    // Frames go out while requests are outstanding and frames are there.
    c.dumpHeld = false;
    const Offer pushed = c.outstanding > 0 ? offer() : Offer::kNone;
    if (pushed == Offer::kClose) break;
    if (pushed == Offer::kPushed && !reader.HasMessage()) continue;
    if (!reader.HasMessage()) {
      std::array<pollfd, 2> fds{{{s.fd, POLLIN, 0}, {s.eventFd, POLLIN, 0}}};
      const int rc = ::poll(fds.data(), fds.size(), c.dumpHeld ? kDumpWaitSliceMs : -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) {
        Drain(s.eventFd);
        if (s.kill) break;
        // An abort answers the requests outstanding when it arrives. A
        // request the client sent before it may still wait unread on the
        // link: the abort is then kept until that message is read below.
        const bool requestUnread = fds[0].revents != 0 && c.outstanding == 0;
        if (!requestUnread && s.abortRequest.exchange(false) && c.outstanding > 0 &&
            !sendHead(Op::kDataHeader, ZYNPP_ERR_NONE))
          break;
      }
      if (fds[0].revents == 0) continue;
    }
    if (reader.Next(payload, -1, zynpp::net::ReplyTimeoutMs(), err) != Rx::kOk) break;
    Reader r(payload);
    const auto op = static_cast<Op>(r.U32());
    if (op == Op::kDataRequest) {
      c.request.types = r.U32();
      c.request.ack = r.I32();
      c.request.retransmit = r.I32();
      c.request.x = r.I32();
      c.request.y = r.I32();
      c.request.nx = r.I32();
      c.request.ny = r.I32();
      const std::uint32_t count = r.U32();
      if (!r.Ok()) break;
      c.outstanding += count;
      if (s.abortRequest.exchange(false) && !sendHead(Op::kDataHeader, ZYNPP_ERR_NONE)) break;
    } else if (op == Op::kDataCancel) {
      r.I32();  // pid: this client's
      const std::uint64_t taken = r.U64();
      if (!r.Ok()) break;
      if (c.lateDump != 0) {
        // The late dump goes out now, ahead of the answer: under way.
        c.lateDump = 0;
        const Offer late = c.outstanding > 0 ? offer(true) : Offer::kNone;
        if (late == Offer::kClose) break;
        if (late == Offer::kPushed)
          log_.Line("queue dump goes out ahead of the cancel of client " + std::to_string(s.slot) + " (injected)");
      }
      // Frames pushed beyond those the client took were never offered to it.
      if (taken < c.pushes && c.pushes - taken <= kPushHistory) {
        c.offered = c.before[taken % kPushHistory];
        c.pushes = taken;
      }
      s.abortRequest = false;  // an abort kept for an unread request finds it withdrawn
      if (!sendHead(Op::kDataCancelled, ZYNPP_ERR_NONE)) break;
    } else {
      log_.Line("data client " + std::to_string(s.slot) + " sent unknown message " +
                std::to_string(static_cast<std::uint32_t>(op)));
      break;
    }
  }
}

bool DataServer::Push(const Session& s, const Frame& f, const zynpp_header_t& h, const zynpp_request_t& request,
                      std::vector<iovec>& iov, bool withdrawn) {
  const zynpp::Window w = zynpp::FrameWindow(f.header, request.x, request.y, request.nx, request.ny);
  zynpp::wire::DataHead head;
  head.op = Op::kDataFrame;
  head.header = h;
  head.error = faults_.TakeHeaderError();
  head.bytes = head.error == 0 ? zynpp::WindowBytes(f.header, w) : 0;
  const auto headBytes = zynpp::wire::EncodeDataHead(head);
  std::string err;

  // The head and the pixels go out in one call, the pixels straight from
  // the pattern table: whole rows in one piece per run.
  iov.assign(1, iovec{const_cast<std::uint8_t*>(headBytes.data()), headBytes.size()});
  if (head.bytes > 0) AppendPixels(f, w, iov);
  if (head.bytes > 0 && faults_.TakeDataClose(DataClose::kMidFrame)) {
    Truncate(iov, headBytes.size() + static_cast<std::size_t>(head.bytes / 2));
    zynpp::net::SendVec(s.fd, iov.data(), static_cast<int>(iov.size()), err);
    log_.Line("closing data link of client " + std::to_string(s.slot) + " inside a frame (injected)");
    return false;
  }
  if (!zynpp::net::SendVec(s.fd, iov.data(), static_cast<int>(iov.size()), err)) return false;
  keeper_.Sent(f);
  if (f.dump && !withdrawn) faults_.DumpSent();
  return true;
}

}  // namespace zynppsim

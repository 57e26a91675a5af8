// The stand-in front-end server: greeting, request loop and the simulator
// behind it.
#include "zynbFe2Srv.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbTcp.h"

namespace {

// Speaks a big-endian word protocol with one served client at a time and turns its requests into
// calls on a simulated board chain, a module model or built-in procedures. Start builds the chain
// and the listening socket, then runs Run_ in a thread; Run_ greets newcomers and passes each
// ready request to Serve_, which reads it whole, logs it and sends one answer bent by a copy of
// the fault settings. Procedure calls go to Model_ first, then to Procedure_ and its helpers. The
// lock guards what callers share with the thread; Note_ takes it too, so call Note_ without
// holding it.
constexpr uint32_t kOpRead = 0;
constexpr uint32_t kOpWrite = 1;
constexpr uint32_t kOpRpc = 2;
constexpr uint32_t kOpPing = 0xFFFFFFFFu;
// 1048576 words, or 4 MiB. Serve_ checks a count against it before sizing a buffer, so a wild
// count drops the connection instead of forcing a huge allocation.
constexpr uint32_t kMaxWords = 1u << 20;
constexpr uint32_t kUnknownCommand = 0x80000001u;
constexpr int kI2cWrite = 0x10040013;
constexpr int kChannelMap = 0x20200001;

void PutBE(std::vector<unsigned char>& out, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(word >> shift));
}

// The casts come before the shifts because a plain byte promotes to signed int, where a top byte
// of 0x80 or more would reach the sign bit.
uint32_t GetBE(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Appends to `out` rather than replacing it: Serve_ relies on this to keep header and data in one
// vector. A failed read adds nothing, and n = 0 succeeds without touching the socket.
bool ReadWords(int fd, std::vector<uint32_t>& out, size_t n) {
  std::vector<unsigned char> raw(4 * n);
  std::string error;
  if (n > 0 && zynbTcpRead(fd, raw.data(), raw.size(), error) != 0) return false;
  for (size_t i = 0; i < n; ++i) out.push_back(GetBE(raw.data() + 4 * i));
  return true;
}

bool Send(int fd, const std::vector<unsigned char>& data) {
  std::string error;
  return zynbTcpWrite(fd, data.data(), data.size(), error) == 0;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

}  // namespace

namespace {

// Payload words travel as little-endian byte groups: a 64-bit field is two
// words, low half first.
uint64_t Get64(const std::vector<uint32_t>& p, size_t word) {
  // A field with either half beyond the payload counts as 0, so a short request needs no check in
  // the callers.
  return word + 1 < p.size() ? (static_cast<uint64_t>(p[word + 1]) << 32) | p[word] : 0;
}

void Put64(std::vector<uint32_t>& p, size_t word, uint64_t value) {
  // Grows the payload just enough for both halves, e.g. word 2 on a two-word payload gives four
  // words. Longer payloads keep their size.
  if (word + 1 >= p.size()) p.resize(word + 2, 0);
  p[word] = static_cast<uint32_t>(value);
  p[word + 1] = static_cast<uint32_t>(value >> 32);
}

}  // namespace

// Constructor and destructor are defined here because the header only declares zynbIFC, and
// destroying the unique_ptr to it needs the complete type.
zynbFE2SRV::zynbFE2SRV() = default;

// Stop joins the thread; destroying a std::thread that is still joinable would end the process.
zynbFE2SRV::~zynbFE2SRV() { Stop(); }

int zynbFE2SRV::Start(int port, int boards, std::string& error) {
  if (boards < 1 || boards > 8) {
    error = "invalid number of boards " + std::to_string(boards);
    return -1;
  }
  sim_ = std::make_unique<zynbIFC>("sim");
  if (sim_->Open("sim") != 0) {
    error = sim_->ErrText();
    return -1;
  }
  // The chain: board k is reached over k hops of code 5; its link command
  // gives its position and turns on the down-link to the next one.
  for (int k = 0; k < boards; ++k) {
    // With three boards the packets are {8, 0x11}, {5, 8, 0x12} and {5, 5, 8, 3}: the last board
    // gets no 0x10 bit. The order must be ascending, since a board is reached through the links
    // set up before it. Positions stop at 8, so they don't run into that bit.
    std::vector<int> packet(static_cast<size_t>(k), 5);
    packet.push_back(8);
    packet.push_back((k + 1) | (k + 1 < boards ? 0x10 : 0));
    int result = 0;
    if (sim_->WriteBuffer(packet.data(), static_cast<int>(packet.size()), &result) != 0) {
      error = sim_->ErrText();
      return -1;
    }
  }
  if (zynbSocketPair(wake_, error) != 0) return -1;
  port_ = port;
  if (zynbTcpListenLoopback(port_, listen_, error) != 0) return -1;
  // The thread comes last because Run_ reads the wake and listening descriptors without the lock.
  thread_ = std::thread([this] { Run_(); });
  return 0;
}

// Closing one end of the wake pair makes the other end report an event, which ends Run_. The join
// must come before the remaining descriptors are closed, as the thread still polls them; it waits
// for a request or greeting in progress.
void zynbFE2SRV::Stop() {
  if (wake_[0] >= 0) {
    zynbTcpClose(wake_[0]);
    wake_[0] = -1;
  }
  if (thread_.joinable()) thread_.join();
  zynbTcpClose(wake_[1]);
  wake_[1] = -1;
  zynbTcpClose(listen_);
  listen_ = -1;
  if (sim_) sim_->Close();
}

// Serve_ and Greet_ copy the whole set once, so a change made midway leaves the answer under way
// consistent and shows from a later one.
void zynbFE2SRV::SetFaults(const Faults& faults) {
  const std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}

std::vector<zynbFE2SRV::Request> zynbFE2SRV::Requests() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<std::string> zynbFE2SRV::Log() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return log_;
}

void zynbFE2SRV::ClearLog() {
  const std::lock_guard<std::mutex> guard(lock_);
  log_.clear();
  requests_.clear();
}

// A running total: refused clients and failed greetings don't count, and a disconnect doesn't
// lower it.
int zynbFE2SRV::Clients() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return clients_;
}

// Sets a flag and returns before the connection is closed; the closing is left to the server
// thread, which owns client_.
void zynbFE2SRV::DropClient() {
  // The loop looks at the flag at least every 50 ms.
  dropClient_ = true;
}

void zynbFE2SRV::Note_(const std::string& line) {
  if (echo_) {
    std::printf("zynbFe2Sim: %s\n", line.c_str());
    std::fflush(stdout);
  }
  const std::lock_guard<std::mutex> guard(lock_);
  log_.push_back(line);
}

// Plays the whole exchange even when busy or bent by a fault, so the client gets to see the odd
// answer. True only for an idle server and unbent texts; on false Run_ closes the connection.
bool zynbFE2SRV::Greet_(int fd, bool busy) {
  Faults f;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    f = faults_;
  }
  char hello[8];
  char dcs[4];
  std::string error;
  if (zynbTcpRead(fd, hello, sizeof(hello), error) != 0 || std::memcmp(hello, "HELLOZYN", 8) != 0) return false;
  std::string who = f.whoAreYou;
  // Exactly 8 bytes are sent below, so a shorter fault text is padded with blanks and a longer one
  // cut.
  who.resize(8, ' ');
  if (zynbTcpWrite(fd, who.data(), 8, error) != 0) return false;
  if (zynbTcpRead(fd, dcs, sizeof(dcs), error) != 0 || std::memcmp(dcs, "DCS!", 4) != 0) return false;
  std::string go = busy ? std::string("BUSY") : f.go;
  go.resize(4, ' ');
  if (zynbTcpWrite(fd, go.data(), 4, error) != 0) return false;
  return !busy && go == "OKGO" && who == "WHOAREU?";
}

void zynbFE2SRV::Run_() {
  for (;;) {
    // Rebuilt on each pass because client_ changes. The third entry is polled only while a client
    // is served.
    pollfd fds[3] = {{wake_[1], POLLIN, 0}, {listen_, POLLIN, 0}, {client_, POLLIN, 0}};
    const nfds_t n = client_ >= 0 ? 3 : 2;
    const int rc = poll(fds, n, 50);
    if (rc < 0) continue;
    // Tests for any event, not just POLLIN, since a closed peer may show up as a hang-up.
    if (fds[0].revents != 0) break;
    // The exchange comes first, so a drop asked for while nobody is connected is used up and
    // doesn't hit the next client. The loop then polls afresh, as the array still holds the closed
    // descriptor.
    if (dropClient_.exchange(false) && client_ >= 0) {
      Note_("dropping client");
      zynbTcpClose(client_);
      client_ = -1;
      continue;
    }
    const auto serveClient = [this] {
      if (!Serve_(client_)) {
        Note_("client gone");
        zynbTcpClose(client_);
        client_ = -1;
      }
    };
    // The served client first: a client that closed its connection and
    // connects again at once (an interface opened again) finds its old
    // connection gone, not a busy server.
    if (n == 3 && fds[2].revents != 0 && client_ >= 0) serveClient();
    if ((fds[1].revents & POLLIN) != 0) {
      // The old connection's end may come in after the poll above.
      pollfd old = {client_, POLLIN, 0};
      // A zero timeout only looks: a quiet but living client yields 0, stays connected, and the
      // newcomer is told BUSY.
      if (client_ >= 0 && poll(&old, 1, 0) > 0) serveClient();
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd >= 0) {
        std::string error;
        zynbTcpTimeouts(fd, 5, error);
        // Answers go out at once: a client waits for each one before its
        // next request.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        const bool busy = client_ >= 0;
        if (Greet_(fd, busy)) {
          Note_("client accepted");
          client_ = fd;
          // Locked only after Note_, which takes the same non-recursive mutex.
          const std::lock_guard<std::mutex> guard(lock_);
          ++clients_;
        } else {
          Note_(busy ? "second client refused (BUSY)" : "greeting failed");
          zynbTcpClose(fd);
        }
      }
    }
  }
  zynbTcpClose(client_);
  client_ = -1;
}

bool zynbFE2SRV::Serve_(int fd) {
  std::vector<uint32_t> head;
  if (!ReadWords(fd, head, 4)) return false;
  Faults f;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    f = faults_;
  }
  const uint32_t seq = head[0];
  const uint32_t addrWord = head[1];
  const uint32_t op = head[2];
  const uint32_t count = head[3];
  // The top byte is the board (the module for procedures), the low 24 bits the address: 0x02001234
  // is address 0x1234 on board 2, reached over a route of 3 hops.
  const int board = static_cast<int>(addrWord >> 24);
  const int addr = static_cast<int>(addrWord & 0xFFFFFF);
  std::vector<uint32_t> words = head;
  std::vector<unsigned char> out;
  PutBE(out, seq);

  if (op == kOpPing) {
    Note_("ping");
    if (f.pingFails) return false;
    PutBE(out, 0);
    PutBE(out, 0);
    const std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back({words});
    return Send(fd, out);
  }

  if (op == kOpRead) {
    Note_("read board " + std::to_string(board) + " address " + Hex(static_cast<uint32_t>(addr)) + " count " +
          std::to_string(count));
    {
      const std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back({words});
    }
    if (count > kMaxWords) return false;
    if (f.hugeCount != 0) {
      PutBE(out, 0);
      PutBE(out, f.hugeCount);
      Send(fd, out);
      return false;
    }
    std::vector<int> data(count, 0);
    int result = 0;
    uint32_t status = f.readStatus;
    // A status set by the fault script wins; a simulator failure becomes status 2 only when none
    // was set.
    if (count > 0 && sim_->ReadAddr(zynb_route_t(board + 1), addr, data.data(), static_cast<int>(count), &result) != 0 &&
        status == 0) {
      status = 2;
    }
    // Asked 4 with delta 2 announces 6 words, the last two being 0xDEAD0004 and 0xDEAD0005; delta
    // -6 is held at 0. Status 1 sends the header without data.
    const long announced = std::max(0L, static_cast<long>(count) + f.readCountDelta);
    PutBE(out, status);
    PutBE(out, static_cast<uint32_t>(announced));
    if (f.dropMidResponse) {
      Send(fd, out);
      return false;
    }
    if (status != 1) {
      for (long i = 0; i < announced; ++i) {
        PutBE(out, i < static_cast<long>(count) ? static_cast<uint32_t>(data[static_cast<size_t>(i)])
                                                : 0xDEAD0000u + static_cast<uint32_t>(i));
      }
    }
    return Send(fd, out);
  }

  if (op == kOpWrite) {
    // The data is read before any status is decided, so a bent answer leaves the stream at the
    // start of the next request.
    if (count > kMaxWords || !ReadWords(fd, words, count)) return false;
    Note_("write board " + std::to_string(board) + " address " + Hex(static_cast<uint32_t>(addr)) + " count " +
          std::to_string(count));
    {
      const std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back({words});
    }
    std::vector<int> data(words.begin() + 4, words.end());
    int result = 0;
    uint32_t status = f.writeStatus;
    if (sim_->WriteAddr(zynb_route_t(board + 1), addr, data.data(), static_cast<int>(count), &result) != 0 &&
        status == 0) {
      status = 2;
    }
    PutBE(out, status);
    PutBE(out, static_cast<uint32_t>(std::max(0L, static_cast<long>(count) + f.writtenDelta)));
    return Send(fd, out);
  }

  if (op == kOpRpc) {
    // The count includes the code and size words, hence at least 2; the payload starts at word 6
    // of the request.
    if (count < 2 || count > kMaxWords || !ReadWords(fd, words, 2 + (count - 2))) return false;
    const int module = board;
    const int channel = static_cast<int>(addrWord & 0xFF);
    const auto code = static_cast<int>(words[4]);
    const uint32_t size = words[5];
    Note_("rpc module " + std::to_string(module) + " channel " + std::to_string(channel) + " code " +
          Hex(static_cast<uint32_t>(code)) + " size " + std::to_string(size));
    {
      const std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back({words});
    }
    if (f.rpcTransport != 0) {
      PutBE(out, f.rpcTransport);
      PutBE(out, f.rpcTransportWords);
      for (uint32_t i = 0; i < f.rpcTransportWords; ++i) PutBE(out, 0xBAD00000u + i);
      return Send(fd, out);
    }
    if (f.rpcShortBody) {
      PutBE(out, 0);
      PutBE(out, 1);
      PutBE(out, 0);
      return Send(fd, out);
    }
    // Starts as a copy of the request payload, so a procedure that writes nothing sends it back as
    // it came.
    std::vector<uint32_t> reply(words.begin() + 6, words.end());
    uint32_t modelSize = size;
    uint32_t status = 0;
    if (!Model_(module, channel, code, size, reply, modelSize, status)) {
      status = Procedure_(module, channel, code, size, reply);
    }
    // Applied after the procedure ran, so its effects on the kept state remain although the client
    // sees a failure. rpcStatus, set below, overrides this one.
    if (code == f.failProcedure) status = f.failStatus;
    if (code == 0x000D0001 && f.snapshotSec != 0) {
      Put64(reply, 0, f.snapshotSec);
      Put64(reply, 2, f.snapshotFrac);
    }
    if (f.rpcStatus != 0) status = f.rpcStatus;
    if (code == 0x000F0002 && reply.size() >= 3 && (f.seqW1 != 0 || f.seqW2 != 0)) {
      reply[1] = f.seqW1;
      reply[2] = f.seqW2;
    }
    // Surplus words raise the body count but not the reply size: an 8-byte payload with one extra
    // word gives a body of 5 words and still announces 8 bytes.
    const uint32_t replySize = f.rpcReplySize != 0 ? f.rpcReplySize : modelSize;
    for (int i = 0; i < f.rpcExtraWords; ++i) reply.push_back(0xEE000000u + static_cast<uint32_t>(i));
    PutBE(out, 0);
    PutBE(out, static_cast<uint32_t>(2 + reply.size()));
    PutBE(out, status);
    PutBE(out, replySize);
    for (uint32_t w : reply) PutBE(out, w);
    return Send(fd, out);
  }

  Note_("unknown operation " + Hex(op));
  PutBE(out, 1);
  PutBE(out, 0);
  return Send(fd, out);
}

uint32_t zynbFE2SRV::Procedure_(int module, int channel, int code, uint32_t size, std::vector<uint32_t>& p) {
  if ((static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x000F0000u) return Sequencer_(module, channel, code, size, p);
  switch (code) {
    case 0x000D0001: {  // snapshot from the clock
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      Put64(p, 0, static_cast<uint64_t>(now.tv_sec));
      // The fraction is nanoseconds with 16 binary places: 500 ns is stored as 32768000.
      Put64(p, 2, static_cast<uint64_t>(now.tv_nsec) << 16);
      return 0;
    }
    case 0x000D0002:
      if (p.empty()) p.resize(1);
      p[0] = static_cast<uint32_t>(tsuState_);
      return 0;
    case 0x000D0003:
      return 0;
    case 0x000D0004:
    case 0x000D0006:
      tsuStart_[0] = Get64(p, 0);
      tsuStart_[1] = Get64(p, 2);
      tsuPeriod_[0] = Get64(p, 4);
      tsuPeriod_[1] = Get64(p, 6);
      // The shot count is read only for 0x000D0006 and only if a ninth word came. A count of 5
      // gives state 2; a missing, zero or negative one gives state 3, as does 0x000D0004.
      tsuShots_ = code == 0x000D0006 && p.size() > 8 ? static_cast<int32_t>(p[8]) : 0;
      tsuState_ = tsuShots_ >= 1 ? 2 : 3;
      return 0;
    case 0x000D0005:
      tsuState_ = 1;
      return 0;
    case 0x000D0007:
      Put64(p, 0, tsuStart_[0]);
      Put64(p, 2, tsuStart_[1]);
      Put64(p, 4, tsuPeriod_[0]);
      Put64(p, 6, tsuPeriod_[1]);
      if (p.size() < 10) p.resize(10, 0);
      p[8] = static_cast<uint32_t>(tsuShots_);
      p[9] = static_cast<uint32_t>(tsuState_);
      return 0;
    case kI2cWrite:
    case kChannelMap:
      return 0;
    case 0x000E0001: case 0x000E0003: case 0x000E0005: case 0x000E0007: case 0x000E0009:
    case 0x20100001: case 0x20F00001: case 0x20F00003:
    case 0x000E0002: case 0x000E0004: case 0x000E0006: case 0x000E0008: case 0x000E000A:
    case 0x20100002: case 0x20F00002: case 0x20F00004:
    case 0x20100003:
      return Channel_(code, p);
    default:
      return kUnknownCommand;
  }
}

// The data-channel procedures: a set stores its payload words per code and
// channel (the network settings have no channel), the matching get (code +
// 1) answers the stored words; 0x20100003 answers the drop counters of the
// channel's four sources as bytes 4-7, or clears them when byte 4 is 1.
uint32_t zynbFE2SRV::Channel_(int code, std::vector<uint32_t>& p) {
  const bool network = code == 0x000E0001 || code == 0x000E0002;
  // An empty payload becomes channel -1 and is refused below unless the code is a network one.
  const int chan = network || p.empty() ? -1 : static_cast<int>(p[0]);
  if (!network && (chan < 0 || chan > 3)) return 0x80000007u;  // unknown channel
  const std::lock_guard<std::mutex> guard(lock_);
  if (code == 0x20100003) {
    auto& drops = drops_[static_cast<size_t>(chan)];
    if (p.size() < 2) p.resize(2, 0);
    if ((p[1] & 0xFF) == 1) {
      drops.fill(0);
      return 0;
    }
    p[1] = 0;
    // Source 0 takes the lowest byte: counters 1, 2, 3, 4 give 0x04030201. The word is cleared
    // first because the bytes are ORed in.
    for (size_t s = 0; s < drops.size(); ++s) p[1] |= static_cast<uint32_t>(drops[s]) << (8 * s);
    return 0;
  }
  // Odd codes set and even ones get, so 0x000E0004 looks up what 0x000E0003 stored. The odd
  // 0x20100003 has to be handled before this point.
  const bool set = (code & 1) != 0;
  const int setCode = set ? code : code - 1;
  const auto key = std::make_pair(setCode, chan);
  if (set) {
    chanMem_[key] = p;
    return 0;
  }
  const auto it = chanMem_.find(key);
  if (it == chanMem_.end()) return 0;  // never set: the payload comes back as sent
  // Word 0 keeps the channel the client sent. The reply keeps the length of the get: 5 stored
  // words and a 3-word request fill words 1 and 2.
  for (size_t i = network ? 0 : 1; i < p.size() && i < it->second.size(); ++i) p[i] = it->second[i];
  return 0;
}

void zynbFE2SRV::SetDrop(int chan, int src, int count) {
  // Out-of-range indexes are ignored silently. A count keeps its low 8 bits, so 300 is stored as
  // 44.
  if (chan < 0 || chan > 3 || src < 0 || src > 3) return;
  const std::lock_guard<std::mutex> guard(lock_);
  drops_[static_cast<size_t>(chan)][static_cast<size_t>(src)] = static_cast<uint8_t>(count & 0xFF);
}

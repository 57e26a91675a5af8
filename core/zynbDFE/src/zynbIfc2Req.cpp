// The second-generation interface: the request/response exchange and the
// read, write, procedure-call and ping requests built on it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zyn/dfe/zynbIFC2.h"
#include "zynb/zynbTcp.h"
#include "zynbIfc2Shared.h"

namespace {

// Builds requests as big-endian words and exchanges them with the server one at a time under the
// lock. A request passes CheckState_, takes a sequence number and goes through Exchange, which
// reads the response and releases the lock; Judge_ or RPC_ then interprets the status. A transport
// failure puts the connection in an error state in which further requests are refused. The keeper
// uses the same transfer methods through _Ping.
constexpr int kResInvalid = 1;
constexpr int kResFailed = 2;
constexpr int kResAccess = 4;
// Used when the server reports success but handled fewer words than were asked for.
constexpr int kResShort = 6;
constexpr size_t kLogBytes = 40;

void PutBE(std::vector<unsigned char>& out, uint32_t word) {
  out.push_back(static_cast<unsigned char>(word >> 24));
  out.push_back(static_cast<unsigned char>(word >> 16));
  out.push_back(static_cast<unsigned char>(word >> 8));
  out.push_back(static_cast<unsigned char>(word));
}

// Each byte is widened to unsigned first; as a plain int, a byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t GetBE(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void SetResult(int* result, int code) {
  if (result != nullptr) *result = code;
}

}  // namespace

// A first hop of zero or less holds the negated board number, so -3 gives board 3. Otherwise the
// number of hops counts: one hop is board 0, two hops are board 1. An empty or overlong route
// gives 0xFF.
int zynbIFC2::Board(const zynb_route_t& route) {
  if (route.n >= 1 && route.hop[0] <= 0) return -route.hop[0];
  if (route.n < 1 || route.n > zynb_route_t::kMaxHops) return 0xFF;
  return route.n - 1;
}

// ---- transfers ----

void zynbIFC2::LogBytes_(const char* what, const void* buffer, size_t n) {
  std::string line = std::string("zynbIFC2: ") + what + " " + std::to_string(n) + " ";
  const auto* p = static_cast<const unsigned char*>(buffer);
  char hex[8];
  for (size_t i = 0; i < std::min(n, kLogBytes); ++i) {
    std::snprintf(hex, sizeof(hex), "0x%02x ", p[i]);
    line += hex;
  }
  Verbose("%s%s\n", line.c_str(), n > kLogBytes ? "..." : "");
}

// In simulation, or with a descriptor below -1, nothing is sent and the write succeeds. Simulated
// transfers are logged from verbose level 2, real ones from level 3.
int zynbIFC2::DevWrite_(int fd, const void* buffer, size_t n, std::string& text) {
  const bool sim = SimMode() != 0;
  if (VerboseLevel() >= (sim ? 2 : 3)) LogBytes_("wr", buffer, n);
  if (sim || fd < -1) return 0;
  return zynbTcpWrite(fd, buffer, n, text);
}

int zynbIFC2::DevRead_(int fd, void* buffer, size_t n, std::string& text) {
  const bool sim = SimMode() != 0;
  int rc = 0;
  if (sim || fd < -1) {
    // Zeros stand in for the missing answer, so a response header reads as status 0 with no words.
    std::memset(buffer, 0, n);
  } else {
    rc = zynbTcpRead(fd, buffer, n, text);
  }
  if (rc == 0 && VerboseLevel() >= (sim ? 2 : 3)) LogBytes_("rd", buffer, n);
  return rc;
}

// Called with the lock held; releases it when the exchange must stop.
int zynbIFC2::CheckState_(int* result) {
  if (ErrorState() != 0) {
    Unlock();
    SetResult(result, kResFailed);
    return SetErr("connection is in error state");
  }
  if (keeperFailed_ != 0) {
    // The keeper's failure becomes the error state here, so it is announced once and later
    // requests stop at the test above.
    ErrorState(1);
    // Copied under the lock, because StopKeeper_ may clear the keeper's text once the lock is
    // free.
    const std::string text = keeperText_;
    SetErr(text);
    Unlock();
    ErrState(text.c_str(), 0, nullptr);
    SetResult(result, kResFailed);
    return -1;
  }
  return 0;
}

// Called with the lock held; releases it.
int zynbIFC2::TransportFail_(const std::string& text, int* result) {
  ErrorState(1);
  SetErr(text);
  Unlock();
  // Called after the unlock, so that whatever it triggers does not run inside the exchange.
  ErrState(text.c_str(), 0, nullptr);
  SetResult(result, kResFailed);
  return -1;
}

// One exchange under the lock: the request, the 12-byte response header,
// then the announced body words, of which the first `keep` are returned in
// `body` and the rest read and discarded so that the stream stays in step.
// `bodyFor` turns the header into the number of body words that follow.
// 0 with the lock released, or -1 (text, result and error state handled).
template <typename BodyFor>
static int Exchange(zynbIFC2& ifc, int fd, const std::vector<unsigned char>& request, size_t keep, uint32_t header[3],
                    std::vector<uint32_t>& body, int* result, BodyFor bodyFor,
                    int (zynbIFC2::*devWrite)(int, const void*, size_t, std::string&),
                    int (zynbIFC2::*devRead)(int, void*, size_t, std::string&),
                    int (zynbIFC2::*fail)(const std::string&, int*)) {
  std::string text;
  unsigned char head[12];
  if ((ifc.*devWrite)(fd, request.data(), request.size(), text) != 0) return (ifc.*fail)(text, result);
  if ((ifc.*devRead)(fd, head, sizeof(head), text) != 0) return (ifc.*fail)(text, result);
  for (int i = 0; i < 3; ++i) header[i] = GetBE(head + 4 * i);
  const uint32_t words = bodyFor(header);
  // The announced length is checked before memory is sized from it. The unread body leaves the
  // stream out of step, so this counts as a transport failure.
  if (words > zynbIFC2::kMaxWords) {
    return (ifc.*fail)("protocol error - response of " + std::to_string(words) + " words", result);
  }
  const size_t kept = std::min<size_t>(keep, words);
  std::vector<unsigned char> raw(4 * kept);
  if (kept > 0 && (ifc.*devRead)(fd, raw.data(), raw.size(), text) != 0) return (ifc.*fail)(text, result);
  body.resize(kept);
  for (size_t i = 0; i < kept; ++i) body[i] = GetBE(raw.data() + 4 * i);
  unsigned char spare[4];
  // With keep 2 and 5 announced words, two are returned and three are read here and thrown away.
  for (size_t i = kept; i < words; ++i) {
    if ((ifc.*devRead)(fd, spare, sizeof(spare), text) != 0) return (ifc.*fail)(text, result);
  }
  // The failing paths have released the lock through fail, so each path releases it once.
  ifc.Unlock();
  return 0;
}

namespace {

std::vector<unsigned char> Header(uint32_t seq, uint32_t addr, uint32_t op, uint32_t count, size_t more) {
  std::vector<unsigned char> out;
  out.reserve(16 + more);
  PutBE(out, seq);
  PutBE(out, addr);
  PutBE(out, op);
  PutBE(out, count);
  return out;
}

// The board fills the top byte and the address the lower 24 bits: board 2 and address 0x3204 give
// 0x02003204.
uint32_t AddrWord(int board, int addr) {
  return (static_cast<uint32_t>(addr) & 0xFFFFFFu) | (static_cast<uint32_t>(board) << 24);
}

}  // namespace

// The status of a read or write response: its text and result code.
int zynbIFC2::Judge_(bool write, uint32_t status, uint32_t word, int n, int count, int* result) {
  const char* verb = write ? "writ" : "read";
  const char* done = write ? "written" : "read";
  const char* prep = write ? "to" : "from";
  switch (status) {
    case 0:
      // Status 0 alone is not enough: 3 words for a count of 4 is reported as an error.
      if (n < count) {
        SetResult(result, kResShort);
        return ErrFmt("error %sing %saddress 0x%08x - %d out of %d words %s", verb, write ? "to " : "", word, n, count,
                      done);
      }
      SetResult(result, 0);
      return 0;
    case 1:
      SetResult(result, kResInvalid);
      return ErrFmt("error %sing %s address 0x%08x - invalid request", verb, prep, word);
    case 2:
    case 3:
      SetResult(result, kResAccess);
      return ErrFmt("%saccess error on address 0x%08x - %d words %s", status == 3 ? "burst " : "", word, n, done);
    default:
      SetResult(result, kResFailed);
      return ErrFmt("error %sing %s address 0x%08x - operation failed", verb, prep, word);
  }
}

int zynbIFC2::ReadReq_(int board, int addr, int* data, int count, int* result) {
  if (Connected() == 0) return NotConnected_(result);
  const uint32_t word = AddrWord(board, addr);
  const auto asked = static_cast<uint32_t>(std::max(count, 0));
  Lock();
  // On failure CheckState_ has already released the lock, so there is no Unlock here.
  if (CheckState_(result) != 0) return -1;
  const std::vector<unsigned char> request = Header(sequence_++, word, kOpRead, asked, 0);
  uint32_t head[3] = {};
  std::vector<uint32_t> body;
  const bool dummy = fd_ == kFdDummy;
  auto bodyFor = [&](uint32_t h[3]) -> uint32_t {
    // The dummy connection's zeroed header would announce no words. Setting the count to the
    // request makes a read of 4 words return 4 zeros and pass Judge_.
    if (dummy) h[2] = asked;
    // An invalid request (status 1) has no body, while the other errors may still deliver some
    // words.
    return h[1] == 1 ? 0 : h[2];
  };
  if (Exchange(*this, fd_, request, asked, head, body, result, bodyFor, &zynbIFC2::DevWrite_, &zynbIFC2::DevRead_,
               &zynbIFC2::TransportFail_) != 0) {
    return -1;
  }
  // At most count words arrive here, as Exchange drops the surplus. They are copied even if Judge_
  // then reports an error.
  std::copy(body.begin(), body.end(), data);
  return Judge_(false, head[1], word, static_cast<int>(body.size()), count, result);
}

int zynbIFC2::WriteReq_(int board, int addr, const int* data, int count, int* result) {
  if (Connected() == 0) return NotConnected_(result);
  const uint32_t word = AddrWord(board, addr);
  const auto n = static_cast<uint32_t>(std::max(count, 0));
  std::vector<unsigned char> request;
  try {
    // The message is built before the lock is taken, so a large write does not hold up others
    // meanwhile. The sequence number is 0 until it is known.
    request = Header(0, word, kOpWrite, n, 4 * static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    SetResult(result, kResFailed);
    return SetErr("allocation error - message is too big");
  }
  for (uint32_t i = 0; i < n; ++i) PutBE(request, static_cast<uint32_t>(data[i]));
  Lock();
  if (CheckState_(result) != 0) return -1;
  const uint32_t seq = sequence_++;
  // Overwrites the first header word in big-endian order: 0x01020304 is stored as 01 02 03 04.
  for (int i = 0; i < 4; ++i) request[static_cast<size_t>(i)] = static_cast<unsigned char>(seq >> (24 - 8 * i));
  uint32_t head[3] = {};
  std::vector<uint32_t> body;
  if (Exchange(*this, fd_, request, 0, head, body, result, [](uint32_t*) -> uint32_t { return 0; },
               &zynbIFC2::DevWrite_, &zynbIFC2::DevRead_, &zynbIFC2::TransportFail_) != 0) {
    return -1;
  }
  // The dummy connection answers nothing: its write succeeds as promised.
  if (fd_ == kFdDummy) {
    SetResult(result, 0);
    return 0;
  }
  // The reported count is limited to the words sent, so a larger answer cannot exceed the request.
  return Judge_(true, head[1], word, static_cast<int>(std::min<uint32_t>(head[2], n)), count, result);
}

// ---- procedure calls ----

int zynbIFC2::RPC(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) {
  return RPC_(module, channel, code, payload, size, status);
}

// Returns the number of payload bytes or an error. The reply is written over the caller's payload,
// so the buffer serves both directions and size limits both.
int zynbIFC2::RPC_(int module, int channel, int code, void* payload, unsigned int size, unsigned int* status) {
  if (module < 0) return SetErr("invalid module number");
  if (Connected() == 0) return SetErr("not connected");
  if (payload == nullptr) size = 0;
  // Rounded up to whole words: 5 bytes take 2 words. The code and the byte size add two more words
  // to the request.
  const uint32_t words = (size + 3) / 4;
  std::vector<unsigned char> request;
  try {
    request = Header(0, (static_cast<uint32_t>(module) << 24) | (static_cast<uint32_t>(channel) & 0xFF), kOpRpc,
                     words + 2, 8 + 4 * static_cast<size_t>(words));
  } catch (const std::bad_alloc&) {
    return SetErr("allocation error - RPC payload is too big");
  }
  PutBE(request, static_cast<uint32_t>(code));
  PutBE(request, size);
  const auto* bytes = static_cast<const unsigned char*>(payload);
  for (uint32_t w = 0; w < words; ++w) {
    uint32_t value = 0;
    // The first byte goes into the lowest bits: 11 22 33 44 becomes 0x44332211, and a last partial
    // word is filled with zeros.
    for (uint32_t b = 0; b < 4 && 4 * w + b < size; ++b) value |= static_cast<uint32_t>(bytes[4 * w + b]) << (8 * b);
    PutBE(request, value);
  }
  if (VerboseLevel() >= 3) Verbose("zynbIFC2: RPC tx = %u words, payload size = %u bytes\n", words + 2, size);

  // Simulation and the dummy connection echo the payload.
  if (SimMode() != 0 || fd_ == kFdDummy) {
    // Returns before the lock is taken, so no sequence number is used and the payload stays
    // unchanged.
    if (status != nullptr) *status = 255;
    return static_cast<int>(size);
  }

  int result = 0;
  Lock();
  if (CheckState_(&result) != 0) return -1;
  const uint32_t seq = sequence_++;
  for (int i = 0; i < 4; ++i) request[static_cast<size_t>(i)] = static_cast<unsigned char>(seq >> (24 - 8 * i));
  uint32_t head[3] = {};
  std::vector<uint32_t> body;
  // A transport error still announces its body: it is read and dropped so
  // that the next request finds the stream in step.
  bool tooShort = false;
  auto bodyFor = [&](uint32_t h[3]) -> uint32_t {
    // A successful reply needs at least two words, the procedure status and the reply size.
    if (h[1] == 0 && h[2] < 2) tooShort = true;
    return tooShort ? 0 : h[2];
  };
  const size_t expected = words + 2;
  if (Exchange(*this, fd_, request, expected, head, body, &result, bodyFor, &zynbIFC2::DevWrite_,
               &zynbIFC2::DevRead_, &zynbIFC2::TransportFail_) != 0) {
    return -1;
  }
  // The body has been read to its end, so this error leaves the connection usable.
  if (head[1] != 0) return ErrFmt("RPC operation failed - error 0x%08x", head[1]);
  if (tooShort) {
    // Exchange has released the lock and TransportFail_ releases it again, so it must be retaken
    // first. Any announced word is still unread, hence the error state.
    Lock();
    return TransportFail_("bad RPC protocol", &result);
  }
  if (VerboseLevel() >= 3) {
    Verbose("zynbIFC2: RPC rx = %u words, rx2 = %u words\n", static_cast<unsigned>(body.size()),
            head[2] - static_cast<unsigned>(body.size()));
  }
  const uint32_t procStatus = body[0];
  const uint32_t replySize = body[1];
  if (VerboseLevel() >= 3) Verbose("zynbIFC2: RPC status = 0x%08x, payload size = %u bytes\n", procStatus, replySize);
  // Limited by the caller's buffer, the announced size and the words received: 5, 8 and 4 body
  // words give min(5, 8, 8) = 5 bytes.
  const size_t copied = std::min<size_t>({size, replySize, 4 * (body.size() - 2)});
  auto* out = static_cast<unsigned char*>(payload);
  for (size_t i = 0; i < copied; ++i) out[i] = static_cast<unsigned char>(body[2 + i / 4] >> (8 * (i % 4)));
  if (VerboseLevel() >= 3) Verbose("zynbIFC2: RPC received %u payload bytes\n", static_cast<unsigned>(copied));
  // Stored before the error test, so the caller gets the procedure's status on failure too.
  if (status != nullptr) *status = procStatus;
  if ((procStatus & 0x80000000u) == 0) return static_cast<int>(copied);
  if (const char* text = zynbIfc2Shared::RpcStatusText(procStatus)) return SetErr(text);
  return ErrFmt("RPC error - 0x%08x", procStatus & 0x7FFFFFFFu);
}

// ---- ping ----

int zynbIFC2::_Ping(std::string& text) {
  if (SimMode() != 0) return 0;
  // Both callers, KeeperLoop_ and Ping, hold the lock, which the counter and the stream need.
  std::vector<unsigned char> request = Header(sequence_++, 0, kOpPing, 0, 0);
  std::string error;
  unsigned char head[12];
  if (DevWrite_(fd_, request.data(), request.size(), error) != 0 || DevRead_(fd_, head, sizeof(head), error) != 0) {
    text = error;
    return -1;
  }
  return static_cast<int>(GetBE(head + 4));
}

int zynbIFC2::Ping() {
  if (Connected() == 0) return 0;
  Verbose("zynbIFC2: ping\n");
  int result = 0;
  Lock();
  if (CheckState_(&result) != 0) return -1;
  std::string text;
  const int status = _Ping(text);
  if (status == -1) return TransportFail_(text, &result);
  Unlock();
  // An answer of any kind shows that the connection works, so these statuses are logged and the
  // call still returns 0.
  switch (status) {
    case 0: break;
    case 1: Verbose("zynbIFC2: ping - invalid request\n"); break;
    case 2: Verbose("zynbIFC2: ping - access error\n"); break;
    case 3: Verbose("zynbIFC2: ping - burst access error\n"); break;
    default: Verbose("zynbIFC2: ping - operation failed\n"); break;
  }
  return 0;
}

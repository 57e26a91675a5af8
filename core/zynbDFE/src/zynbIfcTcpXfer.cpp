// The driver-process interface: register transfers, events and the notices
// of the event socket.
#include <endian.h>
#include <poll.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>

#include "zyn/dfe/zynbIFC_TCP.h"
#include "zyn/dfe/zynbSERVICE.h"
#include "zynb/zynbStr.h"

namespace {

// A transfer to this address fails in Xfer_ before anything is sent to the driver process, unless
// the route ends in hop 8.
constexpr int kTestIoAddr = 0x101;
constexpr int kHopSideEnd = 8;  // a route ending in this hop may use the test address
constexpr int kHopRaw = 12;     // a first hop whose data words travel in host byte order

// The token path turns every word little-endian. The data words of a route
// that starts with hop 12 go to the driver in host order: on a big-endian
// host they are swapped once beforehand so that the conversion restores them.
uint32_t DataWord(uint32_t word, bool hostOrder) {
  // On a little-endian host the word passes unchanged whatever the route. On a big-endian host a
  // hop-12 word 0x11223344 becomes 0x44332211 here, and the later conversion turns it back.
  if constexpr (std::endian::native == std::endian::big) return hostOrder ? __builtin_bswap32(word) : word;
  return word;
}

}  // namespace

int zynbIFC_TCP::ReadAddr(zynb_route_t route, int addr, int* data, int count, int* result) {
  return Xfer_(kTokRead, route, addr, nullptr, data, count, result);
}

int zynbIFC_TCP::WriteAddr(zynb_route_t route, int addr, const int* data, int count, int* result) {
  return Xfer_(kTokWrite, route, addr, data, nullptr, count, result);
}

// Shared body of ReadAddr and WriteAddr: the token gives the direction, and the buffer of the
// other direction is null. One request goes out and one result word comes back, followed by the
// data words only for a successful read.
int zynbIFC_TCP::Xfer_(uint32_t token, const zynb_route_t& route, int addr, const int* out, int* in, int count,
                       int* result) {
  int scratch = 0;
  // The caller's result is written only once a reply word has arrived. The earlier failures leave
  // it untouched, so the return value has to be checked first.
  int* res = result != nullptr ? result : &scratch;
  if (CheckLink_(true) != 0) return -1;
  // The range test on route.n comes first because it guards the index: a length of 0 would
  // otherwise read hop[-1].
  const bool lastIs8 = route.n >= 1 && route.n <= zynb_route_t::kMaxHops && route.hop[route.n - 1] == kHopSideEnd;
  if (addr == kTestIoAddr && !lastIs8) return Fail_(true, true, "test i/o-error");
  const bool read = token == kTokRead;
  // A count of 0 is accepted even with a null buffer; the request then carries no data words.
  if (count < 0 || (count > 0 && (read ? in == nullptr : out == nullptr))) {
    return SetErr(zynbFmt("invalid transfer size %d", count));
  }

  // The header has a fixed size and starts zeroed, so hop slots the route does not use go out as
  // 0. Words 0 to 3 hold address, token, count and route length, the hops start at word 4, and
  // write data follows the whole header.
  std::vector<uint32_t> request(kRequestWords, 0);
  request[0] = static_cast<uint32_t>(addr);
  request[1] = token;
  request[2] = static_cast<uint32_t>(count);
  const int hops = route.n >= 0 && route.n <= zynb_route_t::kMaxHops ? route.n : 0;
  request[3] = static_cast<uint32_t>(route.n);
  for (int i = 0; i < hops; ++i) request[4 + static_cast<size_t>(i)] = static_cast<uint32_t>(route.hop[i]);
  const bool hostOrder = hops >= 1 && route.hop[0] == kHopRaw;
  if (!read) {
    for (int i = 0; i < count; ++i) request.push_back(DataWord(static_cast<uint32_t>(out[i]), hostOrder));
  }
  transaction_ = 1;
  uint32_t word = 0;
  if (SendRequest_(request.data(), request.size()) != 0 || RecvWords_(&word, 1) != 0) return Transport_(ErrText());
  *res = static_cast<int>(word);
  if (word == 0) {
    if (read && count > 0) {
      // Data is received into a temporary buffer, so a link that breaks midway leaves the caller's
      // array unchanged.
      std::vector<uint32_t> words(static_cast<size_t>(count));
      if (RecvWords_(words.data(), words.size()) != 0) return Transport_(ErrText());
      for (int i = 0; i < count; ++i) in[i] = static_cast<int>(DataWord(words[static_cast<size_t>(i)], hostOrder));
    }
    transaction_ = 0;
    return 0;
  }
  transaction_ = 0;
  const std::string text = zynbFmt(read ? "error reading from address 0x%08x - %s" : "error writing to address 0x%08x - %s",
                                   static_cast<unsigned>(addr), Result2Err(static_cast<int>(word)).c_str());
  // The kResErrState bit of the reply sets both flags; the test address passes the same pair as
  // true.
  return Fail_((word & kResErrState) != 0, (word & kResErrState) != 0, text);
}

// A null evt sends a request without payload, which resets the events.
int zynbIFC_TCP::Event(zynbEVT* evt, int* status) {
  int scratch = 0;
  int* res = status != nullptr ? status : &scratch;
  if (CheckLink_(true) != 0) return -1;
  std::vector<uint32_t> payload;
  if (evt != nullptr) {
    Verbose("zynbIFC_TCP: configuring event (id = 0x%08x)\n", evt->id);
    // The count is capped by the conditions actually stored: a count of 10 with 4 entries sends 4.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(evt->count, evt->cond.size()));
    // The payload is four leading words plus five per condition, so two conditions give 14 words,
    // the number placed in request[2].
    payload.push_back(evt->id);
    payload.push_back(static_cast<uint32_t>(evt->notify));
    payload.push_back(static_cast<uint32_t>(evt->all));
    payload.push_back(static_cast<uint32_t>(evt->timeout));
    for (size_t i = 0; i < n; ++i) {
      const zynb_evt_cond_t& c = evt->cond[i];
      for (int v : {c.hops, c.addr, c.mask, c.value, c.flags}) payload.push_back(static_cast<uint32_t>(v));
    }
  } else {
    Verbose("zynbIFC_TCP: resetting events\n");
  }
  std::vector<uint32_t> request(kRequestWords, 0);
  request[1] = kTokEvent;
  request[2] = static_cast<uint32_t>(payload.size());
  request.insert(request.end(), payload.begin(), payload.end());
  transaction_ = 1;
  uint32_t word = 0;
  if (SendRequest_(request.data(), request.size()) != 0 || RecvWords_(&word, 1) != 0) return Transport_(ErrText());
  transaction_ = 0;
  *res = static_cast<int>(word);
  if (word != 0) {
    return Fail_((word & kResErrState) != 0, (word & kResErrState) != 0, Result2Err(static_cast<int>(word)));
  }
  // With notify at 0 the event is complete as soon as the request succeeds; otherwise done is left
  // as it was.
  if (evt != nullptr && evt->notify == 0) {
    evt->done = 1;
    Verbose("zynbIFC_TCP: event done (id = 0x%08x)\n", evt->id);
  }
  return 0;
}

// Takes one notice of two little-endian words, id and code, from the event socket. It returns 0
// even when the connection is lost; that case is reported through the error state instead.
int zynbIFC_TCP::HandleFdEvt() {
  uint32_t notice[2] = {0, 0};
  bool ok = false;
  if (evtFd_ >= 0) {
    transaction_ = 1;
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(notice);
    // A stream socket may deliver the 8 bytes in pieces, such as 3 and then 5, so reading goes on
    // at the offset reached.
    while (got < sizeof notice) {
      pollfd pfd{evtFd_, POLLIN, 0};
      // The timeout is in seconds and poll takes milliseconds, so 5 becomes 5000. It applies to
      // each wait, not to the notice as a whole.
      const int ready = poll(&pfd, 1, 1000 * (Timeout() > 0 ? Timeout() : kDefaultTimeout));
      if (ready < 0 && errno == EINTR) continue;
      const ssize_t r = ready > 0 ? read(evtFd_, p + got, sizeof notice - got) : -1;
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // A notice cut short counts as a lost connection, just like one that never came.
    ok = got == sizeof notice;
    transaction_ = 0;
  }
  if (ok) {
    zynb_evt_st_t st;
    st.id = le32toh(notice[0]);
    st.code = le32toh(notice[1]);
    Verbose("zynbIFC_TCP: event (0x%08x, %d)!\n", st.id, static_cast<int>(st.code));
    if (listener != nullptr) listener->DeviceEvent(this, &st);
    return 0;
  }
  const std::string text =
      zynbFmt("driver interface process %d <%s> has closed connection", Instance() + 1, Name().c_str());
  Log("zynbIFC_TCP: %s!\n", text.c_str());
  ErrorState(1);
  WdRemove_();
  // The process may still run with a broken event socket: stop it, so that
  // none is left behind, and take the dead descriptor out of service.
  if (!host_.empty() && pid_ != 0) StopProcess_(SIGTERM);
  // Cleared only after the stop above, which is conditional on a nonzero pid_.
  pid_ = 0;
  SetErr(text);
  ErrState(text.c_str(), 0, nullptr);
  return 0;
}

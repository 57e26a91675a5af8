// libFuzzer target for the command-port protocols: the socket server's
// request framing (bin, ascii, ascii0) and the server's binary register
// requests and text requests behind it. The first byte picks the protocol;
// the rest is what one client sends before it closes its end. The client is
// one end of a socket pair handed to the socket server (no network); the
// server runs its main loop on a thread of its own, with one simulated
// interface as device 0 and no command list, so a text request reaches the
// line splitter and the relay-event lines but runs no command. Besides
// "no crash, no hang, no sanitizer report" it checks what the protocols
// promise the client:
// - the server reads to the end of the stream and then closes the client;
// - ascii: every request (bytes up to LF or NUL) gets one reply frame
//   "+|-<count>\n<count bytes>", and a request of more than 4095 bytes one
//   failure frame for the whole line; ascii0 the same with frames
//   "+|-<text>\0";
// - bin: the replies are whole 32-bit words.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "zyn/core/zyndcsCTRL.h"
#include "zyn/core/zyndcsSRV.h"
#include "zyn/dfe/zynbIFC.h"
#include "zynb/zynbSIO.h"

namespace {

void Fail(int line, const std::string& why = "") {
  std::fprintf(stderr, "zyndcsSrvProto_fuzz: check at line %d failed %s\n", line, why.c_str());
  std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))
#define CheckWhy(condition, why) ((condition) ? (void)0 : Fail(__LINE__, why))

// A server that keeps its output to itself and never reaches the merger
// slots (shared memory) or starts a merge from a relay line.
class QuietServer : public zyndcsSRV {
 public:
  explicit QuietServer(zyndcsCTRL* ctrl) : zyndcsSRV(ctrl) {}
  void VerboseCB(const char*, int) override {}
  void LogCB(const char*, int) override {}
  int MergeNext() override { return 0; }
  int MergeStatus(int, std::string*) override { return -1; }
  int MergeMsg(int, std::string&) override { return -1; }
};

// The server with its main loop on a thread; built once.
struct Bench {
  zynbIFC ifc;
  zyndcsCTRL ctrl;
  QuietServer server{&ctrl};
  std::thread loop;

  Bench() {
    if (ifc.Open("sim") != 0) Fail(__LINE__);
    if (ctrl.AddDev(&ifc) != 0) Fail(__LINE__);
    server.VerboseLevel(0);
    server.SioVerboseLevel(0);
    loop = std::thread([this] { server.zynbSIO::MainLoop(); });
  }
  ~Bench() {
    server.StopServer();
    loop.join();
  }
};

// Sends `input` on `fd`, closes the sending direction and returns what
// came back up to the end of the stream.
std::string Exchange(int fd, std::string_view input) {
  std::string replies;
  size_t sent = 0;
  bool closedSending = false;
  char buffer[65536];
  for (;;) {
    if (sent == input.size() && !closedSending) {
      if (::shutdown(fd, SHUT_WR) != 0) Fail(__LINE__);
      closedSending = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (closedSending ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      Fail(__LINE__);
    }
    if ((p.revents & POLLOUT) != 0 && !closedSending) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      // The server only closes after reading everything; a refused send
      // means it closed early.
      if (n < 0 && errno != EAGAIN && errno != EINTR) Fail(__LINE__, "the server closed before the end of the stream");
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) replies.append(buffer, static_cast<size_t>(n));
      if (n == 0) {
        CheckWhy(closedSending, "the server closed before the end of the stream");
        return replies;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) Fail(__LINE__);
    }
  }
}

// The replies an ascii client must get for `input`: one per request, one
// for each line that is too long.
size_t ExpectedReplies(std::string_view input) {
  size_t replies = 0;
  size_t length = 0;
  bool discarding = false;
  for (const char c : input) {
    if (c == '\n' || c == '\0') {
      if (!discarding) ++replies;
      discarding = false;
      length = 0;
      continue;
    }
    if (discarding) continue;
    if (++length == zynbSIO::kMaxRequest) {
      ++replies;
      discarding = true;
    }
  }
  return replies;
}

size_t CountAsciiFrames(std::string_view replies) {
  size_t frames = 0;
  size_t at = 0;
  while (at < replies.size()) {
    CheckWhy(replies[at] == '+' || replies[at] == '-', "a reply without its flag");
    const size_t eol = replies.find('\n', at);
    CheckWhy(eol != std::string_view::npos && eol > at + 1, "a reply header without its count");
    size_t count = 0;
    for (size_t i = at + 1; i < eol; ++i) {
      CheckWhy(replies[i] >= '0' && replies[i] <= '9', "a reply count that is no number");
      count = count * 10 + static_cast<size_t>(replies[i] - '0');
      Check(count <= replies.size());
    }
    CheckWhy(eol + 1 + count <= replies.size(), "a reply shorter than its count");
    at = eol + 1 + count;
    ++frames;
  }
  return frames;
}

size_t CountAscii0Frames(std::string_view replies) {
  size_t frames = 0;
  size_t at = 0;
  while (at < replies.size()) {
    CheckWhy(replies[at] == '+' || replies[at] == '-', "a reply without its flag");
    const size_t end = replies.find('\0', at);
    CheckWhy(end != std::string_view::npos, "a reply without its NUL");
    at = end + 1;
    ++frames;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  if (size == 0) return 0;
  const int protocol = ZYNB_PROTO_BIN + data[0] % 3;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) Fail(__LINE__);
  if (bench.server.AdoptClient(ends[0], protocol) != 0) Fail(__LINE__, bench.server.SioErrMsg());
  const std::string replies = Exchange(ends[1], input);
  ::close(ends[1]);

  switch (protocol) {
    case ZYNB_PROTO_BIN:
      CheckWhy(replies.size() % 4 == 0, "a binary reply of part of a word");
      break;
    default: {
      const size_t got = protocol == ZYNB_PROTO_ASCII ? CountAsciiFrames(replies) : CountAscii0Frames(replies);
      const size_t want = ExpectedReplies(input);
      CheckWhy(got == want, "replies and requests differ in number: " + std::to_string(got) + " replies to " +
                                std::to_string(want) + " requests");
      break;
    }
  }
  return 0;
}

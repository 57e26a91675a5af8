// libFuzzer target for the client side of the acquisition-process protocol:
// what an acquisition process sends back on a command link or a data link.
// The link is one end of a socket pair (no network); the process's end holds
// the fuzzed bytes and is then closed for sending, so the client sees them
// and then the end of the stream.
//
// Input: byte 0 picks the link (even: command link, odd: data link) and how
// many selector bytes follow (bits 1-4); each selector picks the next call
// the client makes; the rest is the process's byte stream.
// Besides "no crash, no hang, no sanitizer report" it checks the result
// convention of the interface (0 with an empty text, else a text of at most
// 255 characters) and that every answer the client accepts keeps its
// limits (parameter table, data-client list, pixel counts).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppTypes.h"
#include "zynppDataLink.h"

namespace {

void Fail(int line, const std::string& why = "") {
  std::fprintf(stderr, "zynppLink_fuzz: check at line %d failed %s\n", line, why.c_str());
  std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))
#define CheckWhy(condition, why) ((condition) ? (void)0 : Fail(__LINE__, why))

// A socket pair whose second end has sent `stream` and closed its sending
// direction; both ends are closed with the object.
class Link {
 public:
  explicit Link(const uint8_t* stream, size_t size) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) Fail(__LINE__);
    // Room for the whole stream and for the client's requests, which nobody reads.
    const int room = 4 << 20;
    ::setsockopt(ends_[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(ends_[1], stream + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) Fail(__LINE__, "the stream does not fit the socket");
      sent += static_cast<size_t>(n);
    }
    ::shutdown(ends_[1], SHUT_WR);
  }
  ~Link() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  int Client() const { return ends_[0]; }

 private:
  int ends_[2] = {-1, -1};
};

void CheckResult(int rc, const std::string& text) {
  if (rc == 0) {
    CheckWhy(text.empty(), "a success with a text: " + text);
  } else {
    CheckWhy(!text.empty() && text.size() <= kZynppMaxText,
             "result " + std::to_string(rc) + " with the text <" + text + ">");
  }
}

void CommandCall(int fd, uint8_t selector) {
  std::string text;
  int rc = 0;
  switch (selector % 16) {
    case 0: {
      int rev = 0;
      int appRev = 0;
      rc = zynppGetRev(fd, &rev, &appRev, text);
      break;
    }
    case 1: {
      int port = 0;
      rc = zynppGetDataPort(fd, &port, text);
      break;
    }
    case 2: {
      int port = 0;
      rc = zynppGetErrPort(fd, &port, text);
      break;
    }
    case 3: {
      std::string path;
      rc = zynppGetDataPath(fd, path, text);
      break;
    }
    case 4: {
      std::vector<std::string> names;
      std::vector<std::uint32_t> values;
      rc = zynppGetParamSetup(fd, names, values, text);
      if (rc == 0) Check(names.size() == values.size() && names.size() <= static_cast<size_t>(kZynppMaxParams));
      for (const std::string& name : names) Check(name.size() <= 255);
      break;
    }
    case 5: {
      int type = 0;
      rc = zynppGetParamType(fd, "DET.DIT", &type, text);
      break;
    }
    case 6: {
      std::uint32_t value = 0;
      rc = zynppGetParam(fd, "DET.DIT", &value, text);
      break;
    }
    case 7: {
      std::vector<std::uint32_t> values;
      rc = zynppGetParamBuf(fd, values, text);
      if (rc == 0) Check(values.size() <= static_cast<size_t>(kZynppMaxParams));
      break;
    }
    case 8: {
      zynpp_cfg_t cfg;
      rc = zynppGetConfig(fd, &cfg, text);
      if (rc == 0) Check(cfg.clients.size() <= static_cast<size_t>(kZynppMaxClients));
      for (const std::string& client : cfg.clients) Check(client.size() <= kZynppMaxText);
      break;
    }
    case 9: {
      zynpp_recvstat_t errors{};
      zynpp_recvstat_t status{};
      rc = zynppGetRecvStat(fd, errors, status, text);
      break;
    }
    case 10: {
      double period = 0;
      double proc = 0;
      double last = 0;
      rc = zynppGetTime(fd, &period, &proc, &last, text);
      break;
    }
    case 11: {
      std::string reply;
      rc = zynppExecUsrCmd(fd, "status", reply, text);
      break;
    }
    case 12: {
      const uint8_t bytes[20] = {1, 2, 3};
      rc = zynppUploadBuf(fd, bytes, 4, sizeof bytes, 8, text);
      break;
    }
    case 13:
      rc = zynppMemSync(fd, 4, text);
      break;
    case 14:
      rc = zynppSetParam(fd, "DET.DIT", 7, text);
      break;
    default:
      rc = zynppStart(fd, text);
      break;
  }
  CheckResult(rc, text);
}

// A request window from a selector: the whole frame, or a small window.
zynpp_request_t RequestOf(uint8_t selector) {
  zynpp_request_t request;
  request.types = 1u << (selector & 3);
  if ((selector & 4) != 0) {
    request.x = 1 + (selector >> 5);
    request.y = 2;
    request.nx = 3;
    request.ny = 2;
  }
  if ((selector & 8) != 0) request.ack |= ZYNPP_ACK_LOCAL;
  return request;
}

void DataCalls(int fd, const uint8_t* selectors, size_t count) {
  zynpp::detail::DataLink link(fd, 1000, 4242, zynpp::wire::kMaxFramesAhead);
  std::vector<uint8_t> pixels;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t selector = selectors[i];
    std::string err;
    bool ok = true;
    switch (selector % 6) {
      case 0:
        link.SetAhead(selector >> 3);
        break;
      case 1:
        ok = link.SendRequest(RequestOf(selector >> 3), err);
        break;
      case 2: {
        zynpp_header_t header;
        if (!link.RequestPending()) break;
        ok = link.ReadReply(header, err);
        break;
      }
      case 3: {
        zynpp_header_t header;
        if (!link.FrameOffered()) break;
        const int bands = (selector >> 6) & 1 ? 2 : 0;
        ok = link.Acknowledge(RequestOf(selector >> 3), bands != 0 ? 1 : 0, bands, header, err);
        break;
      }
      case 4: {
        // At most what the window holds, in pieces of at most 64 KiB.
        const std::uint64_t left = link.PixelsLeft();
        const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(left, 65536));
        pixels.resize(piece);
        ok = link.ReadPixels(pixels.data(), piece, err);
        if (ok) Check(link.PixelsLeft() == left - piece);
        break;
      }
      default:
        ok = (selector & 8) != 0 ? link.Cancel(4242, err) : link.Settle(err);
        break;
    }
    if (!ok) {
      CheckWhy(!err.empty(), "a link failure without a text");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool dataLink = (data[0] & 1) != 0;
  size_t selectors = (data[0] >> 1) & 15;
  if (selectors > size - 1) selectors = size - 1;
  const uint8_t* stream = data + 1 + selectors;
  const size_t streamSize = size - 1 - selectors;
  Link link(stream, streamSize);
  if (dataLink) {
    DataCalls(link.Client(), data + 1, selectors);
  } else {
    for (size_t i = 0; i < selectors; ++i) CommandCall(link.Client(), data[1 + i]);
  }
  return 0;
}

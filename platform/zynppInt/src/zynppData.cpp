// The data link of one data client: requests, reply headers, skips,
// acknowledgements and the pixel bytes that follow them.
//
// The library keeps, per link, where the conversation stands (a request
// pending, a frame offered and not yet answered, pixel bytes not yet read),
// so that a caller that abandons a frame half-way leaves the link usable:
// the next request first settles what is left.
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"
#include "zynppCall.h"

using zynpp::detail::Done;
using zynpp::detail::Fail;
using zynpp::net::Rx;
using zynpp::wire::Op;
using zynpp::wire::Reader;
using zynpp::wire::Writer;

namespace {

struct DataLink {
  bool requestPending = false;
  bool frameOffered = false;
  std::uint64_t pixelsLeft = 0;
};

std::mutex linkMutex;
std::unordered_map<int, DataLink> links;

// The state of link `fd`; null when the descriptor is no data link.
DataLink* Link(int fd) {
  std::lock_guard<std::mutex> lock(linkMutex);
  const auto it = links.find(fd);
  return it == links.end() ? nullptr : &it->second;
}

int NotLinked(int fd, std::string& text) {
  return Fail(text, -1, "data link not open (descriptor " + std::to_string(fd) + ")");
}

int LinkFailed(std::string& text, const std::string& err) { return Fail(text, -1, "data link: " + err); }

// Reads and drops the pixel bytes still due on the link.
bool DrainPixels(int fd, DataLink& link, std::string& err) {
  std::vector<std::uint8_t> sink(std::min<std::uint64_t>(link.pixelsLeft, 1u << 20));
  while (link.pixelsLeft > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(link.pixelsLeft, sink.size()));
    if (zynpp::net::RecvAll(fd, sink.data(), n, zynpp::net::ReplyTimeoutMs(), err) != Rx::kOk) return false;
    link.pixelsLeft -= n;
  }
  return true;
}

// Reads the next message from the process; kDataHeader, kDataAcked and
// kDataCancelled are the only ones a data link carries. A reply to a request
// may take as long as the process takes to produce a frame (`prompt` false);
// the answers to acknowledgements and cancels come at once.
Rx ReadMessage(int fd, std::vector<std::uint8_t>& payload, std::uint32_t& op, std::string& err, bool prompt) {
  const int timeout = zynpp::net::ReplyTimeoutMs();
  const Rx rx = zynpp::net::RecvMessage(fd, payload, prompt ? timeout : -1, timeout, err);
  if (rx != Rx::kOk) {
    if (rx == Rx::kClosed) err = "acquisition process closed the data link";
    return Rx::kFailed;
  }
  op = Reader(payload).U32();
  return Rx::kOk;
}

// Sends an acknowledgement and reads its reply head (header and pixel count).
int Acknowledge(int fd, DataLink& link, const zynpp_request_t& req, int band, int nDet, zynpp_header_t& header,
                std::string& text) {
  if (!link.frameOffered) return Fail(text, 1, "no frame is offered on this data link");
  Writer ack(Op::kDataAck);
  ack.U32(req.types).I32(req.ack | ZYNPP_ACK).I32(req.retransmit).I32(req.x).I32(req.y).I32(req.nx).I32(req.ny);
  ack.I32(band).I32(nDet);
  std::string err;
  link.frameOffered = false;
  if (!zynpp::net::SendMessage(fd, ack, err)) return LinkFailed(text, err);
  std::vector<std::uint8_t> payload;
  std::uint32_t op = 0;
  if (ReadMessage(fd, payload, op, err, true) != Rx::kOk) return LinkFailed(text, err);
  if (op != static_cast<std::uint32_t>(Op::kDataAcked)) {
    return LinkFailed(text, "unexpected message " + std::to_string(op) + " in answer to an acknowledgement");
  }
  Reader r(payload);
  r.U32();
  const zynpp_header_t h = r.Header();
  const std::uint64_t bytes = r.U64();
  if (!r.Ok()) return LinkFailed(text, "malformed acknowledgement reply");
  header = h;
  link.pixelsLeft = bytes;
  return 0;
}

// Reads all pixels of an acknowledged frame into `frame`.
int ReadWholeFrame(int fd, DataLink& link, zynpp_frame_t* frame, std::string& text) {
  std::string err;
  const std::uint64_t bytes = link.pixelsLeft;
  if (bytes > frame->size || (bytes > 0 && frame->data == nullptr)) {
    if (!DrainPixels(fd, link, err)) return LinkFailed(text, err);
    return Fail(text, 1, "frame of " + std::to_string(bytes) + " bytes does not fit the buffer of " +
                             std::to_string(frame->size) + " bytes");
  }
  if (bytes > 0 && zynpp::net::RecvAll(fd, frame->data, bytes, zynpp::net::ReplyTimeoutMs(), err) != Rx::kOk) {
    return LinkFailed(text, err);
  }
  link.pixelsLeft = 0;
  return Done(text);
}

}  // namespace

int zynppDataConnect(const char* address, int* fd, int mode, int pid, std::string& text) {
  std::string host;
  int port = 0;
  std::string err;
  if (fd == nullptr) return Fail(text, 1, "invalid NULL descriptor pointer");
  if (!zynpp::net::ParseAddress(address, host, port, err)) return Fail(text, 1, err);
  if (!zynpp::net::IsLocalHost(host)) {
    return Fail(text, 1, "cannot connect to <" + host + "> - only the local host is served");
  }
  if (mode != 1 && mode != 2) return Fail(text, 1, "invalid data-link mode " + std::to_string(mode));
  const int link = zynpp::net::ConnectLocal(port, err);
  if (link < 0) return Fail(text, -1, "data link: " + err);
  Writer hello(Op::kDataHello);
  hello.I32(mode).I32(pid);
  std::vector<std::uint8_t> payload;
  const int timeout = zynpp::net::ReplyTimeoutMs();
  Rx rx = Rx::kFailed;
  if (zynpp::net::SendMessage(link, hello, err)) rx = zynpp::net::RecvMessage(link, payload, timeout, timeout, err);
  if (rx != Rx::kOk) {
    ::close(link);
    if (rx == Rx::kClosed) err = "acquisition process closed the data link";
    return LinkFailed(text, err);
  }
  Reader r(payload);
  const std::uint32_t op = r.U32();
  const std::int32_t result = r.I32();
  if (!r.Ok() || op != static_cast<std::uint32_t>(Op::kDataHello)) {
    ::close(link);
    return LinkFailed(text, "malformed answer to the connection request");
  }
  if (result != 0) {
    ::close(link);
    return Fail(text, result, r.Text(kZynppMaxText));
  }
  {
    std::lock_guard<std::mutex> lock(linkMutex);
    links[link] = DataLink{};
  }
  *fd = link;
  return Done(text);
}

int zynppDataDisconnect(int fd) {
  if (fd < 0) return -1;
  {
    std::lock_guard<std::mutex> lock(linkMutex);
    links.erase(fd);
  }
  ::close(fd);
  return 0;
}

int zynppSendDataRequest(int fd, const zynpp_request_t& request, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (link->requestPending) return Fail(text, 1, "a data request is already pending on this link");
  std::string err;
  if (!DrainPixels(fd, *link, err)) return LinkFailed(text, err);
  if (link->frameOffered) {
    Writer skip(Op::kDataSkip);
    link->frameOffered = false;
    if (!zynpp::net::SendMessage(fd, skip, err)) return LinkFailed(text, err);
  }
  Writer req(Op::kDataRequest);
  req.U32(request.types).I32(request.ack).I32(request.retransmit).I32(request.x).I32(request.y);
  req.I32(request.nx).I32(request.ny);
  if (!zynpp::net::SendMessage(fd, req, err)) return LinkFailed(text, err);
  link->requestPending = true;
  return Done(text);
}

int zynppWaitDataReply(int fd, zynpp_header_t* header, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (!link->requestPending) return Fail(text, 1, "no data request is pending on this link");
  std::vector<std::uint8_t> payload;
  std::uint32_t op = 0;
  std::string err;
  if (ReadMessage(fd, payload, op, err, false) != Rx::kOk) return LinkFailed(text, err);
  if (op != static_cast<std::uint32_t>(Op::kDataHeader)) {
    return LinkFailed(text, "unexpected message " + std::to_string(op) + " in answer to a request");
  }
  Reader r(payload);
  r.U32();
  const zynpp_header_t h = r.Header();
  if (!r.Ok()) return LinkFailed(text, "malformed frame header");
  link->requestPending = false;
  link->frameOffered = h.frameType != 0;
  if (header != nullptr) *header = h;
  return Done(text);
}

int zynppSkipFrame(int fd, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (!link->frameOffered) return Fail(text, 1, "no frame is offered on this data link");
  Writer skip(Op::kDataSkip);
  std::string err;
  link->frameOffered = false;
  if (!zynpp::net::SendMessage(fd, skip, err)) return LinkFailed(text, err);
  return Done(text);
}

int zynppAckFrame(int fd, zynpp_header_t* header, const zynpp_request_t& request, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  zynpp_header_t h;
  const int rc = Acknowledge(fd, *link, request, 0, 0, h, text);
  if (rc != 0) return rc;
  if (header != nullptr) *header = h;
  return Done(text);
}

int zynppGetFrameBuf(int fd, zynpp_frame_t* frame, std::size_t offset, std::size_t size, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (frame == nullptr || frame->data == nullptr) return Fail(text, 1, "invalid frame buffer (NULL)");
  if (offset > frame->size || size > frame->size - offset) {
    return Fail(text, 1, "read of " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                             " exceeds the buffer of " + std::to_string(frame->size) + " bytes");
  }
  if (size > link->pixelsLeft) {
    return Fail(text, 1, "read of " + std::to_string(size) + " bytes exceeds the " +
                             std::to_string(link->pixelsLeft) + " pixel bytes left of the frame");
  }
  std::string err;
  if (zynpp::net::RecvAll(fd, static_cast<std::uint8_t*>(frame->data) + offset, size, zynpp::net::ReplyTimeoutMs(),
                          err) != Rx::kOk) {
    return LinkFailed(text, err);
  }
  link->pixelsLeft -= size;
  return Done(text);
}

int zynppAcceptFrame(int fd, zynpp_frame_t* frame, const zynpp_request_t& request, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (frame == nullptr) return Fail(text, 1, "invalid frame (NULL)");
  const int rc = Acknowledge(fd, *link, request, 0, 0, frame->header, text);
  if (rc != 0) return rc;
  return ReadWholeFrame(fd, *link, frame, text);
}

int zynppAcceptFrameN(int fd, zynpp_frame_t* frame, int n, int nDet, const zynpp_request_t& request,
                      std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (frame == nullptr) return Fail(text, 1, "invalid frame (NULL)");
  if (nDet < 1 || n < 1 || n > nDet) {
    return Fail(text, 1, "invalid chip band " + std::to_string(n) + " of " + std::to_string(nDet));
  }
  const int rc = Acknowledge(fd, *link, request, n, nDet, frame->header, text);
  if (rc != 0) return rc;
  return ReadWholeFrame(fd, *link, frame, text);
}

int zynppCancelReq(int fd, int pid, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  std::string err;
  if (!DrainPixels(fd, *link, err)) return LinkFailed(text, err);
  if (!link->requestPending && !link->frameOffered) return Done(text);
  Writer cancel(Op::kDataCancel);
  cancel.I32(pid);
  if (!zynpp::net::SendMessage(fd, cancel, err)) return LinkFailed(text, err);
  // A header already under way answers the withdrawn request: drop it.
  for (;;) {
    std::vector<std::uint8_t> payload;
    std::uint32_t op = 0;
    if (ReadMessage(fd, payload, op, err, true) != Rx::kOk) return LinkFailed(text, err);
    if (op == static_cast<std::uint32_t>(Op::kDataCancelled)) break;
    if (op != static_cast<std::uint32_t>(Op::kDataHeader)) {
      return LinkFailed(text, "unexpected message " + std::to_string(op) + " in answer to a cancel");
    }
  }
  link->requestPending = false;
  link->frameOffered = false;
  return Done(text);
}

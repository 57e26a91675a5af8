// The data calls of one data client: connect and disconnect, requests,
// replies, skips, acknowledgements, pixel reads and cancels. Where each
// link's conversation stands, and how the pushed frames are read, is the
// business of zynppDataLink.
#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <unordered_map>

#include "zynpp/zynppInt.h"
#include "zynpp/zynppNet.h"
#include "zynppCall.h"
#include "zynppDataLink.h"

using zynpp::detail::DataLink;
using zynpp::detail::Done;
using zynpp::detail::Fail;
using zynpp::net::Rx;
using zynpp::wire::Op;
using zynpp::wire::Reader;
using zynpp::wire::Writer;

namespace {

std::mutex linkMutex;
// Node-based: a link's address stays valid while other links come and go.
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

// The program name of process `pid`, which the process shows in its list of
// data clients; the caller's own name when that process cannot be read.
std::string ClientName(int pid) {
  std::string name;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  if (pid <= 0 || !std::getline(comm, name) || name.empty()) name = program_invocation_short_name;
  return name.substr(0, kZynppMaxName);
}

int NotOffered(std::string& text) { return Fail(text, 1, "no frame is offered on this data link"); }

// An acknowledgement with the keep flag asks the process to keep the
// frame's window itself. The pixels came with the frame, before anyone knew
// whether they were to be kept, so the process is asked now, on a short
// connection to the data port (the link carries the frames it sends
// ahead), and answers once the frame is in its local data folder, or its
// failure on its way to the error stack: a caller that looks for the file
// after the acknowledgement finds it. A window without pixels keeps
// nothing.
int KeepAcknowledged(const DataLink& link, const zynpp_request_t& request, int band, int bands,
                     const zynpp_header_t& window, std::string& text) {
  if ((request.ack & ZYNPP_ACK_LOCAL) == 0 || window.error != 0) return Done(text);
  Writer query(Op::kQueryKeep);
  query.I32(link.Pid()).U32(window.frameType).I32(window.counter).I32(window.setupId);
  query.I32(request.x).I32(request.y).I32(request.nx).I32(request.ny).I32(band).I32(bands);
  std::vector<std::uint8_t> reply;
  const int rc = zynpp::detail::DataPortQuery(link.Port(), query, reply, text);
  return rc == 0 ? rc : Fail(text, rc, "cannot keep frame " + std::to_string(window.counter) + " - " + text);
}

// Acknowledges the offered frame and reads all of the window's pixels into `frame`.
int AcceptWhole(int fd, zynpp_frame_t* frame, int band, int bands, const zynpp_request_t& request,
                std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (frame == nullptr) return Fail(text, 1, "invalid frame (NULL)");
  if (!link->FrameOffered()) return NotOffered(text);
  std::string err;
  if (!link->Acknowledge(request, band, bands, frame->header, err)) return LinkFailed(text, err);
  if (const int rc = KeepAcknowledged(*link, request, band, bands, frame->header, text); rc != 0) return rc;
  const std::uint64_t bytes = link->PixelsLeft();
  if (bytes > frame->size || (bytes > 0 && frame->data == nullptr)) {
    if (!link->Settle(err)) return LinkFailed(text, err);
    return Fail(text, 1, "frame of " + std::to_string(bytes) + " bytes does not fit the buffer of " +
                             std::to_string(frame->size) + " bytes");
  }
  if (!link->ReadPixels(frame->data, static_cast<std::size_t>(bytes), err)) return LinkFailed(text, err);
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
  hello.I32(mode).I32(pid).Text(ClientName(pid));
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
    return Fail(text, result, zynpp::detail::RefusalReason(r));
  }
  // How many frames the process would send ahead at most (none when it does not say).
  const std::int32_t aheadLimit = r.I32();
  // Every later silence on the link is bounded by the socket's own time-out.
  if (!zynpp::net::SetRecvTimeout(link, timeout, err)) {
    ::close(link);
    return LinkFailed(text, err);
  }
  {
    std::lock_guard<std::mutex> lock(linkMutex);
    links.insert_or_assign(link, DataLink(link, timeout, pid, r.Ok() ? aheadLimit : 0, port));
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

int zynppDataAhead(int fd, int frames, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (frames < 0 || frames > zynpp::wire::kMaxFramesAhead) {
    return Fail(text, 1, "invalid number of frames ahead " + std::to_string(frames) + " (0.." +
                             std::to_string(zynpp::wire::kMaxFramesAhead) + ")");
  }
  link->SetAhead(frames);
  return Done(text);
}

int zynppSendDataRequest(int fd, const zynpp_request_t& request, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (link->RequestPending()) return Fail(text, 1, "a data request is already pending on this link");
  std::string err;
  if (!link->Settle(err) || !link->SendRequest(request, err)) return LinkFailed(text, err);
  return Done(text);
}

int zynppWaitDataReply(int fd, zynpp_header_t* header, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (!link->RequestPending()) return Fail(text, 1, "no data request is pending on this link");
  zynpp_header_t h;
  std::string err;
  if (!link->ReadReply(h, err)) return LinkFailed(text, err);
  if (header != nullptr) *header = h;
  return Done(text);
}

int zynppSkipFrame(int fd, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (!link->FrameOffered()) return NotOffered(text);
  std::string err;
  if (!link->Settle(err)) return LinkFailed(text, err);
  return Done(text);
}

int zynppAckFrame(int fd, zynpp_header_t* header, const zynpp_request_t& request, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (!link->FrameOffered()) return NotOffered(text);
  zynpp_header_t h;
  std::string err;
  if (!link->Acknowledge(request, 0, 0, h, err)) return LinkFailed(text, err);
  if (header != nullptr) *header = h;
  return KeepAcknowledged(*link, request, 0, 0, h, text);
}

int zynppGetFrameBuf(int fd, zynpp_frame_t* frame, std::size_t offset, std::size_t size, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  if (frame == nullptr || frame->data == nullptr) return Fail(text, 1, "invalid frame buffer (NULL)");
  if (offset > frame->size || size > frame->size - offset) {
    return Fail(text, 1, "read of " + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                             " exceeds the buffer of " + std::to_string(frame->size) + " bytes");
  }
  if (size > link->PixelsLeft()) {
    return Fail(text, 1, "read of " + std::to_string(size) + " bytes exceeds the " +
                             std::to_string(link->PixelsLeft()) + " pixel bytes left of the frame");
  }
  std::string err;
  if (!link->ReadPixels(static_cast<std::uint8_t*>(frame->data) + offset, size, err)) return LinkFailed(text, err);
  return Done(text);
}

int zynppAcceptFrame(int fd, zynpp_frame_t* frame, const zynpp_request_t& request, std::string& text) {
  return AcceptWhole(fd, frame, 0, 0, request, text);
}

int zynppAcceptFrameN(int fd, zynpp_frame_t* frame, int n, int nDet, const zynpp_request_t& request,
                      std::string& text) {
  if (nDet < 1 || n < 1 || n > nDet) {
    return Fail(text, 1, "invalid chip band " + std::to_string(n) + " of " + std::to_string(nDet));
  }
  return AcceptWhole(fd, frame, n, nDet, request, text);
}

int zynppCancelReq(int fd, int pid, std::string& text) {
  DataLink* link = Link(fd);
  if (link == nullptr) return NotLinked(fd, text);
  std::string err;
  if (!link->Cancel(pid, err)) return LinkFailed(text, err);
  return Done(text);
}

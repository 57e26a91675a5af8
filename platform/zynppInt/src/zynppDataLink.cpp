// The conversation of one data link: requests, the pushed frames and their
// pixels, acknowledged windows, cancels.
#include "zynppDataLink.h"

#include <algorithm>
#include <cstring>

#include "zynpp/zynppNet.h"

namespace zynpp::detail {

namespace {

using net::Rx;
using wire::Op;

// Room that pushed pixels pass through: dropped ones (the kernel discards
// them: they are not copied there) and the blocks a window is cut from.
constexpr std::size_t kSinkBytes = 1u << 16;

// Requests that ask for the same frames and windows.
bool SameRequest(const zynpp_request_t& a, const zynpp_request_t& b) {
  return a.types == b.types && a.retransmit == b.retransmit && a.x == b.x && a.y == b.y && a.nx == b.nx &&
         a.ny == b.ny;
}

// The same pixels in the same order, whatever chip bands the header names.
bool SamePixels(const Window& a, const Window& b) {
  return a.ok && b.ok && a.col0 == b.col0 && a.cols == b.cols && a.row0 == b.row0 && a.runRows == b.runRows &&
         a.runs == b.runs && (a.runs == 1 || a.runStride == b.runStride);
}

}  // namespace

bool DataLink::Drop(std::uint64_t bytes, std::string& err) {
  if (bytes == 0) return true;
  if (sink_.empty()) sink_.resize(kSinkBytes);
  return net::DiscardExact(fd_, sink_.data(), sink_.size(), bytes, timeoutMs_, err) == Rx::kOk;
}

bool DataLink::Settle(std::string& err) {
  frameOffered_ = false;
  pixelsLeft_ = 0;
  fromCut_ = false;
  const std::uint64_t left = pushedLeft_;
  pushedLeft_ = 0;
  return Drop(left, err);
}

bool DataLink::SendRequest(const zynpp_request_t& request, std::string& err) {
  const bool retransmit = request.retransmit == 1;  // answered once, never ahead
  if (Outstanding() > 0 && (retransmit || !SameRequest(request, request_)) && !Cancel(pid_, err)) return false;
  const std::uint64_t target = 1 + (retransmit ? 0 : ahead_);
  const std::uint64_t outstanding = Outstanding();
  // Topped up when half the frames ahead are taken: one message every few frames.
  if (outstanding == 0 || outstanding <= target / 2) {
    const auto count = static_cast<std::uint32_t>(target - outstanding);
    const auto message = wire::EncodeDataRequest(request, count);
    if (!net::SendAll(fd_, message.data(), message.size(), err)) return false;
    granted_ += count;
  }
  request_ = request;
  requestPending_ = true;
  return true;
}

bool DataLink::Answered(const wire::DataHead& head, std::string& err) {
  const bool frame = head.op == Op::kDataFrame;
  if (head.answered == 0 || head.answered > Outstanding() || (frame && head.answered != 1)) {
    err = "message answers " + std::to_string(head.answered) + " of " + std::to_string(Outstanding()) +
          " requests outstanding";
    return false;
  }
  answered_ += head.answered;
  return true;
}

bool DataLink::ReadHead(wire::DataHead& head, int firstTimeoutMs, std::string& err) {
  wire::DataHeadBytes bytes{};
  const Rx rx = net::RecvExact(fd_, bytes.data(), bytes.size(), firstTimeoutMs, timeoutMs_, err);
  if (rx == Rx::kClosed) err = "acquisition process closed the data link";
  if (rx != Rx::kOk) return false;
  if (!wire::DecodeDataHead(bytes, head)) {
    err = "malformed message from the acquisition process";
    return false;
  }
  return true;
}

bool DataLink::ReadReply(zynpp_header_t& header, std::string& err) {
  wire::DataHead head;
  // A reply may take as long as the process takes to produce a frame.
  if (!ReadHead(head, -1, err)) return false;
  if (head.op == Op::kDataCancelled) {
    err = "unexpected message " + std::to_string(static_cast<std::uint32_t>(head.op)) + " in answer to a request";
    return false;
  }
  if (!Answered(head, err)) return false;
  const bool frame = head.op == Op::kDataFrame && head.header.frameType != 0;
  const Window pushed = frame ? FrameWindow(head.header, request_.x, request_.y, request_.nx, request_.ny) : Window{};
  const std::uint64_t expected = frame && head.error == 0 ? WindowBytes(head.header, pushed) : 0;
  if (head.bytes != expected) {
    err = "reply with " + std::to_string(head.bytes) + " pixel bytes where the requested window holds " +
          std::to_string(expected);
    return false;
  }
  requestPending_ = false;
  if (frame) ++taken_;
  frameOffered_ = frame;
  offered_ = head.header;
  pushed_ = pushed;
  pushError_ = head.error;
  pushedLeft_ = head.bytes;
  header = head.header;
  return true;
}

bool DataLink::CutOut(const Window& accepted, std::string& err) {
  const std::uint64_t total = pushedLeft_;
  pushedLeft_ = 0;
  const std::uint64_t datum = static_cast<std::uint64_t>(zynppDatumSize(offered_.dataType));
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(accepted.cols) * datum;
  const std::uint64_t pushedRowBytes = static_cast<std::uint64_t>(pushed_.cols) * datum;
  const std::uint64_t colOffset = static_cast<std::uint64_t>(accepted.col0 - pushed_.col0) * datum;
  const std::uint64_t keep = rowBytes * static_cast<std::uint64_t>(accepted.rows);
  // Only the window is kept, whatever the process pushed: a frame whose
  // header claims more pixels than anything can hold must not decide what
  // is allocated here.
  if (keep > kMaxCutBytes) {
    Drop(total, err);
    err = "cannot cut a window of " + std::to_string(keep) + " pixel bytes out of the pushed pixels (at most " +
          std::to_string(kMaxCutBytes) + ")";
    return false;
  }
  cut_.resize(static_cast<std::size_t>(keep));
  // The pushed pixels pass through in blocks; the part of each window row
  // that a block holds is copied (the rows come in the order they lie).
  if (sink_.size() < kSinkBytes) sink_.resize(kSinkBytes);
  int row = 0;
  for (std::uint64_t pos = 0; pos < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - pos, sink_.size()));
    if (net::RecvExact(fd_, sink_.data(), n, timeoutMs_, timeoutMs_, err) != Rx::kOk) return false;
    const std::uint64_t end = pos + n;
    for (; row < accepted.rows; ++row) {
      const auto index = static_cast<std::uint64_t>(pushed_.IndexOfRow(accepted.Row(row)));
      const std::uint64_t first = index * pushedRowBytes + colOffset;
      if (first >= end) break;
      const std::uint64_t from = std::max(first, pos);
      const std::uint64_t to = std::min(first + rowBytes, end);
      std::memcpy(cut_.data() + static_cast<std::size_t>(static_cast<std::uint64_t>(row) * rowBytes + (from - first)),
                  sink_.data() + static_cast<std::size_t>(from - pos), static_cast<std::size_t>(to - from));
      if (first + rowBytes > end) break;  // the rest of this row comes with the next block
    }
    pos = end;
  }
  fromCut_ = true;
  cutPos_ = 0;
  return true;
}

bool DataLink::Acknowledge(const zynpp_request_t& request, int band, int bands, zynpp_header_t& header,
                           std::string& err) {
  frameOffered_ = false;
  const Window accepted = FrameWindow(offered_, request.x, request.y, request.nx, request.ny, band, bands);
  header = WindowHeader(offered_, accepted);
  if (pushError_ != 0) {
    header.error = pushError_;
  } else if (accepted.ok && !pushed_.Contains(accepted)) {
    header.error = ZYNPP_ERR_WINDOW;  // pixels the process did not send
  }
  const bool wanted = header.error == 0 && (request.ack & ZYNPP_ACK_LOCAL) == 0;
  const std::uint64_t bytes = wanted ? WindowBytes(offered_, accepted) : 0;
  if (bytes == 0) return Settle(err);
  pixelsLeft_ = bytes;
  fromCut_ = false;
  if (SamePixels(accepted, pushed_)) return true;  // read straight from the link
  return CutOut(accepted, err);
}

bool DataLink::ReadPixels(void* dst, std::size_t size, std::string& err) {
  if (size == 0) return true;
  pixelsLeft_ -= size;
  if (fromCut_) {
    std::memcpy(dst, cut_.data() + cutPos_, size);
    cutPos_ += size;
    return true;
  }
  pushedLeft_ -= size;
  return net::RecvExact(fd_, dst, size, timeoutMs_, timeoutMs_, err) == Rx::kOk;
}

bool DataLink::Cancel(int pid, std::string& err) {
  if (!Settle(err)) return false;
  requestPending_ = false;
  if (Outstanding() == 0) return true;
  wire::Writer cancel(Op::kDataCancel);
  cancel.I32(pid).U64(taken_);
  if (!net::SendMessage(fd_, cancel, err)) return false;
  // Frames already under way answer withdrawn requests: drop them (the
  // process offers them again).
  for (;;) {
    wire::DataHead head;
    if (!ReadHead(head, timeoutMs_, err)) return false;
    const bool done = head.op == Op::kDataCancelled;
    if (!(done && head.answered == 0) && !Answered(head, err)) return false;
    if (done) break;
    if (!Drop(head.bytes, err)) return false;
  }
  if (Outstanding() != 0) {
    err = "the process confirmed a cancel with " + std::to_string(Outstanding()) + " requests still outstanding";
    return false;
  }
  return true;
}

}  // namespace zynpp::detail

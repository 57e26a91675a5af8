// The data connection client: requests, replies, skip, accept, pixel reads
// and cancel.
#include <unistd.h>

#include "zyn/core/zyndcsACQ_DATA.h"
#include "zynpp/zynppInt.h"

namespace {

// Asks for image frames over one data link and reads them back. A request goes out through Send_
// and Wait reads the reply into header_; the caller then takes the frame with Accept and Receive,
// takes it in one call with GetFrame, or drops it with Skip. requestPending_ is set by a sent
// request and cleared by Wait or Cancel, which tells Send_ whether it has to withdraw one first.
// header_ holds the latest frame header, and Retransmit chooses its kind of request by it.
constexpr const char* kNotOpen = "data connection not open";

zynpp_request_t DataRequest(uint32_t types, int ack, int retransmit, int x, int y, int nx, int ny) {
  zynpp_request_t r;
  r.types = types;
  r.ack = ack;
  r.retransmit = retransmit;
  r.x = x;
  r.y = y;
  r.nx = nx;
  r.ny = ny;
  return r;
}

int OwnPid() { return static_cast<int>(::getpid()); }

}  // namespace

int zyndcsACQ_DATA::SetRequest(int types) {
  reqTypes_ = static_cast<uint32_t>(types);
  return Success();
}

int zyndcsACQ_DATA::SetRequest(int x, int y, int nx, int ny) {
  reqX_ = x;
  reqY_ = y;
  reqNx_ = nx;
  reqNy_ = ny;
  return Success();
}

int zyndcsACQ_DATA::SetRequest(int types, int x, int y, int nx, int ny) {
  SetRequest(types);
  return SetRequest(x, y, nx, ny);
}

// Sends a request record; a pending request is withdrawn first.
int zyndcsACQ_DATA::Send_(const zynpp_request_t& record) {
  // Cancel has already recorded the reason, so the failure is only passed on here.
  if (requestPending_ && Cancel() != Success()) return Bail_(__LINE__);
  std::string text;
  if (zynppSendDataRequest(dataFd_, record, text) != 0) {
    return Fail_(__LINE__, "error sending data request - " + text);
  }
  // Set only once the record is out, so a failed send does not make the next Send_ cancel first.
  requestPending_ = true;
  return Success();
}

int zyndcsACQ_DATA::Request(int types, int x, int y, int nx, int ny) {
  if (dataFd_ < 0) return Fail_(__LINE__, kNotOpen);
  // The types and window are stored before the send, so they become the defaults of the shorter
  // overloads even when the send fails.
  SetRequest(types, x, y, nx, ny);
  return Send_(DataRequest(reqTypes_, ZYNPP_ACK, 0, x, y, nx, ny));
}

int zyndcsACQ_DATA::Request() { return Request(static_cast<int>(reqTypes_), reqX_, reqY_, reqNx_, reqNy_); }

int zyndcsACQ_DATA::Request(int types) { return Request(types, reqX_, reqY_, reqNx_, reqNy_); }

int zyndcsACQ_DATA::Request(int x, int y, int nx, int ny) {
  return Request(static_cast<int>(reqTypes_), x, y, nx, ny);
}

int zyndcsACQ_DATA::Retransmit() { return Retransmit(reqX_, reqY_, reqNx_, reqNy_); }

// Leaves the stored window as it is, unlike Request. The first branch names the type in the last
// header and sets the retransmit flag; in the other case an ordinary request for the stored types
// goes out.
int zyndcsACQ_DATA::Retransmit(int x, int y, int nx, int ny) {
  if (dataFd_ < 0) return Fail_(__LINE__, kNotOpen);
  // In mode 2 the process still holds the frame it offered last.
  if (header_.frameType != 0 && cfg_.transfer == 2) {
    return Send_(DataRequest(header_.frameType, ZYNPP_ACK, 1, x, y, nx, ny));
  }
  return Send_(DataRequest(reqTypes_, ZYNPP_ACK, 0, x, y, nx, ny));
}

int zyndcsACQ_DATA::Wait() {
  if (dataFd_ < 0) return Fail_(__LINE__, kNotOpen);
  std::string text;
  if (zynppWaitDataReply(dataFd_, &header_, text) != 0) {
    return Fail_(__LINE__, "error reading frame header - " + text);
  }
  // After a failed read the request still counts as pending, and the next Send_ withdraws it. An
  // error code inside a header that was read does not make Wait fail.
  requestPending_ = false;
  availTypes_ = header_.availTypes;
  return Success();
}

int zyndcsACQ_DATA::Skip() {
  std::string text;
  if (zynppSkipFrame(dataFd_, text) != 0) return Fail_(__LINE__, "error skipping frame - " + text);
  return Success();
}

// A header that carries an error code fails with the interface's text for it.
int zyndcsACQ_DATA::CheckHeaderError_(int line) {
  // Taken over before the error test, so the available types are current even when the header
  // reports an error.
  availTypes_ = header_.availTypes;
  if (header_.error != 0) {
    std::string text;
    zynppErr(text, header_.error);
    // Reports the line of the caller, which tells a failed Accept from a failed GetFrame.
    return Fail_(line, text);
  }
  return Success();
}

int zyndcsACQ_DATA::Accept(int flags) { return Accept(1, 1, 0, 0, flags); }

// The sign of the height carries the chip rule: with nDet = 4 an ny of 256 is sent as -256, while
// 0 stays 0 and a single chip keeps 256.
int zyndcsACQ_DATA::Accept(int x, int y, int nx, int ny, int flags) {
  // With several chips the rows count per chip band.
  const int height = ny != 0 && nDet > 1 ? -ny : ny;
  std::string text;
  if (zynppAckFrame(dataFd_, &header_, DataRequest(0, flags | ZYNPP_ACK, 0, x, y, nx, height), text) != 0) {
    return Fail_(__LINE__, "error accepting frame - " + text);
  }
  return CheckHeaderError_(__LINE__);
}

int zyndcsACQ_DATA::Receive(zynpp_frame_t* frame, size_t offset, size_t size) {
  if (dataFd_ < 0) return Fail_(__LINE__, kNotOpen);
  std::string text;
  if (zynppGetFrameBuf(dataFd_, frame, offset, size, text) != 0) {
    return Fail_(__LINE__, "error reading frame buffer - " + text);
  }
  return Success();
}

int zyndcsACQ_DATA::Receive(void* buffer, size_t offset, size_t size) {
  if (buffer == nullptr) return Fail_(__LINE__, "invalid data buffer (NULL)");
  zynpp_frame_t frame;
  frame.header.dataType = DataType();
  frame.data = buffer;
  // The size counts from the start of the buffer, not from the piece: offset 1000 and size 500
  // give 1500.
  frame.size = offset + size;
  return Receive(&frame, offset, size) == Success() ? Success() : Bail_(__LINE__);
}

int zyndcsACQ_DATA::GetFrame(zynpp_frame_t* frame, int x, int y, int nx, int ny, int n) {
  std::string text;
  int result = 0;
  if (n > 0) {
    // Here ny goes out unchanged because nDet is an argument of its own; the other branch has only
    // the sign of the height to tell of several chips.
    result = zynppAcceptFrameN(dataFd_, frame, n, nDet, DataRequest(0, ZYNPP_ACK, 0, x, y, nx, ny), text);
  } else {
    const int height = ny != 0 && nDet > 1 ? -ny : ny;
    result = zynppAcceptFrame(dataFd_, frame, DataRequest(0, ZYNPP_ACK, 0, x, y, nx, height), text);
  }
  if (result != 0) return Fail_(__LINE__, "error accepting frame - " + text);
  // Replaces the header of the previous frame before the error check, so header_ describes this
  // frame even if the check fails.
  header_ = frame->header;
  return CheckHeaderError_(__LINE__);
}

int zyndcsACQ_DATA::GetFrame(zynpp_frame_t* frame, int n) { return GetFrame(frame, 1, 1, 0, 0, n); }

int zyndcsACQ_DATA::GetFrame(void* buffer, size_t bufferSize, int x, int y, int nx, int ny, int n) {
  if (buffer == nullptr) return Fail_(__LINE__, "invalid data buffer (NULL)");
  zynpp_frame_t frame;
  // The frame record is local and ends with this call; the caller finds the received header in
  // header_.
  frame.header = header_;
  frame.data = buffer;
  frame.size = bufferSize;
  return GetFrame(&frame, x, y, nx, ny, n);
}

int zyndcsACQ_DATA::GetFrame(void* buffer, size_t bufferSize, int n) {
  return GetFrame(buffer, bufferSize, 1, 1, 0, 0, n);
}

int zyndcsACQ_DATA::Cancel() {
  const bool pending = requestPending_;
  // Cleared before the outcome is known, so a cancel that fails is not repeated by the next Send_.
  requestPending_ = false;
  std::string text;
  if (dataFd_ >= 0) {
    // On an open link also when no reply is awaited: the requests sent
    // ahead are withdrawn too, so the frames they would bring never reach
    // the next reader of the link (costs nothing when none is outstanding).
    if (zynppCancelReq(dataFd_, OwnPid(), text) != 0) {
      return Fail_(__LINE__, "error cancelling data request - " + text);
    }
    return Success();
  }
  // Without an open link the request can only be withdrawn by address, and only if one was still
  // awaiting its reply.
  if (pending && zynppAbortReq(Address_().c_str(), OwnPid(), text) != 0) {
    return Fail_(__LINE__, "error aborting data request - " + text);
  }
  return Success();
}

// The wire format between the interface library and an acquisition process,
// shared by both sides (docs/acquisition-protocol.md is the description).
//
// Every message is a 32-bit little-endian length followed by that many
// payload bytes; a payload starts with a 32-bit operation code. Integers and
// floats are little-endian; a text is a 32-bit length and its bytes. The
// only bytes outside this framing are the pixels that follow a frame message
// on a data link (their count is in the message).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zynpp/zynppTypes.h"

namespace zynpp::wire {

// Longest payload either side accepts; a longer announced length is a
// broken link.
inline constexpr std::uint32_t kMaxPayload = 2u << 20;
// Largest upload chunk (the payload must hold it with its head).
inline constexpr std::uint32_t kMaxChunk = 1u << 20;
// Data protocol version the process reports.
inline constexpr std::int32_t kDataProtocolVersion = 1;

enum class Op : std::uint32_t {
  // Command link: request payloads after the code; every reply is
  // {int32 result, then the listed fields on success, or a text reason}.
  kAbort = 1,             // -> (ends the process after the reply)
  kGetRev = 2,            // -> rev, appRev
  kGetDataPort = 3,       // -> port
  kGetErrPort = 4,        // -> port
  kGetDataPath = 5,       // -> text
  kSetDataPath = 6,       // text ->
  kGetParamSetup = 7,     // -> n, n x {text name, word value}
  kGetParamType = 8,      // text name -> type
  kGetParam = 9,          // text name -> word
  kSetParam = 10,         // text name, word ->
  kGetParamBuf = 11,      // -> n, n x word
  kSetParamBuf = 12,      // n, n x word ->
  kParamSync = 13,        // arg ->
  kSetChipOffset = 14,    // x, y ->
  kStart = 15,
  kStop = 16,
  kEnd = 17,
  kPause = 18,            // flag ->
  kResetCnt = 19,
  kMemClose = 20,
  kUserCmd = 21,          // text -> text reply
  kChanSelect = 22,       // mask ->
  kSetSimTime = 23,       // ms ->
  kSetSimStartDelay = 24, // ms ->
  kGetConfig = 25,        // -> nRecv, 12 x frames, connected, clients, genTypes, queue, datum, burst, diskMem,
                          //    [count, count x text: data-client descriptions]
  kGetRecvStat = 26,      // -> 12 x errno, 12 x status
  kGetTime = 27,          // -> f64 period, f64 procTime, f64 lastFrame
  kUpload = 28,           // id, total size, offset, bytes(text) ->   (total 0 and no bytes: clear)
  kMemSync = 29,          // id ->

  // Data link, client to process.
  kDataHello = 100,       // mode, pid, [program name] -> {result, reason}
  kDataRequest = 101,     // 7 words, count -> count replies: frame messages with the window's pixels,
                          //   or one header message that answers all that are outstanding
  kDataCancel = 104,      // pid, frames taken -> cancelled message (after any frame under way)
  // Short query connections, client to process: one request, one reply.
  kQueryProtocol = 110,   // -> {result, version}
  kQueryTypeDef = 111,    // -> {result, n, n x {type, text name, text param}}
  kQueryFrameTypes = 112, // -> {result, mask}
  kQueryAbortReq = 113,   // pid -> {result}
  kQueryKillClient = 114, // slot -> {result}
  kQueryKeep = 115,       // pid, type, counter, setup id, x, y, nx, ny, band, bands -> {result}, once the
                          //   frame that client acknowledged with the keep flag is kept

  // Data link, process to client: every message is a data head (below).
  kDataHeader = 200,      // a reply without a frame (frame type 0)
  kDataCancelled = 202,   // the answer to a cancel
  kDataFrame = 203,       // a frame: its header, then the request's window of its pixels, raw
};

// The one shape of every message the process sends on a data link, so that
// the client reads each with one read of known size:
//   uint32 length (kDataHeadSize - 4) | uint32 op | 208 header bytes |
//   int32 error of the pixels (0, or the code that stands in for them) |
//   uint32 requests the message answers | uint64 pixel bytes that follow
inline constexpr std::size_t kDataHeadSize = 4 + 4 + kZynppHeaderSize + 4 + 4 + 8;
using DataHeadBytes = std::array<std::uint8_t, kDataHeadSize>;

struct DataHead {
  Op op = Op::kDataHeader;
  zynpp_header_t header;
  std::int32_t error = 0;
  std::uint32_t answered = 1;  // a frame answers one request; a header or cancelled message all outstanding
  std::uint64_t bytes = 0;
};

DataHeadBytes EncodeDataHead(const DataHead& head);

// Frames a process may push beyond the one a client waits for, at most.
inline constexpr int kMaxFramesAhead = 16;

// A request message: kDataRequest with its seven words and the number of
// requests it makes (one reply each), built without allocating (one goes
// out every few frames).
inline constexpr std::size_t kDataRequestSize = 4 + 4 + 8 * 4;
std::array<std::uint8_t, kDataRequestSize> EncodeDataRequest(const zynpp_request_t& request, std::uint32_t count);
bool DecodeDataHead(const DataHeadBytes& bytes, DataHead& head);

// Builds one message: the length is filled in by Bytes().
class Writer {
 public:
  explicit Writer(Op op);
  Writer& U32(std::uint32_t v);
  Writer& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Writer& U64(std::uint64_t v);
  Writer& F32(float v);
  Writer& F64(double v);
  Writer& Text(std::string_view v);
  Writer& Header(const zynpp_header_t& h);
  // The whole message, length prefix included.
  const std::vector<std::uint8_t>& Bytes();

 private:
  std::vector<std::uint8_t> buf_;
};

// Reads a payload; any read past its end marks the reader failed, after
// which every read gives zero or empty values.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit Reader(const std::vector<std::uint8_t>& payload) : Reader(payload.data(), payload.size()) {}
  std::uint32_t U32();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::uint64_t U64();
  float F32();
  double F64();
  std::string Text(std::size_t maxLength = kMaxPayload);
  zynpp_header_t Header();
  bool Ok() const { return ok_; }
  bool AtEnd() const { return pos_ == size_; }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const std::uint8_t* Take(std::size_t n);
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The reply of a command-link or query request: result, then either the
// fields of the answer or the reason (within kZynppMaxText bytes, its
// start and its end kept: zynbErrKept).
Writer Reply(Op op, std::int32_t result);
Writer Refusal(Op op, std::int32_t result, std::string_view reason);

}  // namespace zynpp::wire

// Little-endian message building and parsing for the acquisition links.
#include "zynpp/zynppWire.h"

#include <bit>
#include <cstring>

#include "zynb/zynbErrText.h"

namespace zynpp::wire {

namespace {

// Shifting out the lowest byte first gives the same wire bytes on any host: 0x1234 in two bytes
// becomes 34 12.
void PutLE(std::vector<std::uint8_t>& buf, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  // The cast comes before the shift because a byte would otherwise be promoted only to int, too
  // narrow for shifts of 32 and more.
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Writes `v` as `bytes` little-endian bytes at `out`; returns the next position.
std::uint8_t* StoreLE(std::uint8_t* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out + bytes;
}

std::uint8_t* Store32(std::uint8_t* out, std::int32_t v) { return StoreLE(out, static_cast<std::uint32_t>(v), 4); }

// The 208 header bytes at `out`, in wire order.
void StoreHeader(std::uint8_t* out, const zynpp_header_t& h) {
  // Fields carry no tags, so this order must match Reader::Header exactly. The fields before
  // appData take 80 bytes and appData the other 128.
  out = Store32(out, h.dataType);
  out = StoreLE(out, h.frameType, 4);
  for (const std::int32_t v : {h.startX, h.startY, h.nx, h.ny, h.divisor, h.counter, h.setupId, h.error, h.nDet})
    out = Store32(out, v);
  out = StoreLE(out, h.availTypes, 4);
  // Floating-point fields travel as their bit patterns, so they come back exactly as stored.
  out = StoreLE(out, std::bit_cast<std::uint64_t>(h.timeStamp), 8);
  out = StoreLE(out, std::bit_cast<std::uint32_t>(h.expFactor), 4);
  out = StoreLE(out, h.flags, 4);
  for (const std::int32_t v : {h.lost, h.appSize, h.counter0, h.bzero}) out = Store32(out, v);
  std::memcpy(out, h.appData.data(), h.appData.size());
}

}  // namespace

// Every message starts with a 4-byte length and a 4-byte op; the other methods append behind them,
// and Bytes() must be called before sending to fill in the length.
Writer::Writer(Op op) {
  buf_.reserve(64);
  PutLE(buf_, 0, 4);  // length, set by Bytes()
  PutLE(buf_, static_cast<std::uint32_t>(op), 4);
}

Writer& Writer::U32(std::uint32_t v) {
  PutLE(buf_, v, 4);
  return *this;
}

Writer& Writer::U64(std::uint64_t v) {
  PutLE(buf_, v, 8);
  return *this;
}

Writer& Writer::F32(float v) { return U32(std::bit_cast<std::uint32_t>(v)); }

Writer& Writer::F64(double v) { return U64(std::bit_cast<std::uint64_t>(v)); }

// Writes a 32-bit byte count and then the bytes without a terminator: "abc" becomes 03 00 00 00 61
// 62 63.
Writer& Writer::Text(std::string_view v) {
  U32(static_cast<std::uint32_t>(v.size()));
  buf_.insert(buf_.end(), v.begin(), v.end());
  return *this;
}

Writer& Writer::Header(const zynpp_header_t& h) {
  // The position is kept as an offset because resize can move the storage; the pointer is taken
  // only afterwards.
  const std::size_t at = buf_.size();
  buf_.resize(at + kZynppHeaderSize);
  StoreHeader(buf_.data() + at, h);
  return *this;
}

const std::vector<std::uint8_t>& Writer::Bytes() {
  // The length leaves out its own 4 bytes: an op and one 32-bit value make 12 bytes with length 8.
  // It is worked out on each call, so fields may be appended after an earlier one.
  const auto length = static_cast<std::uint32_t>(buf_.size() - 4);
  for (int i = 0; i < 4; ++i) buf_[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return buf_;
}

// The Reader's bounds check. A failed take clears ok_ and does not move, and every later take then
// fails too, so callers can read a whole series of fields and check Ok() once at the end.
const std::uint8_t* Reader::Take(std::size_t n) {
  // Comparing n with the bytes left, rather than pos_ + n with the size, cannot overflow.
  if (!ok_ || size_ - pos_ < n) {
    ok_ = false;
    return nullptr;
  }
  const std::uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

std::uint32_t Reader::U32() {
  const std::uint8_t* p = Take(4);
  // A failed read yields 0, which looks like a real 0; only Ok() tells them apart.
  return p ? static_cast<std::uint32_t>(GetLE(p, 4)) : 0;
}

std::uint64_t Reader::U64() {
  const std::uint8_t* p = Take(8);
  return p ? GetLE(p, 8) : 0;
}

float Reader::F32() { return std::bit_cast<float>(U32()); }

double Reader::F64() { return std::bit_cast<double>(U64()); }

std::string Reader::Text(std::size_t maxLength) {
  const std::uint32_t n = U32();
  // An oversized count is refused before any string is allocated. If the count itself was cut off,
  // n is 0 and Take still returns null because ok_ is already false.
  if (n > maxLength) {
    ok_ = false;
    return {};
  }
  const std::uint8_t* p = Take(n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

zynpp_header_t Reader::Header() {
  zynpp_header_t h;
  h.dataType = I32();
  h.frameType = U32();
  h.startX = I32();
  h.startY = I32();
  h.nx = I32();
  h.ny = I32();
  h.divisor = I32();
  h.counter = I32();
  h.setupId = I32();
  h.error = I32();
  h.nDet = I32();
  h.availTypes = U32();
  h.timeStamp = F64();
  h.expFactor = F32();
  h.flags = U32();
  h.lost = I32();
  h.appSize = I32();
  h.counter0 = I32();
  h.bzero = I32();
  if (const std::uint8_t* p = Take(h.appData.size())) std::memcpy(h.appData.data(), p, h.appData.size());
  // A header cut short is returned blank, never half filled.
  return ok_ ? h : zynpp_header_t{};
}

DataHeadBytes EncodeDataHead(const DataHead& head) {
  DataHeadBytes out{};
  // The length follows the same rule as in Writer::Bytes: the total without its own 4 bytes.
  std::uint8_t* p = StoreLE(out.data(), kDataHeadSize - 4, 4);
  p = StoreLE(p, static_cast<std::uint32_t>(head.op), 4);
  StoreHeader(p, head.header);
  // StoreHeader advances only its own copy of the pointer, so the step past the header is made
  // here.
  p += kZynppHeaderSize;
  p = Store32(p, head.error);
  p = StoreLE(p, head.answered, 4);
  StoreLE(p, head.bytes, 8);
  return out;
}

// Builds the message in a fixed array, without a Writer: length, op, types, six signed fields,
// then count. The order is the wire layout, so a field moved here changes the message.
std::array<std::uint8_t, kDataRequestSize> EncodeDataRequest(const zynpp_request_t& request, std::uint32_t count) {
  std::array<std::uint8_t, kDataRequestSize> out{};
  std::uint8_t* p = StoreLE(out.data(), kDataRequestSize - 4, 4);
  p = StoreLE(p, static_cast<std::uint32_t>(Op::kDataRequest), 4);
  p = StoreLE(p, request.types, 4);
  for (const std::int32_t v : {request.ack, request.retransmit, request.x, request.y, request.nx, request.ny})
    p = Store32(p, v);
  StoreLE(p, count, 4);
  return out;
}

bool DecodeDataHead(const DataHeadBytes& bytes, DataHead& head) {
  // The length must match exactly, so a message of another size is refused before its fields are
  // read.
  if (GetLE(bytes.data(), 4) != kDataHeadSize - 4) return false;
  Reader r(bytes.data() + 4, bytes.size() - 4);
  const std::uint32_t op = r.U32();
  if (op != static_cast<std::uint32_t>(Op::kDataHeader) && op != static_cast<std::uint32_t>(Op::kDataCancelled) &&
      op != static_cast<std::uint32_t>(Op::kDataFrame))
    return false;
  // From here on head is being overwritten, so its content counts only when the function returns
  // true.
  head.op = static_cast<Op>(op);
  head.header = r.Header();
  head.error = r.I32();
  head.answered = r.U32();
  head.bytes = r.U64();
  return r.Ok() && r.AtEnd();
}

Writer Reply(Op op, std::int32_t result) {
  Writer w(op);
  w.I32(result);
  return w;
}

Writer Refusal(Op op, std::int32_t result, std::string_view reason) {
  Writer w(op);
  // The result comes first, as in Reply, so a receiver can read it the same way in both cases and
  // take the reason only when there is one.
  w.I32(result).Text(zynbErrKept(reason, kZynppMaxText));
  return w;
}

}  // namespace zynpp::wire
